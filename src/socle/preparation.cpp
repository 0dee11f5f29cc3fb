/*
 * Runs the start-up steps in a fixed order, using actions that other layers have registered by
 * place. Registration must come before preparer_application, which skips an empty place. Actions,
 * profile callbacks and the names of started threads share one state under one mutex; callbacks
 * are copied out and run with it released.
 */
#include "socle/preparation.hpp"

#include <pthread.h>

#include <array>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commun/chemins.hpp"
#include "commun/textes_systeme.hpp"

namespace velto::socle {

namespace fs = std::filesystem;

// preparer_application sets it before looking for the action, so a missing or failed one is not
// tried again by a later run.
std::atomic<bool> HORS_CONNEXION_DEMARRE{false};

namespace {

// Places are indexed by the enum's value without a range check, so this must stay above the
// largest one.
constexpr std::size_t NOMBRE_PLACES = 6;

struct Etat {
  std::mutex verrou;
  std::array<ActionPreparation, NOMBRE_PLACES> places;
  ProfilsEditeur profils;
  std::vector<std::string> fils;
};

Etat& etat() {
  static auto* e = new Etat();
  return *e;
}

// Returns a copy, so the action runs unlocked and may itself register an action or start a thread,
// both of which take this mutex.
ActionPreparation action(PlacePreparation p) {
  std::lock_guard l(etat().verrou);
  return etat().places[static_cast<std::size_t>(p)];
}

Resultat<fs::path> dossier_profils_par_defaut() {
  auto d = dossier_donnees();
  if (!d) return std::unexpected(d.error());
  return *d / "veltodocs";
}

void effacer_profils_editeur() {
  ProfilsEditeur p;
  {
    std::lock_guard l(etat().verrou);
    p = etat().profils;
  }
  // Without the keyring's answer, nothing is erased.
  if (!p.compte_present) return;
  auto present = p.compte_present();
  // Stops on an error as well as on "present": only a definite "no account" lets the removal go
  // on.
  if (!present || *present) return;
  auto dossier = p.dossier_profils ? p.dossier_profils() : dossier_profils_par_defaut();
  if (!dossier) return;
  std::error_code ec;
  fs::remove_all(*dossier, ec);
}

}  // namespace

void inscrire_preparation(PlacePreparation place, ActionPreparation a) {
  std::lock_guard l(etat().verrou);
  etat().places[static_cast<std::size_t>(place)] = std::move(a);
}

void definir_profils_editeur(ProfilsEditeur profils) {
  std::lock_guard l(etat().verrou);
  etat().profils = std::move(profils);
}

void oublier_preparation_pour_essais() {
  std::lock_guard l(etat().verrou);
  etat().places = {};
  etat().profils = {};
}

Resultat<void> demarrer_fil(std::string nom, std::function<void()> corps) {
  try {
    std::thread t([nom, corps = std::move(corps)] {
      // Linux accepts at most 15 bytes plus the final NUL and refuses a longer name outright, so
      // "synchronisation-coffre" becomes "synchronisation".
      if (!nom.empty()) ::pthread_setname_np(::pthread_self(), nom.substr(0, 15).c_str());
      corps();
    });
    t.detach();
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("Le fil « {} » ne peut pas démarrer : {}", nom, texte_systeme(e.code())));
  }
  // Reached only once the thread exists, so failed starts are not listed; the body may already be
  // running, or finished.
  std::lock_guard l(etat().verrou);
  etat().fils.push_back(std::move(nom));
  return {};
}

std::vector<std::string> noms_fils_demarres() {
  std::lock_guard l(etat().verrou);
  return etat().fils;
}

Resultat<void> preparer_application(const Preparation& preparation) {
  // 1. The tray: its failure ends the step before anything else runs.
  if (preparation.zone_disponible && preparation.zone_disponible()) {
    // An available tray with nothing to build it is a failure, not a step to skip.
    if (!preparation.construire_zone) return std::unexpected(std::string("zone de notification"));
    if (auto r = preparation.construire_zone(); !r) return r;
  }
  // 2. Offline folders, at most once per process; a failure is dropped.
  if (!HORS_CONNEXION_DEMARRE.exchange(true))
    if (auto a = action(PlacePreparation::HorsConnexion)) (void)a();
  // 3 to 6. The required background work.
  for (auto p : {PlacePreparation::CacheMail, PlacePreparation::AlertesMail, PlacePreparation::ManifestesNavigateur,
                 PlacePreparation::SynchroCoffre})
    if (auto a = action(p))
      if (auto r = a(); !r) return r;
  // 7. The clipboard guard; whether it was newly added is not looked at.
  if (auto a = action(PlacePreparation::GardienCopie)) (void)a();
  // 8. Editor profiles, erased only when the keyring says nobody is signed in.
  effacer_profils_editeur();
  return {};
}

}  // namespace velto::socle
