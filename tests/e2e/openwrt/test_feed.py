"""The feed Makefile against the tree: one version, every file it installs
exists (from ./files or from `cmake --install` of this build)."""

import os
import re
import subprocess
import sys
import tempfile

SRC = os.environ["ORV_SOURCE_DIR"]
BUILD = os.environ["ORV_BUILD_DIR"]
FEED = os.path.join(SRC, "openwrt", "orvane")
failures = []


def check(cond, msg):
    if not cond:
        failures.append(msg)


with open(os.path.join(FEED, "Makefile")) as f:
    mk = f.read()
with open(os.path.join(SRC, "CMakeLists.txt")) as f:
    project = re.search(r"project\(orvane VERSION (\S+)", f.read()).group(1)
pkg_version = re.search(r"^PKG_VERSION:=(\S+)$", mk, re.M).group(1)
check(pkg_version == project, "PKG_VERSION %s, project version %s" % (pkg_version, project))

for name in re.findall(r"\./files/([\w.-]+)", mk):
    check(os.path.isfile(os.path.join(FEED, "files", name)), "missing files/" + name)

with tempfile.TemporaryDirectory() as stage:
    r = subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr"],
                       env=dict(os.environ, DESTDIR=stage), capture_output=True, text=True)
    check(r.returncode == 0, "cmake --install: " + r.stderr)
    for path in re.findall(r"\$\(PKG_INSTALL_DIR\)(/\S+)", mk):
        path = path.rstrip("/")
        if "*" in path:
            d, pat = os.path.split(path)
            found = [n for n in os.listdir(stage + d) if re.fullmatch(pat.replace(".", r"\.").replace("*", ".*"), n)] \
                if os.path.isdir(stage + d) else []
            check(found, "nothing installed as " + path)
        else:
            check(os.path.exists(stage + path), "not installed: " + path)

for line in failures:
    print("FAIL: " + line)
print("ok" if not failures else "%d failed" % len(failures))
sys.exit(1 if failures else 0)
