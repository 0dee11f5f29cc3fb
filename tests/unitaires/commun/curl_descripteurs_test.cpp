/*
 * Checks that sockets opened by the curl callback, IPv4 and IPv6 alike, carry the close-on-exec
 * flag, so that a program started through exec does not inherit them.
 */
#include "commun/curl_descripteurs.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(CurlDescripteurs, SocketsFermesALExecution) {
  for (int famille : {AF_INET, AF_INET6}) {
    curl_sockaddr a{};
    a.family = famille;
    a.socktype = SOCK_STREAM;
    a.protocol = IPPROTO_TCP;
    curl_socket_t s = ouvrir_socket_sans_heritage(nullptr, CURLSOCKTYPE_IPCXN, &a);
    ASSERT_GE(s, 0) << famille;
    EXPECT_TRUE(::fcntl(s, F_GETFD) & FD_CLOEXEC) << famille;
    ::close(s);
  }
}

}  // namespace
}  // namespace velto
