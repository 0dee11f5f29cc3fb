// Looking into an offline folder from the interface: its listing, previews,
// opening, dropped files and new folders, all kept inside the pair's folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "socle/commandes.hpp"

namespace velto::hors_connexion {

namespace fs = std::filesystem;

// The largest file a preview reads.
inline constexpr std::uint64_t APERCU_OCTETS_MAX = 104'857'600;
// The last counter tried for a free name.
inline constexpr unsigned COMPTEUR_LIBRE_MAX = 9999;
inline constexpr std::string_view ENTETE_DEPOT = "x-velto-depot";
inline constexpr std::string_view FIN_DEPOT = ".veltosuite-depot";
inline constexpr std::string_view TEXTE_HORS_DU_DOSSIER = "Ce chemin n’est pas dans le dossier hors connexion.";

// One row of a listing.
struct ElementListe {
  std::string nom;  // invalid UTF-8 replaced
  bool dossier = false;
  std::uint64_t taille = 0;
  std::uint64_t modifie = 0;  // Unix ms
  bool operator==(const ElementListe&) const = default;
};

// The description of a dropped file.
struct Depot {
  std::string id, relatif, nom;
};

// The signed-in account's pair of that id: its local folder.
Resultat<std::string> trouver_paire(std::string_view id);

// The canonical path of `relatif` ("/"-separated, "" for the folder itself)
// when it lies inside the canonical `racine`; a segment "." or "..", or one
// holding "\", ":" or NUL, is refused before anything is read.
Resultat<fs::path> resoudre_chemin_relatif(const fs::path& racine, std::string_view relatif);

// The name trimmed of surrounding white space, when it can name a file on
// every system.
Resultat<std::string> verifier_nom_fichier(std::string_view nom);

// The name itself for 1, else "{stem} ({n}){extension}" held to a file name's length.
std::string nom_avec_compteur(std::string_view nom, unsigned n);

// The first counter from `depuis` up to COMPTEUR_LIBRE_MAX (1 being the name
// itself) whose name nothing occupies in the open folder; none when all are taken.
std::optional<unsigned> compteur_libre(int dossier, std::string_view nom, unsigned depuis = 1);

// The path of the name, or of its first free counted form, in the folder.
std::optional<fs::path> chemin_libre(const fs::path& dossier, std::string_view nom);

// The row of the folder's entry `nom`, none for names never shown or entries
// that cannot be read; links are not followed.
std::optional<ElementListe> element_de_liste(const fs::path& dossier, std::string_view nom);

// The blocking bodies of the commands.
Resultat<Json> lister_dossier_local(std::string_view id, std::string_view relatif);
Resultat<socle::Octets> lire_hors_connexion(std::string_view id, std::string_view relatif);
Resultat<Json> ouvrir_fichier_local(std::string_view id, std::string_view relatif);
// The name the file was written under, as a JSON text.
Resultat<Json> ecrire_local(const Depot& depot, std::string_view octets);
Resultat<Json> creer_dossier_local(std::string_view id, std::string_view relatif, std::string_view nom);

// The drop's description from the call's header.
Resultat<Depot> lire_depot(const socle::Appel& a);

}  // namespace velto::hors_connexion
