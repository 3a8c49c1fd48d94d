"""tmpview.py REAL VIEW: makes every entry of directory REAL (the host's
/tmp, bound elsewhere) appear at the same name in VIEW (the router's private
tmpfs /tmp): directories and files are bind-mounted, symlinks copied. The
names the router keeps private are left out. One process with mount(2), so
a crowded /tmp costs no process per entry."""

import ctypes
import errno
import os
import sys

MS_BIND, MS_REC = 4096, 16384
PRIVATE = {".uci", "sysinfo", "dhcp.leases"}


def main(real, view):
    libc = ctypes.CDLL(None, use_errno=True)

    def bind(src, dst):
        """Binds src on dst; False when src vanished meanwhile (other
        programs come and go in the host's /tmp while we copy it)."""
        if libc.mount(src.encode(), dst.encode(), None, MS_BIND | MS_REC, None) == 0:
            return True
        err = ctypes.get_errno()
        if err == errno.ENOENT:
            return False
        sys.exit("tmpview: mount %s: %s" % (dst, os.strerror(err)))

    for name in os.listdir(real):
        if name in PRIVATE:
            continue
        src, dst = os.path.join(real, name), os.path.join(view, name)
        try:
            if os.path.islink(src):
                os.symlink(os.readlink(src), dst)
            elif os.path.isdir(src):
                os.mkdir(dst)
                if not bind(src, dst):
                    os.rmdir(dst)
            elif os.path.lexists(src):
                os.close(os.open(dst, os.O_WRONLY | os.O_CREAT, 0o600))
                if not bind(src, dst):
                    os.unlink(dst)
        except FileNotFoundError:
            pass  # gone before we got to it

if __name__ == "__main__":
    main(*sys.argv[1:3])
