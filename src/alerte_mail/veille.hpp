// The new-mail watcher: a 10 s tick over the watched boxes, one INBOX STATUS
// per due box, and for the mail that came since the last look the search, the
// headers of the 20 newest, the filter of what is worth announcing and the
// rule of silence before the notification.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerte_mail/contexte.hpp"
#include "commun/erreurs.hpp"
#include "mail/enregistrements_mail.hpp"

namespace velto::alerte_mail {

inline constexpr std::chrono::seconds TICK_VEILLE{10};
// Between two polls of a box whose INBOX state is known, and before it is.
inline constexpr std::chrono::seconds INTERVALLE_CONNU{120};
inline constexpr std::chrono::seconds INTERVALLE_INCONNU{10};
// New messages read at most per poll.
inline constexpr std::size_t MAX_NOUVEAUX = 20;
inline constexpr std::string_view TEXTE_RECEPTION_ILLISIBLE = "L’état de la Réception est illisible.";

// The unsigned 32-bit number after the first item named `nom` (ASCII case
// ignored), the last item excepted.
std::optional<std::uint32_t> champ_statut(const std::vector<std::string>& items, std::string_view nom);
// The UIDVALIDITY and UIDNEXT of the first "* STATUS" line of a STATUS answer,
// read after its first "("; the "protocole" error otherwise.
Resultat<EtatReception> lire_statut_reception(std::string_view texte);
// True unless one `from` address, trimmed and lower-cased, is the box key.
bool expediteur_autre(std::string_view boite, const std::vector<mail::MailAddressDto>& de);
// Of the headers, those to announce: uid at least `depuis`, unseen, not a
// draft, not deleted, from someone else; highest uid first, one per uid.
std::vector<mail::MailHeaderDto> a_annoncer(std::string_view boite, std::vector<mail::MailHeaderDto> entetes,
                                            std::uint32_t depuis);
// Whether the user is already looking at the box's INBOX in the focused "main".
bool regle_de_silence(VeilleAlertes& c, std::string_view boite);

// One poll of the box (its key), when it is due.
void veiller_boite(VeilleAlertes& c, const std::string& boite);
// One cycle after the tick: every watched box, when watching is on.
void tour_de_veille(VeilleAlertes& c);
// The watcher thread's body over the process's context; never returns.
void veille_alertes_mail();

}  // namespace velto::alerte_mail
