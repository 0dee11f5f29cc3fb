// The interface commands of the mail copy, wired into the dispatcher.
#pragma once

namespace velto::cache_mail {

// mail_cache_etat, mail_cache_regler, mail_cache_vider, mail_cache_regler_boite,
// mail_cache_estimer, mail_correspondants.
void enregistrer_commandes_copie();

}  // namespace velto::cache_mail
