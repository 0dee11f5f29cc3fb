// The account commands against a real gnome-keyring (started by
// tests/integration/comptes_trousseau.sh and comptes_jumelage.sh, which set
// VELTO_TROUSSEAU=gnome); skipped elsewhere.
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdlib>
#include <set>

#include "commun/fichiers.hpp"
#include "comptes/commandes_comptes.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "aide/aide_repartiteur.hpp"
#include "socle/commandes.hpp"

namespace velto::comptes {
namespace {

// Calls the account and pairing commands by name through the dispatcher, then lists the entry
// names straight from the keyring with libsecret, so the checks don't rest on the commands' own
// reading code. The fixture gives each test an emptied keyring and newly registered commands.
// JumelagePreparer and JumelageAppliquer are two halves of one scenario: the first must have
// written the VELTO_COLIS file before the second runs, and that file is all they share.
bool gnome_pret() {
  const char* m = std::getenv("VELTO_TROUSSEAU");
  return m && std::string_view(m) == "gnome";
}

// The table has no destroy functions and only borrows the literals, so unref frees the table
// alone. With no username in it, it matches every item of the service.
GHashTable* attributs_service() {
  GHashTable* a = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(a, const_cast<char*>("service"), const_cast<char*>("fr.veltosuite.desktop"));
  return a;
}

// The entry names of every item of the application in the keyring, read with
// libsecret directly.
std::set<std::string> entrees_du_trousseau() {
  std::set<std::string> noms;
  GError* e = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e);
  EXPECT_TRUE(s) << (e ? e->message : "");
  if (!s) return noms;
  GHashTable* a = attributs_service();
  // Without SECRET_SEARCH_ALL the search returns a single match, and leftover entries would go
  // unseen.
  GList* items = secret_service_search_sync(s, nullptr, a, SECRET_SEARCH_ALL, nullptr, &e);
  EXPECT_FALSE(e) << (e ? e->message : "");
  for (GList* i = items; i; i = i->next) {
    GHashTable* at = secret_item_get_attributes(SECRET_ITEM(i->data));
    // The set copies the name before the table that owns it is released. Two items with one
    // username fold into one name: the comparisons tell which entries exist, not how many items
    // hold them.
    if (auto* n = static_cast<const char*>(g_hash_table_lookup(at, "username"))) noms.insert(n);
    g_hash_table_unref(at);
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(a);
  g_object_unref(s);
  return noms;
}

void vider_le_trousseau() {
  GHashTable* a = attributs_service();
  // This removes whatever the session's keyring holds under the service name, so it must run only
  // after the gnome_pret() check. The result is dropped because false also means there was nothing
  // to remove.
  secret_password_clearv_sync(nullptr, a, nullptr, nullptr);
  g_hash_table_unref(a);
}

using velto::essais::appeler;

// A failed command records its error text and yields "<erreur>", so the caller's comparison fails
// too and the test carries on.
Json reponse(const socle::ReponseCommande& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? std::get<Json>(*r) : Json("<erreur>");
}

class TrousseauComptes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so the keyring is not emptied; TearDown still runs.
    if (!gnome_pret()) GTEST_SKIP() << "needs VELTO_TROUSSEAU=gnome";
    vider_le_trousseau();
    socle::oublier_commandes_pour_essais();
    enregistrer_commandes_comptes();
  }
  void TearDown() override { socle::oublier_commandes_pour_essais(); }
  using Noms = std::set<std::string>;
};

const std::string S = "https://s.test";

TEST_F(TrousseauComptes, ParcoursDUnCompte) {
  Json zoe = {{"server", S}, {"username", "zoe"}, {"display_name", "Zoé"}};
  EXPECT_EQ(reponse(appeler("credentials_save", {{"account", zoe}, {"password", "p1"}})), nullptr);
  EXPECT_EQ(reponse(appeler("mail_account_save", {{"username", "bob@courriel.test"}, {"password", "pb"}})), nullptr);
  // mail_account_save received no owner: the box is filed under the account saved just before, in
  // its own entry and in that account's "mail-accounts" list.
  EXPECT_EQ(entrees_du_trousseau(),
            (Noms{"account", S + "|zoe", "mail-accounts|" + S + "|zoe", "mail|" + S + "|zoe|bob@courriel.test"}));

  // The rename has to move all three entries whose names contain the user. "account" keeps its
  // name and only its content changes.
  Json r = reponse(appeler("credentials_renommer", {{"server", S}, {"ancien", "zoe"}, {"nouveau", "zed"}}));
  EXPECT_EQ(r["username"], "zed");
  EXPECT_EQ(entrees_du_trousseau(),
            (Noms{"account", S + "|zed", "mail-accounts|" + S + "|zed", "mail|" + S + "|zed|bob@courriel.test"}));
  EXPECT_EQ(reponse(appeler("mail_account_list")), Json::array({"bob@courriel.test"}));

  // Asleep: forgotten on this system; nothing to wake.
  EXPECT_EQ(reponse(appeler("credentials_mettre_en_veille", {{"server", S}, {"username", "zed"}})), false);
  EXPECT_EQ(entrees_du_trousseau(), Noms{});
  // A null answer, not the error expected further down, shows that no sleeping account was kept.
  EXPECT_EQ(reponse(appeler("credentials_reveiller", {{"raison", "essai"}})), nullptr);

  // A sleeping account left by an earlier version is woken by nothing, and forgotten when another signs in.
  ASSERT_TRUE(ecrire_compte_stocke(ENTREE_VEILLE, {S, "eve", "", "", ""}));
  EXPECT_EQ(appeler("credentials_reveiller", {{"raison", "essai"}}).error(),
            "Aucune vérification biométrique sur ce système.");
  EXPECT_EQ(reponse(appeler("credentials_save", {{"account", zoe}, {"password", "p2"}})), nullptr);
  EXPECT_EQ(entrees_du_trousseau(), (Noms{"account", S + "|zoe"}));

  EXPECT_EQ(reponse(appeler("credentials_clear", {{"server", S}, {"username", "zoe"}})), nullptr);
  EXPECT_EQ(entrees_du_trousseau(), Noms{});
}

TEST_F(TrousseauComptes, DeconnexionAvecUnNomNulNeTouchePasAuCompte) {
  // The braces hold two plain strings, so the account is sent as the list [server, username], not
  // as an object with keys.
  EXPECT_EQ(reponse(appeler("credentials_save", {{"account", {S, "zoe"}}, {"password", "pz"}})), nullptr);
  const Noms avant{"account", S + "|zoe"};
  ASSERT_EQ(entrees_du_trousseau(), avant);
  // The explicit length 4 keeps the NUL in the string. Read as a C string it would be "zoe", the
  // saved account, whose entries must survive.
  Json args = {{"server", S}, {"username", std::string("zoe\0", 4)}};
  EXPECT_EQ(appeler("credentials_clear", args).error(), TEXTE_NOM_NUL);
  EXPECT_EQ(entrees_du_trousseau(), avant);
}

TEST_F(TrousseauComptes, UnSecondCompteOublieLesBoitesDuPremier) {
  EXPECT_EQ(reponse(appeler("credentials_save", {{"account", {S, "zoe"}}, {"password", "pz"}})), nullptr);
  for (const char* b : {"bob@courriel.test", "eve@courriel.test"})
    EXPECT_EQ(reponse(appeler("mail_account_save", {{"username", b}, {"password", "p"}})), nullptr);
  // Five entries exist before this call: "account", zoe's password, her box list and two boxes.
  // Only "account" and alice's password may remain.
  EXPECT_EQ(reponse(appeler("credentials_save", {{"account", {S, "alice"}}, {"password", "pa"}})), nullptr);
  EXPECT_EQ(entrees_du_trousseau(), (Noms{"account", S + "|alice"}));
  EXPECT_EQ(reponse(appeler("credentials_account")), Json::parse(R"({"server":"https://s.test","username":"alice",)"
                                                                  R"("display_name":"","user_id":""})"));
}

// Pairing between two devices: two bus sessions with a keyring each. The
// giving side writes the parcel into VELTO_COLIS, the other side reads it.
const char* colis_fichier() { return std::getenv("VELTO_COLIS"); }

TEST_F(TrousseauComptes, JumelagePreparer) {
  if (!colis_fichier()) GTEST_SKIP() << "needs VELTO_COLIS";
  ASSERT_EQ(reponse(appeler("credentials_save", {{"account", {S, "zoe@courriel.test"}}, {"password", "p-app"}})),
            nullptr);
  for (const char* b : {"bob@courriel.test", "eve@courriel.test"})
    ASSERT_EQ(reponse(appeler("mail_account_save", {{"username", b}, {"password", std::string("p-") + b}})), nullptr);
  Json c = reponse(appeler("jumelage_preparer", {{"server", S},
                                                 {"username", "zoe@courriel.test"},
                                                 {"displayName", "Zoé"},
                                                 {"appPassword", "p-app"},
                                                 {"boites", {"bob@courriel.test", "Zoe@courriel.test", "eve@courriel.test"}}}));
  ASSERT_TRUE(ecrire_fichier_etat(colis_fichier(), ecrire_json(c)));
}

TEST_F(TrousseauComptes, JumelageAppliquer) {
  if (!colis_fichier()) GTEST_SKIP() << "needs VELTO_COLIS";
  // With nothing stored at the start, every entry found below must come from the parcel.
  ASSERT_EQ(entrees_du_trousseau(), Noms{});  // another device
  auto c = lire_json(*lire_fichier(colis_fichier()));
  ASSERT_TRUE(c);
  Json r = reponse(appeler("jumelage_appliquer", {{"cle", (*c)["cle"]}, {"donnees", (*c)["donnees"]}}));
  EXPECT_EQ(r["boites"], Json::array({"bob@courriel.test", "Zoe@courriel.test", "eve@courriel.test"}));
  const std::string K = S + "|zoe@courriel.test";
  EXPECT_EQ(entrees_du_trousseau(), (Noms{"account", K, "mail-accounts|" + K, "mail|" + K + "|bob@courriel.test",
                                          "mail|" + K + "|eve@courriel.test", "mail|" + K + "|Zoe@courriel.test"}));
  // The display name was given only to jumelage_preparer, so it can only have travelled in the
  // parcel.
  EXPECT_EQ(**lire_compte_stocke(ENTREE_COMPTE), (StoredAccount{S, "zoe@courriel.test", "Zoé", "", ""}));
  EXPECT_EQ(reponse(appeler("credentials_auth_header", {{"server", S}, {"username", "zoe@courriel.test"}})),
            "Basic " "em9lQGNvdXJyaWVsLnRlc3Q6cC1hcHA=");
  // The box named like the account has an entry but is left out of this list.
  EXPECT_EQ(reponse(appeler("mail_account_list")), Json::array({"bob@courriel.test", "eve@courriel.test"}));
  for (const char* b : {"bob@courriel.test", "eve@courriel.test"})
    EXPECT_EQ(**lire_trousseau("mail|" + K + "|" + b), std::string("p-") + b);
  // That box had no password of its own on the giving side; it receives the account's app
  // password.
  EXPECT_EQ(**lire_trousseau("mail|" + K + "|Zoe@courriel.test"), "p-app");
}

}  // namespace
}  // namespace velto::comptes
