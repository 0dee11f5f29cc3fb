// libcurl opens its sockets without close-on-exec; every handle of the program
// installs this opener so no socket leaks into a child process.
#pragma once

#include <curl/curl.h>

namespace velto {

curl_socket_t ouvrir_socket_sans_heritage(void*, curlsocktype, struct curl_sockaddr* adresse);

// Sets the opener on a handle.
inline void sockets_sans_heritage(CURL* h) {
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, ouvrir_socket_sans_heritage);
}

}  // namespace velto
