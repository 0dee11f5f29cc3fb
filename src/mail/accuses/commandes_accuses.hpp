// Front ends of mail_read_receipt and mail_find_read_receipts.
#pragma once

namespace velto::mail {

void enregistrer_commandes_accuses();

}  // namespace velto::mail
