// The transfers of a pass over the in-memory cloud: one-request and chunked
// uploads, resumption, the guarded assembly, downloads cut short, temporary
// names, files already the same on both sides, concurrency and checkpoints.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "aide/hors_connexion/scenario.hpp"
#include "hors_connexion/transferts.hpp"

namespace velto::hors_connexion::essais {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t OCTETS_PAR_MIO = 1 << 20;

// A file whose bytes differ from chunk to chunk.
std::string motif(std::uint64_t taille, char graine = 'a') {
  // The letter changes every 4093 bytes and the cycle of 23 letters lasts 94 139 bytes, which does
  // not divide a chunk, so swapped or repeated chunks would show. Two different seeds give texts
  // that differ at each byte.
  std::string s(taille, '\0');
  for (std::uint64_t i = 0; i < taille; ++i) s[i] = char(graine + (i / 4093) % 23);
  return s;
}

// The name is compared exactly, case included. A header that was not sent gives nullopt, which
// stays distinct from one sent empty.
std::optional<std::string> entete(const FauxCloud::Requete& r, std::string_view nom) {
  for (const auto& [k, v] : r.entetes)
    if (k == nom) return v;
  return std::nullopt;
}

// The requests but PROPFIND, with the upload folder's name left out.
std::vector<std::string> gestes_courts(const FauxCloud& cloud) {
  std::vector<std::string> r;
  for (auto g : cloud.gestes()) {
    // The upload folder's name cannot be known in advance, so it becomes "envoi" and the part
    // after it is kept: a PUT to its chunk 00001 reads "PUT envoi/00001", and the MKCOL, with
    // nothing after the name, reads "MKCOL envoi".
    if (auto i = g.find(RACINE_ENVOIS); i != std::string::npos) {
      auto fin = g.find('/', i + RACINE_ENVOIS.size());
      g = g.substr(0, i) + "envoi" + (fin == std::string::npos ? "" : g.substr(fin));
    }
    r.push_back(g);
  }
  return r;
}

bool sans_temporaire(const std::map<std::string, std::string>& arbre) {
  return std::none_of(arbre.begin(), arbre.end(), [](const auto& e) { return e.first.ends_with(FIN_TEMPORAIRE); });
}

TEST(NomTemporaire, TientDansUnNomDeFichier) {
  const std::string long240(240, 'n');
  // Cut at 211 bytes the "é" would be split: the cut falls before it.
  const std::string accents = std::string(210, 'a') + "\xC3\xA9" + std::string(30, 'b');
  // The dot and the ending take 27 bytes, so a name of 228 bytes fits whole in 255. Beyond that,
  // 211 bytes are kept, followed by "~" and the 16 digits of the hash: 1 + 211 + 1 + 16 + 26 =
  // 255. The hash covers the full name, so long names with the same beginning stay apart.
  struct Cas {
    std::string nom, attendu;
  } cas[] = {
      {"a.txt", ".a.txt.veltosuite-telechargement"},
      {"", ".fichier.veltosuite-telechargement"},
      {std::string(228, 'n'), "." + std::string(228, 'n') + ".veltosuite-telechargement"},
      {long240, "." + std::string(211, 'n') + "~" + fnv1a64_hex(long240) + ".veltosuite-telechargement"},
      {accents, "." + std::string(210, 'a') + "~" + fnv1a64_hex(accents) + ".veltosuite-telechargement"},
  };
  for (const auto& c : cas) {
    const auto n = nom_temporaire(c.nom);
    EXPECT_EQ(n, c.attendu) << c.nom.size();
    EXPECT_LE(n.size(), NOM_OCTETS_MAX);
  }
}

TEST(Envoi, LimiteDUneSeuleRequete) {
  // A file of exactly one chunk still goes in a single request; one byte more needs the upload
  // folder, two chunks and the assembly.
  struct Cas {
    std::uint64_t taille;
    std::vector<std::string> gestes;
  } cas[] = {
      {TAILLE_MORCEAU, {"PUT /Docs/f.bin"}},
      {TAILLE_MORCEAU + 1, {"MKCOL envoi", "PUT envoi/00001", "PUT envoi/00002", "MOVE envoi/.file"}},
  };
  for (const auto& c : cas) {
    Scenario s;
    const std::string contenu = motif(c.taille);
    s.ecrire_local("f.bin", contenu);
    auto b = s.passer();
    ASSERT_EQ(b.issue, 0) << b.message.value_or("");
    EXPECT_EQ(gestes_courts(*s.cloud), c.gestes) << c.taille;
    EXPECT_EQ(s.cloud->lire("/Docs/f.bin")->contenu, contenu);
    // Local times are in milliseconds and the cloud's in seconds, hence the division.
    EXPECT_EQ(s.cloud->lire("/Docs/f.bin")->modifie, AVANT_SCAN / 1000) << "X-OC-Mtime";
    EXPECT_TRUE(s.cloud->envois().empty());
    // The record holds the normalised etag, the size, the local time still in milliseconds, and
    // the size again.
    EXPECT_EQ(b.fichiers.at("f.bin"), (Connu{*normaliser_etag(s.cloud->lire("/Docs/f.bin")->etag), c.taille,
                                             std::uint64_t(AVANT_SCAN), c.taille}));
    for (const auto& r : s.cloud->journal()) {
      if (r.methode == "PUT" && r.chemin == "/Docs/f.bin") {
        // "*" makes the server refuse the PUT if a file of that name has appeared since the scan.
        EXPECT_EQ(entete(r, "If-None-Match"), "*");
        EXPECT_EQ(entete(r, "X-OC-Mtime"), std::to_string(AVANT_SCAN / 1000));
      }
      if (r.chemin.ends_with("/00001")) {
        EXPECT_EQ(r.octets, TAILLE_MORCEAU);
      }
      if (r.chemin.ends_with("/00002")) {
        // The size is one chunk plus one byte, so the second chunk carries that single byte.
        EXPECT_EQ(r.octets, 1u);
      }
      if (r.methode == "MOVE") {
        EXPECT_EQ(entete(r, "OC-Total-Length"), "10485761");
        // The assembly of a new file may not replace anything, and with no earlier version there
        // is no etag to put in an If header.
        EXPECT_EQ(entete(r, "Overwrite"), "F");
        EXPECT_EQ(entete(r, "If"), std::nullopt);
        EXPECT_EQ(entete(r, "Destination"), fmt::format("{}{}/Docs/f.bin", SERVEUR, RACINE_DAV));
      }
    }
  }
}

TEST(Envoi, ReprendLesMorceauxQuandLeFichierEstLeMeme) {
  struct Cas {
    std::string quoi;
    bool reecrit;
    std::vector<std::string> morceaux_du_second;
  } cas[] = {
      {"unchanged", false, {"PUT envoi/00004", "PUT envoi/00005", "MOVE envoi/.file"}},
      {"rewritten, same size, time restored",
       true,
       {"MKCOL envoi", "PUT envoi/00001", "PUT envoi/00002", "PUT envoi/00003", "PUT envoi/00004", "PUT envoi/00005",
        "MOVE envoi/.file"}},
  };
  for (const auto& c : cas) {
    Scenario s;
    const std::uint64_t taille = 50 * OCTETS_PAR_MIO;
    s.ecrire_local("gros.bin", motif(taille));
    // 50 MiB make five chunks of 10 MiB. The cut at the fourth leaves three on the server, so a
    // resumed upload starts again at 00004.
    s.cloud->panne("*/00004", {.coupure = true});
    auto b = s.passer();
    EXPECT_EQ(b.issue, 1) << c.quoi;
    // A file that did not arrive is not recorded, which leaves it to be sent by the next pass.
    EXPECT_FALSE(b.fichiers.contains("gros.bin"));
    s.cloud->sans_panne("*/00004");
    const std::string final = c.reecrit ? motif(taille, 'A') : motif(taille);
    // Size and time both match the first version, so these two alone cannot justify resuming:
    // mixing the old chunks with new ones would assemble a corrupt file.
    if (c.reecrit) s.ecrire_local("gros.bin", final);  // same time as before
    s.cloud->effacer_journal();
    b = s.passer();
    ASSERT_EQ(b.issue, 0) << c.quoi << ": " << b.message.value_or("");
    EXPECT_EQ(gestes_courts(*s.cloud), c.morceaux_du_second) << c.quoi;
    // Compared inside EXPECT_TRUE so that a failure does not print 50 MiB.
    EXPECT_TRUE(s.cloud->lire("/Docs/gros.bin")->contenu == final) << c.quoi;
    EXPECT_EQ(s.cloud->envois().size(), c.reecrit ? 1u : 0u) << "the old folder stays, never deleted by us";
  }
}

TEST(Envoi, FichierChangeSurLeCloudPendantLEnvoiDevientUnConflit) {
  struct Cas {
    // An edit seen by the check stops the upload before its first chunk. One that lands at the
    // assembly comes after the chunks were sent, and only the condition on the MOVE can catch it.
    std::string methode, fin;  // when the cloud edit lands
    bool morceaux_envoyes;
  } cas[] = {
      {"PROPFIND", "/Docs/gros.bin", false},  // before the check
      {"MOVE", "/.file", true},               // between the check and the assembly
  };
  for (const auto& c : cas) {
    Scenario s;
    const std::uint64_t taille = 30 * OCTETS_PAR_MIO;
    s.ecrire_cloud("gros.bin", motif(taille, 'c'));
    // This pass gives both sides a common version, so the local edit that follows is an update and
    // not a new file.
    ASSERT_EQ(s.passer().issue, 0);
    const std::string local = motif(taille, 'l'), cloud = motif(taille, 'n');
    s.ecrire_local("gros.bin", local, AVANT_SCAN + 5000);
    s.cloud->effacer_journal();
    bool vu = false;
    s.cloud->au_moment(c.methode, c.fin, [&](FauxCloud& f) {
      // The hook can run for several matching requests, but the cloud is edited only on the first;
      // another edit would change the etag again under the pass.
      if (!std::exchange(vu, true)) f.ecrire("/Docs/gros.bin", cloud);
    });
    auto b = s.passer();
    ASSERT_EQ(b.issue, 0) << c.methode << ": " << b.message.value_or("");
    auto gestes = gestes_courts(*s.cloud);
    EXPECT_EQ(std::count(gestes.begin(), gestes.end(), "PUT envoi/00001"), c.morceaux_envoyes ? 1 : 0) << c.methode;
    for (const auto& r : s.cloud->journal())
      if (r.methode == "MOVE") {
        // Replacing is allowed here since the file exists, so the If header carries the
        // protection: it ties the destination to an etag, and the move fails if the file has
        // another one.
        EXPECT_EQ(entete(r, "Overwrite"), "T");
        EXPECT_TRUE(entete(r, "If").value_or("").starts_with(fmt::format("<{}{}/Docs/gros.bin> ([\"", SERVEUR, RACINE_DAV)));
      }
    ASSERT_EQ(b.copies_du_passage.size(), 1u) << c.methode;
    const std::string copie = b.copies_du_passage[0];
    EXPECT_TRUE(copie.starts_with("gros (conflit PC ")) << copie;
    const auto arbre = s.arbre_local();
    EXPECT_TRUE(arbre.at("gros.bin") == cloud) << "the cloud's version came down";
    EXPECT_TRUE(arbre.at(copie) == local) << "the local version is kept";
    EXPECT_TRUE(s.cloud->lire("/Docs/gros.bin")->contenu == cloud) << "the cloud edit is not overwritten";
  }
}

TEST(Envoi, SansEtagDansLaReponseLeRelit) {
  Scenario s;
  // The PUT's answer now lacks the etag, yet the record must still hold the one the cloud has, or
  // the next pass would take our own upload for a remote change.
  s.cloud->sans_oc_etag();
  s.ecrire_local("a.txt", "bonjour");
  auto b = s.passer();
  ASSERT_EQ(b.issue, 0);
  EXPECT_EQ(b.fichiers.at("a.txt").e, *normaliser_etag(s.cloud->lire("/Docs/a.txt")->etag));
}

TEST(Envoi, StatutsDUnFichierDonnentUnProbleme) {
  struct Cas {
    long statut;
    std::string phrase;
  } cas[] = {
      {403, "« b.txt » : Le Cloud refuse ce geste ici (dossier partagé en lecture seule ?)."},
      {423, "« b.txt » : Le fichier est verrouillé sur le Cloud (ouvert dans VeltoDocs ?)."},
      {507, "« b.txt » : L’espace du Cloud est plein."},
  };
  for (const auto& c : cas) {
    Scenario s;
    s.ecrire_local("a.txt", "a");
    s.ecrire_local("b.txt", "b");
    // Only the PUT of b.txt fails, so a.txt shows that the pass goes on and ends with issue 0.
    s.cloud->panne("/Docs/b.txt", {.statut = c.statut, .methode = "PUT"});
    auto b = s.passer();
    EXPECT_EQ(b.issue, 0) << c.statut;
    EXPECT_EQ(b.problemes, std::vector<std::string>{c.phrase});
    EXPECT_TRUE(b.fichiers.contains("a.txt"));
    // Left out of the record, so that the file is not taken for one already synchronised.
    EXPECT_FALSE(b.fichiers.contains("b.txt"));
    EXPECT_EQ(b.etag_racine, "") << "something is pending";
  }
}

TEST(Reception, CorpsCoupeSousSaLongueur) {
  Scenario s;
  s.ecrire_cloud("a.bin", std::string(1000, 'x'));
  // The body stops at 600 of its 1000 bytes. It must count as a failure, not as a shorter file.
  s.cloud->panne("/Docs/a.bin", {.methode = "GET", .couper_apres = 600});
  auto b = s.passer();
  EXPECT_EQ(b.issue, 1);
  EXPECT_EQ(b.message, "Cloud injoignable : téléchargement interrompu (600 octets reçus)");
  // Neither the temporary file nor a truncated a.bin may stay, since the next scan would find the
  // latter and could send it up.
  EXPECT_TRUE(sans_temporaire(s.arbre_local()));
  EXPECT_FALSE(fs::exists(s.local("a.bin")));
}

// A GET sets no condition: its 412 says what the Cloud answered; the pass goes
// on with the other files and is not offline.
TEST(Reception, Un412DonneUnProbleme) {
  Scenario s;
  s.ecrire_cloud("a.txt", "a");
  s.ecrire_cloud("b.txt", "b");
  s.cloud->panne("/Docs/b.txt", {.statut = 412, .methode = "GET"});
  auto b = s.passer();
  EXPECT_EQ(b.issue, 0);
  EXPECT_EQ(b.problemes, std::vector<std::string>{"« b.txt » : Le Cloud a répondu 412."});
  EXPECT_EQ(s.arbre_local(), (std::map<std::string, std::string>{{"a.txt", "a"}}));
  EXPECT_TRUE(sans_temporaire(s.arbre_local()));
}

TEST(Reception, NomLongEtHeureDuCloud) {
  Scenario s;
  // At 240 bytes the name is valid but leaves no room for the temporary ending, so the download
  // has to use a shortened name and still end under the full one.
  const std::string nom = std::string(236, 'n') + ".txt";
  s.ecrire_cloud(nom, "contenu", 1'600'000'000);
  auto b = s.passer();
  ASSERT_EQ(b.issue, 0) << b.message.value_or("");
  EXPECT_EQ(s.arbre_local(), (std::map<std::string, std::string>{{nom, "contenu"}}));
  EXPECT_EQ(stat_fichier_local(s.local(nom))->modifie, 1'600'000'000'000u);
  EXPECT_EQ(b.fichiers.at(nom).e, *normaliser_etag(s.cloud->lire("/Docs/" + nom)->etag));
}

TEST(Transferts, HuitAuPlusEnMemeTemps) {
  Scenario s;
  for (int i = 0; i < 50; ++i) s.ecrire_cloud(fmt::format("f{:02}.txt", i), "x");
  // The delay keeps requests open long enough to overlap; without it the peak might not reach the
  // limit.
  s.cloud->latence(40ms);
  auto b = s.passer();
  ASSERT_EQ(b.issue, 0);
  EXPECT_EQ(b.fichiers.size(), 50u);
  // Equality checks both sides: never more than eight at once, and with 50 files waiting the eight
  // places are really used.
  EXPECT_EQ(s.cloud->pointe(), 8);
  EXPECT_EQ(s.progression->fichiers_faits.load(), 50u);
}

TEST(Transferts, NouveauDesDeuxCotesDejaPareil) {
  // PC 1 700 000 000 500 ms, cloud 1 700 000 000 s.
  struct Cas {
    // The sizes and the times to the second agree in both rows. The 1 MiB file is still downloaded
    // to compare, while the 20 MiB one is accepted without a GET.
    std::uint64_t taille;
    bool telecharge;
  } cas[] = {{OCTETS_PAR_MIO, true}, {20 * OCTETS_PAR_MIO, false}};
  for (const auto& c : cas) {
    Scenario s;
    const std::string contenu = motif(c.taille);
    s.ecrire_local("a.bin", contenu, 1'700'000'000'500);
    s.ecrire_cloud("a.bin", contenu, 1'700'000'000);
    auto b = s.passer();
    ASSERT_EQ(b.issue, 0);
    const auto gestes = s.cloud->gestes();
    EXPECT_EQ(std::count(gestes.begin(), gestes.end(), "GET /Docs/a.bin"), c.telecharge ? 1 : 0) << c.taille;
    EXPECT_EQ(b.gestes, 1u);
    EXPECT_EQ(b.fichiers.at("a.bin").l, c.taille);
  }
}

TEST(Transferts, ArretPendantLesTransfertsSauteLesRetraits) {
  Scenario s;
  s.ecrire_cloud("vieux.txt", "v");
  s.ecrire_local("parti.txt", "p");
  ASSERT_EQ(s.passer().issue, 0);
  fs::remove(s.local("vieux.txt"));
  s.cloud->retirer("/Docs/parti.txt");
  // A removal is first announced and only carried out by a later pass, so the next one would
  // delete on both sides if it were not stopped.
  ASSERT_EQ(s.passer().issue, 0);  // both removals announced
  s.ecrire_cloud("nouveau.txt", "n");
  // The stop arrives in the middle of the download, after the pass has planned its work.
  s.cloud->au_moment("GET", "/Docs/nouveau.txt", [&](FauxCloud&) { s.arret->store(true); });
  s.cloud->effacer_journal();
  auto b = s.passer();
  // No DELETE for vieux.txt: once stopped, the pass does not start the removals.
  EXPECT_EQ(s.cloud->gestes(), std::vector<std::string>{"GET /Docs/nouveau.txt"});
  EXPECT_TRUE(fs::exists(s.local("parti.txt")));
  EXPECT_TRUE(b.fichiers.contains("nouveau.txt")) << "the current task ends and is recorded";
  // The record of the removed file stays, so the pending removal is not forgotten.
  EXPECT_TRUE(b.fichiers.contains("vieux.txt"));
}

TEST(Transferts, PremiereCoupureFinitHorsLigne) {
  Scenario s;
  s.ecrire_local("a.txt", "a");
  s.ecrire_local("b.txt", "b");
  // A 423 concerns one file and is noted as its problem, while a 503 concerns the whole server and
  // ends the pass with issue 1. The problem noted for a.txt is still reported.
  s.cloud->panne("/Docs/a.txt", {.statut = 423, .methode = "PUT"});
  s.cloud->panne("/Docs/b.txt", {.statut = 503, .methode = "PUT"});
  auto b = s.passer();
  EXPECT_EQ(b.issue, 1);
  EXPECT_EQ(b.message, "Cloud injoignable : le serveur a répondu 503");
  EXPECT_EQ(b.problemes,
            std::vector<std::string>{"« a.txt » : Le fichier est verrouillé sur le Cloud (ouvert dans VeltoDocs ?)."});
}

// A 500 is the Cloud out of order, whatever the request: the pass ends offline
// instead of noting a problem for the item.
TEST(Transferts, Un500FinitHorsLigne) {
  struct Cas {
    // This runs before the failure is set, so the passes it needs go through normally.
    std::string quoi;
    std::function<void(Scenario&)> preparer;
    std::string chemin, methode;
  } cas[] = {
      {"upload", [](Scenario& s) { s.ecrire_local("a.txt", "a"); }, "/Docs/a.txt", "PUT"},
      {"chunk", [](Scenario& s) { s.ecrire_local("gros.bin", motif(TAILLE_MORCEAU + 1)); }, "*/00002", "PUT"},
      {"download", [](Scenario& s) { s.ecrire_cloud("a.txt", "a"); }, "/Docs/a.txt", "GET"},
      {"folder", [](Scenario& s) { fs::create_directories(s.local("neuf")); }, "/Docs/neuf", "MKCOL"},
      {"removal",
       [](Scenario& s) {
         s.ecrire_cloud("a.txt", "a");
         ASSERT_EQ(s.passer().issue, 0);
         fs::remove(s.local("a.txt"));
         ASSERT_EQ(s.passer().issue, 0);  // announced, removed by the next pass
       },
       "/Docs/a.txt", "DELETE"},
  };
  for (const auto& c : cas) {
    Scenario s;
    c.preparer(s);
    // The failure is limited to one method, so the PROPFIND of the scan still answers and the pass
    // gets as far as the request under test.
    s.cloud->panne(c.chemin, {.statut = 500, .methode = c.methode});
    auto b = s.passer();
    EXPECT_EQ(b.issue, 1) << c.quoi;
    EXPECT_EQ(b.message, "Cloud injoignable : le serveur a répondu 500") << c.quoi;
    EXPECT_EQ(b.problemes, std::vector<std::string>{}) << c.quoi;
  }
}

TEST(Transferts, PointDeRepriseAuPlusUnParTrenteSecondes) {
  // The two rows stand on either side of the limit: 29 999 ms gives no checkpoint, 30 s gives one.
  struct Cas {
    std::chrono::milliseconds avance;
    std::size_t points;
  } cas[] = {{29'999ms, 0}, {30s, 1}};
  for (const auto& c : cas) {
    Scenario s;
    for (int i = 0; i < 5; ++i) s.ecrire_cloud(fmt::format("f{}.txt", i), "x");
    std::vector<std::size_t> points;
    s.point_de_reprise = [&](const std::map<std::string, Connu>& f, const std::set<std::string>&) {
      points.push_back(f.size());
    };
    // The clock moves only here, while f0.txt is being downloaded, so the interval can run out
    // once at most.
    s.cloud->au_moment("GET", "/Docs/f0.txt", [&](FauxCloud&) { s.horloge.avancer(c.avance); });
    ASSERT_EQ(s.passer().issue, 0);
    EXPECT_EQ(points.size(), c.points) << c.avance.count();
    // A checkpoint is worth writing only with something in it, so it must hold at least one
    // finished file.
    for (auto n : points) EXPECT_GE(n, 1u);
  }
}

}  // namespace
}  // namespace velto::hors_connexion::essais
