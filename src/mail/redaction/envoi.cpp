// Sending a composed message and storing its copy.
#include "mail/redaction/envoi.hpp"

#include <chrono>

#include "mail/imap/connexion_imap.hpp"
#include "mail/redaction/construction_message.hpp"
#include "mail/dossiers/depot.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/imap/reserve_imap.hpp"

namespace velto::mail {

// The folder name is checked before a session is taken, so a refused name returns without one
// being held. Once obtained, the session leaves by exactly one of two ways: fermer_session when
// the deposit failed, rendre_session when it succeeded. A new exit added in between must do one or
// the other.
ResultatMail<void> copier_dans_envoyes(std::string_view adresse, std::string_view dossier, std::string_view octets) {
  if (auto v = verifier_dossier_depot(dossier); !v) return v;
  auto poignee = obtenir_session(adresse);
  if (!poignee) return std::unexpected(poignee.error());
  if (auto d = deposer_message(*poignee->session, dossier, octets, {"\\Seen"}, std::nullopt); !d) {
    fermer_session(std::move(*poignee));
    return std::unexpected(erreur_imap(d.error(), "la copie dans les éléments envoyés"));
  }
  rendre_session(std::move(*poignee));
  return {};
}

ResultatMail<bool> corps_envoyer(const ArgumentsRedaction& a, const AccesSmtp& acces) {
  auto mdp = mot_de_passe_imap(a.username);
  if (!mdp) return std::unexpected(mdp.error());
  if (auto r = refus_memorise(a.username, mdp->mot_de_passe, mdp->repli); !r) return std::unexpected(r.error());
  const auto& m = a.message;
  // Any one of the three lists is enough, so a message with only Bcc recipients goes through.
  if (m.to.empty() && m.cc.empty() && m.bcc.empty())
    return std::unexpected(erreur_mail(code::requete_invalide, "Indiquez au moins un destinataire."));

  // The message and its copy carry the same Message-ID and the same date.
  const auto message_id = identifiant_message(a.username);
  const auto date = std::chrono::system_clock::now();
  {
    // Default options put the Bcc addresses in the envelope but leave the Bcc header out, so the
    // other recipients do not see them. The block frees these bytes before the second build, so
    // two full messages are not held at once.
    auto envoye = construire_message(a.username, m, message_id, {}, date);
    if (!envoye) return std::unexpected(envoye.error());
    if (auto r = envoyer_smtp(a.username, mdp->mot_de_passe, mdp->repli, envoye->enveloppe.pour_smtp(), envoye->octets,
                              acces);
        !r)
      return std::unexpected(r.error());
  }
  // Sent: from here on nothing is an error any more.
  if (!a.sentFolder) return false;
  auto copie = construire_message(a.username, m, message_id, {.garder_bcc = true}, date);
  if (!copie) return false;
  // A failed copy is folded into false, since an error would tell the caller that the message has
  // not left.
  return copier_dans_envoyes(a.username, *a.sentFolder, copie->octets).has_value();
}

}  // namespace velto::mail
