// The sealed vault file on this computer: its bytes, its readers (current key,
// then previous key, counters reconciled with the keyring), its writer and the
// setting aside of a file no key of this device opens.
#pragma once

#include <string>
#include <string_view>

#include "coffre/local/contenu.hpp"
#include "coffre/local/mod.hpp"
#include "commun/erreurs.hpp"
#include "commun/temps.hpp"

namespace velto::coffre {

inline constexpr std::string_view MAGIE_COFFRE = "QVZ1";
inline constexpr std::string_view EXTENSION_ECRITURE = ".ecriture";
inline constexpr std::string_view EXTENSION_PRECEDENT = ".precedent";
// The temporary copy that becomes <id>.precedent.
inline constexpr std::string_view EXTENSION_PRECEDENT_ECRITURE = ".precedent-ecriture";
inline constexpr std::string_view PREFIXE_EXTENSION_ILLISIBLE = ".illisible-";

inline constexpr std::string_view TEXTE_FORMAT_INCONNU = "Le fichier du coffre n’est pas dans un format connu.";
inline constexpr std::string_view TEXTE_MAUVAISE_CLE = "Le coffre ne s’ouvre pas avec cette clé.";
inline constexpr std::string_view TEXTE_COFFRE_ILLISIBLE =
    "Coffre illisible : son format n’est pas celui de cette version.";

// The file is the magic, then nonce, ciphertext and tag sealed under the
// associated data magic + identity.
Resultat<Contenu> ouvrir_fichier_coffre(std::string_view cle, std::string_view identite, std::string_view octets);

// This device's file, read and opened anew at each call (nothing of it is
// kept); a missing file reads as the empty content. `lecture` is how the
// keyring's counters are read (lire_trousseau).
Resultat<Contenu> ouvrir_coffre_local(const CoffreOuvert& coffre,
                                      comptes::Lecture lecture = comptes::Lecture::Directe);

// A write that reached the disk. The keyring copy of the counters follows it;
// `miroir` says how that went (the file holds the new content either way, and
// the next read reconciles the counters). Writes whose point is the counters
// answer its error; the others take the content as saved.
struct CoffreEcrit {
  Resultat<void> miroir;
};
// <id>.ecriture written, flushed and renamed over <id>.coffre, the folder
// flushed; with `garder_precedent` the old file is first copied whole to
// <id>.precedent. Callers hold verrou_coffre.
Resultat<CoffreEcrit> ecrire_coffre(const CoffreOuvert& coffre, const Contenu& contenu, bool garder_precedent);

// Renames a file that neither key of this device opens to <id>.illisible-<ms>;
// true when it did, false when there was no file or a key opens it.
Resultat<bool> ecarter_coffre_illisible(const StoredAccount& compte, const Horloge& horloge = horloge_systeme());
// The content of the local file when the current key, else the previous one,
// opens it; a file neither opens is set aside first. Empty when there is none.
// Callers hold verrou_coffre.
Resultat<Contenu> contenu_a_garder(const StoredAccount& compte, const Horloge& horloge = horloge_systeme());
// True when the local file exists and opens with `cle` into a readable content.
bool cle_ouvre_coffre_local(const StoredAccount& compte, std::string_view cle);

}  // namespace velto::coffre
