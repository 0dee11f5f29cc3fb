/*
 * Keeps callbacks that other layers install for work they own: the end-of-loop tasks, showing the
 * main window and sending it events. Callers go through the plain functions here, which do nothing
 * while the matching slot is empty. No lock guards the slots, so installation has to be over
 * before other threads use them.
 */
#include "socle/crochets_sortie.hpp"

namespace velto::socle {

CrochetsSortie& crochets_sortie() {
  // Allocated on first use and never destroyed, so the slots stay valid during static destruction.
  static auto* c = new CrochetsSortie();
  return *c;
}

void executer_crochets_sortie() {
  auto& c = crochets_sortie();
  if (c.ecrire_etat_synchro_si_modifie) c.ecrire_etat_synchro_si_modifie();
  if (c.vider_presse_papiers_en_attente) c.vider_presse_papiers_en_attente();
}

namespace {
std::function<void()>& operation_afficher() {
  static auto* f = new std::function<void()>();
  return *f;
}
std::function<void(std::string_view, const Json&)>& operation_emettre() {
  static auto* f = new std::function<void(std::string_view, const Json&)>();
  return *f;
}
}  // namespace

void afficher_fenetre_principale() {
  if (auto& f = operation_afficher()) f();
}

void installer_afficher_fenetre_principale(std::function<void()> operation) {
  operation_afficher() = std::move(operation);
}

void emettre_evenement(std::string_view nom, const Json& charge) {
  if (auto& f = operation_emettre()) f(nom, charge);
}

void installer_emettre_evenement(std::function<void(std::string_view, const Json&)> operation) {
  operation_emettre() = std::move(operation);
}

}  // namespace velto::socle
