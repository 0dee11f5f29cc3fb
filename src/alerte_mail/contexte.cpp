// The process-wide alert context and the steps other subsystems take on it.
#include "alerte_mail/contexte.hpp"

#include <atomic>
#include <mutex>

#include "cache_mail/enregistrements.hpp"

namespace velto::alerte_mail {

namespace {

// Null until a context is installed. Being a function-local static, it is initialised on first
// use, whatever the order in which other files' globals are built.
std::atomic<VeilleAlertes*>& contexte() {
  static std::atomic<VeilleAlertes*> c{nullptr};
  return c;
}

// Allocated once and never deleted, so threads still running at exit do not find it destroyed.
Protege<ApplicationAlertes>& application_installee() {
  static auto* a = new Protege<ApplicationAlertes>();
  return *a;
}

}  // namespace

VeilleAlertes* veille_alertes() { return contexte().load(); }

bool definir_veille_alertes(std::unique_ptr<VeilleAlertes> c) {
  VeilleAlertes* attendu = nullptr;
  // Only the first installation succeeds. On refusal c still owns its object and frees it on
  // return; on success ownership must be released, since the published pointer now refers to it.
  if (!contexte().compare_exchange_strong(attendu, c.get())) return false;
  (void)c.release();  // never dropped
  return true;
}

// Takes no ownership and does not free the context it replaces; that stays with the caller.
void remplacer_veille_alertes_pour_essais(VeilleAlertes* c) { contexte() = c; }

Protege<ReglagesAlerte>::Garde verrou_reglages_alerte(VeilleAlertes& c) { return c.reglages.prendre(); }
Protege<std::map<std::string, EtatReception>>::Garde verrou_etats_reception(VeilleAlertes& c) {
  return c.etats.prendre();
}
Protege<std::optional<VueCourante>>::Garde verrou_vue(VeilleAlertes& c) { return c.vue.prendre(); }

void installer_application_alertes(ApplicationAlertes app) { *application_installee().prendre() = std::move(app); }
// Returns a copy, so callers can run its callbacks without holding the guard.
ApplicationAlertes application_alertes() { return *application_installee().prendre(); }

void surveiller_boite(std::string_view adresse) {
  // Keyed through cle_boite, as in retirer_boite_des_alertes, so that both reach the same entry.
  if (auto* c = veille_alertes()) c->surveillees.prendre()->insert(cache_mail::cle_boite(adresse));
}

void retirer_boite_des_alertes(std::string_view adresse) {
  auto* c = veille_alertes();
  if (!c) return;
  const std::string cle = cache_mail::cle_boite(adresse);
  // Each guard is a temporary that ends with its statement, so no two of these are held at once.
  c->surveillees.prendre()->erase(cle);
  c->etats.prendre()->erase(cle);
  c->derniers_essais.prendre()->erase(cle);
}

// Empties the state but leaves the context and the application installed.
void reinitialiser_alertes() {
  auto* c = veille_alertes();
  if (!c) return;
  c->surveillees.prendre()->clear();
  c->etats.prendre()->clear();
  c->derniers_essais.prendre()->clear();
  *c->vue.prendre() = std::nullopt;
}

}  // namespace velto::alerte_mail
