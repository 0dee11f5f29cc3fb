// The new-mail alert context `VeilleAlertes`: the application handle the GUI
// half fills, the settings, the watched boxes with their INBOX states and last
// attempts, and the view the interface reports; each piece behind its own
// lock, one held at a time, set once per process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "cache_mail/copie.hpp"
#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "commun/temps.hpp"

namespace velto::alerte_mail {

using cache_mail::Protege;

inline constexpr std::string_view NOM_REGLAGES_ALERTE = "alerte-mail.json";
inline constexpr std::string_view FENETRE_PRINCIPALE = "main";

// What the alerts ask of the running application. Usable from any thread;
// each query may fail. The window layer fills it; the default has no window.
struct ApplicationAlertes {
  std::function<bool()> principale_existe = [] { return false; };
  std::function<Resultat<bool>()> principale_visible = [] { return Resultat<bool>(false); };
  std::function<Resultat<bool>()> principale_minimisee = [] { return Resultat<bool>(false); };
  std::function<Resultat<bool>()> principale_focus = [] { return Resultat<bool>(false); };
  // Shows, unminimises and focuses "main".
  std::function<void()> afficher_principale = [] {};
  std::function<void(std::string_view evenement, const Json& charge)> emettre = [](std::string_view, const Json&) {};
};

struct ReglagesAlerte {
  bool actif = true;
  bool son = true;
  bool operator==(const ReglagesAlerte&) const = default;
};

struct EtatReception {
  std::uint32_t uidvalidity = 0;
  std::uint32_t uidnext = 0;
  bool operator==(const EtatReception&) const = default;
};

struct VueCourante {
  std::string boite;
  std::string dossier;
};

struct VeilleAlertes {
  VeilleAlertes(ApplicationAlertes app, std::filesystem::path chemin, ReglagesAlerte r,
                Horloge& h = horloge_systeme())
      : application(std::move(app)), chemin_reglages(std::move(chemin)), reglages(r), horloge(h) {}

  const ApplicationAlertes application;
  const std::filesystem::path chemin_reglages;
  Protege<ReglagesAlerte> reglages;
  Protege<std::set<std::string>> surveillees;
  Protege<std::map<std::string, EtatReception>> etats;
  Protege<std::map<std::string, std::chrono::steady_clock::time_point>> derniers_essais;
  Protege<std::optional<VueCourante>> vue;
  Horloge& horloge;
};

// The process-wide context, or nullptr before setup set it.
VeilleAlertes* veille_alertes();
// Sets it once: false (and the value dropped) when one is already set.
bool definir_veille_alertes(std::unique_ptr<VeilleAlertes> c);
// Puts `c` in place of the process's context (tests; nullptr removes it).
void remplacer_veille_alertes_pour_essais(VeilleAlertes* c);

Protege<ReglagesAlerte>::Garde verrou_reglages_alerte(VeilleAlertes& c);
Protege<std::map<std::string, EtatReception>>::Garde verrou_etats_reception(VeilleAlertes& c);
Protege<std::optional<VueCourante>>::Garde verrou_vue(VeilleAlertes& c);

// The application handle the setup gives the context (the window layer
// installs it before the setup runs).
void installer_application_alertes(ApplicationAlertes app);
ApplicationAlertes application_alertes();

// What the mail client and the account steps do to the context (nothing
// without one): a box listed, a box removed, the account forgotten.
void surveiller_boite(std::string_view adresse);
void retirer_boite_des_alertes(std::string_view adresse);
void reinitialiser_alertes();

}  // namespace velto::alerte_mail
