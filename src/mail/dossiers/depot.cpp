// Storing a message with APPEND.
#include "mail/dossiers/depot.hpp"

#include "commun/texte.hpp"
#include "commun/utf8.hpp"
#include "mail/erreurs_mail.hpp"

namespace velto::mail {

imap::Resultat<imap::Reponse> deposer_message(imap::Session& session, std::string_view dossier, std::string_view octets,
                                              const std::vector<std::string>& drapeaux,
                                              const std::optional<std::string>& date) {
  imap::Commande c("APPEND");
  c.nom_dossier(dossier);
  // The parentheses are sent even without flags, as "()". Two flags \Seen and \Draft give "(\Seen
  // \Draft)"; each one goes in as written, with its backslash.
  std::string liste = "(";
  for (std::size_t i = 0; i < drapeaux.size(); ++i) {
    if (i) liste.push_back(' ');
    liste.append(drapeaux[i]);
  }
  liste.push_back(')');
  c.atome(liste);
  if (date) c.citee(*date);
  // The message has to be the last argument of APPEND, after the flags and the optional date.
  c.litteral_emprunte(octets);
  auto r = session.executer(c);
  if (!r) return std::unexpected(r.error());
  return std::move(r->fin);
}

bool a_uid_depose(const imap::Reponse& fin) {
  constexpr std::string_view code = "[APPENDUID ";
  // The size must exceed the 11 characters of the prefix, so a text ending right after the blank
  // does not count. The UID itself is not parsed.
  return fin.texte.size() > code.size() && egal_sans_casse_ascii(std::string_view(fin.texte).substr(0, code.size()), code);
}

ResultatMail<void> verifier_dossier_depot(std::string_view dossier) {
  bool utilisable = !dossier.empty();
  for (std::size_t i = 0; utilisable && i < dossier.size();) {
    auto pas = pas_utf8(dossier, i);
    // Bytes that do not decode as UTF-8 have no value and are accepted; the loop ends at the first
    // forbidden character.
    utilisable = !pas.valeur || (!est_controle(*pas.valeur) && *pas.valeur != '"' && *pas.valeur != '\\');
    i += pas.longueur;
  }
  if (!utilisable)
    return std::unexpected(erreur_mail(code::requete_invalide, "Ce nom de dossier ne peut pas recevoir de message."));
  return {};
}

std::vector<std::uint32_t> uids_trouves(const imap::Reponses& r) {
  std::vector<std::uint32_t> uids;
  // Numbers from several SEARCH lines are joined; duplicates stay and values that are not numbers
  // are skipped.
  for (const auto& rep : r.non_etiquetees)
    if (rep.est("SEARCH"))
      for (const auto& v : rep.valeurs)
        if (auto n = v.nombre()) uids.push_back(*n);
  return uids;
}

}  // namespace velto::mail
