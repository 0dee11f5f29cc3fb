#include "commun/curl_descripteurs.hpp"

#include <sys/socket.h>

namespace velto {

curl_socket_t ouvrir_socket_sans_heritage(void*, curlsocktype, struct curl_sockaddr* a) {
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

}  // namespace velto
