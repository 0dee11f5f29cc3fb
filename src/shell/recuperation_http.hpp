// HTTP requests made for the interface's own fetch operations: every address,
// redirects included, must pass the fetch scope before anything is sent; the
// cookies the interface receives are kept in ".cookies" (0600) between runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commun/erreurs.hpp"

namespace velto::services {
class CookiesPartages;
}

namespace velto::shell {

struct RequeteHttp {
  std::string methode = "GET";
  std::string adresse;
  std::vector<std::pair<std::string, std::string>> entetes;
  std::optional<std::string> corps;
  std::optional<std::uint32_t> delai_connexion_ms;
};

struct ReponseHttp {
  long statut = 0;
  std::vector<std::pair<std::string, std::string>> entetes;  // names in lower case
  std::string adresse;                                       // after redirects
};

class ClientHttpInterface {
 public:
  explicit ClientHttpInterface(std::filesystem::path fichier_cookies);
  ~ClientHttpInterface();
  ClientHttpInterface(const ClientHttpInterface&) = delete;
  ClientHttpInterface& operator=(const ClientHttpInterface&) = delete;

  // Checks the request; its handle, or an error (naming the address when the
  // scope refuses it). Nothing is sent yet.
  Resultat<std::uint64_t> preparer(RequeteHttp requete);
  // Sends it and waits for the whole response.
  Resultat<ReponseHttp> envoyer(std::uint64_t id);
  // The body of a sent request (once).
  Resultat<std::string> lire_corps(std::uint64_t id);
  // Cancels a request in flight or forgets a prepared one.
  void annuler(std::uint64_t id);
  // Drops a body not yet read.
  void annuler_corps(std::uint64_t id);

  struct Etat;

 private:
  std::filesystem::path cookies_;
  std::unique_ptr<services::CookiesPartages> jarre_;
  std::mutex verrou_;
  std::uint64_t prochain_ = 1;
  std::map<std::uint64_t, std::shared_ptr<Etat>> requetes_;
};

// The client of the process, its jar at (data folder)/.cookies.
ClientHttpInterface* client_http_interface();

}  // namespace velto::shell
