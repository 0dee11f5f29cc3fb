/*
 * Carries out the account commands: signing in, renaming, taking up what a former user name left,
 * signing out, and questions about the current and standby records. Their common state is the
 * keyring, along with the refusal mark. Changes to an account drop the mail sessions before
 * writing to the keyring, and store new entries before erasing the ones they replace. The handlers
 * registered at the end read the arguments, run these functions and turn the results into replies.
 */
#include "comptes/credentials_commandes.hpp"

#include <array>
#include <exception>
#include <tuple>

#include "commun/runtime.hpp"
#include "commun/texte.hpp"
#include "comptes/boites.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "comptes/oubli.hpp"
#include "socle/commandes.hpp"

namespace velto::comptes {

namespace {

using socle::Appel;
using socle::nul_ou_erreur;
using socle::ReponseCommande;

void oublier_toutes_les_sessions() { oublier_sessions_mail(std::nullopt); }

// Stands for an account known only by its two names, which is all cle_compte needs; coffre_sous
// stays empty.
StoredAccount compte_nu(std::string_view server, std::string_view username) {
  return {std::string(server), std::string(username), "", "", ""};
}

// A failed read counts as absent, so callers pass over the entry instead of stopping.
bool entree_presente(std::string_view nom) {
  auto s = lire_trousseau(nom);
  return s && *s;
}

ReponseCommande repondre_compte(const Resultat<std::optional<StoredAccount>>& r) {
  if (!r) return std::unexpected(r.error());
  return ecrire_compte_optionnel(*r);
}

// Renames an account: the password is stored under the new key, the boxes follow, the record is
// rewritten, and only then is the old password erased. No value means that nothing was renamed:
// the new name is blank or unchanged, no record matches, or no password is stored.
Resultat<std::optional<StoredAccount>> credentials_renommer(std::string_view server, std::string_view ancien,
                                                            std::string_view nouveau_brut) {
  using R = std::optional<StoredAccount>;
  std::string nouveau = rogner_unicode(nouveau_brut);
  if (nouveau.empty() || nouveau == ancien) return R();

  std::optional<StoredAccount> trouve;
  std::string_view entree;
  // The current account is tried before the standby one, and entree keeps which entry matched so
  // that the new record goes back to the same place.
  for (std::string_view e : {ENTREE_COMPTE, ENTREE_VEILLE}) {
    auto c = lire_compte_stocke(e);
    if (!c) return std::unexpected(c.error());
    if (*c && meme_compte(**c, server, ancien)) {
      trouve = std::move(*c);
      entree = e;
      break;
    }
  }
  if (!trouve) return R();

  auto mdp = lire_trousseau(cle_brute(server, ancien));
  if (!mdp) return std::unexpected(mdp.error());
  if (!*mdp) return R();

  oublier_toutes_les_sessions();
  bool coffre = coffre_present(*trouve);
  StoredAccount neuf = *trouve;
  neuf.username = nouveau;
  neuf.user_id = nouveau;
  // Nothing here moves the vault, so the record keeps the name it was made under. Renaming "ana"
  // to "bea" sets coffre_sous to "ana"; a later rename to "cleo" keeps "ana", because the field is
  // already filled.
  if (coffre) neuf.coffre_sous = trouve->coffre_sous.empty() ? trouve->username : trouve->coffre_sous;

  // The new password exists before the record points at it. If this write fails, the old record
  // and the old password are still in place.
  if (auto r = enregistrer_trousseau(cle_compte(neuf), **mdp); !r) return std::unexpected(r.error());
  deplacer_boites(*trouve, neuf);
  if (auto r = ecrire_compte_stocke(entree, neuf); !r) return std::unexpected(r.error());
  (void)effacer_trousseau(cle_brute(server, ancien));
  // Clears the mark whichever account it held, so the new name starts unmarked.
  oublier_refus_compte();
  return R(std::move(neuf));
}

// Takes up what a former user name left on the same server: vault, boxes and password entry. False
// means that nothing was done: the former name is blank or differs from the current one at most in
// ASCII case, the account is not the stored one, or nothing was left.
Resultat<bool> credentials_recuperer(std::string_view server, std::string_view username,
                                     std::string_view ancien_brut) {
  std::string ancien = rogner_unicode(ancien_brut);
  if (ancien.empty() || meme_boite(ancien, username)) return false;
  auto lu = lire_compte_stocke(ENTREE_COMPTE);
  if (!lu) return std::unexpected(lu.error());
  if (!*lu || !meme_compte(**lu, server, username)) return false;
  StoredAccount compte = std::move(**lu);
  StoredAccount ancien_compte = compte_nu(server, ancien);

  // The former vault is taken only when the account has none of its own and no link to another, so
  // an existing one is never swapped for it.
  bool prendre_coffre = compte.coffre_sous.empty() && !coffre_present(compte) && coffre_present(ancien_compte);
  bool prendre_boites = entree_presente(nom_liste_boites(cle_compte(ancien_compte)));
  bool jeter_mdp = entree_presente(cle_compte(ancien_compte));
  // All three questions are settled before the first change, so a call that finds nothing leaves
  // the open sessions alone.
  if (!prendre_coffre && !prendre_boites && !jeter_mdp) return false;

  oublier_toutes_les_sessions();
  if (prendre_boites) deplacer_boites(ancien_compte, compte);
  if (prendre_coffre) {
    compte.coffre_sous = ancien;
    if (auto r = ecrire_compte_stocke(ENTREE_COMPTE, compte); !r) return std::unexpected(r.error());
  }
  // Comes last: an error while storing the vault link leaves the former password in place.
  if (jeter_mdp) (void)effacer_trousseau(cle_compte(ancien_compte));
  return true;
}

// The answer is false whenever the current record can be read: the account goes through
// oublier_compte, and no standby record is written here.
Resultat<bool> credentials_mettre_en_veille(std::string_view server, std::string_view username) {
  oublier_toutes_les_sessions();
  oublier_memoire_anciens_mails();
  // The value read is not used. The read turns a keyring failure into an error before
  // oublier_compte runs, whose own result is dropped.
  if (auto c = lire_compte_stocke(ENTREE_COMPTE); !c) return std::unexpected(c.error());
  (void)oublier_compte(server, username);
  return false;
}

Resultat<void> credentials_oublier_veille() {
  oublier_toutes_les_sessions();
  auto c = lire_compte_stocke(ENTREE_VEILLE);
  if (!c) return std::unexpected(c.error());
  // The record must be read before its entry is erased, since it says whose data to forget. If the
  // read fails, the entry stays.
  if (*c) oublier_donnees_si_autre(**c, std::nullopt);
  (void)effacer_trousseau(ENTREE_VEILLE);
  return {};
}

// True when a trace of the account is found: a current or standby record, a box list under its
// key, or a vault. A failed keyring read counts as no trace and the search goes on.
bool credentials_connu(std::string_view server, std::string_view username) {
  for (std::string_view e : {ENTREE_COMPTE, ENTREE_VEILLE}) {
    auto c = lire_compte_stocke(e);
    if (c && *c && meme_compte(**c, server, username)) return true;
  }
  if (entree_presente(nom_liste_boites(cle_brute(server, username)))) return true;
  return coffre_present(compte_nu(server, username));
}

// Changes user_id only, so the account key, and with it the password and box entries, stays the
// same. False means nothing was written: no account, another account, a blank identifier or the
// one already stored.
Resultat<bool> credentials_identite(std::string_view server, std::string_view username, std::string_view id_brut) {
  auto lu = lire_compte_stocke(ENTREE_COMPTE);
  if (!lu) return std::unexpected(lu.error());
  if (!*lu) return false;
  std::string id = rogner_unicode(id_brut);
  if (!meme_compte(**lu, server, username) || id.empty() || id == (*lu)->user_id) return false;
  StoredAccount c = std::move(**lu);
  c.user_id = id;
  // adresse_du_compte can follow user_id, so the address of the account's own box may change with
  // this write.
  oublier_toutes_les_sessions();
  if (auto r = ecrire_compte_stocke(ENTREE_COMPTE, c); !r) return std::unexpected(r.error());
  return true;
}

template <typename T>
ReponseCommande en_reponse(const Resultat<T>& r) {
  if (!r) return std::unexpected(r.error());
  return Json(*r);
}

// Reads the listed text arguments in order, then runs `corps` with them.
template <std::size_t N, typename F>
socle::Gestionnaire avec_textes(std::array<std::string_view, N> cles, F corps) {
  // The handler outlives this call, so it holds its own copies of the keys and of corps. The keys
  // are views and must point at text that lasts as long as the handler, such as string literals.
  return [cles, corps](const Appel& a) -> ReponseCommande {
    std::array<std::string, N> v;
    // The first argument that fails ends the call with its error, and corps does not run.
    for (std::size_t i = 0; i < N; ++i) {
      auto t = socle::arg_texte(a, cles[i]);
      if (!t) return std::unexpected(t.error());
      v[i] = std::move(*t);
    }
    // Spreads the N texts over the parameters of corps, which must take exactly N, in the order of
    // cles.
    return std::apply(corps, v);
  };
}

}  // namespace

// Gives the same refusal whatever the reason, so credentials_reveiller can answer only with an
// error or, when there is no standby record, with null.
Resultat<void> verification_biometrique(std::string_view) {
  return std::unexpected(std::string(TEXTE_SANS_BIOMETRIE));
}

// Signs an account in. The password is written before the record, so a failure there leaves the
// previous record in place, and the data of a replaced or standby account is dealt with only once
// the new record is stored.
Resultat<void> enregistrer_compte(StoredAccount compte, std::string_view mot_de_passe) {
  oublier_toutes_les_sessions();
  auto actuel = lire_compte_stocke(ENTREE_COMPTE);
  // The account this one replaces, when it is another one.
  std::optional<StoredAccount> remplace;
  if (actuel && *actuel && !meme_compte(**actuel, compte.server, compte.username)) remplace = **actuel;
  // A sign-in that names no vault inherits the one noted for the same account, from the current
  // record or else from the standby one. Without this the rewritten record would lose the name the
  // vault was made under.
  if (compte.coffre_sous.empty()) {
    if (actuel && *actuel && meme_compte(**actuel, compte.server, compte.username)) {
      compte.coffre_sous = (*actuel)->coffre_sous;
    } else if (auto v = lire_compte_stocke(ENTREE_VEILLE); v && *v && meme_compte(**v, compte.server, compte.username)) {
      compte.coffre_sous = (*v)->coffre_sous;
    }
  }
  if (auto r = enregistrer_trousseau(cle_compte(compte), mot_de_passe); !r) return r;
  // Left in place, a mark on this account would make autorisation_basic go on giving no value
  // despite the new password.
  oublier_refus_compte();
  if (auto r = ecrire_compte_stocke(ENTREE_COMPTE, compte); !r) return r;
  {
    // Under the lists' lock, so that a refusal being noted cannot write the old list back.
    std::lock_guard v(verrou_listes_boites());
    (void)effacer_trousseau(nom_refus_repli(cle_compte(compte)));
  }
  auto autre = std::make_optional(std::pair{compte.server, compte.username});
  if (remplace) oublier_donnees_si_autre(*remplace, autre);
  // The standby entry is erased whichever account it names, but only after its record has been
  // used.
  if (auto veille = lire_compte_stocke(ENTREE_VEILLE); veille && *veille) {
    oublier_donnees_si_autre(**veille, autre);
    (void)effacer_trousseau(ENTREE_VEILLE);
  }
  return {};
}

void enregistrer_commandes_credentials() {
  using socle::enregistrer_commande;
  using A2 = std::array<std::string_view, 2>;
  using A3 = std::array<std::string_view, 3>;

  enregistrer_commande("credentials_save", [](const Appel& a) -> ReponseCommande {
    auto j = socle::arg_json(a, "account");
    if (!j) return std::unexpected(j.error());
    auto compte = compte_depuis_json(**j);
    // The reader's refusal is reworded for the argument it concerns; nothing is stored until both
    // arguments have been read.
    if (!compte) return std::unexpected(socle::texte_argument_invalide(a, "account", compte.error()));
    auto p = socle::arg_texte(a, "password");
    if (!p) return std::unexpected(p.error());
    return nul_ou_erreur(enregistrer_compte(std::move(*compte), *p));
  });
  enregistrer_commande("credentials_account",
                       [](const Appel&) -> ReponseCommande { return repondre_compte(lire_compte_stocke(ENTREE_COMPTE)); });
  enregistrer_commande("credentials_compte_en_veille",
                       [](const Appel&) -> ReponseCommande { return repondre_compte(lire_compte_stocke(ENTREE_VEILLE)); });
  enregistrer_commande("credentials_renommer",
                       avec_textes(A3{"server", "ancien", "nouveau"},
                                   [](const std::string& s, const std::string& an, const std::string& nv) {
                                     // Replies with the new record, or with null when nothing was
                                     // renamed.
                                     return repondre_compte(credentials_renommer(s, an, nv));
                                   }));
  enregistrer_commande("credentials_recuperer",
                       avec_textes(A3{"server", "username", "ancien"},
                                   [](const std::string& s, const std::string& u, const std::string& an) {
                                     return en_reponse(credentials_recuperer(s, u, an));
                                   }));
  // Signing out answers the keyring's text when the password or the record stayed.
  enregistrer_commande("credentials_clear",
                       avec_textes(A2{"server", "username"}, [](const std::string& s, const std::string& u) {
                         return nul_ou_erreur(oublier_compte(s, u));
                       }));
  enregistrer_commande("credentials_backend", [](const Appel&) -> ReponseCommande {
    return Json("Trousseau du système (GNOME Keyring ou KWallet)");
  });
  enregistrer_commande("credentials_mettre_en_veille",
                       avec_textes(A2{"server", "username"}, [](const std::string& s, const std::string& u) {
                         return en_reponse(credentials_mettre_en_veille(s, u));
                       }));
  enregistrer_commande("credentials_reveiller", [](const Appel& a) -> ReponseCommande {
    auto raison = socle::arg_texte(a, "raison");
    if (!raison) return std::unexpected(raison.error());
    auto veille = lire_compte_stocke(ENTREE_VEILLE);
    if (!veille) return std::unexpected(veille.error());
    // Having no standby account is not an error: the reply is null and no check is run.
    if (!*veille) return Json(nullptr);
    try {
      // The check is handed to the shared runtime and get() waits for its answer. The task holds
      // its own copy of the reason, and an exception on the way becomes the error text.
      auto r = Runtime::partage().bloquant([r = *raison] { return verification_biometrique(r); }).get();
      return nul_ou_erreur(r);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  });
  enregistrer_commande("credentials_oublier_veille",
                       [](const Appel&) -> ReponseCommande { return nul_ou_erreur(credentials_oublier_veille()); });
  enregistrer_commande("credentials_connu",
                       avec_textes(A2{"server", "username"}, [](const std::string& s, const std::string& u) {
                         return ReponseCommande(Json(credentials_connu(s, u)));
                       }));
  enregistrer_commande("credentials_identite",
                       avec_textes(A3{"server", "username", "userId"},
                                   [](const std::string& s, const std::string& u, const std::string& id) {
                                     return en_reponse(credentials_identite(s, u, id));
                                   }));
  enregistrer_commande("credentials_refuse",
                       avec_textes(A2{"server", "username"}, [](const std::string& s, const std::string& u) {
                         // While this mark stands, credentials_auth_header answers null for the
                         // account.
                         marquer_compte_refuse(s, u);
                         return ReponseCommande(Json(nullptr));
                       }));
  enregistrer_commande("credentials_auth_header",
                       avec_textes(A2{"server", "username"}, [](const std::string& s, const std::string& u) {
                         auto b = compte_correspondant(s, u);
                         if (!b) return ReponseCommande(std::unexpected(b.error()));
                         // Null covers four cases alike: no stored account, a different one, a
                         // refused one, and one without a password.
                         return ReponseCommande(*b ? Json(**b) : Json(nullptr));
                       }));
  enregistrer_commande("biometrie_disponible", [](const Appel&) -> ReponseCommande { return Json(nullptr); });
}

}  // namespace velto::comptes
