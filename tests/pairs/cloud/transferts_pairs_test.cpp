// Cloud transfers against real peers: Apache mod_dav and the cloud test double
// (run by tests/integration/cloud_transferts.sh with gnome-keyring and a
// stand-in gio on PATH).
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "aide/aide_commune.hpp"
#include "aide/services/aide.hpp"
#include "aide_cloud.hpp"
#include "cloud/adresse.hpp"
#include "cloud/envoi.hpp"
#include "cloud/telechargement.hpp"
#include "commun/json.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "services/copies.hpp"
#include "services/registres.hpp"
#include "socle/crochets_sortie.hpp"
#include "socle/dialogues.hpp"

namespace velto::cloud {
namespace {

namespace fs = std::filesystem;
using essais::DossierTemporaire;
using namespace essais_nuage;

// The save dialog answers `choix`.
void dialogue_repond(std::optional<std::string> choix) {
  // The promise is fulfilled before its future is returned, so a command waiting on the dialog
  // gets its answer at once. `choix` is captured by value because the hook outlives this call: it
  // stays installed until another one replaces it.
  socle::dialogues().enregistrer = [choix](socle::OptionsDialogue) {
    std::promise<socle::ReponseChemin> p;
    p.set_value(choix);
    return p.get_future();
  };
}

socle::ReponseCommande appel_de(socle::ReponseCommande (*f)(const socle::Appel&), Json charge) {
  return f(socle::Appel{.nom = "essai", .charge = std::move(charge)});
}

// `debut` must not exceed the file's size, as the subtraction below is unsigned. The default `n`
// is the largest 64-bit value, so the minimum then picks whatever follows `debut`: a 10-byte file
// read from 4 gives 6 bytes.
std::string lire(const fs::path& p, std::uint64_t debut = 0, std::uint64_t n = ~0ull) {
  std::ifstream f(p, std::ios::binary);
  f.seekg(std::streamoff(debut));
  std::string s;
  s.resize(std::min<std::uint64_t>(n, fs::file_size(p) - debut));
  f.read(s.data(), std::streamsize(s.size()));
  return s;
}

// Looks at the direct children of `dossier` and does not descend into subfolders. The suffix is
// the one an unfinished download would carry beside its target.
bool reste_un_partiel(const fs::path& dossier) {
  for (const auto& e : fs::directory_iterator(dossier))
    if (e.path().native().ends_with(".telechargement")) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Apache: real WebDAV.

class CloudApache : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no case runs against a missing
  // workspace or without alice's account.
  void SetUp() override {
    ASSERT_FALSE(espace().empty()) << "run by tests/integration/cloud_transferts.sh";
    connecter(APACHE);
  }
  std::string url(const std::string& chemin) { return std::string(APACHE) + "/remote.php/dav/" + chemin; }
  // The space after the path ends the match: a GET of `note.txt.bak` does not count for
  // `note.txt`. The count covers the whole log, so a path used with this must not be fetched by
  // another case.
  int gets_de(const std::string& chemin) {
    std::ifstream f(espace() / "apache" / "acces.log");
    int n = 0;
    for (std::string l; std::getline(f, l);)
      if (l.starts_with("GET " + chemin + " ")) ++n;
    return n;
  }
};

TEST_F(CloudApache, EnvoiEnTroisMorceauxEtConditions) {
  DossierTemporaire d;
  // 150 MiB, written below in 1 MiB blocks. The size must lie above two and at most three times
  // MORCEAU_MAX, or the three pieces further down would not cover the file within the limit.
  const std::uint64_t taille = 150ull << 20;
  {
    std::ofstream f(d / "gros.bin", std::ios::binary);
    std::string bloc(1 << 20, '\0');
    for (std::uint64_t i = 0; i < taille >> 20; ++i) {
      // One byte in 4096 carries a mark that depends on its block and its place: block 0 starts
      // with 0, block 1 with 7, and the next mark of block 1 is 8. Since 7 is odd and there are
      // fewer than 256 blocks, no two blocks are alike, so a piece read from the wrong offset
      // shows up in the comparison.
      for (std::size_t k = 0; k < bloc.size(); k += 4096) bloc[k] = char(i * 7 + k / 4096);
      f.write(bloc.data(), std::streamsize(bloc.size()));
    }
  }
  // The upload command accepts a path only once it has been recorded as chosen;
  // RefusAvantToutEnvoi checks the refusal of one that was not.
  services::retenir_fichiers_choisis({(d / "gros.bin").string()});
  // The collection has to exist before the pieces are sent, since a WebDAV PUT does not create its
  // parent.
  ASSERT_EQ(http("MKCOL", url("uploads/alice/t1"), "", "alice:secret-alice").statut, 201);
  // Pairs of offset and length. Two full pieces come first, then the remainder, so the ranges
  // touch without overlapping and end exactly at `taille`.
  const std::uint64_t bornes[][2] = {{0, MORCEAU_MAX}, {MORCEAU_MAX, MORCEAU_MAX}, {2 * MORCEAU_MAX, taille - 2 * MORCEAU_MAX}};
  for (int i = 0; i < 3; ++i) {
    auto r = appel_de(commande_cloud_envoyer_morceau, {{"path", (d / "gros.bin").string()},
                                                    {"offset", bornes[i][0]},
                                                    {"length", bornes[i][1]},
                                                    {"url", url("uploads/alice/t1/0000" + std::to_string(i + 1))},
                                                    {"contentType", "application/octet-stream"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(std::get<Json>(*r), 201);
    // The received piece is read from Apache's own folder on disk, not through another request, so
    // the check does not lean on the download code.
    auto recu = espace() / "apache" / "envois" / "alice" / "t1" / ("0000" + std::to_string(i + 1));
    // Compared inside EXPECT_TRUE so that a mismatch prints the piece's number and not megabytes
    // of binary content.
    EXPECT_TRUE(lire(recu) == lire(d / "gros.bin", bornes[i][0], bornes[i][1])) << "chunk " << i + 1;
  }
  // Sending to an existing piece replaces it, hence 204 where the first sending gave 201. This
  // payload also leaves out `contentType`, which shows that the field is optional.
  auto encore = appel_de(commande_cloud_envoyer_morceau, {{"path", (d / "gros.bin").string()}, {"offset", 0}, {"length", 10},
                                                      {"url", url("uploads/alice/t1/00001")}});
  ASSERT_TRUE(encore) << encore.error();
  EXPECT_EQ(std::get<Json>(*encore), 204);

  struct Cas {
    const char* nom;
    Json conditions;
  } conditions[] = {{"stale If-Match", {{"ifMatch", "perime"}}}, {"If-None-Match on an existing file", {{"ifNoneMatch", true}}}};
  // The file must exist for both conditions to fail: If-Match then meets a different ETag, and
  // If-None-Match meets a resource that is already there.
  ASSERT_EQ(http("PUT", url("files/alice/a.txt"), "v1", "alice:secret-alice").statut, 201);
  for (const auto& c : conditions) {
    auto r = appel_de(commande_cloud_envoyer_morceau, {{"path", (d / "gros.bin").string()}, {"offset", 0}, {"length", 5},
                                                    {"url", url("files/alice/a.txt")}, {"conditions", c.conditions}});
    ASSERT_TRUE(r) << c.nom << ": " << r.error();
    // A failed precondition is a successful call whose value is the status. The caller must look
    // at the number, because 412 does not arrive as an error.
    EXPECT_EQ(std::get<Json>(*r), 412) << c.nom;
  }
}

// The account a transfer speaks for is kept between transfers, never past a
// change of the keyring: by another program (announced by the Secret Service)
// or by this one (at once).
TEST_F(CloudApache, CompteChangeDansLeTrousseau) {
  DossierTemporaire d;
  { std::ofstream(d / "k.txt") << "k"; }
  services::retenir_fichiers_choisis({(d / "k.txt").string()});
  ASSERT_EQ(http("PUT", url("files/alice/l.txt"), "l", "alice:secret-alice").statut, 201);
  const std::string introuvable = "Le mot de passe du compte est introuvable : reconnectez-vous.";
  struct Cas {
    const char* quoi;
    // Gives the outcome as one string, either a success text or the error message, so the same
    // comparisons serve uploads and downloads.
    std::function<std::string()> transferer;
    std::string avant, refuse, ensuite;  // the first answer, with a wrong password, once it is right again
  } cas[] = {
      {"upload",
       [&] {
         // The target does not exist at first, so the sequence is 201 on creation, 401 with the
         // wrong password, then 204 because the first file is being replaced.
         auto r = appel_de(commande_cloud_envoyer_morceau, {{"path", (d / "k.txt").string()}, {"offset", 0}, {"length", 1},
                                                         {"url", url("files/alice/k.txt")}});
         return r ? ecrire_json(std::get<Json>(*r)) : r.error();
       },
       "201", "401", "204"},
      {"download",
       [&] {
         // Set again on each call, since the dialog hook is shared by the whole process and
         // another case may have replaced it.
         dialogue_repond((d / "l.txt").string());
         auto r = appel_de(commande_cloud_telecharger, {{"adresse", url("files/alice/l.txt")}, {"nom", "l.txt"},
                                                     {"archive", false}, {"suivi", "k"}});
         return r ? std::string("reçu") : r.error();
       },
       "reçu", "Le serveur refuse l’accès à cet élément.", "reçu"},
  };
  const std::string cle = std::string(APACHE) + "|alice";
  // The quotes keep the shell from reading the `|` inside the key as a pipe.
  const std::string attributs = "service " + std::string(comptes::SERVICE_TROUSSEAU) + " username '" + cle + "'";
  for (const auto& c : cas) {
    SCOPED_TRACE(c.quoi);
    // Another program's change reaches the process as an announcement: a short wait.
    auto transferer_jusqua = [&](const std::string& attendu) {
      // Each poll runs a real transfer, and `vu` keeps the last answer. If the expected one does
      // not come in time, the failed comparison shows what came instead.
      std::string vu;
      velto::essais::attendre([&] { return (vu = c.transferer()) == attendu; });
      return vu;
    };
    // This transfer makes the process hold the account before the keyring changes underneath it.
    // The second case relies on the first having put the right password back.
    ASSERT_EQ(c.transferer(), c.avant);
    ASSERT_EQ(std::system(("secret-tool clear " + attributs).c_str()), 0);
    EXPECT_EQ(transferer_jusqua(introuvable), introuvable);
    // `printf` adds no newline, so the stored password is exactly `autre`.
    ASSERT_EQ(std::system(("printf autre | secret-tool store --label=essai " + attributs).c_str()), 0);
    EXPECT_EQ(transferer_jusqua(c.refuse), c.refuse);
    ASSERT_TRUE(comptes::effacer_trousseau(cle));
    ASSERT_TRUE(comptes::enregistrer_trousseau(cle, "secret-alice"));
    // Called directly, without the retry used above: a change made by this process must take
    // effect on the very next transfer.
    EXPECT_EQ(c.transferer(), c.ensuite);
  }
}

TEST_F(CloudApache, TelechargerUnGigaoctet) {
  const std::uint64_t taille = 1ull << 30;
  auto source = espace() / "apache" / "donnees" / "alice" / "gros.bin";
  {
    int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extending the empty file gives it a size of 1 GiB, read back as zeros, without writing that
    // much data.
    ASSERT_EQ(::ftruncate(fd, off_t(taille)), 0);
    ::close(fd);
  }
  DossierTemporaire d;
  auto cible = d / "gros.bin";
  dialogue_repond(cible.string());
  // The spacing of progress events is judged on the clock the download reads.
  HorlogeRelevee horloge;
  // The hook holds a pointer to a local, so it must be reset before `horloge` is destroyed. No
  // fatal assertion may be placed between here and that reset: it would return early, leaving the
  // pointer dangling and the watching thread unjoined.
  regler_horloge_progression_pour_essais(&horloge);
  Enregistreur ev(EVENEMENT_TELECHARGEMENT, &horloge);
  std::atomic<bool> fini{false};
  std::atomic<bool> vu_trop_tot{false};
  // The call returns a little after the rename: a whole file at the chosen
  // path is the end, anything shorter is the fault.
  std::thread guetteur([&] {
    while (!fini) {
      std::error_code ec;
      auto vu = fs::file_size(cible, ec);
      // An error from `file_size` means that nothing is at the chosen path yet, which is the
      // expected state during the download. A readable size other than the full one means partial
      // data was exposed there.
      if (!ec && vu != taille) vu_trop_tot = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto r = appel_de(commande_cloud_telecharger, {{"adresse", url("files/alice/gros.bin")}, {"nom", "gros.bin"},
                                              {"archive", false}, {"suivi", "g1"}});
  fini = true;
  guetteur.join();
  regler_horloge_progression_pour_essais(nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::get<Json>(*r), cible.string());
  EXPECT_FALSE(vu_trop_tot) << "the chosen path appeared before the end";
  EXPECT_EQ(fs::file_size(cible), taille);
  EXPECT_FALSE(reste_un_partiel(d.chemin()));
  auto e = ev.copie();
  ASSERT_GE(e.size(), 2u);
  // The opening event has a null total because it is sent before the size is known.
  EXPECT_EQ(e.front().charge, (Json{{"suivi", "g1"}, {"recus", 0}, {"total", nullptr}}));
  EXPECT_EQ(e.back().charge, (Json{{"suivi", "g1"}, {"recus", taille}, {"total", taille}}));
  // The start and final events are exempt from the spacing. With five events, 0 to 4, the gaps
  // checked are 1 to 2 and 2 to 3.
  for (std::size_t i = 2; i + 1 < e.size(); ++i)
    EXPECT_GE(e[i].quand - e[i - 1].quand, INTERVALLE_PROGRESSION) << "event " << i;
  fs::remove(source);
}

TEST_F(CloudApache, AnnulerEnCours) {
  auto source = espace() / "apache" / "donnees" / "alice" / "annule.bin";
  {
    int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(::ftruncate(fd, off_t(1ull << 30)), 0);
    ::close(fd);
  }
  DossierTemporaire d;
  dialogue_repond((d / "annule.bin").string());
  Enregistreur ev;
  // `std::launch::async` is required: a deferred task would not start before `get()`, and the loop
  // below would wait for events that could not come.
  auto tache = std::async(std::launch::async, [&] {
    return appel_de(commande_cloud_telecharger, {{"adresse", url("files/alice/annule.bin")}, {"nom", "annule.bin"},
                                              {"archive", false}, {"suivi", "a1"}});
  });
  // Two events mean the start plus some progress, so the cancellation lands in the middle of the
  // transfer. The loop also stops if the task has already ended, so an early failure cannot hang
  // the test.
  while (tache.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready && ev.copie().size() < 2) {
  }
  ASSERT_TRUE(appel_de(commande_cloud_telechargement_annuler, {{"suivi", "a1"}}));
  auto r = tache.get();
  ASSERT_TRUE(r) << r.error();
  // Cancelling is not an error: the command succeeds with null where a finished download gives the
  // path.
  EXPECT_TRUE(std::get<Json>(*r).is_null());
  EXPECT_FALSE(fs::exists(d / "annule.bin"));
  EXPECT_FALSE(reste_un_partiel(d.chemin()));
  for (const auto& x : ev.copie()) EXPECT_NE(x.charge["recus"], x.charge["total"]) << "a final event was sent";
  fs::remove(source);
}

TEST_F(CloudApache, OuvrirDeuxFoisUneVersion) {
  ASSERT_EQ(http("PUT", url("files/alice/note.txt"), "bonjour", "alice:secret-alice").statut, 201);
  Enregistreur ev;
  // Address and version together identify the kept copy, so repeating this same payload must reuse
  // it.
  const Json charge = {{"adresse", url("files/alice/note.txt")}, {"nom", "note.txt"}, {"version", "v1"}, {"suivi", "o1"}};
  auto premier = appel_de(commande_cloud_ouvrir, charge);
  ASSERT_TRUE(premier) << premier.error();
  auto n = ev.copie().size();
  auto second = appel_de(commande_cloud_ouvrir, charge);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(std::get<Json>(*second), true);
  EXPECT_EQ(ev.copie().size(), n) << "the second opening sent events";
  // The log gives the server's view: two openings, one GET.
  EXPECT_EQ(gets_de("/remote.php/dav/files/alice/note.txt"), 1);

  auto cache = services::dossier_fichiers();
  ASSERT_TRUE(cache) << cache.error();
  auto copie = *cache / "cloud" / dossier_copie_cloud(url("files/alice/note.txt"), "v1") / "note.txt";
  EXPECT_TRUE(std::regex_match(copie.parent_path().filename().string(), std::regex("[0-9a-f]{16}")));
  struct stat st;
  ASSERT_EQ(::stat(copie.c_str(), &st), 0);
  // 0222 covers the write bits of owner, group and others; none may be set on the kept copy.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(lire(copie), "bonjour");
  std::ifstream journal(espace() / "gio.log");
  std::string tout((std::istreambuf_iterator<char>(journal)), {});
  EXPECT_NE(tout.find(copie.filename().string()), std::string::npos) << tout;

  // The extension is judged without regard to case: `x.EXE` is refused as `.exe`. This case puts
  // no such file on the server, so the refusal comes from the name.
  auto programme = appel_de(commande_cloud_ouvrir, {{"adresse", url("files/alice/x.EXE")}, {"nom", "x.EXE"},
                                                 {"version", "1"}, {"suivi", "o2"}});
  ASSERT_FALSE(programme);
  EXPECT_EQ(programme.error(),
            "« x.EXE » est un programme (.exe) : par sécurité, il ne s’ouvre pas directement. Téléchargez-le "
            "seulement si vous attendiez ce fichier.");
}

// ---------------------------------------------------------------------------
// The cloud test double: refusals that send nothing, and faults.

class CloudNuage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(espace().empty()) << "run by tests/integration/cloud_transferts.sh";
    connecter(NUAGE);
    controle("reinitialiser");
    // Ten bytes: the default piece of 4 sends `0123`, a length of 10 takes the whole file, and 11
    // runs past its end.
    essais::ecrire(d / "choisi.txt", "0123456789");
    services::retenir_fichiers_choisis({(d / "choisi.txt").string()});
  }
  // The delays are global to the process, so they are restored here, which also happens after a
  // failed assertion. Otherwise a shortened delay would leak into later cases.
  void TearDown() override { regler_delais_telechargement_pour_essais(DELAI_SANS_OCTET, INTERVALLE_PROGRESSION); }
  Json morceau(const std::string& url, std::uint64_t longueur = 4) {
    return {{"path", (d / "choisi.txt").string()}, {"offset", 0}, {"length", longueur}, {"url", url}};
  }
  std::string url(const std::string& chemin) { return std::string(NUAGE) + "/remote.php/dav/" + chemin; }
  DossierTemporaire d;
};

TEST_F(CloudNuage, AdressesHorsDuCloudRefuseesSansRequete) {
  // Each address departs from the account's in one respect: host, scheme, port, user name in the
  // URL, DAV area, then dot segments written plainly and percent-encoded.
  const char* adresses[] = {
      "https://autre.nuage.test/remote.php/dav/files/alice/a",
      "http://cloud.nuage.test/remote.php/dav/files/alice/a",
      "https://cloud.nuage.test:8443/remote.php/dav/files/alice/a",
      "https://alice@cloud.nuage.test/remote.php/dav/files/alice/a",
      "https://cloud.nuage.test/remote.php/dav/other/alice/a",
      "https://cloud.nuage.test/remote.php/dav/files/../../x",
      "https://cloud.nuage.test/remote.php/dav/files/%2e%2e/%2E%2e/x",
  };
  for (const char* a : adresses) {
    auto r = appel_de(commande_cloud_envoyer_morceau, morceau(a));
    ASSERT_FALSE(r) << a;
    EXPECT_EQ(r.error(), REFUS_ENVOI) << a;
  }
  // The refusals must come before any network use, so the double has recorded no DAV request.
  EXPECT_TRUE(requetes_dav().empty());
  // 443 is the default port of https, so writing it out names the same server and the upload goes
  // through.
  auto port = appel_de(commande_cloud_envoyer_morceau, morceau("https://cloud.nuage.test:443/remote.php/dav/files/alice/p.txt"));
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(std::get<Json>(*port), 201);
}

TEST_F(CloudNuage, CheminDuServeurSousUnDossier) {
  // The account's server now lies under `/cloud/`, while `url()` still builds addresses from the
  // root. Sharing the host is not enough: the path must be under the account's own.
  connecter(std::string(NUAGE) + "/cloud/");
  auto r = appel_de(commande_cloud_envoyer_morceau, morceau(url("files/alice/a")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), REFUS_ENVOI);
  EXPECT_TRUE(requetes_dav().empty());
}

TEST_F(CloudNuage, RefusAvantToutEnvoi) {
  essais::ecrire(d / "autre.txt", "0123456789");
  Json injection = morceau(url("files/alice/a.txt"));
  // A line break in the value would start a second header. The refusal is worded as an interrupted
  // connection, yet no request may reach the server.
  injection["contentType"] = "text/plain\r\nX-Injecte: 1";
  Json autre = morceau(url("files/alice/a.txt"));
  autre["path"] = (d / "autre.txt").string();
  // 67108865 is 64 MiB plus one byte. It also exceeds the ten-byte file, yet the limit's message
  // is expected, so the limit is tested before the file's size. Messages are compared by their
  // beginning because the first one continues with a variable detail.
  struct Cas {
    Json charge;
    std::string debut;
  } cas[] = {
      {injection, "La connexion au Cloud s’est interrompue pendant l’envoi : "},
      {morceau(url("files/alice/a.txt"), 67108865), "Morceau de 67108865 octets demandé : au-delà de la limite."},
      {autre, "Ce fichier n’a pas été choisi dans VeltoSuite."},
      {morceau(url("files/alice/a.txt"), 11), "Le fichier a changé pendant l’envoi : relancez-le."},
  };
  for (const auto& c : cas) {
    auto r = appel_de(commande_cloud_envoyer_morceau, c.charge);
    ASSERT_FALSE(r) << c.debut;
    EXPECT_TRUE(r.error().starts_with(c.debut)) << r.error();
  }
  EXPECT_TRUE(requetes_dav().empty());
}

// Downloads and uploads to one server follow one another on one connection.
TEST_F(CloudNuage, TransfertsSurUneConnexion) {
  controle("fichier", {{"utilisateur", "alice"}, {"chemin", "f.txt"}, {"contenu", "du Cloud"}});
  // Resets the double's connection count just before the six transfers, so that earlier
  // connections do not weigh on the result.
  controle("connexions/vider");
  for (int i = 0; i < 3; ++i) {
    DossierTemporaire sortie;
    dialogue_repond((sortie / "f.txt").string());
    auto bas = appel_de(commande_cloud_telecharger,
                     {{"adresse", url("files/alice/f.txt")}, {"nom", "f.txt"}, {"archive", false}, {"suivi", "c"}});
    ASSERT_TRUE(bas) << bas.error();
    EXPECT_EQ(lire(sortie / "f.txt"), "du Cloud");
    auto haut = appel_de(commande_cloud_envoyer_morceau, morceau(url("files/alice/g.txt")));
    ASSERT_TRUE(haut) << haut.error();
  }
  // One at most: an earlier case's connection may carry all of them.
  EXPECT_LE(controle("connexions")["connexions"].get<int>(), 1);
}

// The server closes the kept connection after reading an upload, before any
// answer: the request goes again on a new connection with its body whole.
TEST_F(CloudNuage, EnvoiRenvoyeQuandLaConnexionGardeeEstFermee) {
  // This first upload leaves an open connection for the next one to reuse. It targets another file
  // so that it does not use up the single fault set below.
  auto avant = appel_de(commande_cloud_envoyer_morceau, morceau(url("files/alice/a.txt")));
  ASSERT_TRUE(avant) << avant.error();
  controle("panne", {{"methode", "PUT"}, {"chemin", "/remote.php/dav/files/alice/b.txt"}, {"coupure", "avant"}, {"fois", 1}});
  auto r = appel_de(commande_cloud_envoyer_morceau, morceau(url("files/alice/b.txt"), 10));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::get<Json>(*r), 201);
  EXPECT_EQ(http("GET", url("files/alice/b.txt"), "", "alice:secret-alice").corps, "0123456789");
}

TEST_F(CloudNuage, TelechargementEnPanne) {
  // The stall case pauses for 3 seconds, so a limit of 1 second without a byte makes it fail
  // quickly.
  regler_delais_telechargement_pour_essais(std::chrono::seconds(1), INTERVALLE_PROGRESSION);
  controle("fichier", {{"utilisateur", "alice"}, {"chemin", "f.bin"}, {"contenu", std::string(200000, 'x')}});
  controle("dossier", {{"utilisateur", "alice"}, {"chemin", "dossier"}});
  controle("fichier", {{"utilisateur", "alice"}, {"chemin", "dossier/a.txt"}, {"contenu", "a"}});
  struct Cas {
    const char* nom;
    Json panne;  // null: none
    bool archive;
    std::string attendu;  // the error, or its beginning
  } cas[] = {
      {"403", {{"statut", 403}}, false, "Le serveur refuse l’accès à cet élément."},
      {"401", {{"statut", 401}}, false, "Le serveur refuse l’accès à cet élément."},
      {"404", {{"statut", 404}}, false, "Cet élément n’existe plus sur le Cloud."},
      {"500", {{"statut", 500}}, false, "Le serveur a répondu 500."},
      {"302 is not followed", {{"statut", 302}}, false, "Le serveur a répondu 302."},
      {"early close", {{"coupure", "corps"}}, false, "Le téléchargement s’est interrompu (100000 octets reçus sur 200000)."},
      {"stall", {{"pause_corps", 3}}, false, "Le téléchargement s’est interrompu : "},
      {"no zip type", {{"entetes", {{"Content-Type", "application/octet-stream"}}}}, true,
       "Le serveur ne sait pas livrer ce dossier en .zip."},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Faults stay in place until cleared, and the pattern below matches both the file and the
    // folder. Without this, the previous row's fault could answer for the current one.
    controle("pannes/vider");
    Json panne = c.panne;
    panne["methode"] = "GET";
    panne["chemin"] = "/remote.php/dav/files/alice/*";
    controle("panne", panne);
    DossierTemporaire sortie;
    dialogue_repond((sortie / "f").string());
    Enregistreur ev;
    auto r = appel_de(commande_cloud_telecharger, {{"adresse", url(c.archive ? "files/alice/dossier" : "files/alice/f.bin")},
                                                {"nom", "f"}, {"archive", c.archive}, {"suivi", "p"}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.attendu)) << r.error();
    // An empty folder rules out both the chosen file and a partial one.
    EXPECT_TRUE(fs::is_empty(sortie.chemin())) << "a file was left";
    for (const auto& x : ev.copie()) EXPECT_TRUE(x.charge["total"].is_null()) << "a final event was sent";
  }
}

TEST_F(CloudNuage, SansLongueurEtArchive) {
  controle("fichier", {{"utilisateur", "alice"}, {"chemin", "f.bin"}, {"contenu", std::string(300000, 'y')}});
  controle("dossier", {{"utilisateur", "alice"}, {"chemin", "dossier"}});
  controle("fichier", {{"utilisateur", "alice"}, {"chemin", "dossier/a.txt"}, {"contenu", "a"}});
  controle("panne", {{"methode", "GET"}, {"chemin", "/remote.php/dav/files/alice/f.bin"}, {"sans_longueur", true}});
  // With no minimum interval, progress events are not held back, so the short transfer still
  // yields some between its start and its end.
  regler_delais_telechargement_pour_essais(DELAI_SANS_OCTET, std::chrono::milliseconds(0));
  DossierTemporaire sortie;
  dialogue_repond((sortie / "f.bin").string());
  {
    Enregistreur ev;
    auto r = appel_de(commande_cloud_telecharger, {{"adresse", url("files/alice/f.bin")}, {"nom", "f.bin"}, {"archive", false}, {"suivi", "l"}});
    ASSERT_TRUE(r) << r.error();
    auto e = ev.copie();
    ASSERT_GE(e.size(), 3u);
    // Without a Content-Length the total stays unknown during the transfer. The final event then
    // takes it from the bytes received, here 300000.
    for (std::size_t i = 0; i + 1 < e.size(); ++i) EXPECT_TRUE(e[i].charge["total"].is_null()) << i;
    EXPECT_EQ(e.back().charge, (Json{{"suivi", "l"}, {"recus", 300000}, {"total", 300000}}));
  }
  dialogue_repond((sortie / "dossier.zip").string());
  auto zip = appel_de(commande_cloud_telecharger, {{"adresse", url("files/alice/dossier")}, {"nom", "dossier"}, {"archive", true}, {"suivi", "z"}});
  ASSERT_TRUE(zip) << zip.error();
  // A ZIP archive begins with the letters `PK`.
  EXPECT_EQ(lire(sortie / "dossier.zip").substr(0, 2), "PK");
  for (const auto& q : requetes_dav()) {
    // Asking for a compressed encoding could make the bytes received differ from the file's own,
    // in both content and count.
    EXPECT_FALSE(q["entetes"].contains("accept-encoding")) << q.dump();
    if (q["chemin"] == "/remote.php/dav/files/alice/dossier") {
      // The folder's address serves its archive through content negotiation, so the type must be
      // requested explicitly. An answer of another type is the error checked in
      // TelechargementEnPanne.
      EXPECT_EQ(q["entetes"]["accept"], "application/zip");
    }
  }
}

}  // namespace
}  // namespace velto::cloud
