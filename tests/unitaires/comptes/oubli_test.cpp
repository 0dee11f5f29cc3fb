/*
 * Tests what forgetting or moving an account does to the keyring entries kept under its key, and
 * how a vault is found. Most tests seed an in-memory store, call the function under test, then
 * compare the names left in the store. The hooks of the local mail copy, the alerts and the old
 * mails note their calls in the same journal as the deletions, so one list shows the order across
 * both. Failures are injected by naming the entries whose deletion or write must fail. The vault
 * tests use real files in a temporary folder instead.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "coffre/local/cle.hpp"
#include "coffre/local/mod.hpp"
#include "commun/fichiers.hpp"
#include "comptes/boites.hpp"
#include "comptes/oubli.hpp"
#include "aide/comptes/magasin_memoire.hpp"

namespace velto::comptes::essais {
namespace {

// The last field is empty, so the vault id comes from the user name; CleOuFichier fills it to test
// the other case.
const StoredAccount ZOE_OUBLI{"https://s.test", "zoe", "Zoé", "zoe@courriel.test", ""};
// Must stay the server and user name of ZOE_OUBLI joined by "|": the tests pass the account to the
// code but compare entries built from this string.
const std::string CLE_OUBLI = "https://s.test|zoe";

// Puts an account's secrets into the keyring: password, list, box passwords, refusal list.
void semer_secrets(MagasinMemoire& m, const std::string& cle, const std::vector<std::string>& boites) {
  // One box gives four entries in all: password, list, box password and refusal list.
  // DonneesSiAutre counts on that number.
  m.poser(cle, "mdp");
  m.poser("mail-accounts|" + cle, liste_en_json(boites));
  for (const auto& b : boites) m.poser("mail|" + cle + "|" + b, "p-" + b);
  m.poser("mail-repli-refuse|" + cle, R"(["x@y"])");
}

class Oubli : public AvecMagasin {
 protected:
  void SetUp() override {
    AvecMagasin::SetUp();
    auto& c = crochets_comptes();
    // The lambdas capture this rather than the store, so they note into whatever magasin refers to
    // when they are called, also after SetUp has run again.
    c.oublier_memoire_anciens_mails = [this] { magasin->noter("anciens-mails"); };
    c.fermer_copie_locale = [this] {
      magasin->noter("copie-locale");
      // The answer decides the fate of "cache-mail": on true the entry is erased, on false it
      // stays.
      return cache_en_place;
    };
    c.reinitialiser_alertes = [this] { magasin->noter("alertes"); };
  }
  // The journal without the reads.
  std::vector<std::string> etapes() {
    // Dropping the "lire " lines leaves the code free to read as often as it likes; only hooks and
    // changes are held to an order.
    std::vector<std::string> r;
    for (auto& l : magasin->journal())
      if (!l.starts_with("lire ")) r.push_back(l);
    return r;
  }
  // Read when the hook runs, so a test can still change it after SetUp.
  bool cache_en_place = true;
};

TEST_F(Oubli, OublierCompteDansLOrdre) {
  connecter(ZOE_OUBLI, "mdp");
  semer_secrets(*magasin, CLE_OUBLI, {"b@x", "c@x"});
  magasin->poser("cache-mail", "clé");
  magasin->poser("coffre-cle:abc", "garde");
  // Set before the call so that the last line of the test can show that forgetting clears it.
  marquer_compte_refuse(ZOE_OUBLI.server, ZOE_OUBLI.username);
  // Drops whatever the setup noted, so the journal starts at the call under test.
  magasin->vider_journal();

  EXPECT_TRUE(oublier_compte(ZOE_OUBLI.server, ZOE_OUBLI.username));
  // Each box password goes before the list that names the boxes, and the account's own password
  // and "account" go last. A run cut short between these steps still has the list to find the
  // remaining boxes.
  EXPECT_EQ(etapes(), (std::vector<std::string>{
                          "anciens-mails", "copie-locale", "effacer cache-mail", "alertes",
                          "effacer mail|" + CLE_OUBLI + "|b@x", "effacer mail|" + CLE_OUBLI + "|c@x",
                          "effacer mail-accounts|" + CLE_OUBLI, "effacer mail-repli-refuse|" + CLE_OUBLI, "effacer " + CLE_OUBLI,
                          "effacer account"}));
  EXPECT_EQ(magasin->noms(), (std::set<std::string>{"coffre-cle:abc"}));  // the vault is not touched
  // Forgetting erased the password, so a new one is stored first; without it, a missing
  // authorization would say nothing about the refused mark.
  magasin->poser(CLE_OUBLI, "neuf");
  EXPECT_TRUE(*autorisation_basic(ZOE_OUBLI.server, ZOE_OUBLI.username));  // refused mark emptied
}

// Forgetting bob while zoe is connected leaves zoe's four entries alone. "account" is not among
// the expected names, so it goes whichever account is forgotten.
TEST_F(Oubli, OublierUnAutreCompteQueLeCompteStocke) {
  connecter(ZOE_OUBLI, "mdp");
  semer_secrets(*magasin, CLE_OUBLI, {"b@x"});
  semer_secrets(*magasin, "https://s.test|bob", {"d@x"});
  cache_en_place = false;  // no mail cache in this process: "cache-mail" stays
  magasin->poser("cache-mail", "clé");
  EXPECT_TRUE(oublier_compte("https://s.test", "bob"));
  EXPECT_EQ(magasin->noms(), (std::set<std::string>{"cache-mail", CLE_OUBLI, "mail-accounts|" + CLE_OUBLI, "mail|" + CLE_OUBLI + "|b@x",
                                                    "mail-repli-refuse|" + CLE_OUBLI}));
}

TEST_F(Oubli, EchecsDEffacement) {
  // One deletion fails per case. signale tells whether oublier_compte must report it: yes for the
  // account's password and for "account", no for the box, list and cache entries.
  struct Cas {
    std::string refuse;
    bool signale;
  } cas[] = {
      {CLE_OUBLI, true},
      {"account", true},
      {"mail|" + CLE_OUBLI + "|b@x", false},
      {"mail-accounts|" + CLE_OUBLI, false},
      {"cache-mail", false},
  };
  for (const auto& c : cas) {
    // SetUp and TearDown run by hand for each case, inside the pair gtest runs around the whole
    // body, so both must bear being called again.
    SetUp();
    connecter(ZOE_OUBLI, "mdp");
    semer_secrets(*magasin, CLE_OUBLI, {"b@x"});
    magasin->poser("cache-mail", "k");
    magasin->echec_effacement = {c.refuse};
    auto r = oublier_compte(ZOE_OUBLI.server, ZOE_OUBLI.username);
    EXPECT_EQ(!r, c.signale) << c.refuse;
    if (!r) {
      EXPECT_EQ(r.error(), "effacement refusé : " + c.refuse);
    }
    // Every other entry went anyway.
    EXPECT_EQ(magasin->noms(), (std::set<std::string>{c.refuse})) << c.refuse;
    TearDown();
  }
}

TEST_F(Oubli, DonneesSiAutre) {
  semer_secrets(*magasin, CLE_OUBLI, {"b@x"});
  oublier_donnees_si_autre(ZOE_OUBLI, std::pair<std::string, std::string>{"https://s.test", "zoe"});
  EXPECT_EQ(magasin->noms().size(), 4u);
  // The journal was not emptied after seeding: direct poser calls leave no line in it, so an empty
  // list means no hook ran and nothing was erased.
  EXPECT_EQ(etapes(), std::vector<std::string>{});

  oublier_donnees_si_autre(ZOE_OUBLI, std::pair<std::string, std::string>{"https://s.test/", "zoe"});
  EXPECT_EQ(magasin->noms(), std::set<std::string>{});
  // This path starts at the local copy, whereas oublier_compte starts with "anciens-mails".
  EXPECT_EQ(etapes().front(), "copie-locale");
  semer_secrets(*magasin, CLE_OUBLI, {"b@x"});
  oublier_donnees_si_autre(ZOE_OUBLI, std::nullopt);
  EXPECT_EQ(magasin->noms(), std::set<std::string>{});
}

using Deplacement = AvecMagasin;

// Moves three boxes to a key that already has a list: one is there in another case, one has no
// password, and one fails to be copied.
TEST_F(Deplacement, BoitesEtMotsDePasseSuivent) {
  const std::string VERS = "https://s.test|zoe2";
  semer_secrets(*magasin, CLE_OUBLI, {"Bob@x", "sans@x", "eve@x"});
  magasin->effacer("mail|" + CLE_OUBLI + "|sans@x");  // listed without a password
  magasin->poser("mail-accounts|" + VERS, R"(["bob@x"])");
  magasin->poser("mail-repli-refuse|" + VERS, R"(["r@x"])");
  magasin->echec_ecriture = {"mail|" + VERS + "|eve@x"};

  deplacer_boites(ZOE_OUBLI, {"https://s.test", "zoe2", "", "", ""});
  EXPECT_EQ(magasin->valeur("mail|" + VERS + "|Bob@x"), "p-Bob@x");  // as spelled in the source list
  EXPECT_FALSE(magasin->valeur("mail|" + CLE_OUBLI + "|Bob@x"));
  EXPECT_EQ(magasin->valeur("mail|" + CLE_OUBLI + "|eve@x"), "p-eve@x");  // its copy failed: it stays
  // "Bob@x" matches the "bob@x" already listed and keeps the target's spelling, "sans@x" is added
  // even without a password, and "eve@x" is left out because its copy failed.
  EXPECT_EQ(magasin->valeur("mail-accounts|" + VERS), R"(["bob@x","sans@x"])");
  EXPECT_FALSE(magasin->valeur("mail-accounts|" + CLE_OUBLI));
  EXPECT_FALSE(magasin->valeur("mail-repli-refuse|" + CLE_OUBLI));
  // The target's own refusal list wins; the source's is dropped, not merged.
  EXPECT_EQ(magasin->valeur("mail-repli-refuse|" + VERS), R"(["r@x"])");
}

// The source list may only be erased once the target list is written, or no list would name the
// boxes any more.
TEST_F(Deplacement, ListeCibleNonEcriteGardeLesDeux) {
  const std::string VERS = "https://s.test|zoe2";
  semer_secrets(*magasin, CLE_OUBLI, {"b@x"});
  magasin->echec_ecriture = {"mail-accounts|" + VERS};
  deplacer_boites(ZOE_OUBLI, {"https://s.test", "zoe2", "", "", ""});
  EXPECT_EQ(magasin->valeur("mail-accounts|" + CLE_OUBLI), R"(["b@x"])");
  EXPECT_FALSE(magasin->valeur("mail-accounts|" + VERS));
  // The password moved and is found under the new key once the list is written again.
  EXPECT_EQ(magasin->valeur("mail|" + VERS + "|b@x"), "p-b@x");
}

// With no source list, no empty list is written for the target; the only change is the removal of
// the old refusal list.
TEST_F(Deplacement, ListeSourceVide) {
  magasin->poser("mail-repli-refuse|" + CLE_OUBLI, R"(["x@y"])");
  magasin->vider_journal();
  deplacer_boites(ZOE_OUBLI, {"https://s.test", "zoe2", "", "", ""});
  std::vector<std::string> ecritures;
  for (auto& l : magasin->journal())
    if (!l.starts_with("lire ")) ecritures.push_back(l);
  EXPECT_EQ(ecritures, std::vector<std::string>{"effacer mail-repli-refuse|" + CLE_OUBLI});
}

class CoffrePresent : public AvecMagasin {
 protected:
  void SetUp() override {
    AvecMagasin::SetUp();
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder.
    dossier = std::filesystem::temp_directory_path() / ("velto-coffre-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dossier);
    ::setenv("XDG_DATA_HOME", dossier.c_str(), 1);
    coffre::brancher_crochets_comptes();
  }
  void TearDown() override {
    std::filesystem::remove_all(dossier);
    AvecMagasin::TearDown();
  }
  std::filesystem::path dossier;
};

TEST_F(CoffrePresent, CleOuFichier) {
  // The last field holds the user name the vault was made with, and it takes precedence over the
  // current one in the id, so a renamed account keeps its vault.
  StoredAccount avant{"https://s.test", "zoe.nouveau", "", "", "zoe"};
  EXPECT_EQ(coffre::id_coffre(avant), coffre::id_coffre({"https://s.test", "zoe", "", "", ""}));
  EXPECT_EQ(coffre::id_coffre(ZOE_OUBLI).size(), 32u);
  EXPECT_FALSE(coffre_present(ZOE_OUBLI));

  auto chemin = coffre::chemin_fichier_coffre(ZOE_OUBLI);
  ASSERT_TRUE(chemin);
  EXPECT_EQ(*chemin, dossier / "fr.veltosuite.desktop" / "coffre" / (coffre::id_coffre(ZOE_OUBLI) + ".coffre"));
  // The content "x" is no real vault: the file's presence alone is enough for coffre_present.
  ASSERT_TRUE(ecrire_fichier_etat(*chemin, "x"));
  EXPECT_TRUE(coffre_present(ZOE_OUBLI));
  EXPECT_TRUE(coffre_present(avant));  // found under the user name it was made with
  EXPECT_FALSE(coffre_present({"https://s.test", "zoe.nouveau", "", "", ""}));

  // bob has no vault file, so only this hook can make the answer true.
  crochets_comptes().ancienne_cle_coffre_presente = [](const StoredAccount& c) { return c.username == "bob"; };
  EXPECT_TRUE(coffre_present({"https://s.test", "bob", "", "", ""}));
}

}  // namespace
}  // namespace velto::comptes::essais
