// The remote listing over the in-memory cloud: warm-up, requests in flight,
// subtree reuse, the first error, reported and ignored names, the estimate.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "aide/hors_connexion/aide_hors_connexion.hpp"
#include "aide/hors_connexion/faux_cloud.hpp"
#include "hors_connexion/listage.hpp"

namespace velto::hors_connexion::essais {
namespace {

using GenreDav = ErreurDav::Genre;
using namespace std::chrono_literals;

// Drives lister_distant, inventaire_distant, octets_manquants and the estimate against a FauxCloud
// that keeps a journal of requests and replays chosen delays and failures, so that both the result
// and the traffic can be checked. A listing case builds the remote tree, wraps the cloud in a
// context, then lists a Paire whose remote path is set here. The context carries the warm-up flag
// from one listing to the next. Estimates leave their listing in a process-wide cache, from which
// prendre_listage takes it, so the Estimer fixture empties that cache before its cases and
// installs the fake as the exchanger.
Paire paire_sur(std::string distant) {
  Paire p;
  p.distant = std::move(distant);
  return p;
}

TEST(Listage, DixSousDossiersSixRequetesAuPlusEnVol) {
  auto cloud = std::make_shared<FauxCloud>();
  for (int i = 0; i < 10; ++i) cloud->fichier(fmt::format("/Docs/d{}/f.txt", i), 3);
  // The delay makes requests overlap. With instant answers the peak checked below could stay under
  // the limit without proving anything.
  cloud->latence(30ms);
  auto c = contexte_sur(cloud);
  auto compteur = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto inv = lister_distant(c, paire_sur("/Docs"), compteur, true);
  ASSERT_TRUE(inv) << message_erreur_cloud(inv.error());
  // Two depth-0 requests warm the client up, then eleven depth-1 requests follow: one for /Docs
  // and one for each of d0 to d9. The caller's counter ends on the same eleven.
  EXPECT_EQ(cloud->compter("0"), 2u);
  EXPECT_EQ(cloud->compter("1"), 11u);
  EXPECT_EQ(cloud->pointe(), 6);
  EXPECT_EQ(compteur->load(), 11u);
  EXPECT_EQ(inv->fichiers.size(), 10u);
  EXPECT_EQ(inv->dossiers.size(), 10u);
  EXPECT_FALSE(inv->etag_racine.empty());

  // The client is warm now: no further depth-0 request.
  ASSERT_TRUE(lister_distant(c, paire_sur("/Docs"), nullptr, true));
  EXPECT_EQ(cloud->compter("0"), 2u);
}

TEST(Listage, EchauffementRateSeRetenteAuListageSuivant) {
  auto cloud = std::make_shared<FauxCloud>();
  cloud->dossier("/Docs");
  cloud->panne("/Docs", {.statut = 503});
  auto c = contexte_sur(cloud);
  EXPECT_EQ(lister_distant(c, paire_sur("/Docs"), nullptr, true).error().genre, GenreDav::Transitoire);
  // A healthy first listing sends two depth-0 requests, so a count of one shows that the 503 ended
  // the warm-up at its first step.
  EXPECT_EQ(cloud->compter("0"), 1u) << "the second warm-up only follows a success";
  // The flag belongs to the context and outlives the call. Left false, it keeps the failed warm-up
  // from passing for a done one.
  EXPECT_FALSE(c.prechauffe->load());
}

TEST(Listage, SousArbreInchangeRepris) {
  auto cloud = std::make_shared<FauxCloud>();
  cloud->fichier("/Docs/garde/a.txt", 4);
  cloud->fichier("/Docs/garde/sous/b.txt", 5);
  cloud->fichier("/Docs/change/c.txt", 6);
  auto c = contexte_sur(cloud);
  auto premier = lister_distant(c, paire_sur("/Docs"), nullptr, true);
  ASSERT_TRUE(premier);

  // The known state is the first listing with one folder tag altered: garde and garde/sous still
  // match the server, while change does not.
  Paire connue = paire_sur("/Docs");
  connue.dossiers = premier->etags_dossiers;
  connue.dossiers["change"] = "autre";
  for (const auto& [p, f] : premier->fichiers) connue.fichiers[p] = Connu{f.etag, f.taille, 0, f.taille};
  // The journal also holds the first listing, so only entries from this position on belong to the
  // second.
  const auto avant = cloud->journal().size();
  auto inv = lister_distant(c, connue, nullptr, false);
  ASSERT_TRUE(inv);
  std::set<std::string> demandes;
  auto j = cloud->journal();
  for (std::size_t i = avant; i < j.size(); ++i) demandes.insert(j[i].chemin);
  // The root is always asked again, since its answer carries the tags of its children. garde
  // matches, so neither it nor garde/sous is requested.
  EXPECT_EQ(demandes, (std::set<std::string>{"/Docs", "/Docs/change"}));
  // A file carried over from the known state has no modification date, whereas change/c.txt was
  // really listed and has one.
  EXPECT_EQ(inv->fichiers.at("garde/sous/b.txt"), (EntreeDistante{std::nullopt, premier->fichiers.at("garde/sous/b.txt").etag, 5}));
  EXPECT_TRUE(inv->fichiers.at("change/c.txt").modifie);
  // Reuse must not show in the result: folders that were not requested are still present, and the
  // false tag "autre" has given way to the server's.
  EXPECT_EQ(inv->dossiers, premier->dossiers);
  EXPECT_EQ(inv->etags_dossiers, premier->etags_dossiers);
}

TEST(Listage, LaPremiereErreurTermineToutSansAttendreLesRetardataires) {
  auto cloud = std::make_shared<FauxCloud>();
  // Eight folders with at most six requests in flight: d3 and d5 are out together whether the
  // folders are taken from d0 upwards or from d7 downwards.
  for (int i = 0; i < 8; ++i) cloud->fichier(fmt::format("/Docs/d{}/f.txt", i), 1);
  cloud->panne("/Docs/d3", {.statut = 404});
  // d5's answer is held until the listing has ended; d3's error comes once d5 is held.
  std::mutex m;
  // The hooks use these locals by reference from the cloud's side, so the case must not return
  // while a request is still running. The final wait on en_cours ensures that.
  std::condition_variable cv;
  bool tenue = false, lachee = false, rendue = false;
  cloud->au_moment("PROPFIND", "/Docs/d5", [&](FauxCloud&) {
    std::unique_lock l(m);
    tenue = true;
    cv.notify_all();
    // The wait releases the mutex, which lets the d3 hook and the check below take it. The 60 s
    // bound turns a listing that does wait for d5 into a failed expectation instead of a hang.
    cv.wait_for(l, 60s, [&] { return lachee; });
    rendue = true;
  });
  cloud->au_moment("PROPFIND", "/Docs/d3", [&](FauxCloud&) {
    std::unique_lock l(m);
    cv.wait_for(l, 60s, [&] { return tenue; });
  });
  auto c = contexte_sur(cloud);
  auto inv = lister_distant(c, paire_sur("/Docs"), nullptr, true);
  {
    // Read under the lock: d5 is held and has not been let go, so the listing returned on d3's
    // error alone. Had it waited for d5, the hook would have timed out and set rendue.
    std::lock_guard l(m);
    EXPECT_TRUE(tenue && !rendue) << "the listing waited for the late answer";
    lachee = true;
  }
  cv.notify_all();
  ASSERT_FALSE(inv);
  EXPECT_EQ(message_erreur_cloud(inv.error()), "L’élément n’existe plus sur le Cloud.");
  // The late answer lands on a closed channel.
  EXPECT_TRUE(velto::essais::attendre([&] { return cloud->en_cours() == 0; }));
}

TEST(Listage, RacineAbsenteOuReponseInattendue) {
  auto cloud = std::make_shared<FauxCloud>();
  cloud->fichier("/fichier.txt", 1);
  auto c = contexte_sur(cloud);
  EXPECT_EQ(lister_distant(c, paire_sur("/Absent"), nullptr, true).error().genre, GenreDav::Absent);
  // The whole error is compared, kind and message. A path that names a file and a multistatus with
  // no entry both end here, unlike a missing folder, which is Absent.
  const ErreurDav inattendue{GenreDav::Definitive, "Le Cloud a rendu une réponse inattendue pour ce dossier."};
  EXPECT_EQ(lister_distant(c, paire_sur("/fichier.txt"), nullptr, true).error(), inattendue);
  cloud->panne("/Vide", {.statut = 207, .corps = "<d:multistatus xmlns:d=\"DAV:\"/>"});
  EXPECT_EQ(lister_distant(c, paire_sur("/Vide"), nullptr, true).error(), inattendue);
}

TEST(Inventaire, NomsRefusesIgnoresEtEtagsNormalises) {
  const std::string base = "/remote.php/dav/files/alice/Docs";
  // The first entry is the listed folder itself and gives the root tag. Tags lose the W/ prefix,
  // the quote and the -gzip suffix, so W/"d-gzip becomes d. Thumbs.db and .cache are ignored by
  // name, /a/b is too deep, and /ailleurs/x lies outside the base.
  std::vector<EntreeMultistatus> entrees{{.href = base, .etag = "W/\"racine", .dossier = true},
                                         {.href = base + "/faible", .etag = "W/\"abc"},
                                         {.href = base + "/gzip", .etag = "abc-gzip"},
                                         {.href = base + "/dossier", .etag = "W/\"d-gzip", .dossier = true},
                                         {.href = base + "/Thumbs.db", .etag = "x"},
                                         {.href = base + "/.cache", .etag = "x", .dossier = true},
                                         {.href = base + "/a/b", .etag = "x"},
                                         {.href = "/ailleurs/x", .etag = "x"}};
  // The parent of each of these is /r0, /r1 and so on, not the listed root, so they are dropped as
  // strangers before their name is judged.
  for (int i = 0; i < 51; ++i) entrees.push_back({.href = base + fmt::format("/r{}/..", i), .etag = "x"});
  Paire p = paire_sur("/Docs");
  EtatListage etat{&p, base, false};
  InventaireDistant inv;
  std::vector<std::string> a_lister;
  inventaire_distant(etat, inv, a_lister, "", entrees);
  EXPECT_EQ(inv.etag_racine, "racine");
  EXPECT_EQ(inv.fichiers.at("faible").etag, "abc");
  EXPECT_EQ(inv.fichiers.at("gzip").etag, "abc");
  EXPECT_EQ(inv.fichiers.size(), 2u);
  EXPECT_EQ(inv.dossiers, std::set<std::string>{"dossier"});
  // Only the accepted subfolder is queued for a request of its own; the ignored .cache is not.
  EXPECT_EQ(a_lister, std::vector<std::string>{"dossier"});
  EXPECT_TRUE(inv.problemes.empty()) << "not direct children of the root";

  // The same ".." under a listed folder is its direct child.
  InventaireDistant sous;
  std::vector<EntreeMultistatus> points{{.href = base + "/r", .etag = "W/\"e-br", .dossier = true}};
  // Fifty-one refusals of the same name overrun the cap, so the list of problems stops at
  // PROBLEMES_MAX instead of growing with the folder.
  for (int i = 0; i < 51; ++i) points.push_back({.href = base + "/r/..", .etag = "x"});
  inventaire_distant(etat, sous, a_lister, "r", points);
  EXPECT_EQ(sous.etags_dossiers.at("r"), "e");
  ASSERT_EQ(sous.problemes.size(), PROBLEMES_MAX);
  EXPECT_EQ(sous.problemes[0], "« r/.. » : nom refusé par Windows, laissé sur le Cloud.");
  EXPECT_TRUE(sous.fichiers.empty());
}

TEST(Estimation, OctetsManquants) {
  constexpr std::uint64_t GIO = std::uint64_t(1) << 30;
  // One GiB must stay free after the copy: 100 bytes with GIO + 50 free lack 50, and with GIO +
  // 100 free lack nothing. Zero bytes never lack space, and an unknown free space gives no figure.
  // For UINT64_MAX - 5 the sum with the margin saturates at UINT64_MAX, hence UINT64_MAX - 10;
  // wrapping round would report far too little.
  struct Cas {
    std::uint64_t octets;
    std::optional<std::uint64_t> libre, manque;
  } cas[] = {{100, GIO + 50, 50},         {100, GIO + 100, std::nullopt}, {100, GIO + 200, std::nullopt},
             {0, 0, std::nullopt},         {100, std::nullopt, std::nullopt}, {UINT64_MAX - 5, 10, UINT64_MAX - 10}};
  for (const auto& c : cas) EXPECT_EQ(octets_manquants(c.octets, c.libre), c.manque) << c.octets;
}

// Base for the estimate cases: the command builds its own client, so the fake has to come in
// through the exchanger factory.
class Estimer : public AvecDonnees {
 protected:
  void SetUp() override {
    AvecDonnees::SetUp();
    cloud = std::make_shared<FauxCloud>();
    // The factory holds its own reference and hands out the same cloud at each call, so files and
    // failures added later by a case are seen by the command.
    remplacer_fabrique_echangeur([c = cloud]() -> Resultat<std::shared_ptr<const Echangeur>> { return c; });
    // The cache outlives a case, and its content is touched only with its lock held.
    std::lock_guard v(verrouiller_cache_listage().verrou);
    verrouiller_cache_listage().contenu.reset();
  }
  std::shared_ptr<FauxCloud> cloud;
};

TEST_F(Estimer, ComptesEtCacheDuListage) {
  EXPECT_EQ(hors_connexion_estimer("/Docs").error(), "Connectez-vous d’abord à votre compte.");
  connecter(ALICE, "secret");
  // A relative path and one that climbs back with ".." get the same refusal as the root itself.
  for (const char* racine : {"/", "//", "Docs", "/a/.."})
    EXPECT_EQ(hors_connexion_estimer(racine).error(), "Choisissez un dossier du Cloud, pas sa racine entière.");
  cloud->fichier("/Docs/a.txt", 40);
  cloud->fichier("/Docs/s/b.txt", 60);
  cloud->fichier("/Docs/s/t/c.txt", 0);
  HorlogeManuelle h;
  auto r = hors_connexion_estimer("/Docs/", h);
  ASSERT_TRUE(r) << r.error();
  // The folders are s and s/t, since /Docs itself is not counted, and the bytes are 40 + 60 + 0.
  EXPECT_EQ((*r)["fichiers"], 3);
  EXPECT_EQ((*r)["dossiers"], 2);
  EXPECT_EQ((*r)["octets"], 100);
  EXPECT_TRUE((*r)["libre"].is_number_unsigned());
  // The order of the keys is checked too, not just their presence.
  EXPECT_EQ(std::vector<std::string>({"fichiers", "dossiers", "octets", "libre", "manque"}),
            [&] {
              std::vector<std::string> k;
              for (const auto& [n, _] : r->items()) k.push_back(n);
              return k;
            }());

  const std::string url = "https://cloud.nuage.test/remote.php/dav/files/alice/Docs";
  // One second before the limit the listing is still good. Asking for another folder's address
  // first must not use it up.
  h.avancer(899s);
  EXPECT_EQ(prendre_listage("https://cloud.nuage.test/remote.php/dav/files/alice/Autre", h), std::nullopt);
  auto pris = prendre_listage(url, h);
  ASSERT_TRUE(pris);
  EXPECT_EQ(pris->fichiers.size(), 3u);
  EXPECT_EQ(prendre_listage(url, h), std::nullopt) << "taken once";

  ASSERT_TRUE(hors_connexion_estimer("/Docs", h));
  // At exactly 900 s the listing is already too old: the age must be strictly below the limit.
  h.avancer(900s);
  EXPECT_EQ(prendre_listage(url, h), std::nullopt);
  std::lock_guard v(verrouiller_cache_listage().verrou);
  EXPECT_FALSE(verrouiller_cache_listage().contenu) << "a stale listing is dropped";
}

TEST_F(Estimer, Un500SurLaRacineEstInjoignable) {
  connecter(ALICE, "secret");
  cloud->fichier("/Docs/a.txt", 1);
  cloud->panne("/Docs", {.statut = 500});
  EXPECT_EQ(hors_connexion_estimer("/Docs").error(), "Cloud injoignable : le serveur a répondu 500");
}

TEST_F(Estimer, ErreurDuCloudEtRienEnCache) {
  connecter(ALICE, "secret");
  cloud->fichier("/Docs/s/b.txt", 60);
  // The root answers and only the subfolder fails, so a partial listing exists when the error
  // comes. It must not reach the cache, and the 401 also signs the account out.
  cloud->panne("/Docs/s", {.statut = 401});
  EXPECT_EQ(hors_connexion_estimer("/Docs").error(), "Le Cloud refuse la connexion : reconnectez-vous à VeltoSuite.");
  EXPECT_FALSE(comptes::compte_courant());
  std::lock_guard v(verrouiller_cache_listage().verrou);
  EXPECT_FALSE(verrouiller_cache_listage().contenu);
}

}  // namespace
}  // namespace velto::hors_connexion::essais
