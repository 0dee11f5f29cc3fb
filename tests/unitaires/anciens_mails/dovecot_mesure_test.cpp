// The measurement of an old mailbox held by a real Dovecot, reached by a
// listed provider host through the real resolver and the private-address rule
// (run by tests/integration/anciens_mails_dovecot.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "anciens_mails/mesure.hpp"
#include "commun/json.hpp"

namespace velto::anciens_mails {
namespace {

// What the script measured with doveadm: {"messages":…,"octets":…,"parMois":[…],"plusAncien":"…"}.
Json attendu() {
  // The variable must be set, as a null path cannot be opened. SetUp skips the test before this is
  // reached, so call it only from tests of the fixture.
  std::ifstream f(std::getenv("VELTO_ANCIENS_ATTENDU"));
  std::string texte((std::istreambuf_iterator<char>(f)), {});
  auto v = lire_json(texte);
  // Unreadable JSON is recorded as a failure and an empty value is returned, which then matches
  // none of the figures.
  EXPECT_TRUE(v) << v.error();
  return v ? *v : Json();
}

Resultat<MesureBoite> mesurer(std::string_view fournisseur, std::string_view hote, std::string_view adresse,
                              std::string_view mdp) {
  // The request owns its texts, so the views are copied into it and the password goes straight
  // into a MotDePasse.
  return mesurer_ancienne_boite(DemandeMesure{std::string(fournisseur), std::string(hote), std::string(adresse),
                                              MotDePasse(mdp)});
}

class AnciensMailsDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so an ordinary run without the script's
    // server does not fail.
    if (!std::getenv("VELTO_ANCIENS_ATTENDU")) GTEST_SKIP() << "needs VELTO_ANCIENS_ATTENDU";
  }
};

TEST_F(AnciensMailsDovecot, MesureExacteDeDouzeMilleMessages) {
  auto a = attendu();
  auto m = mesurer("orange", "imap.orange.fr", "zoe@orange.fr", "ancien-secret");
  ASSERT_TRUE(m) << m.error();
  // Exact means that the figures below can be compared for equality with doveadm's, without a
  // margin.
  EXPECT_TRUE(m->exact);
  EXPECT_EQ(m->messages, a["messages"].get<std::uint64_t>());
  EXPECT_EQ(m->octets, a["octets"].get<std::uint64_t>());
  EXPECT_EQ(m->octetsParMois, a["parMois"].get<std::vector<std::uint64_t>>());
  EXPECT_EQ(m->plusAncien, a["plusAncien"].get<std::string>());
  std::vector<std::string> noms;
  for (const auto& d : m->dossiers) noms.push_back(d.nom);
  // The accented name must come back as plain UTF-8, although IMAP traditionally carries such
  // names in modified UTF-7.
  EXPECT_NE(std::find(noms.begin(), noms.end(), "Envoyés"), noms.end());
  // "Parent" must not be listed at all, unlike the Gmail duplicates of the next test, which stay
  // listed with a reason.
  EXPECT_EQ(std::find(noms.begin(), noms.end(), "Parent"), noms.end());
}

TEST_F(AnciensMailsDovecot, SeulsLesDossiersSpeciauxDuFournisseurGmail) {
  auto m = mesurer("google-workspace", "imap.gmail.com", "zoe@exemple-pro.fr", "pro-secret");
  ASSERT_TRUE(m) << m.error();
  // In Gmail a message under a label is also in the folder of all mail, so adding up every folder
  // would count it more than once.
  EXPECT_EQ(m->messages, 7u);  // Tous, Junk and Trash
  // The other folders are still reported, with zero messages, no size, not counted and the reason
  // "doublon-gmail", so that a reader can see why they do not add to the total.
  for (const auto& d : m->dossiers) {
    if (d.nom == "Tous" || d.nom == "Junk" || d.nom == "Trash")
      EXPECT_TRUE(d.compte && d.octets) << d.nom;
    else
      EXPECT_EQ(d, (MesureDossier{d.nom, 0, std::nullopt, false, "doublon-gmail"}));
  }
}

TEST_F(AnciensMailsDovecot, MotDePasseRefusepuisDejaRefuse) {
  // The order matters: the first attempt has to reach the server and be refused there. The second,
  // with the same password, gets another code, which shows that the refusal was remembered.
  auto m = mesurer("orange", "imap.orange.fr", "zoe@orange.fr", "mauvais");
  EXPECT_EQ(m.error(), "identifiants_refuses: imap.orange.fr refuse ce mot de passe.");
  m = mesurer("orange", "imap.orange.fr", "zoe@orange.fr", "mauvais");
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().starts_with("deja_refuse: ")) << m.error();
}

TEST_F(AnciensMailsDovecot, AdressePriveeSansConnexion) {
  // mail.gandi.net is mapped to 127.0.0.1 by the script.
  auto m = mesurer("gandi", "mail.gandi.net", "zoe@exemple-pro.fr", "ancien-secret");
  // The password is the right one for the Orange box, yet the answer concerns the address and not
  // the credentials: the host's resolved address is judged first.
  EXPECT_EQ(m.error(), "requete_invalide: Ce serveur pointe vers une adresse privée : VeltoSuite ne s’y connecte pas.");
}

}  // namespace
}  // namespace velto::anciens_mails
