"""The feed Makefile against the tree: one version-release, the fields
OpenWrt's feeds carry, every file it installs exists (from ./files or from
`cmake --install` of this build)."""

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
    top = f.read()
project = re.search(r"project\(orvane VERSION (\S+)", top).group(1)
release = re.search(r"set\(ORV_RELEASE (\S+)", top).group(1)


def field(name):
    m = re.search(r"^%s:=(.*)$" % name, mk, re.M)
    return m.group(1).strip() if m else ""


check(field("PKG_VERSION") == project, "PKG_VERSION %s, project version %s" % (field("PKG_VERSION"), project))
check(field("PKG_RELEASE") == release, "PKG_RELEASE %s, ORV_RELEASE %s" % (field("PKG_RELEASE"), release))
check(re.fullmatch(r"[^<>]+ <[^<>@\s]+@[^<>@\s]+>", field("PKG_MAINTAINER")), "maintainer Name <address>")
check(field("PKG_LICENSE") in ("MIT", "GPL-2.0-only", "GPL-2.0-or-later", "ISC", "Apache-2.0"),
      "SPDX licence: %r" % field("PKG_LICENSE"))
for name in field("PKG_LICENSE_FILES").split() or ["(none)"]:
    check(os.path.isfile(os.path.join(SRC, name)), "licence file %s" % name)
check(field("PKG_SOURCE_PROTO") == "git" and field("PKG_SOURCE_URL") and
      re.fullmatch(r"[0-9a-f]{40}", field("PKG_SOURCE_VERSION")) and field("PKG_MIRROR_HASH"),
      "a source build servers can fetch")
packages = re.findall(r"^\$\(eval \$\(call BuildPackage,([\w-]+)\)\)$", mk, re.M)
check(len(packages) == 5, "five packages: %r" % packages)
for name in packages:
    check(re.search(r"^define Package/%s/description\n\s+\S" % re.escape(name), mk, re.M),
          "description of " + name)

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
