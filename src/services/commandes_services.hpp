// The desktop services' commands: choosers, reading chosen files, HTTP for the
// interface, the default application, the photo refusals.
#pragma once

namespace velto::services {

void enregistrer_commandes_services();

}  // namespace velto::services
