// Process entry: the choice between the desktop application and the
// native-messaging host of the vault's browser extension.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "socle/mode_hote.hpp"

namespace velto::shell {

// The first argument after the program name that is at least 19 bytes long and
// starts with "chrome-extension://" selects host mode.
bool selectionne_mode_hote(const std::vector<std::string_view>& arguments);
// That argument, handed to the host as the extension's origin.
std::optional<std::string_view> argument_mode_hote(const std::vector<std::string_view>& arguments);

// One request of the extension: its answer or an error text.
using GestionnaireHote = std::function<Resultat<Json>(const Json&)>;

// The reply envelope: an object gets "ok": true; any other value becomes
// {"ok": true, "valeur": v}; an error {"erreur": t, "ok": false}. Compact, members
// in ascending byte order.
std::string enveloppe_reponse(const Resultat<Json>& resultat);

// Serves length-prefixed messages (4-byte native-order length, at most 65536
// bytes of JSON) from `entree` to `sortie` until the input ends or a framing,
// parsing or writing failure, or a handler that throws; each failure ends the
// loop silently.
void boucle_hote(int entree, int sortie, const GestionnaireHote& gestionnaire);

// Host mode as a whole: sets socle::MODE_HOTE_NATIF, prepares the vault folder and its
// marker file "extension-vue", then runs the loop on standard input and output.
void executer_hote(const GestionnaireHote& gestionnaire);

// The executable's entry. `lancer_application` starts the desktop application
// and does not return.
int entree_programme(int argc, char** argv, const std::function<int()>& lancer_application);

}  // namespace velto::shell
