// The sealed vault file: its bytes, its readers, its writer, the set-aside of
// a file no key opens, and writes cut short by SIGKILL.
#include <algorithm>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <random>
#include <thread>

#include "aide/coffre/aide_coffre.hpp"
#include "coffre/local/cle.hpp"
#include "coffre/local/fichier.hpp"
#include "commun/base64.hpp"
#include "commun/crypto.hpp"
#include "commun/fichiers.hpp"

namespace velto::coffre::essais {
namespace {

using namespace std::chrono_literals;

const std::string CLE_1 = cle_de('1'), CLE_2 = cle_de('2');

Contenu une_entree(std::string mot_de_passe) {
  Contenu c;
  c.entrees.push_back({"e1", "https://a.test", "moi", std::move(mot_de_passe), "", 1, 2, false});
  return c;
}

class FichierCoffre : public AvecDossierCoffre {
 protected:
  void SetUp() override {
    AvecDossierCoffre::SetUp();
    chemin = dossier / (id_coffre(ALICE) + ".coffre");
    precedent = dossier / (id_coffre(ALICE) + ".precedent");
    fs::create_directories(dossier);
    poser_cle(CLE_1);
  }
  void poser_cle(const std::string& cle, std::string reste = "") {
    magasin->poser(nom_entree_cle(ALICE), "v2:" + base64_encoder(cle) + reste);
  }
  Contenu ecrire(const Contenu& c, bool garder = false, const std::string& cle = CLE_1) {
    auto r = ecrire_coffre({ALICE, cle}, c, garder);
    EXPECT_TRUE(r) << r.error();
    if (r) {
      EXPECT_TRUE(r->miroir) << r->miroir.error();
    }
    return c;
  }
  Resultat<Contenu> ouvrir(const std::string& cle = CLE_1) { return ouvrir_coffre_local({ALICE, cle}); }
  // A file sealed by hand under Alice's identity around any text.
  void poser_scelle(std::string_view texte, const std::string& cle = CLE_1) {
    auto s = sceller(cle, texte, "QVZ1" + identite_coffre(ALICE));
    ASSERT_TRUE(s);
    ASSERT_TRUE(ecrire_fichier_etat(chemin, "QVZ1" + *s));
  }
  std::string octets(const fs::path& p) { return lire_fichier(p).value_or("<absent>"); }
  fs::path chemin, precedent;
};

TEST_F(FichierCoffre, OctetsDuFichier) {
  Contenu c = une_entree("pw");
  ecrire(c);
  std::string premier = octets(chemin);
  ecrire(c);
  std::string second = octets(chemin);
  EXPECT_EQ(premier.substr(0, 4), "QVZ1");
  EXPECT_EQ(premier.size(), 4 + 12 + ecrire_contenu_coffre(c).size() + 16);
  EXPECT_NE(premier, second);  // a new nonce each time
  for (const auto& o : {premier, second}) EXPECT_EQ(*ouvrir_fichier_coffre(CLE_1, identite_coffre(ALICE), o), c);
  // The identity is sealed in: Bob's vault under the same key does not open it.
  EXPECT_EQ(ouvrir_fichier_coffre(CLE_1, identite_coffre(BOB), premier).error(), TEXTE_MAUVAISE_CLE);
  EXPECT_FALSE(chemin_existe(dossier / (id_coffre(ALICE) + ".ecriture")));
}

TEST_F(FichierCoffre, TaillesEtEnTete) {
  struct Cas {
    std::string octets, erreur;
  } cas[] = {
      {"QVZ1xxxxxx", std::string(TEXTE_FORMAT_INCONNU)},
      {"QVZ1" + std::string(11, 'x'), std::string(TEXTE_FORMAT_INCONNU)},
      {"QVZ2" + std::string(40, 'x'), std::string(TEXTE_FORMAT_INCONNU)},
      {"QVZ1" + std::string(12, 'x'), std::string(TEXTE_MAUVAISE_CLE)},
      {"QVZ1" + std::string(16, 'x'), std::string(TEXTE_MAUVAISE_CLE)},
      {"QVZ1" + std::string(28, 'x'), std::string(TEXTE_MAUVAISE_CLE)},
  };
  for (const auto& c : cas) EXPECT_EQ(ouvrir_fichier_coffre(CLE_1, identite_coffre(ALICE), c.octets).error(), c.erreur) << c.octets;
  EXPECT_EQ(ouvrir_fichier_coffre(CLE_1.substr(1), identite_coffre(ALICE), "QVZ1" + std::string(28, 'x')).error(),
            "Clé du coffre invalide.");
}

TEST_F(FichierCoffre, JsonRefuseOuAccepteSousLeSceau) {
  for (std::string texte : {std::string(R"({"jamais":[],"jamais":[]})"), std::string(R"({"essais":{"echecs":1,"echecs":1,"prochain":0}})"),
                            std::string("{}x"), std::string(R"({"entrees":[{"id":"e","site":"s","identifiant":"i","motDePasse":"p","cree":1}]})"),
                            std::string(R"({"entrees":[{"id":"e","site":"s","identifiant":"i","motDePasse":"p","cree":1.5,"modifie":2}]})"),
                            std::string(R"({"entrees":[{"id":"e","site":"s","identifiant":"i","motDePasse":"p","cree":-1,"modifie":2}]})"),
                            std::string(R"({"entrees":[{"id":"e","site":"s","identifiant":"i","motDePasse":"p","cree":18446744073709551616,"modifie":2}]})"),
                            std::string("pas du json")}) {
    poser_scelle(texte);
    EXPECT_EQ(ouvrir().error(), TEXTE_COFFRE_ILLISIBLE) << texte;
  }
  poser_scelle(R"({"inconnu":{"a":[1]},"essais":{"echecs":1,"prochain":0,"autre":null}})");
  EXPECT_EQ(ouvrir()->essais, (Essais{1, 0}));
}

TEST_F(FichierCoffre, SansFichierLeCoffreEstVide) {
  fs::remove_all(dossier);
  auto c = ouvrir();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(*c, Contenu{});
  EXPECT_FALSE(chemin_existe(dossier));
}

TEST_F(FichierCoffre, ClePrecedenteJusquALaProchaineEcriture) {
  Contenu c = ecrire(une_entree("ancien"), false, CLE_1);
  poser_cle(CLE_2);
  EXPECT_EQ(ouvrir(CLE_2).error(), TEXTE_MAUVAISE_CLE);  // no previous key yet
  magasin->poser(nom_entree_ancienne_cle(ALICE), base64_encoder(cle_de('3')));
  EXPECT_EQ(ouvrir(CLE_2).error(), TEXTE_MAUVAISE_CLE);  // a previous key that does not open it either
  magasin->poser(nom_entree_ancienne_cle(ALICE), base64_encoder(CLE_1));
  EXPECT_EQ(*ouvrir(CLE_2), c);

  ecrire(*ouvrir(CLE_2), false, CLE_2);
  EXPECT_EQ(*ouvrir(CLE_2), c);
  EXPECT_EQ(ouvrir_fichier_coffre(CLE_1, identite_coffre(ALICE), octets(chemin)).error(), TEXTE_MAUVAISE_CLE);

  magasin->echec_lecture.insert(nom_entree_ancienne_cle(ALICE));
  EXPECT_EQ(ouvrir(cle_de('4')).error(), "lecture refusée : " + nom_entree_ancienne_cle(ALICE));
  EXPECT_TRUE(ouvrir(CLE_2));  // the previous key is read only after the wrong-key text
}

TEST_F(FichierCoffre, CompteursLesPlusGrandsDeChaqueCote) {
  const std::uint64_t t = 1'700'000'999'000;
  Contenu c = une_entree("pw");
  c.essais = {2, 0};
  ASSERT_TRUE(ecrire_coffre({ALICE, CLE_1}, c, false));
  poser_cle(CLE_1, texte_secret_cle("v2:", t, 5).substr(3));
  EXPECT_EQ(ouvrir()->essais, (Essais{5, t}));

  c.essais = {7, 10};
  ASSERT_TRUE(ecrire_coffre({ALICE, CLE_1}, c, false));
  poser_cle(CLE_1, texte_secret_cle("v2:", t, 5).substr(3));
  EXPECT_EQ(ouvrir()->essais, (Essais{7, t}));  // each counter on its own

  // An older file put back keeps the keyring's higher counters.
  c.essais = {0, 0};
  ecrire(c);
  c.essais = {5, t};
  ecrire(c, true);
  ASSERT_EQ(::rename(precedent.c_str(), chemin.c_str()), 0);
  EXPECT_EQ(ouvrir()->essais, (Essais{5, t}));

  magasin->echec_lecture.insert(nom_entree_cle(ALICE));
  EXPECT_EQ(ouvrir().error(), "lecture refusée : " + nom_entree_cle(ALICE));
}

TEST_F(FichierCoffre, MiroirRefuseLeFichierEstEcrit) {
  Contenu c = une_entree("nouveau");
  c.essais = {1, 0};
  magasin->echec_ecriture.insert(nom_entree_cle(ALICE));
  auto r = ecrire_coffre({ALICE, CLE_1}, c, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->miroir.error(), "écriture refusée : " + nom_entree_cle(ALICE));
  EXPECT_EQ(*ouvrir_fichier_coffre(CLE_1, identite_coffre(ALICE), octets(chemin)), c);
}

TEST_F(FichierCoffre, CopiePrecedente) {
  ecrire(une_entree("a"), true);
  EXPECT_FALSE(chemin_existe(precedent));  // nothing to copy yet
  std::string a = octets(chemin);
  ecrire(une_entree("b"), true);
  EXPECT_EQ(octets(precedent), a);
  ecrire(une_entree("c"), false);
  EXPECT_EQ(octets(precedent), a);
  // A copy that cannot be made does not stop the write.
  fs::remove(precedent);
  fs::create_directories(precedent / "plein");
  ecrire(une_entree("d"), true);
  EXPECT_EQ(ouvrir()->entrees[0].mot_de_passe, "d");
}

TEST_F(FichierCoffre, FichiersPrives) {
  SansUmask sans_umask;
  ecrire(une_entree("a"), true);
  ecrire(une_entree("b"), true);
  EXPECT_EQ(mode_de(chemin), 0600u);
  EXPECT_EQ(mode_de(precedent), 0600u);
}

TEST_F(FichierCoffre, EcritureManqueeLaisseLAncien) {
  ecrire(une_entree("a"));
  std::string a = octets(chemin);
  fs::path tmp = dossier / (id_coffre(ALICE) + ".ecriture");
  fs::create_directories(tmp / "plein");
  auto r = ecrire_coffre({ALICE, CLE_1}, une_entree("b"), true);
  EXPECT_EQ(r.error(), "Coffre : est un dossier");
  EXPECT_EQ(octets(chemin), a);
  fs::remove_all(tmp);

  {
    TiragesEnEchecPourEssais sans_alea(0);
    EXPECT_EQ(ecrire_coffre({ALICE, CLE_1}, une_entree("b"), true).error(), "Tirage aléatoire impossible.");
  }
  EXPECT_EQ(ecrire_coffre({ALICE, CLE_1.substr(1)}, une_entree("b"), true).error(), "Clé du coffre invalide.");
  EXPECT_EQ(octets(chemin), a);

  // The folder replaced by a file.
  fs::remove_all(dossier);
  ASSERT_TRUE(ecrire_fichier_etat(dossier, "x"));
  EXPECT_EQ(ecrire_coffre({ALICE, CLE_1}, une_entree("b"), true).error(), "Coffre : n’est pas un dossier");
}

TEST_F(FichierCoffre, EcarterUnFichierQueRienNOuvre) {
  HorlogeManuelle horloge(1'700'000'000'123);
  EXPECT_EQ(*ecarter_coffre_illisible(ALICE, horloge), false);  // no file

  ecrire(une_entree("a"), false, CLE_1);
  EXPECT_EQ(*ecarter_coffre_illisible(ALICE, horloge), false);
  poser_cle(CLE_2);
  magasin->poser(nom_entree_ancienne_cle(ALICE), base64_encoder(CLE_1));
  EXPECT_EQ(*ecarter_coffre_illisible(ALICE, horloge), false);  // the previous key opens it

  magasin->poser(nom_entree_ancienne_cle(ALICE), base64_encoder(cle_de('3')));
  std::string a = octets(chemin);
  EXPECT_EQ(*ecarter_coffre_illisible(ALICE, horloge), true);
  EXPECT_EQ(octets(dossier / (id_coffre(ALICE) + ".illisible-1700000000123")), a);
  EXPECT_FALSE(chemin_existe(chemin));
  EXPECT_EQ(*ouvrir(CLE_2), Contenu{});

  // Without any key, and for a seal whose text no version reads.
  poser_scelle("{}", CLE_1);
  EXPECT_TRUE(ouvrir(CLE_1));
  magasin->poser(nom_entree_cle(ALICE), "abimee");
  magasin->poser(nom_entree_ancienne_cle(ALICE), "abimee");
  horloge.avancer(1ms);
  EXPECT_EQ(*ecarter_coffre_illisible(ALICE, horloge), true);
  poser_cle(CLE_1);
  poser_scelle("{}x", CLE_1);
  horloge.avancer(1ms);
  EXPECT_EQ(*ecarter_coffre_illisible(ALICE, horloge), true);
  EXPECT_TRUE(chemin_existe(dossier / (id_coffre(ALICE) + ".illisible-1700000000125")));

  magasin->echec_lecture.insert(nom_entree_cle(ALICE));
  poser_scelle("{}", CLE_1);
  EXPECT_EQ(ecarter_coffre_illisible(ALICE, horloge).error(), "lecture refusée : " + nom_entree_cle(ALICE));
}

TEST_F(FichierCoffre, CleOuvreLeFichierLocal) {
  EXPECT_FALSE(cle_ouvre_coffre_local(ALICE, CLE_1));
  ecrire(une_entree("a"));
  EXPECT_TRUE(cle_ouvre_coffre_local(ALICE, CLE_1));
  EXPECT_FALSE(cle_ouvre_coffre_local(ALICE, CLE_2));
  EXPECT_FALSE(cle_ouvre_coffre_local(BOB, CLE_1));
  poser_scelle("{}x");
  EXPECT_FALSE(cle_ouvre_coffre_local(ALICE, CLE_1));
}

// Through the kept reads of the keyring too, each read opens the file as it
// is on disk: a file another program changed is read at once, one this
// process wrote reads as written, the same bytes under another key do not
// open, and the keyring's counters apply on top of the file's.
TEST_F(FichierCoffre, LectureRetenueSuitLeFichierEtLaCle) {
  auto retenue = [&](const std::string& cle) { return ouvrir_coffre_local({ALICE, cle}, comptes::Lecture::Retenue); };
  const Contenu a = ecrire(une_entree("a"));
  EXPECT_EQ(*retenue(CLE_1), a);
  EXPECT_EQ(*retenue(CLE_1), a);
  EXPECT_EQ(retenue(CLE_2).error(), TEXTE_MAUVAISE_CLE);  // the same bytes under another key
  poser_scelle(ecrire_contenu_coffre(une_entree("b")));  // another program's file, of the same size
  EXPECT_EQ(*retenue(CLE_1), une_entree("b"));
  // Our own write, then another program's write after it.
  const Contenu c = ecrire(une_entree("c"));
  EXPECT_EQ(*retenue(CLE_1), c);
  poser_scelle(ecrire_contenu_coffre(une_entree("d")));
  EXPECT_EQ(*retenue(CLE_1), une_entree("d"));
  EXPECT_EQ(*retenue(CLE_1), une_entree("d"));
  // A file written under another key does not open with the old one.
  ecrire(une_entree("e"), false, CLE_2);
  EXPECT_EQ(retenue(CLE_1).error(), TEXTE_MAUVAISE_CLE);
  EXPECT_EQ(*retenue(CLE_2), une_entree("e"));
  ecrire(c);

  const std::uint64_t t = 1'700'000'999'000;
  poser_cle(CLE_1, texte_secret_cle("v2:", t, 5).substr(3));
  EXPECT_EQ(retenue(CLE_1)->essais, (Essais{5, t}));
  poser_cle(CLE_1);
  EXPECT_EQ(retenue(CLE_1)->essais, Essais{});  // the file's own counters, the keyring holding none
}

// A child writes the vault in a loop until it is killed at a random moment;
// whatever the moment, the vault and its copy open to a whole content, never
// older than the one seen before the child started.
TEST_F(FichierCoffre, EcrituresTueesParSigkill) {
  std::random_device graine;
  const unsigned g = graine();
  std::mt19937 alea(g);
  Contenu c = une_entree(std::string(4000, 'p'));
  c.synchro = 0;
  ecrire(c);
  // Kills land anywhere in up to three writes' time, however slow the disk is
  // now: the time a child takes from its fork to the end of its first write,
  // which costs more than the later ones (the pages it touches are copied then).
  const auto debut = std::chrono::steady_clock::now();
  if (pid_t essai = ::fork(); essai == 0) {
    ::_exit(ecrire_coffre({ALICE, CLE_1}, c, true) ? 0 : 1);
  } else {
    ASSERT_GE(essai, 0);
    int statut = 0;
    ::waitpid(essai, &statut, 0);
    ASSERT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0);
  }
  const int fenetre_us = std::max<int>(
      20000, 3 * int(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - debut).count()));
  std::uint64_t vu = 0;
  for (int tour = 0; tour < 200; ++tour) {
    pid_t enfant = ::fork();
    ASSERT_GE(enfant, 0);
    if (enfant == 0) {
      Contenu e = c;
      for (std::uint64_t i = vu + 1;; ++i) {
        e.synchro = i;
        if (!ecrire_coffre({ALICE, CLE_1}, e, true)) ::_exit(1);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, fenetre_us)(alea)));
    ::kill(enfant, SIGKILL);
    int statut = 0;
    ::waitpid(enfant, &statut, 0);
    ASSERT_TRUE(WIFSIGNALED(statut)) << "graine " << g;
    auto lu = ouvrir();
    ASSERT_TRUE(lu) << lu.error() << ", tour " << tour << ", graine " << g;
    ASSERT_GE(*lu->synchro, vu) << "graine " << g;
    EXPECT_EQ(lu->entrees, c.entrees);
    if (chemin_existe(precedent)) {
      auto copie = ouvrir_fichier_coffre(CLE_1, identite_coffre(ALICE), octets(precedent));
      ASSERT_TRUE(copie) << copie.error() << ", tour " << tour << ", graine " << g;
      EXPECT_LE(*copie->synchro, *lu->synchro);
    }
    vu = *lu->synchro;
  }
  EXPECT_GT(vu, 0u) << "no child ever finished a write: the kills proved nothing";
}

}  // namespace
}  // namespace velto::coffre::essais
