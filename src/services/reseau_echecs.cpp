// The kinds and French texts of failed libcurl transfers.
#include "services/reseau_echecs.hpp"

#include <curl/curl.h>

#include <cerrno>

#include <fmt/format.h>

#include "commun/textes_systeme.hpp"

namespace velto::services {

// Takes a plain int because the header names no libcurl type; the cast restores the enum. CURLE_OK
// is not singled out and would fall to Autre, so only codes of failed transfers belong here.
GenreEchecTransport genre_echec_transport(int code_curl) {
  using G = GenreEchecTransport;
  switch (static_cast<CURLcode>(code_curl)) {
    // These codes mean a certificate was rejected; the group below covers an encrypted link that
    // failed for some other reason.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return G::Certificat;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CIPHER: return G::Liaison;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return G::NomIntrouvable;
    case CURLE_COULDNT_CONNECT: return G::Connexion;
    case CURLE_OPERATION_TIMEDOUT: return G::Delai;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR: return G::Coupure;
    // libcurl gives these codes when a progress, write or read callback aborts or fails, so the
    // peer is not to blame.
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR: return G::Interrompu;
    case CURLE_OUT_OF_MEMORY: return G::Memoire;
    default: return G::Autre;
  }
}

// The kind picks the sentence, and errno_connexion is looked at only for Connexion.
std::string texte_echec_transport(int code_curl, std::string_view hote, int errno_connexion) {
  const std::string_view qui = hote.empty() ? std::string_view("le serveur") : hote;
  using G = GenreEchecTransport;
  switch (genre_echec_transport(code_curl)) {
    case G::Certificat: return phrase_certificat_non_reconnu(qui);
    case G::Liaison: return fmt::format("la liaison chiffrée avec {} n’a pas pu être établie", qui);
    case G::NomIntrouvable: return fmt::format("le nom {} est introuvable", qui);
    case G::Connexion:
      // Refusal gets its own wording, and 0 is tested next because it carries no system reason to
      // append. Another value, such as ENETUNREACH, has its system text added after the colon.
      if (errno_connexion == ECONNREFUSED) return fmt::format("{} refuse la connexion", qui);
      if (errno_connexion == 0) return fmt::format("connexion impossible à {}", qui);
      return fmt::format("connexion impossible à {} : {}", qui, texte_systeme(errno_connexion));
    case G::Delai: return fmt::format("{} ne répond pas à temps", qui);
    case G::Coupure: return fmt::format("la connexion avec {} a été coupée", qui);
    case G::Interrompu: return fmt::format("l’échange avec {} a été interrompu", qui);
    case G::Memoire: return texte_systeme(ENOMEM);
    case G::Autre: break;
  }
  // Only Autre gets here. The raw code is kept in the text, since the kind says nothing more:
  // CURLE_TOO_MANY_REDIRECTS shows as 47.
  return fmt::format("l’échange avec {} a échoué (erreur {} de la bibliothèque HTTP)", qui, code_curl);
}

// Call it before the handle is reset or used for another transfer, as both values read here
// describe the latest one.
std::string texte_echec_curl(void* easy, int code_curl) {
  CURL* e = static_cast<CURL*>(easy);
  std::string hote;
  char* adresse = nullptr;
  // The returned string belongs to the easy handle and must not be freed here. After followed
  // redirects it is the last address used, so the host named may differ from the one first
  // requested.
  if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &adresse) == CURLE_OK && adresse) {
    if (CURLU* u = curl_url()) {
      char* h = nullptr;
      if (curl_url_set(u, CURLUPART_URL, adresse, 0) == CURLUE_OK &&
          curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h)
        hote = h;
      // The host was copied into hote, so libcurl's buffer can go; curl_free accepts null when
      // parsing failed.
      curl_free(h);
      curl_url_cleanup(u);
    }
  }
  long numero = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &numero);
  return texte_echec_transport(code_curl, hote, static_cast<int>(numero));
}

}  // namespace velto::services
