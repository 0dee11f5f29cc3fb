// Wires the cloud transfer commands into the dispatcher.
#pragma once

namespace velto::cloud {

void enregistrer_commandes_cloud();

}  // namespace velto::cloud
