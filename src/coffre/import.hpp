// The import of a password manager's CSV export into the vault, and the move
// of the last imported file to the desktop's trash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coffre/local/mod.hpp"
#include "commun/erreurs.hpp"
#include "commun/json.hpp"

namespace velto::coffre {

inline constexpr std::uint64_t TAILLE_MAX_IMPORT = 20971520;

inline constexpr std::string_view TITRE_CHOIX_IMPORT = "Choisir l’export de mots de passe";
inline constexpr std::string_view FILTRE_IMPORT = "Export de mots de passe (CSV)";
inline constexpr std::string_view TEXTE_IMPORT_NON_LOCAL = "Ce fichier ne peut pas être lu.";
inline constexpr std::string_view TEXTE_IMPORT_ILLISIBLE = "Fichier illisible : {}";
inline constexpr std::string_view TEXTE_IMPORT_TROP_GROS = "Ce fichier est trop gros pour un export de mots de passe.";
inline constexpr std::string_view TEXTE_IMPORT_PAS_UTF8 = "Ce fichier n’est pas un CSV en UTF-8.";
inline constexpr std::string_view TEXTE_IMPORT_VIDE = "Le fichier est vide.";
inline constexpr std::string_view TEXTE_IMPORT_SANS_MOT_DE_PASSE =
    "Ce fichier n’est pas un export de mots de passe (aucune colonne « password »).";
inline constexpr std::string_view TEXTE_RIEN_A_JETER = "Aucun fichier importé à mettre à la corbeille.";
inline constexpr std::string_view TEXTE_CORBEILLE_ECHEC =
    "Le fichier n’a pas pu être mis à la corbeille : supprimez-le vous-même.";
inline constexpr std::string_view TEXTE_SELECTEUR_FERME = "Le sélecteur de fichiers s’est fermé.";

struct ComptesImport {
  std::uint64_t ajoutes = 0;
  std::uint64_t identiques = 0;
  std::uint64_t differents = 0;
  std::uint64_t ignores = 0;
  bool operator==(const ComptesImport&) const = default;
};

// The rows of a comma-separated text: quotes open only at a cell's start,
// "" inside them is one quote, carriage returns outside them are dropped.
std::vector<std::vector<std::string>> lire_csv(std::string_view texte);

// Under the vault lock: adds each row whose site and identifier the vault
// does not hold yet, then writes the file (its previous copy kept) even when
// nothing was added. Nothing is written when a row is refused.
Resultat<ComptesImport> lire_export_csv(const CoffreOuvert& coffre, std::string_view texte, std::uint64_t maintenant);

// The file asked for in the chooser, imported: {fichier, ajoutes, identiques,
// differents, ignores}, or null when the chooser was cancelled.
Resultat<Json> coffre_importer();
// Moves the last imported file to the trash with "gio trash"; it must be gone after.
Resultat<void> coffre_import_a_la_corbeille();

// Tests: forgets the last imported file.
void oublier_dernier_import_pour_essais();

}  // namespace velto::coffre
