// The offline journal: file name, exact bytes, strict reading, the damaged
// file kept aside, the cache and the checkpoint.
#include <fstream>

#include <gtest/gtest.h>

#include "aide/hors_connexion/aide_hors_connexion.hpp"
#include "commun/fichiers.hpp"
#include "commun/hachage.hpp"

namespace velto::hors_connexion::essais {
namespace {

Paire paire_simple(std::string id = "0123456789abcdef") {
  Paire p;
  p.id = std::move(id);
  p.distant = "/Documents/Projets";
  p.local = "/home/alice/VeltoSuite/Projets";
  return p;
}

TEST(NomDuJournal, DependDeLaSeuleCle) {
  // The file name is the 64-bit hash of the account key as 16 hex digits. The expected digits are
  // written out because a change in the hash would make existing journals impossible to find under
  // their old names.
  struct Cas {
    std::string cle, chiffres;
  } cas[] = {{"", "cbf29ce484222325"}, {"a", "af63dc4c8601ec8c"}, {std::string(CLE_ALICE), "587a8acee1d803c1"}};
  for (const auto& c : cas) {
    EXPECT_EQ(fnv1a64_hex(c.cle), c.chiffres);
    EXPECT_EQ(chemin_journal("/d", c.cle), fs::path("/d/hors-connexion/" + c.chiffres + ".json"));
  }
}

TEST(TexteDuJournal, CompactDansLOrdreDesClesEtMapsTriees) {
  Paire p = paire_simple();
  // Files and folders are inserted out of order on purpose: the maps sort them, so the text below
  // has "a/c.txt" before "b.txt" and "a" before "z".
  p.fichiers["b.txt"] = {"e2", 2, 20, 2};
  p.fichiers["a/c.txt"] = {"e1", 1, 10, 1};
  p.dossiers["z"] = "";
  p.dossiers["a"] = "";
  p.conflits = {"x (conflit).txt"};
  Journal j{std::string(CLE_ALICE), {p}};
  // The exact bytes are compared, so a renamed, moved or added key fails here even if the journal
  // still reads back.
  EXPECT_EQ(ecrire_texte_journal(j),
            "{\"compte\":\"https://cloud.nuage.test|alice\",\"paires\":[{\"id\":\"0123456789abcdef\","
            "\"distant\":\"/Documents/Projets\",\"local\":\"/home/alice/VeltoSuite/Projets\","
            "\"fichiers\":{\"a/c.txt\":{\"e\":\"e1\",\"t\":1,\"m\":10,\"l\":1},\"b.txt\":{\"e\":\"e2\",\"t\":2,\"m\":20,\"l\":2}},"
            "\"dossiers\":{\"a\":\"\",\"z\":\"\"},\"etag_racine\":\"\",\"dernier_passage\":0,\"derniere_reussite\":0,"
            "\"erreur\":null,\"hors_ligne\":false,\"conflits\":[\"x (conflit).txt\"],\"problemes\":[]}]}");
  // Reading must give back an equal journal, so no field may be lost or altered on the way.
  EXPECT_EQ(lire_texte_journal(ecrire_texte_journal(j), CLE_ALICE), j);
}

TEST(TexteDuJournal, CeQuiNeSeLitPasCommeLeJournalDuCompte) {
  const std::string debut = "{\"compte\":\"https://cloud.nuage.test|alice\",\"paires\":[";
  const std::string paire = "{\"id\":\"1\",\"distant\":\"/D\",\"local\":\"/l\"";
  // Optional keys may be missing and unknown ones are skipped. A wrong account, a missing required
  // key, a repeated key or a value of the wrong type refuses the whole text, not just the pair
  // concerned, so a partial journal is not mistaken for a complete one.
  struct Cas {
    std::string nom, texte;
    bool lisible;
  } cas[] = {
      {"pairs absent", "{\"compte\":\"https://cloud.nuage.test|alice\"}", true},
      {"minimal pair", debut + paire + "}]}", true},
      {"unknown key ignored", debut + paire + ",\"autre\":[1]}],\"x\":1}", true},
      {"other account", "{\"compte\":\"https://cloud.nuage.test|bob\",\"paires\":[]}", false},
      {"no account", "{\"paires\":[]}", false},
      {"pair without local", debut + "{\"id\":\"1\",\"distant\":\"/D\"}]}", false},
      {"Connu without l", debut + paire + ",\"fichiers\":{\"a\":{\"e\":\"x\",\"t\":1,\"m\":2}}}]}", false},
      {"key given twice", debut + paire + ",\"id\":\"2\"}]}", false},
      {"negative size", debut + paire + ",\"fichiers\":{\"a\":{\"e\":\"x\",\"t\":-1,\"m\":2,\"l\":1}}}]}", false},
      {"erreur not text", debut + paire + ",\"erreur\":3}]}", false},
      {"folder value not text", debut + paire + ",\"dossiers\":{\"a\":0}}]}", false},
      {"not JSON", "{\"compte\":", false},
      {"an array", "[]", false},
  };
  for (const auto& c : cas) EXPECT_EQ(lire_texte_journal(c.texte, CLE_ALICE).has_value(), c.lisible) << c.nom;
}

TEST(TexteDuJournal, ValeursParDefautEtEtagsNormalisesALaLecture) {
  // Only the three required keys of the pair and its files are given; the fields checked below
  // must then take their default values.
  auto j = lire_texte_journal(
      "{\"compte\":\"https://cloud.nuage.test|alice\",\"paires\":[{\"id\":\"1\",\"distant\":\"/D\",\"local\":\"/l\","
      "\"fichiers\":{\"a\":{\"e\":\"W/\\\"5f1-gzip\\\"\",\"t\":1,\"m\":2,\"l\":3},\"b\":{\"e\":\"\\\"\\\"\",\"t\":1,\"m\":2,\"l\":3}}}]}",
      CLE_ALICE);
  ASSERT_TRUE(j);
  const Paire& p = j->paires.at(0);
  EXPECT_EQ(p.etag_racine, "");
  EXPECT_EQ(p.erreur, std::nullopt);
  EXPECT_FALSE(p.hors_ligne);
  // The stored W/"5f1-gzip" loses the weak prefix, the quotes and the compression suffix.
  EXPECT_EQ(p.fichiers.at("a").e, "5f1");
  EXPECT_EQ(p.fichiers.at("b").e, "\"\"");  // normalises to nothing: kept as stored
}

TEST(NormaliserEtag, Formes) {
  // Outer blanks, repeated W/ prefixes and quotes are removed, and one compression suffix:
  // "abc-br-gzip" keeps its "-br". Quotes can appear again once the suffix is gone: x"-gzip"
  // becomes x"-gzip, then x", then x. A quote inside the value is kept. If nothing remains, the
  // result is nullopt.
  struct Cas {
    std::string entree;
    std::optional<std::string> sortie;
  } cas[] = {
      {"\"abc\"", "abc"},         {"W/\"abc\"", "abc"},        {"\"abc-gzip\"", "abc"},
      {"W/\"abc-gzip\"", "abc"},  {"\"abc-br-gzip\"", "abc-br"}, {"abc-deflate", "abc"},
      {"  W/W/\"x\"  ", "x"},     {"\"\"", std::nullopt},        {"", std::nullopt},
      {"-gzip", std::nullopt},    {"\"a\"b\"", "a\"b"},    {"\"W/abc\"", "abc"},
      {"W/\f x\"", "x"},        {"W/x\"-gzip\"", "x"},
  };
  for (const auto& c : cas) EXPECT_EQ(normaliser_etag(c.entree), c.sortie) << c.entree;
}

// A journal read many times keeps the ETags it stored: the one-suffix rule
// applies to raw values only, and a normalised value is its own normal form.
TEST(TexteDuJournal, EtagsStablesDeLectureEnLecture) {
  // In the second value, \f is a form feed followed by "icher". The first is the delicate one: it
  // reads as "abc-br", and a second reading must not cut "-br" as well.
  for (std::string brut : {"\"abc-br-gzip\"", "W/\ficher\"", "\"W/abc\"", "abc-gzip", "W/x\"-gzip\""}) {
    auto j = lire_texte_journal("{\"compte\":\"https://cloud.nuage.test|alice\",\"paires\":[{\"id\":\"1\",\"distant\":\"/D\","
                                "\"local\":\"/l\",\"fichiers\":{\"a\":{\"e\":" + ecrire_json(Json(brut)) + ",\"t\":1,\"m\":2,\"l\":3}}}]}",
                                CLE_ALICE);
    ASSERT_TRUE(j) << brut;
    // Writes what was just read and reads it again. If the ETag moved between the two, an
    // unchanged file would look changed after a restart.
    auto relu = lire_texte_journal(ecrire_texte_journal(*j), CLE_ALICE);
    ASSERT_TRUE(relu) << brut;
    EXPECT_EQ(relu->paires.at(0).fichiers.at("a").e, j->paires.at(0).fichiers.at("a").e) << brut;
  }
}

TEST(NomDeChemin, DernierSegment) {
  // The name is what follows the last slash, so a trailing slash gives an empty name, and a path
  // without any slash is its own name.
  for (auto [chemin, nom] : {std::pair{"/Documents/Projets", "Projets"}, {"Projets", "Projets"}, {"/a/", ""}, {"", ""}})
    EXPECT_EQ(nom_de_chemin(chemin), nom) << chemin;
}

// The trailing underscore keeps the fixture's name apart from the Journal type used in its tests.
class Journal_ : public AvecDonnees {};

TEST_F(Journal_, SansFichierUnJournalVideQueLaPremiereEcritureCree) {
  // A missing file is not an error: it reads as a journal without pairs that already carries the
  // account key.
  EXPECT_EQ(lire_journal(donnees, CLE_ALICE), (Journal{std::string(CLE_ALICE), {}}));
  ASSERT_TRUE(enregistrer_paire(donnees, CLE_ALICE, paire_simple()));
  ASSERT_TRUE(enregistrer_paire(donnees, CLE_ALICE, paire_simple("fedcba9876543210")));
  EXPECT_EQ(noms_du_dossier(), std::set<std::string>{"587a8acee1d803c1.json"});
  // Empties the cache so that the next read comes from the file and proves what was really
  // written.
  vider_cache();
  auto j = lire_journal(donnees, CLE_ALICE);
  ASSERT_EQ(j.paires.size(), 2u);
  // A pair with a new id is added after the existing ones, so their order is kept.
  EXPECT_EQ(j.paires[1].id, "fedcba9876543210");
}

TEST_F(Journal_, UnFichierEndommageEstMisDeCoteAvantDEtreRemplace) {
  const fs::path fichier = chemin_journal(donnees, CLE_ALICE);
  fs::create_directories(fichier.parent_path());
  // Valid JSON for the right account, but the entry for "a" has no "l", so strict reading refuses
  // it.
  const std::string abime = "{\"compte\":\"https://cloud.nuage.test|alice\",\"paires\":[{\"id\":\"1\",\"distant\":\"/D\","
                            "\"local\":\"/l\",\"fichiers\":{\"a\":{\"e\":\"x\",\"t\":1,\"m\":2}}}]}";
  ASSERT_TRUE(ecrire_fichier_etat(fichier, abime));
  EXPECT_TRUE(lire_journal(donnees, CLE_ALICE).paires.empty());

  // Saving over an unreadable file sets it aside first, then writes the new journal under the
  // usual name. Without that step the only trace of the old pairs would be lost.
  ASSERT_TRUE(enregistrer_paire(donnees, CLE_ALICE, paire_simple()));
  auto noms = noms_du_dossier();
  ASSERT_EQ(noms.size(), 2u);
  std::string cote;
  for (const auto& n : noms)
    if (n != "587a8acee1d803c1.json") cote = n;
  EXPECT_TRUE(cote.starts_with("587a8acee1d803c1.json.illisible-")) << cote;
  EXPECT_EQ(cote.size(), std::string("587a8acee1d803c1.json.illisible-").size() + 13);
  // The file set aside keeps its exact bytes, so its content can still be recovered by hand.
  EXPECT_EQ(lire_fichier(fichier.parent_path() / cote), abime);
  // The new journal holds just the saved pair; nothing is salvaged from the damaged text.
  EXPECT_EQ(lire_journal(donnees, CLE_ALICE).paires.size(), 1u);

  // A readable journal is replaced in place: nothing more is set aside.
  ASSERT_TRUE(enregistrer_paire(donnees, CLE_ALICE, paire_simple("2")));
  EXPECT_EQ(noms_du_dossier().size(), 2u);
}

TEST_F(Journal_, UnNomDeCoteDejaPrisNEstJamaisEcrase) {
  const fs::path fichier = chemin_journal(donnees, CLE_ALICE);
  fs::create_directories(fichier.parent_path());
  // Three damaged files are set aside in quick succession, so their names may well collide. Each
  // round damages the journal again and then writes a good one over it.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(ecrire_fichier_etat(fichier, "abîmé " + std::to_string(i)));
    ASSERT_TRUE(ecrire_journal(donnees, Journal{std::string(CLE_ALICE), {}}));
  }
  // The contents are compared and not the names: one overwritten file would be missing from the
  // set.
  std::set<std::string> contenus;
  for (const auto& n : noms_du_dossier())
    if (n.find(".illisible-") != std::string::npos) contenus.insert(*lire_fichier(fichier.parent_path() / n));
  EXPECT_EQ(contenus, (std::set<std::string>{"abîmé 0", "abîmé 1", "abîmé 2"}));
}

TEST_F(Journal_, CeQueLeProgrammeAEcritEstSeulementRemplaceSIlSeRelit) {
  // Names that are not valid UTF-8 are written with replacement characters:
  // two of them may then give one key twice, and that file does not read back.
  struct Cas {
    // 0xFE and 0xFF are both invalid in UTF-8 and become the same replacement character, so the
    // written object holds one key twice and strict reading refuses it. "e.txt" and "é.txt" stay
    // distinct and read back.
    std::string nom, premier, second;
    bool mis_de_cote;
  } cas[] = {
      {"keys that stay different", "e.txt", "\xC3\xA9.txt", false},
      {"keys that become equal", "\xFE.txt", "\xFF.txt", true},
  };
  for (const auto& c : cas) {
    // Starts each case from an empty data folder, as the count of files at the end depends on it.
    fs::remove_all(donnees);
    Paire p = paire_simple();
    p.fichiers[c.premier] = {"e1", 1, 10, 1};
    p.fichiers[c.second] = {"e2", 2, 20, 2};
    // The write succeeds in both cases; whether the text reads back is not part of its result.
    ASSERT_TRUE(ecrire_journal(donnees, Journal{std::string(CLE_ALICE), {p}})) << c.nom;
    const auto ecrit = lire_fichier(chemin_journal(donnees, CLE_ALICE));
    ASSERT_TRUE(ecrit) << c.nom;
    EXPECT_EQ(lire_texte_journal(*ecrit, CLE_ALICE).has_value(), !c.mis_de_cote) << c.nom;
    // The second write decides: a readable predecessor is replaced in place and one file remains,
    // while an unreadable one is set aside and two remain.
    ASSERT_TRUE(ecrire_journal(donnees, Journal{std::string(CLE_ALICE), {paire_simple()}})) << c.nom;
    EXPECT_EQ(noms_du_dossier().size(), c.mis_de_cote ? 2u : 1u) << c.nom;
  }
}

TEST_F(Journal_, EchecDEcritureNommeSonEtapeEtLeCacheGardeLaPaire) {
  // The data folder is a file: the journals' folder cannot be made.
  fs::create_directories(donnees.parent_path());
  { std::ofstream(donnees) << "x"; }
  // The save fails at its first step, making the folder, and the message names that step.
  auto r = enregistrer_paire(donnees, CLE_ALICE, paire_simple());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Dossier de données inaccessible : ")) << r.error();
  auto& c = JOURNAL_EN_CACHE();
  std::lock_guard v(c.verrou);
  ASSERT_TRUE(c.journal);
  // The pair was put in the cache in spite of the failed write, so the running program still knows
  // it.
  EXPECT_EQ(c.journal->paires.size(), 1u);
}

TEST_F(Journal_, LeCacheSeRechargePourUnAutreCompte) {
  ASSERT_TRUE(enregistrer_paire(donnees, CLE_ALICE, paire_simple()));
  // Saving for a second account makes the cache change accounts, so the first one has to be loaded
  // again from its file below.
  ASSERT_TRUE(enregistrer_paire(donnees, "https://cloud.nuage.test|bob", paire_simple("b")));
  auto& c = JOURNAL_EN_CACHE();
  // journal_du_compte is handed the cache itself, so the lock is taken here and held while the
  // returned journal is used. Both saves are finished before that.
  std::lock_guard v(c.verrou);
  EXPECT_EQ(journal_du_compte(c, donnees, CLE_ALICE).paires.at(0).id, "0123456789abcdef");
  EXPECT_EQ(journal_du_compte(c, donnees, "https://cloud.nuage.test|bob").paires.at(0).id, "b");
}

TEST_F(Journal_, PointDeReprise) {
  Paire p = paire_simple();
  p.etag_racine = "r";
  ASSERT_TRUE(enregistrer_paire(donnees, CLE_ALICE, p));
  const std::map<std::string, Connu> fichiers{{"a", {"e", 1, 2, 1}}};
  // The stop flag starts raised, so the first checkpoint must leave the stored pair as it was,
  // root ETag "r" included.
  std::atomic<bool> arret{true};
  noter_point_de_reprise(donnees, CLE_ALICE, p.id, arret, fichiers, {"d"});
  vider_cache();
  EXPECT_EQ(lire_journal(donnees, CLE_ALICE).paires.at(0), p) << "a stopped pass writes nothing";

  arret = false;
  // An unknown pair id has no effect: the journal still has the known pair first, and no error
  // comes back.
  noter_point_de_reprise(donnees, CLE_ALICE, "inconnue", arret, fichiers, {"d"});
  noter_point_de_reprise(donnees, CLE_ALICE, p.id, arret, fichiers, {"d"});
  vider_cache();
  const Paire lu = lire_journal(donnees, CLE_ALICE).paires.at(0);
  EXPECT_EQ(lu.fichiers, fichiers);
  // The folders are given as a set of names and stored as keys with empty values.
  EXPECT_EQ(lu.dossiers, (std::map<std::string, std::string>{{"d", ""}}));
  // The checkpoint clears the root ETag "r", so a pass cut short leaves no root ETag that would
  // vouch for a complete one.
  EXPECT_EQ(lu.etag_racine, "");
  // The journal is the one file left: no temporary file, and nothing set aside.
  EXPECT_EQ(noms_du_dossier(), std::set<std::string>{"587a8acee1d803c1.json"});
}

}  // namespace
}  // namespace velto::hors_connexion::essais
