// How this device stands with the vault on the cloud: the three key files
// read and checked, the decision of the device's situation, and the
// process-wide cache every status and precondition asks through.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "coffre/local/cle.hpp"
#include "coffre/local/enveloppe_coffre.hpp"
#include "coffre/local/mod.hpp"
#include "commun/erreurs.hpp"
#include "comptes/credentials.hpp"

namespace velto::coffre {

inline constexpr std::string_view NOM_ENVELOPPE = "coffre-enveloppe.json";
inline constexpr std::string_view NOM_COPIE_CLE = "coffre-cle.json";
inline constexpr std::string_view FORMAT_COPIE_CLE = "veltosuite-coffre-cle";
// A situation other than ready is reused while at most this many whole seconds old.
inline constexpr std::chrono::seconds REUTILISATION_SITUATION{29};

inline constexpr std::string_view TEXTE_ENVELOPPE_RECENTE =
    "Ce coffre vient d’une version plus récente d’VeltoSuite : mettez l’application à jour.";
inline constexpr std::string_view TEXTE_COPIE_CLE_ILLISIBLE = "La copie de la clé du coffre sur le Cloud est illisible.";
inline constexpr std::string_view TEXTE_PREMIERE_OUVERTURE =
    "La première ouverture du coffre sur cet appareil a besoin du Cloud.";

enum class GenreSituation : std::uint8_t { Pret = 0, FeuilleAFaire = 1, CloudEnEchec = 2, Nouveau = 3, ARejoindre = 4 };
// The detail of a sheet to make.
inline constexpr std::uint8_t DETAIL_MIGRATION = 0, DETAIL_ABSENTE = 1;
// The detail of a device to join: the cloud holds an envelope, or only the cloud copy.
inline constexpr std::uint8_t DETAIL_AVEC_ENVELOPPE = 1, DETAIL_COPIE_SEULE = 0;

// The key files of the vault folder, each none when missing.
struct FichiersCles {
  std::optional<Enveloppe> enveloppe;
  std::optional<std::string> partage;    // the bytes of "coffre.bin"
  std::optional<std::string> copie_cle;  // the key of "coffre-cle.json"
  std::optional<std::string> octets_enveloppe;  // the envelope as the cloud holds it
  std::optional<std::string> etag_partage;      // the ETag "coffre.bin" was read with
};

struct DecisionCles {
  GenreSituation genre = GenreSituation::Nouveau;
  std::uint8_t detail = 0;
  std::optional<std::string> cle;
  bool operator==(const DecisionCles&) const = default;
};

struct SituationDistante {
  std::string identite;
  std::optional<std::string> sel_enveloppe;
  std::optional<std::string> erreur;  // cloud failed only
  GenreSituation genre = GenreSituation::Nouveau;
  std::uint8_t detail = 0;
  std::optional<std::string> cle;  // held when this device can use a vault key
  std::chrono::steady_clock::time_point calculee;
};

// Strict: the ten members required, `aLire` optional, unknown ones skipped;
// then the format and kdf names, then the version.
Resultat<Enveloppe> lire_enveloppe(std::string_view texte);

// The envelope, "coffre.bin" and "coffre-cle.json", in that order; the first
// error met stops.
Resultat<FichiersCles> lire_cles_distantes(const comptes::ContexteCompte& contexte);

// The decision table. `local_ouvre_copie`: the local vault file opens with
// the key of "coffre-cle.json".
DecisionCles situation_cles(const std::optional<CleAppareil>& cle, const FichiersCles& fichiers,
                            std::string_view identite, bool local_ouvre_copie);

// Computes the situation afresh and leaves it in the cache.
Resultat<SituationDistante> ouvrir_depuis_cloud(const StoredAccount& compte);
// From the cache when it holds one for this vault that is ready or young enough.
Resultat<SituationDistante> situation_distante(const StoredAccount& compte);
void oublier_cache_distant();

}  // namespace velto::coffre
