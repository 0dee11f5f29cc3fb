/*
 * Erases what this computer keeps of an account, or moves its box entries to another account key.
 * State owned by other subsystems is reached through the slots of crochets_comptes(), where an
 * empty slot is passed over, while keyring entries are deleted here. oublier_secrets_compte and
 * deplacer_boites hold the box-list lock from reading the list to their last change.
 */
#include "comptes/oubli.hpp"

#include "comptes/boites.hpp"
#include "comptes/credentials_trousseau.hpp"

namespace velto::comptes {

// One yes is enough, so a key in the keyring counts even without a vault file; an empty slot
// counts as no.
bool coffre_present(const StoredAccount& c) {
  auto& k = crochets_comptes();
  if (k.cle_coffre_presente && k.cle_coffre_presente(c)) return true;
  if (k.ancienne_cle_coffre_presente && k.ancienne_cle_coffre_presente(c)) return true;
  return k.fichier_coffre_present && k.fichier_coffre_present(c);
}

void oublier_memoire_anciens_mails() {
  if (auto& f = crochets_comptes().oublier_memoire_anciens_mails) f();
}

void vider_cache_mail_local() {
  auto& f = crochets_comptes().fermer_copie_locale;
  // The copy is closed before its key goes; if the slot is empty or answers false, the key entry
  // stays.
  if (f && f()) (void)effacer_trousseau("cache-mail");
}

void reinitialiser_alertes() {
  if (auto& f = crochets_comptes().reinitialiser_alertes) f();
}

Resultat<void> oublier_secrets_compte(const StoredAccount& compte) {
  std::string cle = cle_compte(compte);
  GardeListes v(verrou_listes_boites());
  // The list supplies the names of the box entries, so it must be read before it is deleted below.
  if (auto s = lire_trousseau(nom_liste_boites(cle)); s && *s)
    if (auto l = lire_liste_json(**s))
      for (const auto& a : *l) (void)effacer_trousseau(nom_boite(cle, a));
  (void)effacer_trousseau(nom_liste_boites(cle));
  (void)effacer_trousseau(nom_refus_repli(cle));
  return effacer_trousseau(cle);
}

Resultat<void> oublier_compte(std::string_view server, std::string_view username) {
  // Every entry of the account is named after both: such names are refused before anything is forgotten.
  if (auto v = verifier_nom_trousseau(cle_brute(server, username)); !v) return v;
  oublier_sessions_mail(std::nullopt);
  oublier_memoire_anciens_mails();
  vider_cache_mail_local();
  reinitialiser_alertes();
  oublier_refus_compte();
  auto mdp = oublier_secrets_compte({std::string(server), std::string(username), "", "", ""});
  auto compte = effacer_trousseau(ENTREE_COMPTE);
  // Both deletions have run by now; if both failed, the password's error is the one returned.
  if (!mdp) return mdp;
  return compte;
}

void oublier_donnees_si_autre(const StoredAccount& compte,
                              const std::optional<std::pair<std::string, std::string>>& autre) {
  // Without `autre` the data go too. Unlike oublier_compte, this leaves ENTREE_COMPTE in place.
  if (autre && meme_compte(compte, autre->first, autre->second)) return;
  vider_cache_mail_local();
  reinitialiser_alertes();
  (void)oublier_secrets_compte(compte);
}

void deplacer_boites(const StoredAccount& depuis, const StoredAccount& vers) {
  std::string de = cle_compte(depuis), a = cle_compte(vers);
  GardeListes v(verrou_listes_boites());
  auto source = lire_liste_boites_de(de);
  auto cible = lire_liste_boites_de(a);
  for (const auto& adresse : source) {
    auto s = lire_trousseau(nom_boite(de, adresse));
    if (s && *s) {
      // The new entry is written before the old one is deleted, so a failed write loses no
      // password; that address then does not join the new list.
      if (!enregistrer_trousseau(nom_boite(a, adresse), **s)) continue;
      (void)effacer_trousseau(nom_boite(de, adresse));
    }
    bool deja = false;
    for (const auto& c : cible) deja = deja || meme_boite(c, adresse);
    if (!deja) cible.push_back(adresse);
  }
  if (!source.empty())
    if (enregistrer_trousseau(nom_liste_boites(a), liste_en_json(cible))) (void)effacer_trousseau(nom_liste_boites(de));
  (void)effacer_trousseau(nom_refus_repli(de));
}

}  // namespace velto::comptes
