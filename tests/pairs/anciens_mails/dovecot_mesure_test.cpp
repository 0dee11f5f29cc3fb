// The measurement of an old mailbox held by a real Dovecot, reached by a
// listed provider host through the real resolver and the private-address rule
// (run by tests/integration/anciens_mails_dovecot.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "anciens_mails/mesure.hpp"
#include "anciens_mails/service.hpp"
#include "commun/json.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "aide/aide_repartiteur.hpp"

namespace velto::anciens_mails {
namespace {

// What the script measured with doveadm: {"messages":…,"octets":…,"parMois":[…],"plusAncien":"…"}.
Json attendu() {
  // Call this only in tests whose SetUp has checked the variable, since a null path is undefined
  // for ifstream.
  std::ifstream f(std::getenv("VELTO_ANCIENS_ATTENDU"));
  std::string texte((std::istreambuf_iterator<char>(f)), {});
  auto v = lire_json(texte);
  EXPECT_TRUE(v) << v.error();
  // A parse failure is reported above and gives a null value in place of the figures.
  return v ? *v : Json();
}

Resultat<MesureBoite> mesurer(std::string_view fournisseur, std::string_view hote, std::string_view adresse,
                              std::string_view mdp) {
  return mesurer_ancienne_boite(DemandeMesure{std::string(fournisseur), std::string(hote), std::string(adresse),
                                              MotDePasse(mdp)});
}

class AnciensMailsDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VELTO_ANCIENS_ATTENDU")) GTEST_SKIP() << "needs VELTO_ANCIENS_ATTENDU";
  }
};

TEST_F(AnciensMailsDovecot, MesureExacteDeDouzeMilleMessages) {
  auto a = attendu();
  auto m = mesurer("orange", "imap.orange.fr", "zoe@orange.fr", "ancien-secret");
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->exact);
  EXPECT_EQ(m->messages, a["messages"].get<std::uint64_t>());
  EXPECT_EQ(m->octets, a["octets"].get<std::uint64_t>());
  EXPECT_EQ(m->octetsParMois, a["parMois"].get<std::vector<std::uint64_t>>());
  EXPECT_EQ(m->plusAncien, a["plusAncien"].get<std::string>());
  std::vector<std::string> noms;
  for (const auto& d : m->dossiers) noms.push_back(d.nom);
  // IMAP4rev1 carries this name in modified UTF-7, so finding it in UTF-8 shows that folder names
  // are decoded.
  EXPECT_NE(std::find(noms.begin(), noms.end(), "Envoyés"), noms.end());
  EXPECT_EQ(std::find(noms.begin(), noms.end(), "Parent"), noms.end());
}

TEST_F(AnciensMailsDovecot, SeulsLesDossiersSpeciauxDuFournisseurGmail) {
  auto m = mesurer("google-workspace", "imap.gmail.com", "zoe@exemple-pro.fr", "pro-secret");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->messages, 7u);  // Tous, Junk and Trash
  // Gmail shows one message under several labels, so counting every folder would count it more
  // than once. The other folders stay in the list with 0 messages, no size and the reason for
  // leaving them out.
  for (const auto& d : m->dossiers) {
    if (d.nom == "Tous" || d.nom == "Junk" || d.nom == "Trash")
      EXPECT_TRUE(d.compte && d.octets) << d.nom;
    else
      EXPECT_EQ(d, (MesureDossier{d.nom, 0, std::nullopt, false, "doublon-gmail"}));
  }
}

TEST_F(AnciensMailsDovecot, MotDePasseRefusepuisDejaRefuse) {
  auto m = mesurer("orange", "imap.orange.fr", "zoe@orange.fr", "mauvais");
  EXPECT_EQ(m.error(), "identifiants_refuses: imap.orange.fr refuse ce mot de passe.");
  // The same wrong password again gets a different error code, which comes from remembering the
  // first refusal in this process.
  m = mesurer("orange", "imap.orange.fr", "zoe@orange.fr", "mauvais");
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().starts_with("deja_refuse: ")) << m.error();
}

TEST_F(AnciensMailsDovecot, CertificatDUnAutreNom) {
  auto m = mesurer("free", "imap.free.fr", "zoe@free.fr", "ancien-secret");
  EXPECT_EQ(m.error(),
            "certificat_invalide: Le certificat de imap.free.fr n’est pas valable : VeltoSuite n’envoie pas votre mot "
            "de passe.");
}

TEST_F(AnciensMailsDovecot, AdressePriveeSansConnexion) {
  // mail.gandi.net is mapped to 127.0.0.1 by the script.
  auto m = mesurer("gandi", "mail.gandi.net", "zoe@exemple-pro.fr", "ancien-secret");
  // The provider and host are a listed pair; it is the address the name resolves to that is turned
  // down.
  EXPECT_EQ(m.error(), "requete_invalide: Ce serveur pointe vers une adresse privée : VeltoSuite ne s’y connecte pas.");
}

// The budget shortened against Dovecot; the script reads the rawlog of these
// sessions alone.
class AnciensMailsDovecotBudget : public AnciensMailsDovecot {
 protected:
  // The settings are shared by the whole process, so a shortened budget would otherwise carry over
  // into later tests.
  void TearDown() override { reglages_mesure() = ReglagesMesure{}; }
};

TEST_F(AnciensMailsDovecotBudget, EpuiseAvantLePremierExamine) {
  // A zero budget is spent before any folder is opened. The message total must still be complete;
  // only the sizes turn into estimates.
  reglages_mesure().budget = std::chrono::milliseconds(0);
  auto m = mesurer("orange", "imap.orange.fr", "zoe@orange.fr", "ancien-secret");
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->exact);
  EXPECT_EQ(m->messages, 12003u);
  EXPECT_EQ(m->octets, 12003u * TAILLE_MOYENNE_PAR_DEFAUT);  // nothing measured: all estimated
  for (const auto& d : m->dossiers)  // only the empty folders have a size
    EXPECT_EQ(d.octets, d.messages ? std::nullopt : std::optional<std::uint64_t>(0)) << d.nom;
}

TEST_F(AnciensMailsDovecotBudget, CoupeAuMilieuDesPlages) {
  // Where 30 ms falls depends on the machine, so the test checks the exact message count but asks
  // of the size only that it is not zero.
  reglages_mesure().budget = std::chrono::milliseconds(30);
  auto a = attendu();
  auto m = mesurer("orange", "imap.orange.fr", "zoe@orange.fr", "ancien-secret");
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->exact);
  EXPECT_EQ(m->messages, a["messages"].get<std::uint64_t>());
  EXPECT_GT(m->octets, 0u);
}

// The import service's double on the account host, with the gnome keyring.
class AnciensMailsService : public ::testing::Test {
 protected:
  // The variable names a directory shared with the double: the tests write the wanted behaviour to
  // "scenario" and read the received requests from "journal".
  void SetUp() override {
    if (!std::getenv("VELTO_FAUX_SERVICE")) GTEST_SKIP() << "needs VELTO_FAUX_SERVICE";
    enregistrer_commandes_anciens_mails();
    comptes::StoredAccount compte{"https://cloud.nuage.test", "zoe@velto.test", "Zoé", "zoe@velto.test", ""};
    ASSERT_TRUE(comptes::ecrire_compte_stocke("account", compte));
    // This keyring password is the one the launch test expects to find sealed for the destination.
    ASSERT_TRUE(comptes::enregistrer_trousseau(comptes::cle_compte(compte), "mdp-compte"));
  }
  // Opening the stream truncates the file, so the new scenario replaces the old one, and it is
  // closed before the next request is made.
  void scenario(std::string_view quoi) { std::ofstream(std::string(std::getenv("VELTO_FAUX_SERVICE")) + "/scenario") << quoi; }
  // One JSON value per line. The double's log is read from its start each time, so the tests look
  // at the last entry for their own request.
  std::vector<Json> journal() {
    std::ifstream f(std::string(std::getenv("VELTO_FAUX_SERVICE")) + "/journal");
    std::vector<Json> r;
    for (std::string l; std::getline(f, l);) r.push_back(*lire_json(l));
    return r;
  }
  // The service commands work from a remembered measurement, so each test starts with this call. A
  // failure is reported here and gives an empty measurement.
  MesureBoite mesurer_orange() {
    auto m = mesurer("orange", "imap.orange.fr", "zoe@orange.fr", "ancien-secret");
    EXPECT_TRUE(m) << m.error();
    return m ? *m : MesureBoite{};
  }
  socle::ReponseCommande demander(std::string_view commande, Json extra = Json::object()) {
    Json d = {{"fournisseur", "orange"}, {"hote", "imap.orange.fr"}, {"adresse", "zoe@orange.fr"},
              {"destination", " ZOE@velto.test "}};
    // Extra fields are added, or replace a default of the same name, as the unknown destination
    // does in the last test.
    for (auto& [k, v] : extra.items()) d[k] = v;
    return essais::appeler(std::string(commande), {{"demande", d}});
  }
};

const std::string INJOIGNABLE =
    "service_injoignable: Le service VeltoSuite ne répond pas. Réessayez dans quelques minutes.";

TEST_F(AnciensMailsService, PreparationAuxOctetsAttendus) {
  auto m = mesurer_orange();
  scenario("etat");
  auto r = demander("anciens_mails_preparer");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(ecrire_json(std::get<Json>(*r)), R"({"etat":"pret","suite":1})");
  auto j = journal();
  ASSERT_FALSE(j.empty());
  // Only the totals are sent, without the folders. The body is compared as text, which works
  // because the JSON library keeps object keys sorted.
  Json mesure = {{"exact", m.exact}, {"messages", m.messages}, {"octets", m.octets}, {"octetsParMois", m.octetsParMois}};
  auto attendu = R"({"appli":"1.44.0","destination":{"adresse":"zoe@velto.test"},"langue":"fr","mesure":)" +
                 ecrire_json(mesure) +
                 R"(,"mois":null,"source":{"adresse":"zoe@orange.fr","fournisseur":"orange","hote":"imap.orange.fr"}})";
  EXPECT_EQ(j.back()["corps"], attendu);
  EXPECT_EQ(j.back()["chemin"], "/webhook/anciens-mails/preparer");
  EXPECT_EQ(j.back()["autorisation"], "Basic em9lQHZlbHRvLnRlc3Q6bWRwLWNvbXB0ZQ==");
  EXPECT_EQ(j.back()["type"], "application/json");
}

TEST_F(AnciensMailsService, ReponsesDuService) {
  // One measurement serves every case: preparing does not use it up, unlike launching.
  mesurer_orange();
  struct Cas {
    const char* scenario;
    std::string attendu;
  } cas[] = {
      {"429", "trop_vite: Trop d’essais en peu de temps. Réessayez dans une minute."},
      {"302", INJOIGNABLE},
      {"500", INJOIGNABLE},
      {"etat-nombre", INJOIGNABLE},
      {"pas-json", INJOIGNABLE},
      {"taille-262145", INJOIGNABLE},
      {"taille-262144", "ok"},
  };
  // The last two cases sit on either side of the size limit for an answer: 262144 bytes, or 256 ×
  // 1024, is accepted and one byte more is not.
  for (const auto& c : cas) {
    scenario(c.scenario);
    auto r = demander("anciens_mails_preparer");
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.attendu) << c.scenario;
  }
  for (const auto& e : journal()) EXPECT_NE(e["chemin"], "/cible");  // the redirect is never followed
}

TEST_F(AnciensMailsService, LancementOublieLaMesure) {
  mesurer_orange();
  scenario("500");
  // A password other than the measured one is turned down without using up the measurement, so the
  // next call still gets as far as the service.
  auto autre = demander("anciens_mails_lancer", {{"motDePasse", "autre"}});
  EXPECT_EQ(autre.error(), "a_tester: Testez d’abord votre ancienne boîte avec ce mot de passe.");
  auto r = demander("anciens_mails_lancer", {{"motDePasse", "ancien-secret"}});
  EXPECT_EQ(r.error(), INJOIGNABLE);
  auto j = journal();
  ASSERT_FALSE(j.empty());
  EXPECT_EQ(j.back()["chemin"], "/webhook/anciens-mails/lancer");
  // The typed password must not appear in the body; what is sent is its encrypted form.
  EXPECT_EQ(j.back()["corps"].get<std::string>().find("ancien-secret"), std::string::npos);
  EXPECT_NE(j.back()["corps"].get<std::string>().find(R"("source":{"adresse":"zoe@orange.fr","fournisseur":"orange",)"
                                                      R"("hote":"imap.orange.fr","motDePasseChiffre":{"chiffre":)"),
            std::string::npos);
  scenario("etat");
  // The measurement is gone even though the launch failed, so a new attempt needs a new test of
  // the mailbox.
  r = demander("anciens_mails_lancer", {{"motDePasse", "ancien-secret"}});
  EXPECT_EQ(r.error(), "a_tester: Testez d’abord votre ancienne boîte avec ce mot de passe.");
}

std::string hex(std::string_view octets) {
  std::string r;
  // Unsigned, because a plain char may be negative: the bytes of "é" must give "c3a9", with no
  // minus sign.
  for (unsigned char c : octets) r += fmt::format("{:02x}", c);
  return r;
}

TEST_F(AnciensMailsService, LancementScelleCeQuiAEteTape) {
  mesurer_orange();
  scenario("etat");
  auto r = demander("anciens_mails_lancer", {{"motDePasse", "ancien-secret"}, {"prouverDestination", true}});
  ASSERT_TRUE(r) << r.error();
  auto j = journal();
  ASSERT_FALSE(j.empty());
  // The double reports in hex what it got on opening each sealed value: the typed password for the
  // source, the keyring's for the destination.
  EXPECT_EQ(j.back()["ouvertures"], Json({{"source", "ouvert:" + hex("ancien-secret")},
                                          {"destination", "ouvert:" + hex("mdp-compte")}}));
}

TEST_F(AnciensMailsService, AttentesEtEchecTls) {
  mesurer_orange();
  // A process-wide setting, cut to 1 s so that stalled exchanges end quickly.
  delai_echange_service() = std::chrono::seconds(1);
  for (const char* quoi : {"muet", "goutte", "certificat-autre"}) {
    scenario(quoi);
    auto debut = std::chrono::steady_clock::now();
    auto r = demander("anciens_mails_preparer");
    EXPECT_EQ(r ? std::string("ok") : r.error(), INJOIGNABLE) << quoi;
    // The bound leaves 2 s over the 1 s limit for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(3)) << quoi;
  }
  // Restored by hand, as this fixture has no TearDown. The loop uses EXPECT and not ASSERT, so a
  // failed case still reaches this line.
  delai_echange_service() = DELAI_ECHANGE_SERVICE;
}

TEST_F(AnciensMailsService, DestinationInconnue) {
  // Measured first, so that the error can only concern the destination and not a missing test of
  // the mailbox.
  mesurer_orange();
  auto r = demander("anciens_mails_preparer", {{"destination", "inconnue@velto.test"}});
  EXPECT_EQ(r.error(), "requete_invalide: Cette boîte n’est pas une de vos boîtes VeltoMail dans VeltoSuite.");
}

}  // namespace
}  // namespace velto::anciens_mails
