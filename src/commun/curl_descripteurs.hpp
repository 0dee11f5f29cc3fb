// What every libcurl handle of the program is given: sockets opened
// close-on-exec (so none leaks into a child process), no signals, verified
// peers and host names, its own trust roots and connection timeout; and what
// the handles share: header lists, upload bodies given by a read callback.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

curl_socket_t ouvrir_socket_sans_heritage(void*, curlsocktype, struct curl_sockaddr* adresse);

// The system's certificate store: SSL_CERT_FILE and SSL_CERT_DIR when set,
// else the folder /etc/ssl/certs.
struct MagasinCertificats {
  std::optional<std::string> fichier;
  std::optional<std::string> dossier;
};
MagasinCertificats magasin_systeme();

// Sets the opener on a handle.
inline void sockets_sans_heritage(CURL* h) {
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, ouvrir_socket_sans_heritage);
}

// The trust roots of a handle.
struct RacinesCurl {
  std::string_view pem;              // roots in PEM, alive as long as the handle; empty for none
  const char* fichier = nullptr;     // a bundle file; null for none
  const char* dossier = nullptr;     // a folder of hashed roots; null for none
  bool fichier_de_libcurl = false;   // keeps libcurl's own bundle file in place of `fichier`
};

struct ReglagesPoignee {
  RacinesCurl racines;
  long delai_connexion_ms = 20000;
  long sans_donnees_s = 0;  // under 1 byte/s for that long ends the transfer; 0 leaves it unset
};

// The shared set-up of one easy handle.
void preparer_poignee(CURL* h, const ReglagesPoignee& reglages);

// A libcurl header list, freed with its owner.
struct ListeCurl {
  curl_slist* l = nullptr;
  ListeCurl() = default;
  ListeCurl(const ListeCurl&) = delete;
  ListeCurl& operator=(const ListeCurl&) = delete;
  ~ListeCurl() { curl_slist_free_all(l); }
  // False when memory runs out (the list stays as it was).
  bool ajouter(const std::string& s) {
    auto* n = curl_slist_append(l, s.c_str());
    if (!n) return false;
    l = n;
    return true;
  }
};

// How far a read callback has gone into an upload body of `longueur` bytes.
// When a kept connection turns out closed after the request went out, libcurl
// sends it again on a new one and first puts the body back through this.
struct PositionCorps {
  std::uint64_t longueur = 0;
  std::uint64_t lu = 0;
};

// Makes the handle an upload of `position.longueur` bytes given by `lire`
// (called with `donnees`), which reads from `position.lu` on; libcurl may set
// `position.lu` back to any offset within the body. `donnees` and `position`
// must outlive the transfer.
void envoyer_par_lecture(CURL* h, curl_read_callback lire, void* donnees, PositionCorps& position);

}  // namespace velto
