// The rule for the plugin operations the interface calls through the bridge:
// each "{plugin}|{operation}" name is looked up in the grant table.
#include <map>
#include <string>

#include <fmt/format.h>

#include "shell/gui/emplacements.hpp"
#include "configuration/permissions.hpp"

namespace velto::shell {

namespace {

// The window layer's plugin names and the facilities of the grant table.
const std::map<std::string, std::string, std::less<>>& facilites_des_greffons() {
  static const auto* m = new std::map<std::string, std::string, std::less<>>{
      {"app", "application"},       {"autostart", "demarrage"},     {"dialog", "dialogues"},
      {"event", "evenements"},      {"http", "http"},               {"image", "images"},
      {"menu", "menus"},            {"notification", "notifications"}, {"opener", "ouvreur"},
      {"os", "systeme"},            {"path", "chemins"},            {"process", "processus"},
      {"resources", "ressources"},  {"store", "stockage"},          {"tray", "zone"},
      {"updater", "mise_a_jour"},   {"webview", "vues"},            {"window", "fenetres"},
      {"window-state", "etat_fenetres"}, {"global-shortcut", "raccourcis"}, {"log", "journal"},
  };
  return *m;
}

// The store plugin names its operations in its own words.
const std::map<std::string, std::string, std::less<>>& operations_magasin() {
  static const auto* m = new std::map<std::string, std::string, std::less<>>{
      {"load", "charger"},    {"get_store", "obtenir"}, {"get", "lire"},       {"set", "ecrire"},
      {"delete", "supprimer"}, {"save", "enregistrer"}, {"has", "contient"},   {"keys", "cles"},
      {"values", "valeurs"},  {"entries", "entrees"},   {"length", "taille"},  {"clear", "vider"},
      {"reset", "reinitialiser"}, {"reload", "recharger"},
  };
  return *m;
}

}  // namespace

std::string operation_de_greffon(std::string_view operation) {
  auto barre = operation.find('|');
  if (barre == std::string_view::npos) return {};
  auto greffon = operation.substr(0, barre), nom = operation.substr(barre + 1);
  auto f = facilites_des_greffons().find(greffon);
  if (f == facilites_des_greffons().end()) return {};
  std::string op(nom);
  if (greffon == "store") {
    auto o = operations_magasin().find(nom);
    if (o == operations_magasin().end()) return {};
    op = o->second;
  }
  return f->second + ":" + op;
}

Resultat<void> permission_operation(const vue::Appelant& appelant, std::string_view operation, const Json& arguments) {
  auto nom = operation_de_greffon(operation);
  if (nom.empty()) return std::unexpected(configuration::permissions::texte_operation_refusee(operation));
  configuration::permissions::Appelant qui{appelant.fenetre, appelant.fenetre,
                            appelant.origine == vue::origine_application() ? configuration::permissions::Origine::Application
                                                                           : configuration::permissions::Origine::Distante};
  std::optional<std::string> adresse;
  if (const Json* a = membre(arguments, "adresse"); a && a->is_string()) adresse = a->get<std::string>();
  auto portee = configuration::permissions::verifier_operation(nom, qui);
  if (!portee) return std::unexpected(configuration::permissions::texte_operation_refusee(operation));
  if (*portee == configuration::permissions::Portee::Url || (*portee == configuration::permissions::Portee::Recuperation && nom == "http:preparer")) {
    if (!adresse) return std::unexpected(fmt::format("L’opération « {} » attend une adresse.", operation));
    return configuration::permissions::verifier_appel(nom, qui, *adresse);
  }
  return {};
}

}  // namespace velto::shell
