/*
 * Tests a mailbox's connection and adds a new mailbox, both by really logging in over IMAP. The
 * test uses the password already on record, lists the folders and returns failures inside its
 * result. Adding takes the password from the caller and stores the box after the login has
 * succeeded, so refused credentials are not saved. Neither path gives its session to the reserve.
 */
#include "mail/ajout_boite.hpp"

#include <glib.h>

#include "comptes/boites.hpp"
#include "mail/connexion_imap.hpp"
#include "mail/dossiers.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/reserve_imap.hpp"

namespace velto::mail {

namespace {

// Unicode white space removed at both ends.
std::string rogner(std::string_view s) {
  const char* debut = s.data();
  const char* fin = s.data() + s.size();
  while (debut < fin) {
    gunichar c = g_utf8_get_char_validated(debut, fin - debut);
    // The two negative values are GLib's marks for invalid and incomplete UTF-8. Trimming stops
    // there and keeps the bytes, and the step to the next character is taken on validated input.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c)) break;
    debut = g_utf8_next_char(debut);
  }
  while (fin > debut) {
    const char* p = g_utf8_find_prev_char(debut, fin);
    if (!p) break;
    gunichar c = g_utf8_get_char_validated(p, fin - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c)) break;
    fin = p;
  }
  return std::string(debut, fin);
}

}  // namespace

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
    // The code is read from `e` before the move on the next line empties it.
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
    // The login had succeeded, so certificateError keeps its initial value and the session is
    // closed without the orderly logout used below.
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
  auto adresse = rogner(utilisateur);
  // The address is trimmed but the password is passed on exactly as typed, since a blank may
  // belong to it.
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
