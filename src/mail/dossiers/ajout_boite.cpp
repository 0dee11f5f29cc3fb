/*
 * Logs in to a mail server to find out whether a password works, for a box already stored or for
 * one about to be. The test puts each outcome in a record that is then turned into JSON, while the
 * adding returns an error and stores nothing unless the login succeeded. Sessions opened here also
 * end here: disconnected normally, or closed when the folder listing fails.
 */
#include "mail/dossiers/ajout_boite.hpp"

#include "commun/texte.hpp"
#include "comptes/boites.hpp"
#include "mail/imap/connexion_imap.hpp"
#include "mail/dossiers/dossiers.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/imap/reserve_imap.hpp"

namespace velto::mail {

Json json_resultat_test(const ResultatTestMail& r) {
  Json j = Json::object();
  j["ok"] = r.ok;
  Json f = Json::array();
  for (const auto& d : r.folders) f.push_back(d);
  j["folders"] = std::move(f);
  j["error"] = r.error ? Json(*r.error) : Json(nullptr);
  j["certificateError"] = r.certificateError;
  return j;
}

ResultatTestMail corps_tester_connexion(std::string_view utilisateur) {
  ResultatTestMail r;
  auto echec_connexion = [&](std::string e) {
    // The code is looked up before the next line moves the string away.
    r.certificateError = a_le_code(e, code::certificat_invalide);
    r.error = std::move(e);
    return r;
  };
  auto mdp = mot_de_passe_imap(utilisateur);
  if (!mdp) return echec_connexion(mdp.error());
  auto s = connecter_imap(utilisateur, mdp->mot_de_passe, mdp->repli);
  if (!s) return echec_connexion(s.error());
  auto l = lister_dossiers(**s);
  if (!l) {
    fermer_session(std::move(*s));
    r.error = l.error();
    return r;
  }
  deconnecter_session(std::move(*s));
  r.ok = true;
  for (const auto& d : *l) r.folders.push_back(d.path);
  return r;
}

std::expected<void, std::string> corps_ajouter_boite(std::string_view utilisateur, std::string_view mot_de_passe) {
  // The trimmed address serves both the login and the storage, so the box is saved under the very
  // name the server accepted.
  auto adresse = rogner_unicode(utilisateur);
  auto s = connecter_imap(adresse, mot_de_passe, false);
  if (!s) {
    if (a_le_code(s.error(), code::identifiants_refuses))
      return std::unexpected(erreur_mail(code::identifiants_refuses,
                                         "La messagerie refuse ce mot de passe : vérifiez-le (majuscules, espace en "
                                         "trop). La boîte n’a pas été enregistrée."));
    return std::unexpected(s.error());
  }
  deconnecter_session(std::move(*s));
  if (auto e = comptes::enregistrer_boite(adresse, mot_de_passe); !e)
    return std::unexpected(erreur_mail(code::secret_absent, e.error()));
  return {};
}

}  // namespace velto::mail
