// The document-editor windows: their two commands, the editor profiles, the
// rules that keep navigation on the cloud, and the slot of window operations
// that the window layer fills.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"
#include "commun/temps.hpp"

namespace velto::shell {

inline constexpr std::string_view PREFIXE_FENETRE_EDITEUR = "veltodocs-";
inline constexpr std::string_view TITRE_EDITEUR = "VeltoDocs";
inline constexpr int LARGEUR_EDITEUR = 1280;
inline constexpr int HAUTEUR_EDITEUR = 860;
inline constexpr int LARGEUR_MIN_EDITEUR = 820;
inline constexpr int HAUTEUR_MIN_EDITEUR = 560;
inline constexpr std::size_t LONGUEUR_MAX_ID_DOCUMENT = 20;
inline constexpr std::chrono::seconds DELAI_VERIFICATION_EDITEUR{15};
inline constexpr int ESSAIS_EFFACEMENT_PROFILS = 30;
inline constexpr std::chrono::milliseconds PAUSE_EFFACEMENT_PROFILS{500};

inline constexpr std::string_view TEXTE_SANS_COMPTE_EDITEUR = "Connectez-vous d’abord à votre compte.";
inline constexpr std::string_view TEXTE_DOCUMENT_REFUSE = "Ce document ne peut pas s’ouvrir dans l’éditeur complet.";

// What the window's view is given once the credentials check passed.
struct PreparationEditeur {
  std::string adresse;
  std::string autorisation;
  std::string hote;
};

// One editor window to build. Both policies get the target and whether a user
// gesture caused it; the navigation policy answers whether the view may go.
struct DefinitionEditeur {
  std::string label;
  std::string titre;
  int largeur = 0, hauteur = 0, largeur_min = 0, hauteur_min = 0;
  std::string adresse;
  std::filesystem::path dossier_donnees;
  std::function<bool(const std::string& adresse, bool geste)> politique_navigation;
  std::function<void(const std::string& adresse, bool geste)> politique_nouvelle_fenetre;
};

// The window operations, called from any thread; each runs on the GUI thread
// and is awaited. Empty until the window layer fills them; tests fill their own.
struct OperationsEditeur {
  // Unminimizes, shows and focuses the window; false when there is none.
  std::function<bool(std::string_view label)> ramener;
  std::function<Resultat<void>(const DefinitionEditeur& definition)> creer;
  std::function<Resultat<void>(std::string_view label, const PreparationEditeur& preparation)> preparer;
  std::function<void(std::string_view label)> fermer;
  // Destroys every editor window without a close request, then lets the web
  // contexts of their profiles go once their engine has cleared their data
  // (see editeur_gardiens.hpp).
  std::function<void()> detruire_tout;
  // Asks the desktop to open an address with its default handler.
  std::function<Resultat<void>(std::string_view adresse)> ouvrir;
};

OperationsEditeur& operations_editeur();

// "veltodocs" in the application data folder, or "Dossier de données introuvable : {}".
Resultat<std::filesystem::path> dossier_profils_editeur();
// 16 hex digits of FNV-1a 64 over the trimmed, ASCII-lower-cased "{server}|{user}".
std::string nom_profil_editeur(std::string_view server, std::string_view username);

// The navigation rules of an editor window whose cloud host is `hote`.
bool hote_editeur_admis(std::string_view adresse, std::string_view hote);
bool domaine_editeur_admis(std::string_view adresse, std::string_view hote);
// Hands an http, https or mailto address to the desktop; anything else does nothing.
void ouvrir_ailleurs(std::string_view adresse);
// Refused targets go to the desktop only when a user gesture asked for them.
bool politique_navigation_editeur(const std::string& adresse, const std::string& hote, bool geste);
void refuser_nouvelle_fenetre(const std::string& adresse, bool geste);

// Removes the profiles root, up to 30 tries 500 ms apart of `horloge`; a try
// fails without removing while `profils_tenus` holds.
void effacer_profils_editeur(const std::filesystem::path& racine, Horloge& horloge = horloge_systeme());

// Wires veltodocs_ouvrir and veltodocs_oublier_session.
void enregistrer_commandes_editeur();

}  // namespace velto::shell
