#include "services/reseau_echecs.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

namespace velto::services {
namespace {

using G = GenreEchecTransport;

TEST(ReseauEchecs, GenreEtTexteParCode) {
  struct Cas {
    CURLcode code;
    G genre;
    std::string texte;
  } cas[] = {
      {CURLE_PEER_FAILED_VERIFICATION, G::Certificat,
       "Le certificat présenté par cloud.nuage.test n’est pas reconnu par votre système."},
      {CURLE_SSL_ISSUER_ERROR, G::Certificat,
       "Le certificat présenté par cloud.nuage.test n’est pas reconnu par votre système."},
      {CURLE_SSL_CONNECT_ERROR, G::Liaison, "la liaison chiffrée avec cloud.nuage.test n’a pas pu être établie"},
      {CURLE_COULDNT_RESOLVE_HOST, G::NomIntrouvable, "le nom cloud.nuage.test est introuvable"},
      {CURLE_COULDNT_CONNECT, G::Connexion, "connexion impossible à cloud.nuage.test"},
      {CURLE_OPERATION_TIMEDOUT, G::Delai, "cloud.nuage.test ne répond pas à temps"},
      {CURLE_RECV_ERROR, G::Coupure, "la connexion avec cloud.nuage.test a été coupée"},
      {CURLE_SEND_ERROR, G::Coupure, "la connexion avec cloud.nuage.test a été coupée"},
      {CURLE_GOT_NOTHING, G::Coupure, "la connexion avec cloud.nuage.test a été coupée"},
      {CURLE_PARTIAL_FILE, G::Coupure, "la connexion avec cloud.nuage.test a été coupée"},
      {CURLE_HTTP2_STREAM, G::Coupure, "la connexion avec cloud.nuage.test a été coupée"},
      {CURLE_ABORTED_BY_CALLBACK, G::Interrompu, "l’échange avec cloud.nuage.test a été interrompu"},
      {CURLE_WRITE_ERROR, G::Interrompu, "l’échange avec cloud.nuage.test a été interrompu"},
      {CURLE_OUT_OF_MEMORY, G::Memoire, "mémoire insuffisante"},
      {CURLE_TOO_MANY_REDIRECTS, G::Autre,
       "l’échange avec cloud.nuage.test a échoué (erreur 47 de la bibliothèque HTTP)"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(genre_echec_transport(c.code), c.genre) << c.code;
    EXPECT_EQ(texte_echec_transport(c.code, "cloud.nuage.test"), c.texte) << c.code;
  }
}

// A connection that could not be made says why when the system told.
TEST(ReseauEchecs, ConnexionSelonLeSysteme) {
  const std::pair<int, const char*> cas[] = {
      {ECONNREFUSED, "cloud.nuage.test refuse la connexion"},
      {ENETUNREACH, "connexion impossible à cloud.nuage.test : réseau inaccessible"},
      {0, "connexion impossible à cloud.nuage.test"},
  };
  for (auto [numero, texte] : cas)
    EXPECT_EQ(texte_echec_transport(CURLE_COULDNT_CONNECT, "cloud.nuage.test", numero), texte) << numero;
  EXPECT_EQ(texte_echec_transport(CURLE_COULDNT_CONNECT, "", ECONNREFUSED), "le serveur refuse la connexion");
}

// A real transfer to a port nothing listens on: the host and the system's
// reason are read from the handle.
TEST(ReseauEchecs, DepuisLaPoignee) {
  // A port just let go by the system is one nothing listens on.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t l = sizeof a;
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l), 0);
  ::close(s);
  CURL* e = curl_easy_init();
  ASSERT_NE(e, nullptr);
  const std::string url = fmt::format("https://127.0.0.1:{}/x", ntohs(a.sin_port));
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  const CURLcode rc = curl_easy_perform(e);
  ASSERT_EQ(rc, CURLE_COULDNT_CONNECT);
  EXPECT_EQ(texte_echec_curl(e, rc), "127.0.0.1 refuse la connexion");
  curl_easy_cleanup(e);
}

}  // namespace
}  // namespace velto::services
