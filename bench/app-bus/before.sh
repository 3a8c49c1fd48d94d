#!/usr/bin/env bash
# Builds TARGET (orvane-app-api, orvane-daemon) of an older COMMIT of this
# repository in a scratch git worktree outside the repository's files
# (${ORV_BEFORE_DIR:-/tmp/orv-before}-COMMIT, left in place for the next
# run) and prints the program's path. For side-by-side figures only.
#   bench/app-bus/before.sh COMMIT TARGET
set -euo pipefail
commit=$1 target=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
dir=${ORV_BEFORE_DIR:-/tmp/orv-before}-$commit
if [ ! -e "$dir/.git" ]; then
  git -C "$top" worktree add --detach "$dir" "$commit" >/dev/null 2>&1 ||
    { echo "before.sh: cannot make a worktree of $commit in $dir" >&2; exit 1; }
fi
log=$dir/build/rel/build.log
mkdir -p "$dir/build/rel"
if ! { cmake -S "$dir" -B "$dir/build/rel" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
       cmake --build "$dir/build/rel" -j "${ORV_JOBS:-6}" --target "$target"; } >"$log" 2>&1; then
  tail -n 20 "$log" >&2
  echo "before.sh: building $target of $commit failed (log: $log)" >&2
  exit 1
fi
echo "$dir/build/rel/bin/$target"
