/*
 * Keeps the added mail boxes of the signed-in account in the keyring: one password entry per box,
 * one JSON list of addresses and one JSON list of boxes that refused the account password, each
 * under a name holding the account key. The functions that add or remove an address read a list,
 * alter it and write it back under verrou_listes_boites. A connection asks
 * mot_de_passe_boite_ou_compte, which tries the box's own entry before the account password. The
 * commands registered at the end turn these results into replies.
 */
#include "comptes/boites.hpp"

#include <fmt/format.h>

#include "commun/json.hpp"
#include "commun/texte.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "comptes/crochets_comptes.hpp"
#include "socle/commandes.hpp"

namespace velto::comptes {

namespace {

EchecMotDePasse absent(std::string texte) { return {GenreEchecMotDePasse::Absent, std::move(texte)}; }

bool dans(const std::vector<std::string>& liste, std::string_view adresse) {
  for (const auto& a : liste)
    if (meme_boite(a, adresse)) return true;
  return false;
}

}  // namespace

// The mutex is taken first and released last, so only the thread that owns the lists enters and
// leaves the state without the GUI loop. Each lock makes one entry and each unlock one exit, which
// keeps them paired when the same thread locks again.
void VerrouListes::lock() {
  m_.lock();
  entrer_sans_boucle_gui();
}

void VerrouListes::unlock() {
  sortir_sans_boucle_gui();
  m_.unlock();
}

VerrouListes& verrou_listes_boites() {
  // Allocated once and never destroyed, so a thread still running while the process exits can take
  // the lock.
  static auto* m = new VerrouListes;
  return *m;
}

bool meme_boite(std::string_view a, std::string_view b) {
  return egal_sans_casse_ascii(a, b);
}

std::string nom_liste_boites(std::string_view cle) { return fmt::format("mail-accounts|{}", cle); }
// The address goes in byte for byte: key "srv|ana" and box "B@x" give "mail|srv|ana|B@x". The name
// follows the case of the address, unlike meme_boite.
std::string nom_boite(std::string_view cle, std::string_view adresse) {
  return fmt::format("mail|{}|{}", cle, adresse);
}
std::string nom_refus_repli(std::string_view cle) { return fmt::format("mail-repli-refuse|{}", cle); }

Resultat<std::string> cle_trousseau_boite(std::string_view adresse) {
  auto cle = cle_compte_courant();
  if (!cle) return std::unexpected(cle.error());
  return nom_boite(*cle, adresse);
}

Resultat<std::string> cle_liste_boites() {
  auto cle = cle_compte_courant();
  if (!cle) return std::unexpected(cle.error());
  return nom_liste_boites(*cle);
}

std::string liste_en_json(const std::vector<std::string>& adresses) {
  Json l = Json::array();
  for (const auto& a : adresses) l.push_back(a);
  return ecrire_json(l);
}

// One element that is not a string refuses the whole list, so a caller never gets a shortened one
// to write back.
Resultat<std::vector<std::string>> lire_liste_json(std::string_view texte) {
  auto j = lire_json(texte);
  if (!j) return std::unexpected(j.error());
  if (!j->is_array()) return std::unexpected(std::string("Liste illisible : une liste de textes est attendue."));
  std::vector<std::string> l;
  for (const auto& e : *j) {
    if (!e.is_string()) return std::unexpected(std::string("Liste illisible : un élément n’est pas un texte."));
    l.push_back(e.get<std::string>());
  }
  return l;
}

// Without an account key the list is empty, as it is when the entry does not exist, but a failure
// on the list entry itself stays an error. enregistrer_boite and supprimer_boite stop on that
// error, so they do not write over a list they could not read.
Resultat<std::vector<std::string>> lister_boites_enregistrees() {
  auto nom = cle_liste_boites();
  if (!nom) return std::vector<std::string>();
  auto s = lire_trousseau(*nom);
  if (!s) return std::unexpected(s.error());
  if (!*s) return std::vector<std::string>();
  return lire_liste_json(**s);
}

std::vector<std::string> lire_liste_boites_de(std::string_view cle) {
  auto s = lire_trousseau(nom_liste_boites(cle));
  if (!s || !*s) return {};
  auto l = lire_liste_json(**s);
  return l ? std::move(*l) : std::vector<std::string>();
}

// An empty list is stored as "[]", where ecrire_refus_repli deletes its entry instead.
Resultat<void> ecrire_liste_boites(const std::vector<std::string>& adresses) {
  std::string texte = liste_en_json(adresses);
  auto nom = cle_liste_boites();
  if (!nom) return std::unexpected(nom.error());
  return enregistrer_trousseau(*nom, texte);
}

namespace {

// The refusal list under an account key; every failure gives the empty list.
std::vector<std::string> lire_refus_repli_de(std::string_view cle, Lecture lecture = Lecture::Directe) {
  auto s = lire_trousseau(nom_refus_repli(cle), lecture);
  if (!s || !*s) return {};
  auto l = lire_liste_json(**s);
  return l ? std::move(*l) : std::vector<std::string>();
}

}  // namespace

std::vector<std::string> lire_refus_repli() {
  auto cle = cle_compte_courant();
  if (!cle) return {};
  return lire_refus_repli_de(*cle);
}

Resultat<void> ecrire_refus_repli(const std::vector<std::string>& adresses) {
  auto cle = cle_compte_courant();
  if (!cle) return std::unexpected(cle.error());
  if (adresses.empty()) return effacer_trousseau(nom_refus_repli(*cle));
  return enregistrer_trousseau(nom_refus_repli(*cle), liste_en_json(adresses));
}

void noter_refus_repli(std::string_view adresse) {
  GardeListes v(verrou_listes_boites());
  auto l = lire_refus_repli();
  if (dans(l, adresse)) return;
  l.emplace_back(adresse);
  (void)ecrire_refus_repli(l);
}

void retirer_refus_repli(std::string_view adresse) {
  GardeListes v(verrou_listes_boites());
  auto l = lire_refus_repli();
  std::vector<std::string> reste;
  // Moving the strings out leaves l.size() as it was, so the comparison below still tells whether
  // an address was dropped; if none was, the keyring is not written.
  for (auto& a : l)
    if (!meme_boite(a, adresse)) reste.push_back(std::move(a));
  if (reste.size() != l.size()) (void)ecrire_refus_repli(reste);
}

std::expected<MotDePasseBoite, EchecMotDePasse> mot_de_passe_boite_ou_compte(std::string_view adresse) {
  // The signed-in account is read once; every entry below is named after it.
  // Every connection asks this, so the reads are the kept ones: a store or a
  // change announced by the keyring makes the next call read again.
  auto compte = lire_compte_stocke(ENTREE_COMPTE, Lecture::Retenue);
  if (!compte) return std::unexpected(absent(compte.error()));
  if (!*compte)
    return std::unexpected(absent("Aucun compte n’est enregistré sur cet ordinateur. Connectez-vous d’abord."));
  const std::string cle = cle_compte(**compte);
  // The box's own password wins, even for the account's own address. A failed read is treated like
  // an absent entry and goes on to the fallback checks.
  if (auto s = lire_trousseau(nom_boite(cle, adresse), Lecture::Retenue); s && *s)
    return MotDePasseBoite{std::move(**s), false};
  // For any box but the account's own the search ends here, so the account password is not handed
  // out for it.
  if (!meme_boite(rogner_unicode(adresse), adresse_du_compte(**compte)))
    return std::unexpected(absent(fmt::format(
        "Aucun mot de passe enregistré pour « {} ». Ajoutez cette boîte dans le Mail, avec le « + » à côté de "
        "« Boîtes ».",
        adresse)));
  // Checked before the account password is read, so that a refused box answers Refuse and its own
  // advice to the user, not Absent.
  if (dans(lire_refus_repli_de(cle, Lecture::Retenue), adresse))
    return std::unexpected(EchecMotDePasse{
        GenreEchecMotDePasse::Refuse,
        "La messagerie a refusé le mot de passe de votre compte VeltoSuite. C’est le même que pour le Cloud : "
        "reconnectez-vous avec « Se reconnecter ». S’il est encore refusé, choisissez-en un nouveau avec « Mot de "
        "passe oublié ? » sur l’écran de connexion."});
  auto mdp = lire_trousseau(cle, Lecture::Retenue);
  if (!mdp) return std::unexpected(absent(mdp.error()));
  if (!*mdp) return std::unexpected(absent("Le mot de passe n’est plus dans le magasin du système. Reconnectez-vous."));
  return MotDePasseBoite{std::move(**mdp), true};
}

Resultat<void> enregistrer_boite(std::string_view adresse, std::string_view mot_de_passe) {
  oublier_sessions_mail(std::string(adresse));
  auto nom = cle_trousseau_boite(adresse);
  if (!nom) return std::unexpected(nom.error());
  // Password first: if this fails the list stays as it was, and if the list fails afterwards the
  // call can be repeated, since the address is added only when missing.
  if (auto r = enregistrer_trousseau(*nom, mot_de_passe); !r) return r;
  GardeListes v(verrou_listes_boites());
  // Takes the lists' lock a second time, which the recursive mutex allows.
  retirer_refus_repli(adresse);
  auto l = lister_boites_enregistrees();
  if (!l) return std::unexpected(l.error());
  if (dans(*l, adresse)) return {};
  l->emplace_back(adresse);
  return ecrire_liste_boites(*l);
}

// The hooks and the erasing of the password do not affect the result, which tells only whether the
// list was read and written. Without an account key the list reads as empty and
// ecrire_liste_boites then gives the error.
Resultat<void> supprimer_boite(std::string_view adresse) {
  oublier_sessions_mail(std::string(adresse));
  std::string net = rogner_unicode(adresse);
  auto& c = crochets_comptes();
  // Either hook may be unset. They get the trimmed address, while the keyring entry is named after
  // the address as given.
  if (c.retirer_boite_du_cache) c.retirer_boite_du_cache(net);
  if (c.retirer_boite_des_alertes) c.retirer_boite_des_alertes(net);
  if (auto nom = cle_trousseau_boite(adresse)) (void)effacer_trousseau(*nom);
  GardeListes v(verrou_listes_boites());
  retirer_refus_repli(adresse);
  auto l = lister_boites_enregistrees();
  if (!l) return std::unexpected(l.error());
  std::vector<std::string> reste;
  for (auto& a : *l)
    if (!meme_boite(a, adresse)) reste.push_back(std::move(a));
  return ecrire_liste_boites(reste);
}

void enregistrer_commandes_boites() {
  using socle::Appel;
  using socle::ReponseCommande;
  socle::enregistrer_commande("mail_account_save", [](const Appel& a) -> ReponseCommande {
    auto u = socle::arg_texte(a, "username");
    if (!u) return std::unexpected(u.error());
    auto p = socle::arg_texte(a, "password");
    if (!p) return std::unexpected(p.error());
    return socle::nul_ou_erreur(enregistrer_boite(*u, *p));
  });
  socle::enregistrer_commande("mail_account_list", [](const Appel&) -> ReponseCommande {
    auto l = lister_boites_enregistrees();
    if (!l) return std::unexpected(l.error());
    Json j = Json::array();
    for (const auto& a : *l) j.push_back(a);
    return j;
  });
  socle::enregistrer_commande("mail_account_remove", [](const Appel& a) -> ReponseCommande {
    auto u = socle::arg_texte(a, "username");
    if (!u) return std::unexpected(u.error());
    return socle::nul_ou_erreur(supprimer_boite(*u));
  });
}

}  // namespace velto::comptes
