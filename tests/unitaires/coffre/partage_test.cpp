// The cloud copy: its reader, its sealing, the conflict rule and the merge.
#include <gtest/gtest.h>

#include "aide/coffre/aide_coffre.hpp"
#include "coffre/local/cle.hpp"
#include "coffre/local/fichier.hpp"
#include "coffre/local/libelles_coffre.hpp"
#include "coffre/partage.hpp"
#include "commun/base64.hpp"
#include "commun/crypto.hpp"
#include "commun/fichiers.hpp"

namespace velto::coffre::essais {
namespace {

// Milliseconds in a day, 24 × 3600 × 1000, the unit of the entries' dates.
constexpr std::int64_t JOUR = 86'400'000;
// The merge takes the present time as an argument, so a fixed one makes every age below exact.
constexpr std::int64_t MAINTENANT = 1'800'000'000'000;
const std::string K = cle_de('k');

// The date is taken signed so that callers can subtract days from it, then stored unsigned. Login,
// password and note are constant: two entries built here differ only by what the caller passes.
Entree entree(std::string id, std::int64_t modifie, bool supprime = false, std::string site = "https://a.test",
              std::uint64_t cree = 1) {
  return {std::move(id), std::move(site), "moi", "mdp", "", cree, std::uint64_t(modifie), supprime};
}

// Keeps the order of the entries, which is what the sorting test compares.
std::vector<std::string> ids(const Partage& p) {
  std::vector<std::string> r;
  for (const auto& e : p.entrees) r.push_back(e.id);
  return r;
}

// The later modifie wins; at equal dates a deletion beats a live entry, then the fields are
// compared as bytes, the greater one winning. A total order on the content gives the same winner
// whichever side is merged into the other.
TEST(PartageCoffre, RegleDeConflit) {
  const Entree base = entree("x", 100);
  // Each case changes one fresh copy of base, so no case sees another's change.
  auto avec = [&](auto f) {
    Entree e = base;
    f(e);
    return e;
  };
  struct Cas {
    const char* quoi;
    Entree entrant;
    bool gagne;
  };
  // The smaller site with password "zzz" loses, so the site is compared before the password. "md"
  // loses to "mdp" as its prefix. Byte c3 must count as 195, above the "a" of a.test; as a signed
  // char it would be negative and lose. When only cree and id differ it is a tie, and the incoming
  // entry does not win.
  const Cas cas[] = {
      {"plus récente", avec([](Entree& e) { e.modifie = 101; }), true},
      {"plus ancienne même supprimée", avec([](Entree& e) { e.modifie = 99; e.supprime = true; }), false},
      {"même date, supprimée", avec([](Entree& e) { e.supprime = true; }), true},
      {"même date, site plus grand", avec([](Entree& e) { e.site = "https://b.test"; }), true},
      {"même date, site plus petit, mot de passe plus grand",
       avec([](Entree& e) { e.site = "https://0.test"; e.mot_de_passe = "zzz"; }), false},
      {"identifiant plus grand", avec([](Entree& e) { e.identifiant = "moj"; }), true},
      {"préfixe plus court", avec([](Entree& e) { e.mot_de_passe = "md"; }), false},
      {"note plus grande", avec([](Entree& e) { e.note = "n"; }), true},
      {"octet non ASCII plus grand", avec([](Entree& e) { e.site = "https://\xc3\xa9.test"; }), true},
      {"seuls cree et id diffèrent", avec([](Entree& e) { e.cree = 9; e.id = "y"; }), false},
  };
  for (const auto& c : cas) EXPECT_EQ(gagne_sur(c.entrant, base), c.gagne) << c.quoi;
  // modifie compares as signed: a value above 2^63 is a time before 1970.
  EXPECT_FALSE(gagne_sur(avec([](Entree& e) { e.modifie = std::uint64_t(1) << 63; }), base));
}

TEST(PartageCoffre, OublisDeLaFusion) {
  struct Cas {
    const char* quoi;
    Entree locale;
    std::optional<std::int64_t> derniere_synchro;
    bool gardee;
  };
  // Deletion marks are dropped somewhere between 29 and 31 days. A live local entry the cloud copy
  // lacks is dropped only if it is old and unchanged since the last sync: its absence can then
  // mean a deletion whose mark is already gone. Changed 40 days ago with a sync 41 days ago, it is
  // newer than that sync and stays, as it does when no sync is known.
  const Cas cas[] = {
      {"marque de 29 jours", entree("m", MAINTENANT - 29 * JOUR, true), std::nullopt, true},
      {"marque de 31 jours", entree("m", MAINTENANT - 31 * JOUR, true), std::nullopt, false},
      {"locale de 40 jours avant la synchro", entree("l", MAINTENANT - 40 * JOUR), MAINTENANT - JOUR, false},
      {"locale de 40 jours sans synchro", entree("l", MAINTENANT - 40 * JOUR), std::nullopt, true},
      {"locale de 40 jours après la synchro", entree("l", MAINTENANT - 40 * JOUR), MAINTENANT - 41 * JOUR, true},
      {"locale de 10 jours avant la synchro", entree("l", MAINTENANT - 10 * JOUR), MAINTENANT - JOUR, true},
  };
  for (const auto& c : cas) {
    // The cloud copy is empty, so each entry is judged as one the cloud does not know.
    Partage r = fusionner_partage({c.locale}, {}, Partage{}, c.derniere_synchro, MAINTENANT);
    EXPECT_EQ(r.entrees.size(), c.gardee ? 1u : 0u) << c.quoi;
  }
  // Known to the cloud copy, an old local entry is merged whatever the last sync.
  Partage cloud{1, 4, {entree("l", MAINTENANT - 50 * JOUR)}, {}};
  // By age and sync date this entry would be dropped, as in the third case above. Being present in
  // the cloud copy, it goes through the conflict rule instead, and its 40 days beat the cloud's
  // 50.
  Partage r = fusionner_partage({entree("l", MAINTENANT - 40 * JOUR)}, {}, cloud, MAINTENANT - JOUR, MAINTENANT);
  ASSERT_EQ(r.entrees.size(), 1u);
  EXPECT_EQ(std::int64_t(r.entrees[0].modifie), MAINTENANT - 40 * JOUR);
}

TEST(PartageCoffre, FusionTrieEtGardeSesEntrees) {
  // One day old, so nothing here is dropped for its age.
  const std::int64_t t = MAINTENANT - JOUR;
  Partage cloud{1, 7,
                {entree("b", t, false, "https://cloud.test", 5), entree("c", t, false, "https://c.test", 2),
                 entree("c", t + 1, false, "https://c2.test", 2)},
                {"https://z.test", "https://a.test"}};
  const std::vector<Entree> locales{entree("b", t, true, "https://local.test", 5), entree("a", t, false, "x", 5)};
  const std::vector<std::string> jamais{"https://m.test", "https://a.test"};
  // Copies taken before the call, to show that the merge leaves its arguments as they were.
  const Partage cloud_avant = cloud;
  const auto locales_avant = locales;

  Partage r = fusionner_partage(locales, jamais, cloud, std::nullopt, MAINTENANT);
  EXPECT_EQ(r.version, 1u);
  // The merge carries the cloud's generation over and does not raise it.
  EXPECT_EQ(r.generation, 7u);
  // c was created at 2, a and b both at 5, hence c first and then a before b.
  EXPECT_EQ(ids(r), (std::vector<std::string>{"c", "a", "b"}));  // cree, then id
  EXPECT_EQ(r.entrees[0].site, "https://c2.test");                // twice in the cloud copy: the later one
  EXPECT_TRUE(r.entrees[2].supprime);                              // same time: the deletion wins
  // The two lists are united and sorted, and a.test, present in both, appears once.
  EXPECT_EQ(r.jamais, (std::vector<std::string>{"https://a.test", "https://m.test", "https://z.test"}));
  EXPECT_EQ(cloud, cloud_avant);
  EXPECT_EQ(locales, locales_avant);
}

TEST(PartageCoffre, EgaliteDesCopies) {
  const Partage p{1, 3, {entree("a", 10)}, {"s"}};
  auto avec = [&](auto f) {
    Partage q = p;
    f(q);
    return q;
  };
  EXPECT_EQ(p, avec([](Partage&) {}));
  // The generation alone makes two copies differ, even with identical entries.
  EXPECT_NE(p, avec([](Partage& q) { q.generation = 4; }));
  EXPECT_NE(p, avec([](Partage& q) { q.version = 2; }));
  EXPECT_NE(p, avec([](Partage& q) { q.entrees[0].note = "n"; }));
  EXPECT_NE(p, avec([](Partage& q) { q.entrees.push_back(entree("b", 1)); }));
  EXPECT_NE(p, avec([](Partage& q) { q.jamais.clear(); }));
  // The plain comparison of lists looks at the dates too, not only at the ids.
  EXPECT_FALSE(entrees_egales({entree("a", 10)}, {entree("a", 11)}));
}

TEST(PartageCoffre, Lecture) {
  // An unknown key is skipped, and a missing version or generation reads as 0, not as an error.
  auto p = lire_partage(R"({"entrees":[],"inconnu":{"x":1}})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->version, 0u);
  EXPECT_EQ(p->generation, 0u);
  // In turn: a key given twice, even with the same value; a negative number; an entry lacking
  // fields; a wrong type; a root that is not an object; text after the end; nothing at all. One
  // text answers them all.
  for (const char* faux : {R"({"version":1,"version":1})", R"({"generation":-1})", R"({"entrees":[{"id":"a"}]})",
                           R"({"jamais":[1]})", "[]", R"({} x)", ""})
    EXPECT_EQ(lire_partage(faux).error(), TEXTE_COFFRE_ILLISIBLE) << faux;
  const Partage q{1, 9, {entree("a", 10)}, {"s"}};
  // The exact text matters, not just its meaning: fixed key order, no spaces, and empty or false
  // fields written out.
  EXPECT_EQ(ecrire_partage(q),
            R"({"version":1,"generation":9,"entrees":[{"id":"a","site":"https://a.test","identifiant":"moi",)"
            R"("motDePasse":"mdp","note":"","cree":1,"modifie":10,"supprime":false}],"jamais":["s"]})");
  EXPECT_EQ(lire_partage(ecrire_partage(q)), q);
}

TEST_F(AvecDossierCoffre, PartageScelleEtOuvert) {
  const std::string identite = identite_coffre(ALICE);
  const Partage p{1, 2, {entree("a", 10)}, {}};
  auto s1 = sceller_partage(K, identite, p), s2 = sceller_partage(K, identite, p);
  ASSERT_TRUE(s1 && s2);
  EXPECT_TRUE(s1->starts_with("QVZ1"));
  EXPECT_NE(*s1, *s2);  // a fresh nonce each time
  EXPECT_EQ(ouvrir_partage(K, identite, *s1), p);

  EXPECT_EQ(ouvrir_partage(cle_de('x'), identite, *s1).error(), TEXTE_MAUVAISE_CLE);
  // A wrong key and a wrong identity give the same text, because the seal only tells that the
  // check failed, not which part was wrong.
  EXPECT_EQ(ouvrir_partage(K, identite_coffre(BOB), *s1).error(), TEXTE_MAUVAISE_CLE);
  // The magic takes 4 bytes and the nonce 12, so 15 bytes cannot hold both and the format is
  // refused before any key is tried.
  EXPECT_EQ(ouvrir_partage(K, identite, s1->substr(0, 15)).error(), TEXTE_FORMAT_INCONNU);
  EXPECT_EQ(ouvrir_partage(K, identite, "XVZ1" + s1->substr(4)).error(), TEXTE_FORMAT_INCONNU);
  // 31 bytes are 4 + 12 + 15, one short of the 16-byte tag. The header is complete, so the failure
  // comes from the seal and not from the format.
  EXPECT_EQ(ouvrir_partage(K, identite, s1->substr(0, 31)).error(), TEXTE_MAUVAISE_CLE);

  // The magic, a nonce and the tag of an empty text: it opens, and reads as nothing.
  auto vide = sceller_avec_nonce(K, std::string(12, 'n'), "", std::string(ETIQUETTE_PARTAGE) + identite);
  ASSERT_TRUE(vide);
  // The seal is good, so this error comes from the reader: an empty text is not JSON.
  EXPECT_EQ(ouvrir_partage(K, identite, "QVZ1" + *vide).error(), TEXTE_COFFRE_ILLISIBLE);

  // The local vault file is sealed under other associated data.
  Contenu c;
  c.entrees = p.entrees;
  fs::create_directories(dossier);
  magasin->poser(nom_entree_cle(ALICE), "v2:" + base64_encoder(K));
  ASSERT_TRUE(ecrire_coffre({ALICE, K}, c, false));
  auto local = lire_fichier(dossier / (id_coffre(ALICE) + ".coffre"));
  ASSERT_TRUE(local);
  // Shows that the file itself is good under this key and identity, so the refusal below can come
  // only from the associated data.
  EXPECT_TRUE(ouvrir_fichier_coffre(K, identite, *local));
  // Same key, same identity, same magic: only the label sealed in tells the two kinds apart. A
  // local file put in the cloud copy's place fails at the seal, before its JSON is read.
  EXPECT_EQ(ouvrir_partage(K, identite, *local).error(), TEXTE_MAUVAISE_CLE);
}

}  // namespace
}  // namespace velto::coffre::essais
