// The text of an errno value worded the same on every C library (musl's
// differ from glibc's for some: "Address in use"), so that messages and logs
// read alike on the routers and elsewhere. Header-only and without the C++
// library, for the programs that link none.
#pragma once

#include <errno.h>
#include <string.h>

namespace orv {

inline const char* errnoWords(int err) {
  // The errnos whose text differs between musl and glibc; the rest agree.
  struct Text {
    int err;
    const char* text;
  };
  static constexpr Text kGlibc[] = {
      {EADDRINUSE, "Address already in use"},
      {EADDRNOTAVAIL, "Cannot assign requested address"},
      {ETIMEDOUT, "Connection timed out"},
      {EHOSTUNREACH, "No route to host"},
      {ENETUNREACH, "Network is unreachable"},
      {ENETDOWN, "Network is down"},
      {ECONNABORTED, "Software caused connection abort"},
      {ENOTSOCK, "Socket operation on non-socket"},
      {EMFILE, "Too many open files"},
      {ENOMEM, "Cannot allocate memory"},
      {EBUSY, "Device or resource busy"},
      {EXDEV, "Invalid cross-device link"},
      {EIO, "Input/output error"},
      {ELOOP, "Too many levels of symbolic links"},
      {ENAMETOOLONG, "File name too long"},
      {ECHILD, "No child processes"},
      {EOPNOTSUPP, "Operation not supported"},
      {EPROTONOSUPPORT, "Protocol not supported"},
      {EAFNOSUPPORT, "Address family not supported by protocol"},
      {EDESTADDRREQ, "Destination address required"},
      {ENOTCONN, "Transport endpoint is not connected"},
      {EISCONN, "Transport endpoint is already connected"},
      {EALREADY, "Operation already in progress"},
      {EINPROGRESS, "Operation now in progress"},
      {ENOBUFS, "No buffer space available"},
      {ENOSYS, "Function not implemented"},
      {ENOTTY, "Inappropriate ioctl for device"},
      {EOVERFLOW, "Value too large for defined data type"},
      {ERANGE, "Numerical result out of range"},
      {EDOM, "Numerical argument out of domain"},
      {EDEADLK, "Resource deadlock avoided"},
      {ENOLCK, "No locks available"},
      {EDQUOT, "Disk quota exceeded"},
  };
  for (const Text& t : kGlibc)
    if (t.err == err) return t.text;
  return strerror(err);
}

}  // namespace orv
