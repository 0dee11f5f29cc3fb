// Passes against the real peers: the cloud double on cloud.nuage.test (chunked
// uploads, cuts, a cloud edit during an upload, sparse files, latency) and
// Apache mod_dav on port 8443. Run by tests/integration/hors_connexion_passage.sh
// (VELTO_PASSAGE_PAIRS=1; VELTO_TMPFS_PASSAGE names a 3584 MiB tmpfs).
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "aide/aide_commune.hpp"
#include "aide/aide_nuage.hpp"
#include "commun/json.hpp"
#include "hors_connexion/transferts.hpp"
#include "aide/hors_connexion/scenario.hpp"

namespace velto::hors_connexion::essais {
namespace {

using velto::essais::env;
using velto::essais::sortie;
using velto::essais::nuage::controle_texte;

constexpr std::uint64_t MIO = 1 << 20;
constexpr std::string_view AUTORISATION = "Basic YWxpY2U6c2VjcmV0LWFsaWNl";  // alice:secret-alice

// ASSERT cannot be used in a function that returns a value, so a failure is recorded by EXPECT and
// an empty context returned.
ContexteDav contexte_reel(const std::string& serveur) {
  auto c = client_hors_connexion(serveur, "alice", AUTORISATION, "alice");
  EXPECT_TRUE(c) << (c ? "" : c.error());
  return c ? *c : ContexteDav{};
}

// Random bytes, so that no two files share a chunk.
void ecrire_aleatoire(const fs::path& p, std::uint64_t mio) {
  // head counts M in units of 1048576 bytes. The path stands between single quotes in a shell
  // command, so it must not contain one.
  sortie(fmt::format("head -c {}M /dev/urandom > '{}'", mio, p.string()));
}

// The output of the command is hashed as a stream; cut keeps the 64 hexadecimal digits and drops
// the file mark that sha256sum adds.
std::string sha256(const std::string& commande) { return sortie(commande + " | sha256sum | cut -c1-64"); }

// Fetches the file with curl, so that the check does not rest on the client under test. The path
// goes into the URL as it is and must need no encoding.
std::string sha256_cloud(const std::string& chemin) {
  return sha256("curl -sS --cacert '" + env("VELTO_CA") +
                "' -u alice:secret-alice https://cloud.nuage.test/remote.php/dav/files/alice" + chemin);
}

// The double's log, less its upload folder names: "METHOD path status size" per line.
std::vector<std::string> gestes_du_double(bool avec_propfind = false) {
  std::vector<std::string> r;
  auto j = lire_json(controle_texte("journal"));
  if (!j) return r;
  for (const auto& e : *j) {
    const std::string m = e["methode"].get<std::string>(), ch = e["chemin"].get<std::string>();
    // Listings are left out unless asked for, so that the expected lists hold only the requests
    // that transfer or change something.
    if (m == "PROPFIND" && !avec_propfind) continue;
    std::string court = ch;
    if (auto i = ch.find("/uploads/alice/"); i != std::string::npos) {
      // 15 is the length of "/uploads/alice/", so the search starts inside the folder's name and
      // stops at the slash after it. ".../uploads/alice/x/00004" becomes "envoi/00004", and the
      // folder alone becomes "envoi". Below, 12 is the length of "/files/alice".
      auto fin = ch.find('/', i + 15);
      court = "envoi" + (fin == std::string::npos ? "" : ch.substr(fin));
    } else if (auto k = ch.find("/files/alice"); k != std::string::npos) {
      court = ch.substr(k + 12);
    }
    r.push_back(fmt::format("{} {} {} {}", m, court, e["statut"].is_number() ? e["statut"].get<int>() : 0,
                            e["taille"].get<std::uint64_t>()));
  }
  return r;
}

// Gives the header of the first request with that method, which is why the log is emptied before
// each pass. Names are looked up in lower case, as the log holds them. "?" means an unreadable
// log, an empty text a missing header or request.
std::string entete_du_double(const std::string& methode, const std::string& nom) {
  auto j = lire_json(controle_texte("journal"));
  if (!j) return "?";
  for (const auto& e : *j)
    if (e["methode"] == methode) return e["entetes"].value(nom, "");
  return "";
}

// Each test gets a new Scenario over an emptied double that holds only /Docs, and then looks at
// the result from three sides: the pass's report, the double's log and the files at both ends.
class PassageNuage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("VELTO_PASSAGE_PAIRS") != "1") GTEST_SKIP() << "needs VELTO_PASSAGE_PAIRS=1";
    controle_texte("reinitialiser", "{}");
    controle_texte("dossier", R"({"utilisateur":"alice","chemin":"/Docs"})");
    s.emplace(contexte_reel("https://cloud.nuage.test"), "/Docs");
    // Brings the manual clock from INSTANT_SCAN to the present, since the servers on the other
    // side date things by real time.
    s->horloge.avancer(std::chrono::milliseconds(maintenant_ms() - INSTANT_SCAN));
  }
  // One pass from a clean log.
  BilanPassage passer() {
    controle_texte("journal/vider", "{}");
    return s->passer();
  }
  std::optional<Scenario> s;
};

// Checks both sides of the limit. Exactly TAILLE_MORCEAU, 10485760 bytes, goes in a single PUT;
// one byte more takes an upload folder, a full chunk, a chunk of 1 byte and the MOVE that
// assembles them.
TEST_F(PassageNuage, UneRequeteJusquADixMioPuisDesMorceaux) {
  fs::create_directories(s->paire.local);
  sortie(fmt::format("head -c {} /dev/urandom > '{}'", TAILLE_MORCEAU, s->local("juste.bin").string()));
  dater_ms(s->local("juste.bin"), AVANT_SCAN);
  auto b = passer();
  ASSERT_EQ(b.issue, 0) << b.message.value_or("");
  EXPECT_EQ(gestes_du_double(), std::vector<std::string>{"PUT /Docs/juste.bin 201 10485760"});
  // The date is kept in milliseconds locally but sent in whole seconds.
  EXPECT_EQ(entete_du_double("PUT", "x-oc-mtime"), std::to_string(AVANT_SCAN / 1000));
  // "*" makes the server refuse the PUT if a file of that name has appeared meanwhile. For the
  // assembled file below, Overwrite: F on the MOVE does the same.
  EXPECT_EQ(entete_du_double("PUT", "if-none-match"), "*");

  sortie(fmt::format("head -c {} /dev/urandom > '{}'", TAILLE_MORCEAU + 1, s->local("plus.bin").string()));
  dater_ms(s->local("plus.bin"), AVANT_SCAN);
  b = passer();
  ASSERT_EQ(b.issue, 0) << b.message.value_or("");
  EXPECT_EQ(gestes_du_double(), (std::vector<std::string>{"MKCOL envoi 201 0", "PUT envoi/00001 201 10485760",
                                                           "PUT envoi/00002 201 1", "MOVE envoi/.file 201 0"}));
  EXPECT_EQ(entete_du_double("MOVE", "oc-total-length"), "10485761");
  EXPECT_EQ(entete_du_double("MOVE", "overwrite"), "F");
  EXPECT_EQ(sha256_cloud("/Docs/plus.bin"), sha256("cat '" + s->local("plus.bin").string() + "'"));
  EXPECT_EQ(controle_texte("envois"), "{}") << "the double removed the assembled folder";
}

// 50 MiB make five chunks, and the fourth is refused once. The next pass sends only chunks 4 and 5
// if the file is unchanged. If it was rewritten, all five go into a new folder, as mixing old and
// new chunks would assemble a file that never existed.
TEST_F(PassageNuage, EnvoiCoupeRepris) {
  struct Cas {
    std::string quoi;
    bool reecrit;
    std::vector<std::string> second;
  } cas[] = {
      {"unchanged", false, {"PUT envoi/00004 201 10485760", "PUT envoi/00005 201 10485760", "MOVE envoi/.file 201 0"}},
      {"rewritten, touch -r",
       true,
       {"MKCOL envoi 201 0", "PUT envoi/00001 201 10485760", "PUT envoi/00002 201 10485760",
        "PUT envoi/00003 201 10485760", "PUT envoi/00004 201 10485760", "PUT envoi/00005 201 10485760",
        "MOVE envoi/.file 201 0"}},
  };
  for (const auto& c : cas) {
    // Called again for each row, so that the second starts without the first one's files, records
    // and upload folder.
    SetUp();
    fs::create_directories(s->paire.local);
    const std::string f = s->local("gros.bin").string();
    ecrire_aleatoire(f, 50);
    dater_ms(f, AVANT_SCAN);
    controle_texte("panne", R"({"methode":"PUT","chemin":"*/00004","statut":503,"fois":1})");
    EXPECT_EQ(passer().issue, 1) << c.quoi;
    if (c.reecrit) {
      // Saves the file's date on a second file, rewrites the content with the same size, then puts
      // the date back. Size and modification date are then the same as before, and the change has
      // to be noticed by other means.
      sortie(fmt::format("touch -r '{0}' '{1}' && head -c 50M /dev/urandom > '{0}' && touch -r '{1}' '{0}'", f,
                         (s->t / "date").string()));
    }
    auto b = passer();
    ASSERT_EQ(b.issue, 0) << c.quoi << ": " << b.message.value_or("");
    EXPECT_EQ(gestes_du_double(), c.second) << c.quoi;
    EXPECT_EQ(sha256_cloud("/Docs/gros.bin"), sha256("cat '" + f + "'")) << c.quoi;
  }
}

// The server closes the kept connection after reading a PUT, before any answer:
// the request goes again on a new connection with its body whole, whether the
// body is held in memory or read from a range of a file.
TEST_F(PassageNuage, EnvoiRenvoyeQuandLaConnexionGardeeEstFermee) {
  const fs::path source = s->t / "source.bin";
  ecrire_aleatoire(source, 1);
  const std::uint64_t debut = MIO / 4, longueur = MIO / 2;
  // tail counts bytes from 1, hence debut + 1: the range starts at offset 262144 and is 524288
  // bytes long.
  const std::string attendu = sha256(fmt::format("tail -c +{} '{}' | head -c {}", debut + 1, source.string(), longueur));
  struct Cas {
    const char* nom;
    bool depuis_le_fichier;
  } cas[] = {{"in memory", false}, {"range of a file", true}};
  auto dav = contexte_reel("https://cloud.nuage.test");
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const std::string chemin = fmt::format("/Docs/{}.bin", c.depuis_le_fichier ? "tranche" : "memoire");
    ASSERT_TRUE(propfind_element(dav, "/Docs"));  // leaves the connection kept
    controle_texte("panne", fmt::format(R"({{"methode":"PUT","chemin":"*{}","coupure":"avant","fois":1}})", chemin));
    auto rq = preparer_requete(dav, "PUT", url_fichiers(dav, chemin));
    ASSERT_TRUE(rq);
    if (c.depuis_le_fichier) {
      // A request carries either a range of a file or bytes in memory, the latter announced by
      // avec_corps.
      rq->tranche = TrancheFichier{source, debut, longueur};
    } else {
      auto octets = lire_morceau_envoi(source, debut, longueur);
      ASSERT_TRUE(octets);
      rq->corps = std::move(*octets);
      rq->avec_corps = true;
    }
    // One call is enough for the test: the second sending happens inside the client, and the hash
    // then shows that the body restarted from its first byte.
    auto rep = dav.client->echanger(*rq);
    ASSERT_TRUE(rep) << rep.error().texte;
    EXPECT_EQ(rep->statut, 201);
    EXPECT_EQ(sha256_cloud(chemin), attendu);
  }
}

// The cloud's file changes after the chunks are sent and just before they are assembled. The MOVE
// must fail instead of overwriting that edit, and the pass then keeps both versions: the cloud's
// under the original name, the PC's under a conflict name.
TEST_F(PassageNuage, FichierEditeSurLeCloudAvantLAssemblage) {
  controle_texte("creux", R"({"utilisateur":"alice","chemin":"/Docs/gros.bin","taille":31457280,"mtime":1600000000})");
  ASSERT_EQ(passer().issue, 0);
  const std::string f = s->local("gros.bin").string();
  ecrire_aleatoire(f, 30);
  dater_ms(f, AVANT_SCAN + 10'000);
  // Taken before the pass, which replaces the content of this path.
  const std::string local = sha256("cat '" + f + "'");
  controle_texte("crochet",
           R"({"methode":"MOVE","chemin":"*/.file","fichier":{"chemin":"/Docs/gros.bin","contenu":"édité sur le Cloud"}})");
  auto b = passer();
  ASSERT_EQ(b.issue, 0) << b.message.value_or("");
  auto gestes = gestes_du_double();
  EXPECT_NE(std::find(gestes.begin(), gestes.end(), "MOVE envoi/.file 412 0"), gestes.end());
  // The source of the MOVE is the upload, so the condition has to name the destination: the If
  // header gives its URL, then the ETag it is expected to have.
  EXPECT_TRUE(entete_du_double("MOVE", "if").starts_with("<https://cloud.nuage.test/remote.php/dav/files/alice/Docs/gros.bin> ([\""));
  ASSERT_EQ(b.copies_du_passage.size(), 1u);
  EXPECT_TRUE(b.copies_du_passage[0].starts_with("gros (conflit PC ")) << b.copies_du_passage[0];
  EXPECT_EQ(sha256("cat '" + s->local(b.copies_du_passage[0]).string() + "'"), local) << "the PC's version is kept";
  EXPECT_EQ(*lire_fichier(f), "édité sur le Cloud");
  EXPECT_EQ(sha256_cloud("/Docs/gros.bin"), sha256("printf 'édité sur le Cloud'"));
}

// The server stops after 600 of 1000 bytes. The pass reports how much arrived, and no partial file
// may show up in the local folder.
TEST_F(PassageNuage, TelechargementCoupe) {
  controle_texte("fichier", fmt::format(R"({{"utilisateur":"alice","chemin":"/Docs/a.bin","contenu":"{}"}})", std::string(1000, 'x')));
  controle_texte("couper", R"({"methode":"GET","chemin":"*/a.bin","apres":600})");
  auto b = passer();
  EXPECT_EQ(b.issue, 1);
  EXPECT_EQ(b.message, "Cloud injoignable : téléchargement interrompu (600 octets reçus)");
  EXPECT_EQ(s->arbre_local(), (std::map<std::string, std::string>{}));
}

// Three files of 1 GiB and a reserve of 1 GiB need 4 GiB where 3.5 are free, so 512 MiB are
// missing. Downloads are then given up as a whole, with no GET in the log, while the upload, which
// takes no space here, still goes through.
TEST_F(PassageNuage, PlaceInsuffisanteSurUnTmpfs) {
  const std::string tmpfs = env("VELTO_TMPFS_PASSAGE");
  ASSERT_FALSE(tmpfs.empty()) << "VELTO_TMPFS_PASSAGE names the 3584 MiB tmpfs";
  s->paire.local = tmpfs + "/Docs";
  for (int i = 0; i < 3; ++i)
    controle_texte("creux", fmt::format(R"({{"utilisateur":"alice","chemin":"/Docs/g{}.bin","taille":1073741824}})", i));
  s->ecrire_local("pc.txt", "du pc");
  auto b = passer();
  EXPECT_EQ(b.issue, 2);
  EXPECT_NE(b.message.value_or("").find("il manque 512,0 Mo pour recevoir les fichiers du Cloud (3,0 Go à télécharger, "
                                        "3,5 Go libres, 1 Go gardé de côté)"),
            std::string::npos)
      << b.message.value_or("");
  EXPECT_EQ(gestes_du_double(), std::vector<std::string>{"PUT /Docs/pc.txt 201 5"});
  // The pair's folder was moved to the tmpfs, so the test clears it itself.
  fs::remove_all(s->paire.local);
}

TEST_F(PassageNuage, HuitTransfertsAuPlusEtUnNomLong) {
  // 236 letters and ".txt" make 240 bytes, where Linux file systems commonly allow 255. A
  // temporary name that added more than 15 bytes to it could not be created.
  const std::string long_nom = std::string(236, 'n') + ".txt";
  for (int i = 0; i < 49; ++i)
    controle_texte("fichier", fmt::format(R"({{"utilisateur":"alice","chemin":"/Docs/f{:02}.txt","contenu":"x"}})", i));
  controle_texte("fichier", fmt::format(R"({{"utilisateur":"alice","chemin":"/Docs/{}","contenu":"long"}})", long_nom));
  // Each download is held until eight are in flight (two seconds at most, for
  // the last ones): a busy machine still shows how many the pass runs at once.
  controle_texte("panne", R"({"methode":"GET","chemin":"*","delai":2,"en_vol":8})");
  auto b = passer();
  ASSERT_EQ(b.issue, 0) << b.message.value_or("");
  EXPECT_EQ(b.fichiers.size(), 50u);
  auto pointe = lire_json(controle_texte("pointe"));
  ASSERT_TRUE(pointe);
  // Exactly eight: fewer would mean a pass slower than allowed, more a limit not kept. Fifty files
  // fill six groups of eight and leave two.
  EXPECT_EQ((*pointe)["pointe"].get<int>(), 8);
  EXPECT_EQ(*lire_fichier(s->local(long_nom)), "long");
}

// With OC-ETag switched off, the recorded ETag must still be the one the double holds, and no
// listing of the file may be needed to learn it.
TEST_F(PassageNuage, SansOcEtagLEnteteEtagSuffit) {
  controle_texte("oc_etag", R"({"actif":false})");
  s->ecrire_local("a.txt", "a");
  auto b = passer();
  ASSERT_EQ(b.issue, 0);
  auto f = lire_json(controle_texte("fichier?chemin=/Docs/a.txt"));
  ASSERT_TRUE(f);
  EXPECT_EQ(b.fichiers.at("a.txt").e, (*f)["etag"].get<std::string>());
  auto gestes = gestes_du_double(true);
  EXPECT_EQ(std::count_if(gestes.begin(), gestes.end(), [](const auto& g) { return g.starts_with("PROPFIND /Docs/a.txt"); }),
            0)
      << "the ETag header stands in for OC-ETag";
  controle_texte("oc_etag", R"({"actif":true})");
}

// The same passes against Apache, without a double to reset or a log to read. The test looks at
// and deletes the served files directly on the disk through apache.
class PassageApache : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("VELTO_PASSAGE_PAIRS") != "1") GTEST_SKIP() << "needs VELTO_PASSAGE_PAIRS=1";
    s.emplace(contexte_reel("https://cloud.nuage.test:8443"), "/Passage");
    s->horloge.avancer(std::chrono::milliseconds(maintenant_ms() - INSTANT_SCAN));
  }
  std::optional<Scenario> s;
  const fs::path apache = fs::path(env("VELTO_ESPACE")) / "apache/donnees/alice/Passage";
};

// Three passes: the first exchanges the files, the second only announces the deletions found on
// each side, the third carries out those that still hold. nuage.txt is still gone from the cloud
// and leaves the PC; local.txt has come back and is sent again.
TEST_F(PassageApache, SuppressionsConfirmeesEtFichierRecree) {
  s->ecrire_local("local.txt", "du pc");
  auto b = s->passer();
  ASSERT_EQ(b.issue, 0) << b.message.value_or("");
  EXPECT_EQ(*lire_fichier(apache / "local.txt"), "du pc");
  EXPECT_EQ(*lire_fichier(s->local("nuage.txt")), "du cloud");
  EXPECT_EQ(*lire_fichier(s->local("sous/profond.txt")), "profond");
  EXPECT_FALSE(b.fichiers.at("local.txt").e.empty()) << "read back: Apache's PUT answers carry no ETag";

  fs::remove(apache / "nuage.txt");      // gone on the cloud
  fs::remove(s->local("local.txt"));     // gone on the PC
  b = s->passer();
  ASSERT_EQ(b.issue, 0) << b.message.value_or("");
  // The prefix names the side where the file would be deleted, not the side where it went missing.
  EXPECT_EQ(b.suppressions_annoncees, (std::set<std::string>{"cloud:local.txt", "pc:nuage.txt"}));
  EXPECT_TRUE(fs::exists(s->local("nuage.txt"))) << "only announced";
  EXPECT_TRUE(fs::exists(apache / "local.txt")) << "only announced";

  s->ecrire_local("local.txt", "revenu");  // re-created meanwhile
  // Apache makes the ETag of a file written less than a second ago weak, and a
  // weak ETag never meets If-Match: the upload would end as a conflict.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  b = s->passer();
  ASSERT_EQ(b.issue, 0) << b.message.value_or("");
  EXPECT_EQ(b.copies_du_passage, std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(s->local("nuage.txt")));
  // The file is gone from its place and the trash folder now exists.
  EXPECT_TRUE(fs::exists(s->local(".veltosuite-corbeille")));
  EXPECT_EQ(*lire_fichier(s->local("local.txt")), "revenu");
  EXPECT_EQ(*lire_fichier(apache / "local.txt"), "revenu");
}

}  // namespace
}  // namespace velto::hors_connexion::essais
