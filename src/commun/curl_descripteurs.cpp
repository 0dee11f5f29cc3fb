/*
 * Applies the settings libcurl handles have in common and sets up uploads whose body comes from a
 * read callback. `preparer_poignee` installs the socket opener, the peer checks, the trust roots
 * and the time limits; `envoyer_par_lecture` ties a handle to a `PositionCorps` that libcurl can
 * move back when it must resend.
 */
#include "commun/curl_descripteurs.hpp"

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

namespace velto {

curl_socket_t ouvrir_socket_sans_heritage(void*, curlsocktype, struct curl_sockaddr* a) {
  // The flag is set as the socket is created, leaving no moment when another thread's fork and
  // exec could inherit it.
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

namespace {

int replacer_corps(void* u, curl_off_t decalage, int origine) {
  auto* p = static_cast<PositionCorps*>(u);
  // The sign is tested before the cast, which would turn -1 into a huge offset. An offset equal to
  // `longueur` is accepted: nothing is left to send.
  if (origine != SEEK_SET || decalage < 0 || std::uint64_t(decalage) > p->longueur) return CURL_SEEKFUNC_CANTSEEK;
  p->lu = std::uint64_t(decalage);
  return CURL_SEEKFUNC_OK;
}

}  // namespace

void envoyer_par_lecture(CURL* h, curl_read_callback lire, void* donnees, PositionCorps& position) {
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, lire);
  curl_easy_setopt(h, CURLOPT_READDATA, donnees);
  curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, replacer_corps);
  curl_easy_setopt(h, CURLOPT_SEEKDATA, &position);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(position.longueur));
}

MagasinCertificats magasin_systeme() {
  MagasinCertificats m;
  auto var = [](const char* nom) -> std::optional<std::string> {
    const char* v = std::getenv(nom);
    // A variable set to an empty text counts as unset.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
  m.fichier = var("SSL_CERT_FILE");
  m.dossier = var("SSL_CERT_DIR");
  // Only when both are unset: with SSL_CERT_FILE alone, the folder stays empty.
  if (!m.fichier && !m.dossier) m.dossier = "/etc/ssl/certs";
  return m;
}

void preparer_poignee(CURL* h, const ReglagesPoignee& r) {
  sockets_sans_heritage(h);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // A null `fichier` is passed on too, which clears libcurl's built-in bundle path.
  if (!r.racines.fichier_de_libcurl) curl_easy_setopt(h, CURLOPT_CAINFO, r.racines.fichier);
  curl_easy_setopt(h, CURLOPT_CAPATH, r.racines.dossier);
  if (!r.racines.pem.empty()) {
    // libcurl keeps a copy of the blob's description, not of the text.
    curl_blob racines{const_cast<char*>(r.racines.pem.data()), r.racines.pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &racines);
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, r.delai_connexion_ms);
  if (r.sans_donnees_s > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, r.sans_donnees_s);
  }
}

}  // namespace velto
