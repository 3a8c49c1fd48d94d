// libcurl opens its sockets without close-on-exec; this socket callback
// opens them with it, so a connection (the Docker engine's included) never
// reaches a program started while it is open. Header-only: only the
// programs that use libcurl include it. Set with
//   curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, orv::curlsock::open);
#pragma once

#include <curl/curl.h>
#include <sys/socket.h>

namespace orv::curlsock {

inline curl_socket_t openCloexec(void*, curlsocktype, struct curl_sockaddr* a) {
  int s = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
  return s < 0 ? CURL_SOCKET_BAD : s;
}

// Typed for curl_easy_setopt's variadic argument.
inline constexpr curl_opensocket_callback open = &openCloexec;

}  // namespace orv::curlsock
