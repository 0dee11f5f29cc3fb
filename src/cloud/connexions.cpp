// The cloud transfers' shared client and the set-up of each of their handles.
#include "cloud/connexions.hpp"

#include <curl/curl.h>

#include <atomic>

#include "commun/curl_descripteurs.hpp"

namespace velto::cloud {

// Keeps one HTTP client for all the cloud transfers and sets up each of their handles with it.
// Threads racing through the first call may each build a client, but the compare-exchange
// publishes one pointer and they all return that one. A failed build is not stored, so a later
// call tries again.
Resultat<services::ClientHttp*> client_cloud() {
  static std::atomic<services::ClientHttp*> client{nullptr};
  if (auto* c = client.load(std::memory_order_acquire)) return c;
  auto nouveau = services::ClientHttp::construire();
  if (!nouveau) return nouveau;
  services::ClientHttp* attendu = nullptr;
  if (client.compare_exchange_strong(attendu, *nouveau, std::memory_order_acq_rel)) return *nouveau;
  return attendu;
}

Resultat<void> preparer_poignee_cloud(void* easy, services::VeilleHttp& veille) {
  auto client = client_cloud();
  if (!client) return std::unexpected(client.error());
  CURL* e = static_cast<CURL*>(easy);
  (*client)->preparer(e, veille);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, nullptr);
  // The blob has priority over CAINFO in libcurl, so it is cleared, or the system paths set below
  // would have no effect.
  curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, nullptr);
  // libcurl copies the paths.
  auto magasin = magasin_systeme();
  curl_easy_setopt(e, CURLOPT_CAINFO, magasin.fichier ? magasin.fichier->c_str() : nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, magasin.dossier ? magasin.dossier->c_str() : nullptr);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, DELAI_CONNEXION_CLOUD_S);
  return {};
}

}  // namespace velto::cloud
