/*
 * Holds process-wide callbacks that are empty until installed, and an empty one is skipped. On
 * exit the synchronisation hook runs before the clipboard hook.
 */
#include "shell/crochets_sortie.hpp"

namespace velto::shell {

CrochetsSortie& crochets_sortie() {
  // Never destroyed, so hooks remain usable during static destruction.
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
}  // namespace

void afficher_fenetre_principale() {
  if (auto& f = operation_afficher()) f();
}

void installer_afficher_fenetre_principale(std::function<void()> operation) {
  operation_afficher() = std::move(operation);
}

}  // namespace velto::shell
