// The checks a chunk passes before any request, in their order.
#include "cloud/envoi.hpp"

#include <gtest/gtest.h>

#include "aide/services/aide.hpp"
#include "services/registres.hpp"

namespace velto::cloud {
namespace {

using essais::DossierTemporaire;

// Calls the command function directly. The charge is taken by value, so a table row stays intact
// for the failure messages.
socle::ReponseCommande envoyer(Json charge) {
  return commande_cloud_envoyer_morceau(socle::Appel{.nom = "cloud_envoyer_morceau", .charge = std::move(charge)});
}

TEST(CloudEnvoyerMorceau, RefusAvantToutEnvoi) {
  DossierTemporaire d;
  essais::ecrire(d / "choisi.txt", "0123456789");
  essais::ecrire(d / "autre.txt", "0123456789");
  // Both files hold the same ten bytes and just this one is registered as chosen, so the refusal
  // of autre.txt can come from nothing but the registry.
  services::retenir_fichiers_choisis({(d / "choisi.txt").string()});
  const std::string choisi = (d / "choisi.txt").string();
  const std::string url = "https://cloud.velto.test/remote.php/dav/files/alice/a.txt";
  // The first length is one byte above 64 MiB. The file has 10 bytes, so offset 8 with length 4
  // would end at 12, and offset 10 with length 1 at 11; both run past the end. The last four rows
  // have a valid range, which leaves ifMatch as the reason: empty, with a blank, with an inner
  // quote, or not ASCII.
  struct Cas {
    Json charge;
    std::string attendu;
  } cas[] = {
      // The limit is checked before the file is looked at.
      {{{"path", "/nulle/part"}, {"offset", 0}, {"length", 67108865}, {"url", url}},
       "Morceau de 67108865 octets demandé : au-delà de la limite."},
      {{{"path", (d / "autre.txt").string()}, {"offset", 0}, {"length", 4}, {"url", url}},
       "Ce fichier n’a pas été choisi dans VeltoSuite."},
      {{{"path", choisi}, {"offset", 8}, {"length", 4}, {"url", url}},
       "Le fichier a changé pendant l’envoi : relancez-le."},
      {{{"path", choisi}, {"offset", 10}, {"length", 1}, {"url", url}},
       "Le fichier a changé pendant l’envoi : relancez-le."},
      {{{"path", choisi}, {"offset", 0}, {"length", 4}, {"url", url}, {"conditions", {{"ifMatch", ""}}}},
       "La version du fichier sur le Cloud est illisible : envoi refusé."},
      {{{"path", choisi}, {"offset", 0}, {"length", 4}, {"url", url}, {"conditions", {{"ifMatch", "a b"}}}},
       "La version du fichier sur le Cloud est illisible : envoi refusé."},
      {{{"path", choisi}, {"offset", 0}, {"length", 4}, {"url", url}, {"conditions", {{"ifMatch", "a\"b"}}}},
       "La version du fichier sur le Cloud est illisible : envoi refusé."},
      {{{"path", choisi}, {"offset", 0}, {"length", 4}, {"url", url}, {"conditions", {{"ifMatch", "é"}}}},
       "La version du fichier sur le Cloud est illisible : envoi refusé."},
  };
  for (const auto& c : cas) {
    auto r = envoyer(c.charge);
    ASSERT_FALSE(r) << c.charge.dump();
    EXPECT_EQ(r.error(), c.attendu) << c.charge.dump();
  }
}

// The length is over the limit and `url` is absent. The error must name `url`, which shows that
// the arguments are read before the limit is applied.
TEST(CloudEnvoyerMorceau, ArgumentsLusAvantTout) {
  auto r = envoyer({{"path", "/x"}, {"offset", 0}, {"length", 67108865}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("`url`"), std::string::npos) << r.error();
}

// The delay is 900 s plus one second for each full 4096 bytes: 4095 adds 0, 4096 adds 1, and
// MORCEAU_MAX adds 16384 to give 17284.
TEST(DelaiEnvoi, UneSecondeParTranche) {
  EXPECT_EQ(delai_envoi_s(0), 900);
  EXPECT_EQ(delai_envoi_s(4095), 900);
  EXPECT_EQ(delai_envoi_s(4096), 901);
  EXPECT_EQ(delai_envoi_s(MORCEAU_MAX), 17284);
}

}  // namespace
}  // namespace velto::cloud
