// The setup step, run once on the GUI thread when the event loop is ready and
// the window "main" exists: the tray, then each background subsystem's start
// at its place, then the erasure of the editor profiles when nobody is signed
// in. Only the tray, and a required thread that cannot start, make it fail.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "commun/erreurs.hpp"

namespace velto::socle {

// The places of the step, in the order they run. Each subsystem fills its own.
enum class PlacePreparation {
  HorsConnexion,         // the two offline-folder threads; a failure is ignored
  CacheMail,             // context and worker of the mail cache; required
  AlertesMail,           // context and watcher of the mail alerts; required
  ManifestesNavigateur,  // the browser-manifest writer; required
  SynchroCoffre,         // the vault synchronisation; required
  GardienCopie,          // the clipboard guard in the managed state; never fails
};

using ActionPreparation = std::function<Resultat<void>()>;

// Fills a place (at start-up, before the step runs); a second call replaces it.
void inscrire_preparation(PlacePreparation place, ActionPreparation action);

// The questions of the editor-profile rule. `compte_present`: whether the
// keyring holds the entry "account" (an error when the keyring cannot be
// read); `dossier_profils`: the profiles folder ("veltodocs" in the data
// folder unless replaced).
struct ProfilsEditeur {
  std::function<Resultat<bool>()> compte_present;
  std::function<Resultat<std::filesystem::path>()> dossier_profils;
};
void definir_profils_editeur(ProfilsEditeur profils);

// Set once the offline-folder threads were asked for; never reset.
extern std::atomic<bool> HORS_CONNEXION_DEMARRE;

struct Preparation {
  std::function<bool()> zone_disponible;            // the tray-support flag
  std::function<Resultat<void>()> construire_zone;  // builds the tray (window layer)
};

Resultat<void> preparer_application(const Preparation& preparation);

// Starts a detached thread. The kernel keeps the first 15 bytes of the name;
// `noms_fils_demarres` keeps it whole.
Resultat<void> demarrer_fil(std::string nom, std::function<void()> corps);
std::vector<std::string> noms_fils_demarres();

// Forgets the places and the profile questions (tests only).
void oublier_preparation_pour_essais();

}  // namespace velto::socle
