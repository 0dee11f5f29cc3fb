// What the web interface may ask of the window layer's own operations
// (windows, dialogs, HTTP, notifications, store, tray, updater…): the grant
// table, the window and origin rules, and the two address scopes. The
// program's named commands never go through this table.
//
// Operations are named "facility:operation" (for example "fenetres:afficher").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"
#include "services/reseau.hpp"

namespace velto::configuration::permissions {

// Where the calling document comes from.
enum class Origine { Application, Distante };

struct Appelant {
  std::string fenetre;  // label of the calling window
  std::string vue;      // label of the calling web view
  Origine origine = Origine::Distante;
};

// The address rule an operation applies to its address argument.
enum class Portee { Aucune, Url, Recuperation };

struct Octroi {
  std::vector<std::string> fenetres;  // window-label patterns (exact labels)
  std::vector<std::string> vues;      // web-view-label patterns (exact labels)
  Origine origine = Origine::Application;
  Portee portee = Portee::Aucune;
};

struct EntreeOctroi {
  std::string_view operation;
  std::vector<Octroi> octrois;
};

struct Facilite {
  std::string_view nom;
  std::vector<std::string_view> accordees;
  std::vector<std::string_view> refusees;  // operations of the facility with no grant
};

// Every facility of the layer, granted operations first. Facilities with no
// grant at all are listed too (their operations appear among `refusees`).
const std::vector<Facilite>& facilites();

// The grant table, one entry per granted operation.
const std::vector<EntreeOctroi>& table_octrois();

// Whether `operation` is known to the layer at all (granted or not).
bool operation_connue(std::string_view operation);

// The check made before an operation runs: the first applicable grant's scope,
// or an error naming the operation.
Resultat<Portee> verifier_operation(std::string_view operation, const Appelant& appelant);

// The address scopes. Each refusal names the address.
Resultat<void> verifier_adresse_ouverture(std::string_view adresse);

// An address parsed by the URL parser once the fetch scope's own refusals are
// passed (controls or spaces, no "scheme://", user information, a
// percent-encoded, bracketed or non-ASCII host); `pour_envoi()` is the form
// that must be sent, so what was checked is what goes out.
Resultat<services::UrlAnalysee> analyser_adresse_web(std::string_view adresse);

// The fetch scope: https on the default port on a sub-domain of the cloud,
// suite or mail domain; plain http never. Answers the address to send.
Resultat<services::UrlAnalysee> verifier_adresse_recuperation(std::string_view adresse);

// The whole check for an operation that carries an address argument.
Resultat<void> verifier_appel(std::string_view operation, const Appelant& appelant,
                              std::optional<std::string_view> adresse = std::nullopt);

std::string texte_operation_refusee(std::string_view operation);
std::string texte_adresse_refusee(std::string_view adresse);

}  // namespace velto::configuration::permissions
