// Pairing a new device: the pairing name and key of a secret, the short-lived
// pairing file on the cloud, the pairing this process offers, and the three
// commands of the device that hands its key over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "coffre/local/mod.hpp"
#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "comptes/credentials.hpp"

namespace velto::coffre {

inline constexpr std::string_view FORMAT_APPAIRAGE = "veltosuite-coffre-appairage";
inline constexpr std::uint32_t VERSION_APPAIRAGE = 1;
inline constexpr std::uint64_t DUREE_APPAIRAGE_MS = 300000;
inline constexpr std::string_view PREFIXE_QR_APPAIRAGE = "veltosuite-appairage:1:";

inline constexpr std::string_view TEXTE_FEUILLE_D_ABORD =
    "Faites d’abord votre feuille de secours : votre coffre n’est pas encore sur votre Cloud.";
inline constexpr std::string_view TEXTE_REESSAYEZ = "Réessayez dans un instant.";
inline constexpr std::string_view TEXTE_CODE_DEJA_SERVI =
    "Ce code a expiré ou a déjà servi : affichez-en un nouveau sur votre PC (« Ajouter un appareil »).";
inline constexpr std::string_view TEXTE_CODE_APPAIRAGE_EXPIRE =
    "Ce code d’appairage a expiré : affichez-en un nouveau sur votre PC (« Ajouter un appareil »).";
inline constexpr std::string_view TEXTE_AUTRE_COMPTE =
    "Ce code ne correspond pas à ce compte : vérifiez que les deux appareils sont connectés au même compte "
    "VeltoSuite, avec l’identifiant écrit de la même façon, majuscules comprises.";

// 32 lower-case hex digits of the first 16 bytes of SHA-256 over the label and the secret.
std::string nom_appairage(std::string_view secret);
// 32 bytes of HKDF-SHA256 of the secret; none only when OpenSSL fails.
std::optional<std::string> cle_appairage(std::string_view secret);

// The pairing file's content; `alea` and `chiffre` are the base64 texts.
struct Appairage {
  std::string format{FORMAT_APPAIRAGE};
  std::uint32_t version = VERSION_APPAIRAGE;
  std::uint64_t expire = 0;
  std::string alea;
  std::string chiffre;
  bool operator==(const Appairage&) const = default;
};

// "veltosuite-coffre-appairage|1|{identite}|{nom}|{expire}"
std::string aad_appairage(std::string_view identite, std::string_view nom, std::uint64_t expire);
// The vault key sealed under the pairing key of `secret`.
Resultat<Appairage> charge_appairage(std::string_view cle_coffre, std::string_view secret,
                                     std::string_view identite, std::uint64_t expire);
// Compact, members in the order of Appairage.
std::string ecrire_appairage(const Appairage& appairage);
// The five members required, unknown ones skipped; none when it does not read.
std::optional<Appairage> lire_appairage(std::string_view texte);

// The vault key the pairing file of `secret` holds for `identite`, the file
// then deleted; or the error text (the file stays unless it served).
Resultat<std::string> rejoindre_par_appairage(const comptes::ContexteCompte& contexte, std::string_view identite,
                                              std::string_view secret);

// {qrSvg, code, expire}
Resultat<Json> coffre_appairage_creer();
// "attente", "servi" or "expire"
Resultat<std::string> coffre_appairage_suivre();
Resultat<void> coffre_appairage_annuler();

// Tests: the pairing this process offers is forgotten.
void oublier_appairage_en_cours_pour_essais();

}  // namespace velto::coffre
