// The offline folders against their real peers: the account in gnome-keyring,
// the cloud double on cloud.nuage.test, Apache mod_dav on port 8443 and the
// HTTPS echo server on api.velto.test:9443. Run by
// tests/integration/hors_connexion_nuage.sh (VELTO_HORS_CONNEXION_PAIRS=1).
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include "aide/aide_commune.hpp"
#include "aide/aide_repartiteur.hpp"
#include "aide/aide_nuage.hpp"
#include "commun/fichiers.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "comptes/oubli.hpp"
#include "hors_connexion/commandes_hors_connexion.hpp"
#include "hors_connexion/etat.hpp"
#include "hors_connexion/listage.hpp"
#include "socle/commandes.hpp"

namespace velto::hors_connexion {
namespace {

using velto::essais::env;
using velto::essais::sortie;

// Server and user joined by a bar: the same key names the password in the keyring and the account
// in the journal.
constexpr std::string_view CLE = "https://cloud.nuage.test|alice";

using velto::essais::nuage::controle_texte;

// Each test starts from a stored account, an emptied double, freshly registered commands and no
// journal. Commands are called by name through the registry, so the tests cover the path from the
// JSON arguments to the answer.
class HorsConnexionNuage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("VELTO_HORS_CONNEXION_PAIRS") != "1") GTEST_SKIP() << "needs VELTO_HORS_CONNEXION_PAIRS=1";
    // A refused login is remembered in the process: after the 401 in ReponsesRefusees, the state
    // command reports no account. It is forgotten both before and after each test, so that no test
    // inherits it.
    comptes::oublier_refus_compte();
    ASSERT_TRUE(comptes::enregistrer_trousseau(
        "account", "{\"server\":\"https://cloud.nuage.test\",\"username\":\"alice\"}"));
    ASSERT_TRUE(comptes::enregistrer_trousseau(std::string(CLE), "secret-alice"));
    controle_texte("reinitialiser", "{}");
    socle::oublier_commandes_pour_essais();
    enregistrer_commandes_hors_connexion();
    auto d = dossier_donnees_hors_connexion();
    ASSERT_TRUE(d);
    donnees = *d;
    std::error_code e;
    // The journals go from the disk and, just below, from the cache under its lock. Clearing only
    // one of them would let pairs of an earlier test come back.
    fs::remove_all(donnees / DOSSIER_JOURNAUX, e);
    auto& c = JOURNAL_EN_CACHE();
    std::lock_guard v(c.verrou);
    c.journal.reset();
  }
  void TearDown() override {
    socle::oublier_commandes_pour_essais();
    comptes::oublier_refus_compte();
  }
  // Each folder gets one file of three bytes, so semer(10) makes 10 folders, 10 files and 30 bytes
  // below sous.
  static void semer(int dossiers, const std::string& sous = "/Docs") {
    for (int i = 0; i < dossiers; ++i)
      controle_texte("fichier", fmt::format("{{\"utilisateur\":\"alice\",\"chemin\":\"{}/d{}/f.txt\",\"contenu\":\"abc\"}}", sous, i));
  }
  static socle::ReponseCommande estimer(const std::string& distant) {
    return velto::essais::appeler("hors_connexion_estimer", Json{{"distant", distant}});
  }
  // An error comes back as text too, so that a failed comparison prints it.
  static std::string etat() {
    auto r = velto::essais::appeler("hors_connexion_etat", Json::object());
    return r ? ecrire_json(std::get<Json>(*r)) : "erreur: " + r.error();
  }
  fs::path donnees;
};

// The first half pins the journal's file name and its exact text, key order included. The second
// half replaces it with a damaged one, which must read as an empty list and still be kept,
// unchanged, under another name.
TEST_F(HorsConnexionNuage, JournalEcritEtJournalEndommageMisDeCote) {
  Paire p;
  p.id = "0123456789abcdef";
  p.distant = "/Docs";
  p.local = "/tmp/Docs";
  ASSERT_TRUE(enregistrer_paire(donnees, CLE, p));
  const fs::path f = donnees / "hors-connexion" / "587a8acee1d803c1.json";
  EXPECT_EQ(*lire_fichier(f),
            "{\"compte\":\"https://cloud.nuage.test|alice\",\"paires\":[{\"id\":\"0123456789abcdef\",\"distant\":\"/Docs\","
            "\"local\":\"/tmp/Docs\",\"fichiers\":{},\"dossiers\":{},\"etag_racine\":\"\",\"dernier_passage\":0,"
            "\"derniere_reussite\":0,\"erreur\":null,\"hors_ligne\":false,\"conflits\":[],\"problemes\":[]}]}");
  EXPECT_FALSE(fs::exists(donnees / "hors-connexion" / "587a8acee1d803c1.json.ecriture"));

  // This is well-formed JSON, so a parser alone would accept it; the pair merely has fewer fields
  // than the one written above.
  const std::string abime = "{\"compte\":\"https://cloud.nuage.test|alice\",\"paires\":[{\"id\":\"1\",\"distant\":\"/D\","
                            "\"local\":\"/l\",\"fichiers\":{\"a\":{\"e\":\"x\",\"t\":1,\"m\":2}}}]}";
  ASSERT_TRUE(ecrire_fichier_etat(f, abime));
  {
    // With the cached copy dropped, the next command has to read the damaged file from the disk.
    // The braces release the lock before that command runs.
    auto& c = JOURNAL_EN_CACHE();
    std::lock_guard v(c.verrou);
    c.journal.reset();
  }
  EXPECT_EQ(etat(), "{\"compte\":true,\"paires\":[]}");
  ASSERT_TRUE(enregistrer_paire(donnees, CLE, p));
  std::string cote;
  // Only the start of the new name is fixed, so the folder is searched for it.
  for (const auto& x : fs::directory_iterator(f.parent_path()))
    if (x.path().filename().string().starts_with("587a8acee1d803c1.json.illisible-")) cote = x.path();
  ASSERT_FALSE(cote.empty());
  EXPECT_EQ(*lire_fichier(cote), abime);
}

TEST_F(HorsConnexionNuage, EstimationDeDixSousDossiers) {
  semer(10);
  // The subfolders' listings wait at the double until two of them are in
  // flight (two seconds at most), so that a listing made in parallel shows
  // as such however busy the machine, and one made in turn never does.
  controle_texte("panne", "{\"methode\":\"PROPFIND\",\"chemin\":\"*/Docs/?*\",\"delai\":2,\"en_vol\":2}");
  // The log and the connection count are emptied after the seeding, so that the figures below
  // belong to the estimate alone.
  controle_texte("journal/vider", "{}");
  controle_texte("connexions/vider", "{}");
  remplacer_fabrique_echangeur({});  // a new client: two warm-ups
  auto r = estimer("/Docs");
  ASSERT_TRUE(r) << r.error();
  const Json e = std::get<Json>(*r);
  EXPECT_EQ(e["fichiers"], 10);
  // The chosen folder is not counted among its own subfolders: d0 to d9 make 10.
  EXPECT_EQ(e["dossiers"], 10);
  EXPECT_EQ(e["octets"], 30);
  auto journal = lire_json(controle_texte("journal"));
  ASSERT_TRUE(journal);
  int profondeur0 = 0, profondeur1 = 0;
  for (const auto& x : *journal) {
    if (x["methode"] != "PROPFIND") continue;
    const auto& h = x["entetes"];
    EXPECT_EQ(h.value("user-agent", ""), "VeltoSuite 1.44.0 (hors connexion)");
    EXPECT_EQ(h.value("ocs-apirequest", ""), "true");
    EXPECT_FALSE(h.contains("accept-encoding") && h["accept-encoding"] != "identity");
    (h.value("depth", "") == "0" ? profondeur0 : profondeur1)++;
  }
  // Depth 0 comes from the two warm-ups. Depth 1 is asked once for /Docs and once for each of its
  // ten subfolders, which makes 11.
  EXPECT_EQ(profondeur0, 2);
  EXPECT_EQ(profondeur1, 11);
  auto pointe = lire_json(controle_texte("pointe"));
  ASSERT_TRUE(pointe);
  // The upper bound is the limit on listings in flight; the lower one proves that they overlap,
  // which the held answers make visible.
  EXPECT_LE((*pointe)["pointe"].get<int>(), 6);
  EXPECT_GE((*pointe)["pointe"].get<int>(), 2);
  // The pool keeps the connections of parallel requests for the next ones.
  auto connexions = lire_json(controle_texte("connexions"));
  ASSERT_TRUE(connexions);
  // Thirteen PROPFIND requests were made, so six connections at most means that they were reused.
  EXPECT_LE((*connexions)["connexions"].get<int>(), 6);

  // The free space must match to the byte between the command's reading and this one, which takes
  // a file system where nothing else writes.
  if (env("VELTO_TMPFS") == "1") {
    struct statvfs s;
    ASSERT_EQ(::statvfs((env("HOME") + "/VeltoSuite").c_str(), &s), 0);
    const std::uint64_t libre = std::uint64_t(s.f_bavail) * s.f_frsize;
    EXPECT_EQ(e["libre"], libre);
    // The shortfall is the download plus a reserve of 1 GiB, less the free space. With 512 MiB
    // free, 30 + 1073741824 - 536870912 gives 536870942. The subtraction is unsigned, so the tmpfs
    // has to be smaller than that sum.
    EXPECT_EQ(e["manque"], 30 + (std::uint64_t(1) << 30) - libre);
  }
  EXPECT_EQ(estimer("/").error(), "Choisissez un dossier du Cloud, pas sa racine entière.");
}

// One subfolder that fails makes the whole estimate fail, even though its neighbours answer: a
// partial total would pass for the real one. Each failure is cleared before the next is set, so
// that only one applies at a time.
TEST_F(HorsConnexionNuage, ReponsesRefusees) {
  semer(4);
  controle_texte("panne", "{\"methode\":\"PROPFIND\",\"chemin\":\"/remote.php/dav/files/alice/Docs/d2\",\"statut\":404}");
  EXPECT_EQ(estimer("/Docs").error(), "L’élément n’existe plus sur le Cloud.");

  controle_texte("pannes/vider", "{}");
  // A redirect to another host is reported by its status and not followed.
  controle_texte("panne", "{\"methode\":\"PROPFIND\",\"chemin\":\"/remote.php/dav/files/alice/Docs/d1\",\"statut\":302,"
                    "\"entetes\":{\"Location\":\"https://api.velto.test:9443/echo\"}}");
  EXPECT_EQ(estimer("/Docs").error(), "Le Cloud a répondu 302.");
  // The only request the echo server ever saw is this look at what it saw.
  EXPECT_EQ(sortie("curl -sS --cacert '" + env("VELTO_CA") + "' https://api.velto.test:9443/vus 2>&1"),
            "[\"api.velto.test:9443\"]");

  controle_texte("pannes/vider", "{}");
  // The 401 comes last because it outlives the request: the account then counts as absent, as the
  // state command shows.
  controle_texte("panne", "{\"methode\":\"PROPFIND\",\"chemin\":\"/remote.php/dav/files/alice/Docs/d3\",\"statut\":401}");
  EXPECT_EQ(estimer("/Docs").error(), "Le Cloud refuse la connexion : reconnectez-vous à VeltoSuite.");
  EXPECT_EQ(etat(), "{\"compte\":false,\"paires\":[]}");
}

// The weak mark W/ and the "-gzip" that Apache adds to compressed answers are both removed, so
// that one content keeps one ETag however it was served.
TEST_F(HorsConnexionNuage, EtagsFaiblesEtCompressesNormalises) {
  controle_texte("fichier", "{\"utilisateur\":\"alice\",\"chemin\":\"/E/faible.txt\",\"contenu\":\"a\",\"etag\":\"W/\\\"abc\"}");
  controle_texte("fichier", "{\"utilisateur\":\"alice\",\"chemin\":\"/E/gzip.txt\",\"contenu\":\"a\",\"etag\":\"abc-gzip\"}");
  auto c = client_hors_connexion("https://cloud.nuage.test", "alice", "Basic YWxpY2U6c2VjcmV0LWFsaWNl", "alice");
  ASSERT_TRUE(c) << c.error();
  Paire p;
  p.distant = "/E";
  auto inv = lister_distant(*c, p, nullptr, false);
  ASSERT_TRUE(inv) << message_erreur_cloud(inv.error());
  EXPECT_EQ(inv->fichiers.at("faible.txt").etag, "abc");
  EXPECT_EQ(inv->fichiers.at("gzip.txt").etag, "abc");
}

// Apache's folder ETags ignore deeper changes: its tree is listed completely.
TEST_F(HorsConnexionNuage, ListageCompletSurApache) {
  auto c = client_hors_connexion("https://cloud.nuage.test:8443", "alice", "Basic YWxpY2U6c2VjcmV0LWFsaWNl", "alice");
  ASSERT_TRUE(c) << c.error();
  Paire p;
  p.distant = "/Apache";
  auto inv = lister_distant(*c, p, nullptr, true);
  ASSERT_TRUE(inv) << message_erreur_cloud(inv.error());
  // Paths are relative to the pair's folder, with accents and spaces decoded from the URLs. The
  // second one lies a level deeper, which shows that the listing goes down the tree.
  EXPECT_EQ(inv->dossiers, (std::set<std::string>{"Été 2024", "Été 2024/sous"}));
  ASSERT_EQ(inv->fichiers.size(), 3u) ;
  EXPECT_EQ(inv->fichiers.at("Été 2024/sous/b c.txt").taille, 5u);
  EXPECT_TRUE(inv->fichiers.at("a.txt").modifie);
  EXPECT_FALSE(inv->etag_racine.empty());
  EXPECT_FALSE(inv->fichiers.count(".cache"));
}

}  // namespace
}  // namespace velto::hors_connexion
