// The offline folders' WebDAV client: the cached HTTP client over the cloud's
// exchange operation, URLs, PROPFIND, statuses and their French texts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/erreurs.hpp"
#include "webdav/echange.hpp"
#include "webdav/multistatus.hpp"

namespace velto::hors_connexion {

inline constexpr std::string_view AGENT_HORS_CONNEXION_SUFFIXE = " (hors connexion)";
inline constexpr std::chrono::seconds DELAI_PROPFIND{120};
inline constexpr std::string_view CORPS_PROPFIND =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/><d:getcontentlength/><d:getlastmodified/>"
    "<d:resourcetype/></d:prop></d:propfind>";

using webdav::Echangeur;
using webdav::EchecEchange;
using webdav::Entetes;
using webdav::ReponseDav;
using webdav::RequeteDav;
using webdav::TrancheFichier;

struct ErreurDav {
  enum class Genre { Transitoire, Precondition, Absent, Definitive, Locale } genre;
  std::string texte;
  bool operator==(const ErreurDav&) const = default;
};

template <typename T>
using ResultatDav = std::expected<T, ErreurDav>;

struct ContexteDav {
  std::string autorisation;
  std::string serveur;
  std::string utilisateur;
  std::string compte_utilisateur;
  std::shared_ptr<const Echangeur> client;
  std::shared_ptr<std::atomic<bool>> prechauffe;
};

using webdav::EntreeMultistatus;
using webdav::lire_date_http;
using webdav::lire_multistatus;

// The libcurl exchange over a client of its own (the user agent given).
Resultat<std::shared_ptr<const Echangeur>> construire_echangeur(std::string agent);
// Tests put their cloud here; an empty function brings libcurl back.
void remplacer_fabrique_echangeur(std::function<Resultat<std::shared_ptr<const Echangeur>>()> fabrique);

// The cached client for these credentials, rebuilt when one of them changes.
Resultat<ContexteDav> client_hors_connexion(std::string_view serveur, std::string_view utilisateur,
                                            std::string_view autorisation, std::string_view compte_utilisateur);

ResultatDav<RequeteDav> preparer_requete(const ContexteDav& c, std::string_view methode, std::string url);
std::string encoder_chemin(std::string_view segment);
std::string url_fichiers(const ContexteDav& c, std::string_view chemin);
std::optional<std::string> normaliser_distant(std::string_view texte);
std::string joindre_chemin(std::string_view parent, std::string_view nom);
bool est_sous_chemin(std::string_view chemin, std::string_view parent);

ResultatDav<std::vector<EntreeMultistatus>> propfind(const ContexteDav& c, std::string_view chemin,
                                                     std::string_view profondeur);
ResultatDav<std::optional<EntreeMultistatus>> propfind_element(const ContexteDav& c, std::string_view chemin);
ResultatDav<void> supprimer_distant(const ContexteDav& c, std::string_view chemin,
                                    const std::optional<std::string>& etag);
std::optional<std::string> lire_oc_etag(const Entetes& entetes);

ErreurDav erreur_transport(std::string texte);
ErreurDav erreur_transport(const EchecEchange& e);
ErreurDav erreur_du_statut(const ContexteDav& c, long statut);
std::string message_erreur_cloud(const ErreurDav& e);

// Exactly `longueur` bytes from `debut`, or Locale "Lecture impossible de « {} » : {}".
ResultatDav<std::string> lire_morceau_envoi(const std::filesystem::path& chemin, std::uint64_t debut,
                                            std::uint64_t longueur);

}  // namespace velto::hors_connexion
