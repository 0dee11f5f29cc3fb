// The mail client's commands that change messages on the server, wired into
// the dispatcher: flags, move, transfer between boxes, drafts, sending.
#pragma once

namespace velto::mail {

void enregistrer_commandes_mail();

}  // namespace velto::mail
