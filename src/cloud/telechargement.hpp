// Opening and downloading cloud files: the streamed GET, partial files, the
// cached copies, the registry of running downloads and their commands.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/erreurs.hpp"
#include "commun/temps.hpp"
#include "services/reseau.hpp"
#include "socle/commandes.hpp"

namespace velto::cloud {

inline constexpr std::string_view EVENEMENT_TELECHARGEMENT = "cloud-telechargement";
inline constexpr std::chrono::seconds DELAI_SANS_OCTET{60};
inline constexpr std::chrono::milliseconds INTERVALLE_PROGRESSION{250};

// A GET whose status and headers are in and whose body is read piece by piece.
class FluxCloud {
 public:
  virtual ~FluxCloud() = default;
  virtual long statut() const = 0;
  // The exact body length the response states, if any.
  virtual std::optional<std::uint64_t> longueur() const = 0;
  virtual std::optional<std::string> type() const = 0;
  // The next piece; nullopt at the end of the body; the client's text when it breaks off.
  virtual Resultat<std::optional<std::string>> morceau_suivant() = 0;
  // The response's headers, names in lower case.
  virtual std::vector<std::pair<std::string, std::string>> entetes() const { return {}; }
};

// GET with the Basic value (and "Accept: application/zip" for an archive) on
// the cloud's shared connections; only an accepted status comes back.
Resultat<std::unique_ptr<FluxCloud>> telecharger_cloud(const services::UrlAnalysee& url,
                                                       std::string_view autorisation, bool archive);

// The same GET with whatever status the server answered.
Resultat<std::unique_ptr<FluxCloud>> ouvrir_flux_cloud(const services::UrlAnalysee& url,
                                                       std::string_view autorisation, bool archive);

using Annulation = std::shared_ptr<std::atomic<bool>>;

// Writes the body to `fd` as it arrives: the bytes written, nullopt when
// cancelled between two pieces, or the failure text.
Resultat<std::optional<std::uint64_t>> recevoir_flux(FluxCloud& flux, int fd, const std::string& suivi,
                                                     const std::atomic<bool>& annule,
                                                     std::optional<std::uint64_t> attendu);

// "{name}{-n}.telechargement" beside the target, the first name with nothing there (links included).
std::filesystem::path nom_partiel(const std::filesystem::path& cible);

// 16 hex digits of the zero-key SipHash-1-3 over address, 0xFF, version, 0xFF.
std::string dossier_copie_cloud(std::string_view adresse, std::string_view version);

Annulation inscrire_telechargement(const std::string& suivi);
void retirer_telechargement(const std::string& suivi);

void emettre_progression(const std::string& suivi, std::uint64_t recus, std::optional<std::uint64_t> total);

// Shorter waits for tests (no byte for `sans_octet`; progress every `intervalle`).
void regler_delais_telechargement_pour_essais(std::chrono::milliseconds sans_octet,
                                             std::chrono::milliseconds intervalle);
// The clock that spaces progress events for tests (nullptr: the system's again).
void regler_horloge_progression_pour_essais(const Horloge* horloge);

socle::ReponseCommande commande_cloud_ouvrir(const socle::Appel& a);
socle::ReponseCommande commande_cloud_telecharger(const socle::Appel& a);
socle::ReponseCommande commande_cloud_telechargement_annuler(const socle::Appel& a);

}  // namespace velto::cloud
