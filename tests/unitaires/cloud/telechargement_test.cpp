// Downloads without a network: partial names, copy folders, the stream into
// a file with its progress events and cancellation, the registry.
#include "cloud/telechargement.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "aide/services/aide.hpp"
#include "socle/crochets_sortie.hpp"

namespace velto::cloud {
namespace {

namespace fs = std::filesystem;
using essais::DossierTemporaire;

// Every "cloud-telechargement" event, in order.
struct EvenementsTelechargement {
  // Guards the list while events are added; the tests read it without the lock once recevoir_flux
  // has returned.
  std::mutex m;
  std::vector<Json> evenements;
  EvenementsTelechargement() {
    socle::installer_emettre_evenement([this](std::string_view nom, const Json& charge) {
      std::lock_guard l(m);
      if (nom == EVENEMENT_TELECHARGEMENT) evenements.push_back(charge);
    });
  }
  // The callback holds a pointer to this object and has to be removed before the object goes.
  ~EvenementsTelechargement() { socle::installer_emettre_evenement(nullptr); }
};

// A body given as pieces, each after a pause; an error text ends it early.
class FluxScripte final : public FluxCloud {
 public:
  FluxScripte(std::deque<std::string> morceaux, std::chrono::milliseconds pause = {}, std::string coupure = {})
      : morceaux_(std::move(morceaux)), pause_(pause), coupure_(std::move(coupure)) {}
  long statut() const override { return 200; }
  // No length is given here, because the tests pass the announced total to recevoir_flux as an
  // argument.
  std::optional<std::uint64_t> longueur() const override { return std::nullopt; }
  std::optional<std::string> type() const override { return std::nullopt; }
  // A piece is a filled optional, the end of the body an empty one, and a break an error. The
  // pause also comes before the end or the break.
  Resultat<std::optional<std::string>> morceau_suivant() override {
    std::this_thread::sleep_for(pause_);
    if (morceaux_.empty()) {
      if (!coupure_.empty()) return std::unexpected(coupure_);
      return std::optional<std::string>();
    }
    auto m = std::move(morceaux_.front());
    morceaux_.pop_front();
    ++lus;
    return std::optional<std::string>(std::move(m));
  }
  // Counts the pieces handed out, so that a test can show that nothing was read.
  int lus = 0;

 private:
  std::deque<std::string> morceaux_;
  std::chrono::milliseconds pause_;
  std::string coupure_;
};

std::string contenu(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The plain name is tried first, then "-1", then "-2". With the first two taken, the third is
// returned.
TEST(NomPartiel, PremierNomLibre) {
  DossierTemporaire d;
  auto cible = d / "rapport.pdf";
  EXPECT_EQ(nom_partiel(cible), d / "rapport.pdf.telechargement");
  essais::ecrire(d / "rapport.pdf.telechargement", "x");
  // A dangling link takes its name as much as a file.
  fs::create_symlink(d / "absent", d / "rapport.pdf-1.telechargement");
  EXPECT_EQ(nom_partiel(cible), d / "rapport.pdf-2.telechargement");
  // A path that ends with a slash has no file name, and "telechargement" takes its place.
  EXPECT_EQ(nom_partiel(d.chemin() / ""), d.chemin() / "telechargement.telechargement");
}

TEST(DossierCopieCloud, SipHashSansCle) {
  EXPECT_EQ(dossier_copie_cloud("abc", "1"), "a13caec3c8ec58d1");
  // Both pairs join to "abc1"; the hash must keep the border between the two parts, or two
  // different files could share a folder.
  EXPECT_NE(dossier_copie_cloud("ab", "c1"), dossier_copie_cloud("abc", "1"));
}

class RecevoirFlux : public ::testing::Test {
 protected:
  void SetUp() override {
    // The interval between events is shortened to 40 ms. The delays are shared by the whole
    // process, so TearDown puts the usual ones back.
    regler_delais_telechargement_pour_essais(std::chrono::seconds(60), std::chrono::milliseconds(40));
    fd = ::open((d / "partiel").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    ::close(fd);
    regler_delais_telechargement_pour_essais(DELAI_SANS_OCTET, INTERVALLE_PROGRESSION);
  }
  DossierTemporaire d;
  EvenementsTelechargement ev;
  std::atomic<bool> annule{false};
  int fd = -1;
};

TEST_F(RecevoirFlux, EcritToutEtEspaceLesEvenements) {
  // Six pieces at 15 ms each take at least 90 ms, which at one event per 40 ms leaves room for
  // some events but normally not for six.
  FluxScripte flux({"ab", "cd", "ef", "gh", "ij", "kl"}, std::chrono::milliseconds(15));
  auto r = recevoir_flux(flux, fd, "s1", annule, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, std::optional<std::uint64_t>(12));
  EXPECT_EQ(contenu(d / "partiel"), "abcdefghijkl");
  ASSERT_FALSE(ev.evenements.empty());
  EXPECT_LT(ev.evenements.size(), 6u);  // not one per piece
  std::uint64_t avant = 0;
  for (const auto& e : ev.evenements) {
    EXPECT_EQ(e["suivi"], "s1");
    EXPECT_TRUE(e["total"].is_null());
    // Starting from 0, the count must grow strictly, so no event may report zero bytes or repeat a
    // count.
    EXPECT_GT(e["recus"].get<std::uint64_t>(), avant);
    avant = e["recus"].get<std::uint64_t>();
  }
}

TEST_F(RecevoirFlux, CorpsPlusCourtQueAnnonce) {
  FluxScripte flux({"abc"});
  // The body ends normally after 3 bytes, but 10 were announced, so a clean end is still reported
  // as an interruption.
  auto r = recevoir_flux(flux, fd, "s", annule, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Le téléchargement s’est interrompu (3 octets reçus sur 10).");
}

TEST_F(RecevoirFlux, CorpsRompu) {
  // When the stream itself breaks, its own text follows the colon in place of the byte counts.
  FluxScripte flux({"abc"}, {}, "aucune donnée reçue depuis 60 s");
  auto r = recevoir_flux(flux, fd, "s", annule, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Le téléchargement s’est interrompu : aucune donnée reçue depuis 60 s");
}

TEST_F(RecevoirFlux, AnnulationEntreDeuxMorceaux) {
  FluxScripte flux({"a", "b", "c"});
  // The flag is up before the call and lus stays at 0, so it is looked at before the first piece
  // is read.
  annule = true;
  auto r = recevoir_flux(flux, fd, "s", annule, std::nullopt);
  ASSERT_TRUE(r);
  // A cancellation is not an error: the result succeeds and holds an empty optional instead of a
  // byte count.
  EXPECT_FALSE(*r);
  EXPECT_EQ(flux.lus, 0);
}

TEST_F(RecevoirFlux, EcritureImpossible) {
  FluxScripte flux({"abc"});
  // A descriptor opened for reading makes the write fail without needing a full disk.
  int lecture_seule = ::open((d / "partiel").c_str(), O_RDONLY | O_CLOEXEC);
  auto r = recevoir_flux(flux, lecture_seule, "s", annule, std::nullopt);
  ::close(lecture_seule);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("L’écriture sur le disque a échoué : ")) << r.error();
}

// A second entry under the same identifier takes the place of the first. Cancelling raises the
// second flag alone, and the first flag stays readable through the pointer its caller holds.
TEST(RegistreTelechargements, AnnulerLeveLeDrapeauDuDernierInscrit) {
  auto premier = inscrire_telechargement("t");
  auto second = inscrire_telechargement("t");
  ASSERT_TRUE(commande_cloud_telechargement_annuler(socle::Appel{.nom = "x", .charge = Json{{"suivi", "t"}}}));
  EXPECT_FALSE(premier->load());
  EXPECT_TRUE(second->load());
  retirer_telechargement("t");
  // Cancelling an identifier that is no longer registered succeeds with null, so a cancellation
  // that comes after the end of a download does no harm.
  auto rien = commande_cloud_telechargement_annuler(socle::Appel{.nom = "x", .charge = Json{{"suivi", "t"}}});
  ASSERT_TRUE(rien);
  EXPECT_TRUE(std::get<Json>(*rien).is_null());
}

}  // namespace
}  // namespace velto::cloud
