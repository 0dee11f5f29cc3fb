// How the mail alerts take their place at start-up: the setup step that sets
// the context and starts the watcher, and the slots of the mail commands and
// of the accounts they fill.
#pragma once

#include <filesystem>

namespace velto::alerte_mail {

// The setup step for the data folder `dossier`: reads "alerte-mail.json" and
// sets the context once with the installed application handle; answers
// whether this call set it.
bool preparer_alertes(const std::filesystem::path& dossier);

// Fills the setup place, the slots and the commands (once, at start-up, after
// the mail cache filled its own slots).
void installer_alertes_mail();

}  // namespace velto::alerte_mail
