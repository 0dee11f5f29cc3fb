// The vault's synchronisation against the in-memory cloud: the first upload
// that makes the folder, two devices writing at once, a conditional upload
// refused at every try, and an upload cut on the way.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "aide/coffre/aide_coffre.hpp"
#include "aide/webdav/faux_cloud.hpp"
#include "coffre/distant.hpp"
#include "coffre/partage.hpp"
#include "coffre/synchro.hpp"

namespace velto::coffre::essais {
namespace {

using webdav::essais::FauxCloud;

const std::string COPIE = "/.veltosuite/coffre.bin";
// Her files' folder on the cloud is the in-memory cloud's user's: "alice".
const comptes::StoredAccount MOI{"https://cloud.nuage.test/", "alice", "Alice Martin", "", ""};
const std::string CLE_MOI = cle_de('k');

class SynchroEnMemoire : public AvecDossierCoffre {
 protected:
  void SetUp() override {
    AvecDossierCoffre::SetUp();
    utiliser_horloge_coffre(&horloge);
    oublier_cache_distant();
    oublier_resultat_synchro_pour_essais();
    connecter(MOI, "secret");
    ASSERT_TRUE(enregistrer_cle_appareil(MOI, CLE_MOI));
    utiliser_echangeur_coffre_pour_essais(cloud);
    ecrire(Contenu{});
  }
  void TearDown() override {
    utiliser_echangeur_coffre_pour_essais(nullptr);
    utiliser_horloge_coffre(nullptr);
    oublier_cache_distant();
    AvecDossierCoffre::TearDown();
  }

  void ecrire(const Contenu& c) {
    auto g = verrou_coffre();
    ASSERT_TRUE(g) << g.error();
    auto r = ecrire_coffre({MOI, CLE_MOI}, c, false);
    ASSERT_TRUE(r) << r.error();
  }
  Contenu lire() { return ouvrir_coffre_local({MOI, CLE_MOI}).value(); }

  Entree entree(const std::string& id, std::int64_t apres_ms = 0, const std::string& site = "") const {
    const auto t = std::uint64_t(horloge.maintenant_ms() + apres_ms);
    return {id, site.empty() ? "https://" + id + ".test" : site, "moi", "mdp-" + id, "", t, t, false};
  }
  void ajouter(const Entree& e) {
    Contenu c = lire();
    std::erase_if(c.entrees, [&](const Entree& x) { return x.id == e.id; });
    c.entrees.push_back(e);
    ecrire(c);
  }
  Resultat<std::uint64_t> synchroniser() { return synchroniser_coffre({MOI, CLE_MOI}); }
  void synchroniser_sans_erreur() {
    auto r = synchroniser();
    ASSERT_TRUE(r) << r.error();
  }
  std::optional<Partage> copie() const {
    auto f = cloud->lire(COPIE);
    if (!f || !f->contenu) return std::nullopt;
    return ouvrir_partage(CLE_MOI, identite_coffre(MOI), *f->contenu).value();
  }
  // Another device's write of the cloud copy: a new ETag.
  void ecrire_copie(const Partage& p) { cloud->ecrire(COPIE, sceller_partage(CLE_MOI, identite_coffre(MOI), p).value()); }
  static std::set<std::string> ids(const std::vector<Entree>& entrees) {
    std::set<std::string> r;
    for (const auto& e : entrees) r.insert(e.id);
    return r;
  }
  // The condition header of every PUT of the copy, in order.
  std::vector<std::string> conditions_des_envois() const {
    std::vector<std::string> r;
    for (const auto& q : cloud->journal())
      if (q.methode == "PUT" && q.chemin == COPIE)
        for (const auto& [nom, valeur] : q.entetes)
          if (nom == "If-Match" || nom == "If-None-Match") r.push_back(nom + " " + valeur);
    return r;
  }

  HorlogeManuelle horloge;
  std::shared_ptr<FauxCloud> cloud = std::make_shared<FauxCloud>();
};

TEST_F(SynchroEnMemoire, PremierEnvoiCreeLeDossierPuisRienAFaire) {
  ajouter(entree("a"));
  ASSERT_NO_FATAL_FAILURE(synchroniser_sans_erreur());
  EXPECT_EQ(cloud->gestes(), (std::vector<std::string>{"GET " + COPIE, "PUT " + COPIE, "MKCOL /.veltosuite",
                                                       "PUT " + COPIE}));
  EXPECT_EQ(conditions_des_envois(), (std::vector<std::string>{"If-None-Match *", "If-None-Match *"}));
  ASSERT_TRUE(copie());
  EXPECT_EQ(copie()->generation, 1u);
  EXPECT_EQ(ids(copie()->entrees), (std::set<std::string>{"a"}));
  EXPECT_EQ(lire().generation_vue, 1u);
  EXPECT_TRUE(lire().synchro);

  cloud->effacer_journal();
  ASSERT_NO_FATAL_FAILURE(synchroniser_sans_erreur());
  EXPECT_EQ(cloud->gestes(), (std::vector<std::string>{"GET " + COPIE}));
}

// Device B writes its changes between this device's read and its upload: the
// upload's condition fails, and the next try merges B's copy. On the entry
// both changed, the later change wins on both sides.
TEST_F(SynchroEnMemoire, DeuxAppareilsEnMemeTemps) {
  ajouter(entree("a"));
  ASSERT_NO_FATAL_FAILURE(synchroniser_sans_erreur());
  ajouter(entree("a", 1000, "https://a-par-a.test"));
  ajouter(entree("a2"));
  const std::string etag_lu = cloud->lire(COPIE)->etag;
  cloud->effacer_journal();
  cloud->au_moment("PUT", COPIE, [this](FauxCloud&) {
    Partage p = *copie();
    p.entrees = {entree("a", 2000, "https://a-par-b.test"), entree("b")};
    p.generation += 1;
    ecrire_copie(p);
  });
  auto r = synchroniser();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(cloud->gestes(), (std::vector<std::string>{"GET " + COPIE, "PUT " + COPIE, "GET " + COPIE, "PUT " + COPIE}));
  const std::vector<std::string> conditions = conditions_des_envois();
  ASSERT_EQ(conditions.size(), 2u);
  EXPECT_EQ(conditions[0], "If-Match " + etag_lu);
  EXPECT_NE(conditions[1], conditions[0]);
  const Partage fin = *copie();
  EXPECT_EQ(fin.generation, 3u);
  EXPECT_EQ(ids(fin.entrees), (std::set<std::string>{"a", "a2", "b"}));
  const Contenu local = lire();
  EXPECT_EQ(ids(local.entrees), (std::set<std::string>{"a", "a2", "b"}));
  EXPECT_EQ(local.generation_vue, 3u);
  for (const auto* entrees : {&fin.entrees, &local.entrees})
    for (const auto& e : *entrees) {
      if (e.id == "a") {
        EXPECT_EQ(e.site, "https://a-par-b.test");
      }
    }
}

// Every conditional upload answered 412, and an upload cut on the way: the
// synchronisation fails with its text, the local file keeps what it had
// (no new synchronisation time) and the cloud copy stays as it was. Once the
// cloud answers again, the next synchronisation carries the change.
TEST_F(SynchroEnMemoire, EnvoiRefuseOuCoupe) {
  struct Cas {
    const char* nom;
    FauxCloud::Panne panne;
    std::size_t envois;
    std::string_view erreur;
  } cas[] = {
      {"412 at every try", {.statut = 412, .methode = "PUT"}, std::size_t(ESSAIS_ENVOI), TEXTE_ECRITURES_SIMULTANEES},
      {"cut upload", {.coupure = true, .methode = "PUT"}, 1, TEXTE_CLOUD_MUET},
  };
  ajouter(entree("a"));
  ASSERT_NO_FATAL_FAILURE(synchroniser_sans_erreur());
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    horloge.avancer(std::chrono::seconds(1));
    ajouter(entree(c.nom));
    const Contenu avant = lire();
    const std::string octets = *cloud->lire(COPIE)->contenu;
    cloud->effacer_journal();
    cloud->panne(COPIE, c.panne);
    auto r = synchroniser();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.erreur);
    EXPECT_EQ(conditions_des_envois().size(), c.envois);
    EXPECT_EQ(lire(), avant);
    EXPECT_EQ(*cloud->lire(COPIE)->contenu, octets);

    cloud->sans_panne(COPIE);
    ASSERT_NO_FATAL_FAILURE(synchroniser_sans_erreur());
    EXPECT_TRUE(ids(copie()->entrees).contains(c.nom));
    EXPECT_TRUE(lire().synchro);
  }
}

}  // namespace
}  // namespace velto::coffre::essais
