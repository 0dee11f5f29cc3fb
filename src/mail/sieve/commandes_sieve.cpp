// Reading, storing and activating the filter scripts of a box, and the front
// ends of mail_sieve_lire and mail_sieve_ecrire.
#include "mail/sieve/commandes_sieve.hpp"

#include <utility>

#include <fmt/format.h>

#include "commun/texte.hpp"
#include "commun/utf8.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/fil_bloquant.hpp"
#include "mail/reponses_commandes.hpp"

namespace velto::mail {

namespace {

std::unexpected<std::string> refus(std::string_view phrase) {
  return std::unexpected(erreur_mail(code::requete_invalide, phrase));
}

// Runs `travail` on an open connection: LOGOUT after success, dropped after a failure.
template <typename T, typename F>
std::expected<T, std::string> avec_session_sieve(std::string_view adresse, const AccesSieve& acces, F&& travail) {
  // An opening failure is already a finished error text and is passed on unchanged; `travail` then
  // never runs.
  auto s = session_sieve(adresse, acces);
  if (!s) return std::unexpected(s.error());
  std::expected<T, std::string> r = travail(*s);
  // After a failure the replies may be half read or the line dead, so no LOGOUT is tried: `s` goes
  // out of scope and the socket closes with it. `r` owns its strings and outlives the session.
  if (r) fermer_sieve(std::move(*s));
  return r;
}

}  // namespace

Json json_liste_sieve(const ListeSieve& l) {
  Json scripts = Json::array();
  for (const auto& s : l.scripts) scripts.push_back(Json{{"nom", s.nom}, {"actif", s.actif}});
  // A null `contenu` means no script text was obtained; an empty script is the string "", so the
  // two stay distinguishable.
  return Json{{"scripts", std::move(scripts)}, {"contenu", l.contenu ? Json(*l.contenu) : Json(nullptr)}};
}

std::expected<void, std::string> verifier_nom_script(std::string_view nom) {
  // The limit counts bytes, not characters: 64 two-byte letters make 128 bytes and pass, 65 make
  // 130 and are refused.
  if (nom.empty() || nom.size() > longueur_max_nom_script) return refus("Nom de script invalide.");
  // The loop header has no increment: `i` moves by the length of the character just decoded, so a
  // two-byte letter at 0 leads to 2.
  for (std::size_t i = 0; i < nom.size();) {
    auto p = pas_utf8(nom, i);
    if (!p.valeur || est_controle(*p.valeur)) return refus("Nom de script invalide.");
    i += p.longueur;
  }
  return {};
}

std::expected<void, std::string> verifier_arguments_sieve(std::string_view nom, const std::string* contenu,
                                                          const std::optional<std::string>& actif) {
  if (auto r = verifier_nom_script(nom); !r) return r;
  // `contenu` is null for the reading command, which has no text to bound. A script of exactly
  // 65536 bytes passes, one of 65537 does not.
  if (contenu && contenu->size() > taille_max_script) return refus("Script trop long.");
  // An empty `actif` skips the name rule on purpose: in ManageSieve, SETACTIVE with an empty name
  // means that no script stays active.
  if (actif && !actif->empty()) return verifier_nom_script(*actif);
  return {};
}

// Undoes the quoting of citer_sieve: the line "a\"b" ACTIVE gives the name a"b with `actif` true.
// A line without an opening or a closing quote gives nothing.
std::optional<ScriptSieve> lire_ligne_script(std::string_view ligne) {
  if (!ligne.starts_with('"')) return std::nullopt;
  ScriptSieve s;
  std::size_t i = 1;
  for (;; ++i) {
    if (i >= ligne.size()) return std::nullopt;
    // The backslash is dropped and the next byte kept whatever it is, so an escaped quote does not
    // end the name. A backslash that ends the line leaves the string unclosed.
    if (ligne[i] == '\\') {
      if (++i >= ligne.size()) return std::nullopt;
    } else if (ligne[i] == '"') {
      break;
    }
    s.nom.push_back(ligne[i]);
  }
  // What follows the closing quote is trimmed and compared without regard to ASCII case; any other
  // word leaves the script inactive.
  s.actif = majuscules_ascii(rogner_unicode(ligne.substr(i + 1))) == "ACTIVE";
  return s;
}

std::expected<ListeSieve, std::string> corps_sieve_lire(std::string_view adresse, std::string_view nom,
                                                        const AccesSieve& acces) {
  return avec_session_sieve<ListeSieve>(adresse, acces, [&](SessionSieve& s) -> std::expected<ListeSieve, std::string> {
    auto liste = commande_sieve(s, "LISTSCRIPTS", "Liste des filtres");
    if (!liste) return std::unexpected(liste.error());
    ListeSieve l;
    for (const auto& ligne : liste->lignes)
      if (auto script = lire_ligne_script(ligne)) l.scripts.push_back(std::move(*script));
    // GETSCRIPT is sent only for a name that LISTSCRIPTS returned byte for byte. A script that
    // does not exist thus yields the list with a null `contenu` rather than a server refusal.
    bool liste_tel_quel = false;
    for (const auto& script : l.scripts) liste_tel_quel = liste_tel_quel || script.nom == nom;
    if (!liste_tel_quel) return l;
    auto lu = commande_sieve(s, "GETSCRIPT " + citer_sieve(nom), "Lecture du filtre");
    if (!lu) return std::unexpected(lu.error());
    if (!lu->litteraux.empty()) l.contenu = std::move(lu->litteraux.front());
    return l;
  });
}

std::expected<void, std::string> corps_sieve_ecrire(std::string_view adresse, std::string_view nom,
                                                    std::string_view contenu, const std::optional<std::string>& actif,
                                                    const AccesSieve& acces) {
  return avec_session_sieve<void>(adresse, acces, [&](SessionSieve& s) -> std::expected<void, std::string> {
    // A non-synchronising literal: the content follows its announcement at once,
    // all of it in one write so that no short segment waits for the peer's
    // delayed acknowledgement.
    auto commande = fmt::format("PUTSCRIPT {} {{{}+}}\r\n", citer_sieve(nom), contenu.size());
    // The announced size counts `contenu` alone; this CR LF ends the command after the literal.
    // For a name f and the text keep; the bytes are PUTSCRIPT "f" {5+}, CR LF, keep; and CR LF.
    commande.append(contenu).append("\r\n");
    if (auto e = envoyer_sieve(s, commande); !e) return e;
    if (auto r = lire_reponse_sieve(*s.transport, "Dépôt du filtre"); !r)
      return std::unexpected(erreur_reponse_sieve(r.error()));
    // Activation comes after the accepted upload, so that a script stored by this call can be
    // activated by it. If SETACTIVE fails the command answers an error, yet the new text is
    // already stored. Without `actif` the server's active script is not changed.
    if (actif)
      if (auto r = commande_sieve(s, "SETACTIVE " + citer_sieve(*actif), "Activation du filtre"); !r)
        return std::unexpected(r.error());
    return {};
  });
}

void enregistrer_commandes_sieve() {
  using namespace socle;
  enregistrer_commande("mail_sieve_lire", [](const Appel& a) -> ReponseCommande {
    VELTO_ARG(u, arg_texte(a, "username"));
    VELTO_ARG(n, arg_texte(a, "nom"));
    // Checked before the blocking work starts, so a bad name costs no connection.
    if (auto v = verifier_arguments_sieve(*n, nullptr, std::nullopt); !v) return std::unexpected(v.error());
    // The lambda copies the argument values and so holds no reference to `a` or to the local
    // readers' results.
    return reponse(sur_fil_bloquant([u = *u, n = *n]() -> Resultat<Json> {
      auto l = corps_sieve_lire(u, n);
      if (!l) return std::unexpected(l.error());
      return json_liste_sieve(*l);
    }));
  });
  enregistrer_commande("mail_sieve_ecrire", [](const Appel& a) -> ReponseCommande {
    VELTO_ARG(u, arg_texte(a, "username"));
    VELTO_ARG(n, arg_texte(a, "nom"));
    VELTO_ARG(c, arg_texte(a, "contenu"));
    VELTO_ARG(actif, arg_texte_opt(a, "actif"));
    // The inner `*` unwraps the read argument and `&` takes its address, valid here because `c`
    // lives until the handler returns.
    if (auto v = verifier_arguments_sieve(*n, &*c, *actif); !v) return std::unexpected(v.error());
    return reponse(sur_fil_bloquant(
        [u = *u, n = *n, c = *c, actif = *actif] { return vide(corps_sieve_ecrire(u, n, c, actif)); }));
  });
}

}  // namespace velto::mail
