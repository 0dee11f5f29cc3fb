// Pairing and joining against the cloud double and gnome-keyring: the offering
// device's three commands (a 404 counts as served only while the vault is
// still there), the pairing files a joining device refuses, joins from a
// recovery sheet, and two devices in their own sandboxes pairing while both
// processes run. Run by tests/integration/coffre_appairage.sh; skipped elsewhere.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "aide/aide_commune.hpp"
#include "aide/aide_repartiteur.hpp"
#include "aide_distant.hpp"
#include "coffre/commandes_coffre.hpp"
#include "coffre/appairage.hpp"
#include "coffre/local/codes_coffre.hpp"
#include "coffre/distant.hpp"
#include "coffre/rejoindre.hpp"
#include "socle/commandes.hpp"
#include "socle/preparation.hpp"

namespace velto::coffre::essais {
namespace {

using namespace std::chrono_literals;

const std::string kSecretFeuille(16, 's');  // the secret enveloppe_pour seals with

// The error text, or "(réussi)".
template <typename T>
std::string erreur_de(const Resultat<T>& r) {
  return r ? std::string("(réussi)") : r.error();
}

std::string fichier_de(const std::string& code) {
  return nom_fichier_appairage(nom_appairage(lire_code_secours(code, true).value()));
}

class CoffreAppairage : public AvecCoffreDouble {
 protected:
  void SetUp() override {
    AvecCoffreDouble::SetUp();
    if (IsSkipped()) return;
    oublier_appairage_en_cours_pour_essais();
    utiliser_horloge_coffre(&horloge);
    pret();
    noter_deverrouillage(moi.compte, ModeSession::Code);
  }
  void TearDown() override {
    oublier_appairage_en_cours_pour_essais();
    AvecCoffreDouble::TearDown();
  }
  bool sur_le_cloud(const std::string& fichier) { return lire_distant(ctx, fichier).value().has_value(); }
  std::string creer() {
    auto r = coffre_appairage_creer();
    EXPECT_TRUE(r) << r.error();
    return r ? (*r)["code"].get<std::string>() : std::string();
  }
  HorlogeManuelle horloge{1'800'000'000'000};
};

// The offer's shape, its file and its record; the joining device's deletion
// then reads as served, once.
TEST_F(CoffreAppairage, OffreSuivieJusquAServi) {
  auto r = coffre_appairage_creer();
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> cles;
  for (const auto& [k, v] : r->items()) cles.push_back(k);
  EXPECT_EQ(cles, (std::vector<std::string>{"qrSvg", "code", "expire"}));
  EXPECT_NE((*r)["qrSvg"].get<std::string>().find("<svg"), std::string::npos);
  EXPECT_EQ((*r)["expire"].get<std::uint64_t>(), 1'800'000'300'000u);
  const std::string code = (*r)["code"];
  const std::string fichier = fichier_de(code);
  EXPECT_TRUE(std::regex_match(fichier, std::regex("appairage-[0-9a-f]{32}\\.json"))) << fichier;
  EXPECT_TRUE(sur_le_cloud(fichier));
  const auto nom = nom_appairage(lire_code_secours(code, true).value());
  EXPECT_EQ(moi.lire().appairages, (std::vector<std::pair<std::string, std::uint64_t>>{{nom, 1'800'000'300'000u}}));

  EXPECT_EQ(coffre_appairage_suivre(), "attente");
  auto cle = rejoindre_par_appairage(ctx, identite_coffre(moi.compte), lire_code_secours(code, true).value());
  ASSERT_TRUE(cle) << cle.error();
  EXPECT_EQ(*cle, Appareil::K);
  EXPECT_FALSE(sur_le_cloud(fichier));
  EXPECT_EQ(coffre_appairage_suivre(), "servi");
  EXPECT_TRUE(moi.lire().appairages.empty());
  EXPECT_EQ(coffre_appairage_suivre(), "expire");
}

// The four commands by their names and argument names.
TEST_F(CoffreAppairage, ParLeRepartiteur) {
  enregistrer_commandes_coffre();
  using velto::essais::appeler;
  auto cree = appeler("coffre_appairage_creer");
  ASSERT_TRUE(cree) << cree.error();
  const std::string code = std::get<Json>(*cree)["code"];
  EXPECT_EQ(std::get<Json>(appeler("coffre_appairage_suivre").value()), Json("attente"));
  EXPECT_TRUE(appeler("coffre_rejoindre").error().starts_with("invalid args `texte` for command `coffre_rejoindre`"));
  auto rejoint = appeler("coffre_rejoindre", {{"texte", std::string(PREFIXE_QR_APPAIRAGE) + code}});
  ASSERT_TRUE(rejoint) << rejoint.error();
  EXPECT_EQ(std::get<Json>(*rejoint)["situation"], "pret");
  EXPECT_EQ(std::get<Json>(appeler("coffre_appairage_suivre").value()), Json("servi"));
  EXPECT_EQ(std::get<Json>(appeler("coffre_appairage_annuler").value()), Json(nullptr));
  socle::oublier_commandes_pour_essais();
  socle::oublier_preparation_pour_essais();
}

// A 404 of the pairing file is not taken as served when the vault folder is
// gone or holds another vault's envelope; the pairing stays offered.
TEST_F(CoffreAppairage, DossierDisparuJamaisServi) {
  creer();
  controle("supprimer", {{"chemin", ".veltosuite"}});
  for (int fois = 0; fois < 2; ++fois) {
    auto s = coffre_appairage_suivre();
    ASSERT_FALSE(s) << *s;
    EXPECT_EQ(s.error(), TEXTE_COFFRE_CHANGE);
  }
  poser_octets(std::string(NOM_ENVELOPPE), enveloppe_pour(moi.compte, cle_de('z')));
  EXPECT_EQ(erreur_de(coffre_appairage_suivre()), TEXTE_COFFRE_CHANGE);
  // The vault back as it was: still not served.
  poser_octets(std::string(NOM_ENVELOPPE), enveloppe_pour(moi.compte, Appareil::K));
  EXPECT_EQ(coffre_appairage_suivre().value_or(""), "servi");
}

// A second offer deletes the first file; cancelling deletes the file and its
// record; expiry on the offering side does the same and answers "expire".
TEST_F(CoffreAppairage, RemplaceeAnnuleeExpiree) {
  const std::string premier = creer();
  const std::string second = creer();
  EXPECT_FALSE(sur_le_cloud(fichier_de(premier)));
  EXPECT_EQ(rejoindre_par_appairage(ctx, identite_coffre(moi.compte), lire_code_secours(premier, true).value()).error(),
            TEXTE_CODE_DEJA_SERVI);
  EXPECT_EQ(coffre_appairage_suivre(), "attente");

  ASSERT_TRUE(coffre_appairage_annuler());
  EXPECT_FALSE(sur_le_cloud(fichier_de(second)));
  EXPECT_EQ(coffre_appairage_suivre(), "expire");
  EXPECT_TRUE(coffre_appairage_annuler());  // nothing pending

  const std::string troisieme = creer();
  horloge.avancer(300001ms);
  // Still on the cloud, but past its expiry for the joining device.
  EXPECT_EQ(rejoindre_par_appairage(ctx, identite_coffre(moi.compte), lire_code_secours(troisieme, true).value()).error(),
            TEXTE_CODE_APPAIRAGE_EXPIRE);
  EXPECT_TRUE(sur_le_cloud(fichier_de(troisieme)));
  EXPECT_EQ(coffre_appairage_suivre(), "expire");
  EXPECT_FALSE(sur_le_cloud(fichier_de(troisieme)));
  // The first offer's record stays until the synchronisation clears it after its expiry.
  const auto restants = moi.lire().appairages;
  ASSERT_EQ(restants.size(), 1u);
  EXPECT_EQ(restants[0].first, nom_appairage(lire_code_secours(premier, true).value()));
}

TEST_F(CoffreAppairage, OffreRefusee) {
  // A file of that name already there: nothing offered, the name kept for the clean-up.
  panne("PUT", "/remote.php/dav/files/alice/.veltosuite/appairage-*", {{"statut", 412}, {"fois", 1}});
  EXPECT_EQ(erreur_de(coffre_appairage_creer()), TEXTE_REESSAYEZ);
  EXPECT_EQ(moi.lire().appairages.size(), 1u);
  EXPECT_EQ(coffre_appairage_suivre(), "expire");

  verrouiller_session();
  EXPECT_EQ(coffre_appairage_creer().error(), TEXTE_COFFRE_VERROUILLE);
  // No envelope on the cloud: the situation is a sheet to make.
  controle("supprimer", {{"chemin", ".veltosuite/" + std::string(NOM_ENVELOPPE)}});
  oublier_cache_distant();
  noter_deverrouillage(moi.compte, ModeSession::Code);
  EXPECT_EQ(coffre_appairage_creer().error(), TEXTE_FEUILLE_D_ABORD);
  EXPECT_EQ(moi.lire().appairages.size(), 1u);
}

// Pairing files the joining device refuses, each a small variation of a good one.
TEST_F(CoffreAppairage, FichiersRefuses) {
  const std::string secret(16, 'p');
  const std::string fichier = nom_fichier_appairage(nom_appairage(secret));
  const std::string identite = identite_coffre(moi.compte);
  const std::uint64_t expire = 1'800'000'100'000;
  const Appairage bon = charge_appairage(Appareil::K, secret, identite, expire).value();
  auto avec = [&](auto changer) {
    Appairage a = bon;
    changer(a);
    return ecrire_appairage(a);
  };
  struct Cas {
    std::string nom, octets, attendu;
  };
  const std::vector<Cas> cas = {
      {"illisible", "{\"format\":", std::string(TEXTE_CODE_APPAIRAGE_EXPIRE)},
      {"format", avec([](Appairage& a) { a.format = "autre"; }), std::string(TEXTE_CODE_APPAIRAGE_EXPIRE)},
      {"version", avec([](Appairage& a) { a.version = 2; }), std::string(TEXTE_CODE_APPAIRAGE_EXPIRE)},
      {"base64", avec([](Appairage& a) { a.alea += "="; }), std::string(TEXTE_CODE_APPAIRAGE_EXPIRE)},
      {"expire", ecrire_appairage(charge_appairage(Appareil::K, secret, identite, 1'799'999'999'999).value()),
       std::string(TEXTE_CODE_APPAIRAGE_EXPIRE)},
      // Sealed for this vault, the file's expiry changed: the key does not come out.
      {"expire change", avec([](Appairage& a) { a.expire += 1; }), std::string(TEXTE_AUTRE_COMPTE)},
      {"autre identite",
       ecrire_appairage(charge_appairage(Appareil::K, secret, "https://cloud.nuage.test/|Alice", expire).value()),
       std::string(TEXTE_AUTRE_COMPTE)},
  };
  for (const auto& c : cas) {
    poser_octets(fichier, c.octets);
    EXPECT_EQ(erreur_de(rejoindre_par_appairage(ctx, identite, secret)), c.attendu) << c.nom;
    EXPECT_TRUE(sur_le_cloud(fichier)) << c.nom;
  }
  controle("supprimer", {{"chemin", ".veltosuite/" + fichier}});
  EXPECT_EQ(rejoindre_par_appairage(ctx, identite, secret).error(), TEXTE_CODE_DEJA_SERVI);
}

// A device without the key joins from the recovery sheet.
class CoffreRejoindreFeuille : public AvecCoffreDouble {
 protected:
  void SetUp() override {
    AvecCoffreDouble::SetUp();
    if (IsSkipped()) return;
    utiliser_horloge_coffre(&horloge);
    poser_octets(std::string(NOM_ENVELOPPE), enveloppe_pour(moi.compte, Appareil::K));
  }
  static std::string feuille(const std::string& nom, const std::string& secret = kSecretFeuille) {
    return "veltosuite-coffre:1:" + nom + ":" + formater_code_secours(secret, false);
  }
  HorlogeManuelle horloge{1'800'000'000'000};
};

TEST_F(CoffreRejoindreFeuille, TextesRefuses) {
  const std::string autre(16, 't');
  const std::string echoue = std::string(TEXTE_CODE_N_OUVRE_PAS);
  const std::string indice = fmt::format(fmt::runtime(TEXTE_INDICE_IDENTIFIANT), "alice");
  struct Cas {
    std::string texte, attendu;
  };
  const std::vector<Cas> cas = {
      // Typed, the failure carries the identifier hint; scanned, never.
      {formater_code_secours(autre, false), echoue + " " + indice},
      {feuille("alice", autre), echoue},
      {feuille("ALICE"),
       "Cette feuille a été faite pour l’identifiant « ALICE », et VeltoSuite est connecté avec « alice » : votre "
       "coffre distingue les majuscules. Reconnectez-vous en écrivant l’identifiant exactement comme sur la feuille, "
       "puis recommencez."},
      {feuille("bob"), "Cette feuille est celle du compte bob : connectez-vous à ce compte pour l’utiliser."},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(erreur_de(coffre_rejoindre(c.texte)), c.attendu) << c.texte;
    EXPECT_EQ(lire_cle_appareil(moi.compte).value(), std::nullopt) << c.texte;
  }
}

// Typed or scanned, the sheet's code makes this device ready with the key;
// a local file no key of this device opens is set aside, and the sheet no
// longer waits for a confirmation here.
TEST_F(CoffreRejoindreFeuille, RejointEtEcarteLAncienFichier) {
  for (const auto& texte : {formater_code_secours(kSecretFeuille, false), feuille("alice")}) {
    moi.oublier();
    Contenu ancien;
    ancien.feuille_a_confirmer = "sel";
    moi.ecrire(ancien, cle_de('v'));
    auto e = coffre_rejoindre("  " + texte + "\n");
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->situation, "pret");
    EXPECT_TRUE(e->peut_redefinir);  // no device code: the account's session lets one be set
    EXPECT_EQ(lire_cle_appareil(moi.compte).value()->cle, Appareil::K);
    const Contenu c = moi.lire();
    EXPECT_EQ(c.feuille_a_confirmer, std::nullopt);
    EXPECT_TRUE(c.synchro.has_value());
    std::size_t ecartes = 0;
    for (const auto& f : fs::directory_iterator(dossier_coffre().value()))
      ecartes += f.path().extension().string().starts_with(".illisible-");
    EXPECT_EQ(ecartes, 1u) << texte;
  }
}

// A typed code that reads as both kinds: no pairing file of that name, so
// the envelope opens with it.
TEST_F(CoffreRejoindreFeuille, CodeAmbiguOuvreLEnveloppe) {
  const std::string secret = secret_ambigu();
  poser_octets(std::string(NOM_ENVELOPPE),
               ecrire_enveloppe(creer_enveloppe(Appareil::K, secret, identite_coffre(moi.compte)).value()));
  auto e = coffre_rejoindre(formater_code_secours(secret, true));
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->situation, "pret");
  EXPECT_EQ(lire_cle_appareil(moi.compte).value()->cle, Appareil::K);
}

// What a device that held the previous key keeps: its entries, its code.
TEST_F(CoffreRejoindreFeuille, GardeLesEntreesDeLaCleActuelle) {
  moi.poser_cle(cle_de('v'));
  Contenu c;
  c.entrees.push_back(Entree{"e1", "https://example.com", "alice", "mdp", "", 1, 1, false});
  c.code = Code{base64_encoder(std::string(16, 's')), base64_encoder(std::string(32, 'e')), 1000};
  moi.ecrire(c, cle_de('v'));
  auto e = coffre_rejoindre(feuille("alice"));
  ASSERT_TRUE(e) << e.error();
  EXPECT_FALSE(e->deverrouille);  // a device code: locked until it is typed
  EXPECT_FALSE(e->peut_redefinir);
  EXPECT_EQ(moi.lire().entrees.size(), 1u);
  EXPECT_EQ(lire_ancienne_cle(moi.compte).value(), cle_de('v'));
}

// Two devices, each in its own bus session with its own keyring and data
// folder; A offers while B joins, steps handed over through files.
class CoffreAppairageDeuxAppareils : public CoffreAppairage {
 protected:
  void SetUp() override {
    echange = velto::essais::env("VELTO_ECHANGE");
    if (echange.empty()) GTEST_SKIP() << "needs VELTO_ECHANGE (the two-device script)";
    const bool cote_a = std::string_view(::testing::UnitTest::GetInstance()->current_test_info()->name()).starts_with("A");
    vider = cote_a;
    if (cote_a) return CoffreAppairage::SetUp();
    AvecCoffreDouble::SetUp();
    utiliser_horloge_coffre(&horloge);
  }
  void poser_etape(const std::string& nom, const std::string& texte = "") const {
    std::ofstream(fs::path(echange) / (nom + ".tmp")) << texte;
    fs::rename(fs::path(echange) / (nom + ".tmp"), fs::path(echange) / nom);
  }
  std::string attendre_etape(const std::string& nom) const {
    const fs::path p = fs::path(echange) / nom;
    velto::essais::attendre([&] { return fs::exists(p); });
    EXPECT_TRUE(fs::exists(p)) << nom;
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string echange;
};

TEST_F(CoffreAppairageDeuxAppareils, AOffre) {
  poser_etape("code1", creer());
  attendre_etape("rejoint1");
  EXPECT_EQ(coffre_appairage_suivre(), "servi");
  EXPECT_EQ(coffre_appairage_suivre(), "expire");

  poser_etape("code2", std::string(PREFIXE_QR_APPAIRAGE) + creer());
  attendre_etape("rejoint2");
  EXPECT_EQ(coffre_appairage_suivre(), "servi");

  // B's clock past the expiry: refused, and the file still waits here.
  const std::string code3 = creer();
  poser_etape("code3", code3);
  attendre_etape("expire3");
  EXPECT_EQ(coffre_appairage_suivre(), "attente");
  EXPECT_TRUE(coffre_appairage_annuler());

  const std::string code4 = creer();
  poser_etape("code4", code4);
  attendre_etape("refuse4");
  EXPECT_EQ(coffre_appairage_suivre(), "attente");
  EXPECT_TRUE(sur_le_cloud(fichier_de(code4)));
  EXPECT_TRUE(coffre_appairage_annuler());
  poser_etape("fin");
}

TEST_F(CoffreAppairageDeuxAppareils, BRejoint) {
  const std::string code1 = attendre_etape("code1");
  auto e = coffre_rejoindre(code1);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->situation, "pret");
  EXPECT_EQ(lire_cle_appareil(moi.compte).value()->cle, Appareil::K);
  poser_etape("rejoint1");
  EXPECT_EQ(erreur_de(coffre_rejoindre(code1)), TEXTE_CODE_DEJA_SERVI);

  moi.oublier();
  e = coffre_rejoindre(attendre_etape("code2"));
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->situation, "pret");
  EXPECT_EQ(lire_cle_appareil(moi.compte).value()->cle, Appareil::K);
  poser_etape("rejoint2");

  const std::string code3 = attendre_etape("code3");
  moi.oublier();
  HorlogeManuelle tard{1'800'000'300'001};
  utiliser_horloge_coffre(&tard);
  EXPECT_EQ(erreur_de(coffre_rejoindre(code3)), TEXTE_CODE_APPAIRAGE_EXPIRE);
  utiliser_horloge_coffre(&horloge);
  poser_etape("expire3");

  // The same folder reached as "Alice": another vault identity.
  const std::string code4 = attendre_etape("code4");
  controle("noms_sans_casse", {{"actif", true}});
  comptes::oublier_refus_compte();
  ASSERT_TRUE(comptes::enregistrer_compte(StoredAccount{"https://cloud.nuage.test/", "Alice", "Alice", "alice", ""},
                                          "secret-alice"));
  auto courant = comptes::compte_courant();
  ASSERT_TRUE(courant);
  moi = {courant->compte};
  EXPECT_EQ(segment_utilisateur(moi.compte), "alice");
  EXPECT_EQ(erreur_de(coffre_rejoindre(code4)), TEXTE_AUTRE_COMPTE);
  EXPECT_EQ(lire_cle_appareil(moi.compte).value(), std::nullopt);
  poser_etape("refuse4");
  attendre_etape("fin");
  controle("noms_sans_casse", {{"actif", false}});
}

}  // namespace
}  // namespace velto::coffre::essais
