// Creating a vault, its recovery sheet read back by real PDF tools, the sheet
// commands (remaking with the old envelope restored when the new one fails,
// confirming, the older key scheme moved over) against the cloud double and
// gnome-keyring, and two devices creating at once. Run by
// tests/integration/coffre_creation.sh; skipped elsewhere.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <regex>
#include <thread>

#include "aide_distant.hpp"
#include "coffre/code_appareil.hpp"
#include "coffre/local/codes_coffre.hpp"
#include "coffre/creation.hpp"
#include "coffre/distant.hpp"
#include "coffre/feuille.hpp"
#include "coffre/secours.hpp"
#include "commun/fichiers.hpp"

namespace velto::coffre::essais {
namespace {

using namespace std::chrono_literals;
using velto::essais::sortie;

const std::string DATE = "15 décembre 2026";
const std::string CHEMIN_ENVELOPPE = "/remote.php/dav/files/alice/.veltosuite/coffre-enveloppe.json";

std::string entre_guillemets(const fs::path& p) { return "'" + p.string() + "'"; }

unsigned mode_de(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// What the PDF tools make of a sheet.
struct Lecture {
  std::string verification, texte, qr;
};
Lecture lire_pdf(const fs::path& pdf) {
  const auto image = pdf.parent_path().parent_path() / "page";
  Lecture l;
  l.verification = sortie("qpdf --check " + entre_guillemets(pdf) + " 2>&1");
  l.texte = sortie("pdftotext -layout " + entre_guillemets(pdf) + " - 2>&1");
  sortie("pdftoppm -r 200 -png -singlefile " + entre_guillemets(pdf) + " " + entre_guillemets(image));
  l.qr = sortie("zbarimg --raw -q " + entre_guillemets(image.string() + ".png"));
  std::error_code e;
  fs::remove(image.string() + ".png", e);
  return l;
}

// The secret of the code a sheet shows.
std::string secret_de(const Lecture& l) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(l.texte, m, std::regex(R"(([0-9A-Z]{4}(?:-[0-9A-Z]{4}){3})\s+([0-9A-Z]{4}(?:-[0-9A-Z]{4}){2}))")))
      << l.texte;
  if (m.empty()) return {};
  return lire_code_secours(m[1].str() + "-" + m[2].str(), false).value_or("");
}

class CoffreCreation : public AvecCoffreDouble {
 protected:
  fs::path pdf() { return chemin_feuille_pdf(moi.compte).value(); }
  std::string enveloppe_du_cloud() {
    auto f = lire_distant(ctx, NOM_ENVELOPPE);
    EXPECT_TRUE(f && *f);
    return f && *f ? (*f)->octets : std::string();
  }
  // The vault key the cloud's envelope gives for this secret, or its error.
  Resultat<std::string> ouvrir(const std::string& secret) {
    return ouvrir_enveloppe(lire_enveloppe(enveloppe_du_cloud()).value(), secret, identite_coffre(moi.compte),
                            std::nullopt);
  }
  std::string cle_appareil() { return lire_cle_appareil(moi.compte).value().value().cle; }
  // A created vault whose sheet is confirmed; the secret of that sheet.
  std::string cree_et_confirme() {
    EXPECT_TRUE(coffre_creer_code("2580", DATE));
    const std::string secret = secret_de(lire_pdf(pdf()));
    EXPECT_TRUE(coffre_feuille_confirmer());
    return secret;
  }
  // A vault of the older scheme: the local file holds e1, the cloud copy, sealed
  // with `cle_du_cloud`, also holds e2, put there by another device and never
  // merged here.
  const std::string ancienne = std::string(32, 'l');
  const Entree e1{"e1", "https://a.fr", "moi", "mdp", "", 1, 1, false};
  const Entree e2{"e2", "https://b.fr", "autre", "mdp2", "", 2, 2, false};
  void poser_ancien_coffre(const std::string& cle_du_cloud) {
    Contenu c;
    c.code = creer_code("2580").value();
    c.entrees = {e1};
    moi.poser_cle(ancienne, false);
    moi.ecrire(c, ancienne);
    poser(".veltosuite/" + std::string(NOM_COPIE_CLE),
          ecrire_json(Json{{"format", FORMAT_COPIE_CLE}, {"cle", base64_encoder(ancienne)}}));
    poser_octets(std::string(NOM_PARTAGE), scelle(moi.compte, cle_du_cloud, Partage{VERSION_PARTAGE, 3, {e1, e2}, {}}));
    noter_deverrouillage(moi.compte, ModeSession::Code);
    controle("journal/vider");
  }
  std::vector<std::string> ids(const std::vector<Entree>& entrees) {
    std::vector<std::string> r;
    for (const auto& e : entrees) r.push_back(e.id);
    return r;
  }
  HorlogeManuelle horloge;
  // The requests on the vault folder and the trash, "METHOD path".
  std::vector<std::string> requetes_coffre() {
    std::vector<std::string> r;
    for (const auto& l : journal())
      if (l.find("/.veltosuite") != std::string::npos || l.find("/trashbin/") != std::string::npos) r.push_back(l);
    return r;
  }
};

TEST_F(CoffreCreation, CodeTropFacileNeChangeRien) {
  EXPECT_EQ(coffre_creer_code("1234", DATE).error(), TEXTE_CODE_TROP_FACILE);
  EXPECT_EQ(lire_cle_appareil(moi.compte).value(), std::nullopt);
  for (const auto& r : journal()) EXPECT_TRUE(r.starts_with("GET ") || r.starts_with("PROPFIND ")) << r;
  EXPECT_FALSE(fs::exists(chemin_fichier_coffre(moi.compte).value()));
}

TEST_F(CoffreCreation, CreationEtSaFeuille) {
  controle("journal/vider");
  auto e = coffre_creer_code("2580", DATE);
  ASSERT_TRUE(e) << e.error();
  const Json etat = ecrire_etat_coffre(*e);
  EXPECT_EQ(etat["situation"], "pret");
  EXPECT_EQ(etat["codeDefini"], true);
  EXPECT_EQ(etat["deverrouille"], true);
  EXPECT_EQ(ecrire_json(etat["feuille"]), R"({"enAttente":true,"aFaire":null})");

  bool cree = false;
  for (const auto& l : controle("journal", nullptr, "GET"))
    if (l["methode"] == "PUT" && l["chemin"] == CHEMIN_ENVELOPPE) {
      EXPECT_EQ(l["entetes"]["if-none-match"], "*");
      EXPECT_EQ(l["entetes"].count("if-match"), 0u);
      cree = l["statut"] == 201;
    }
  EXPECT_TRUE(cree);

  EXPECT_EQ(mode_de(pdf()), 0600u);
  EXPECT_EQ(mode_de(pdf().parent_path()), 0700u);
  const Lecture l = lire_pdf(pdf());
  EXPECT_NE(l.verification.find("No syntax or stream encoding errors"), std::string::npos) << l.verification;
  EXPECT_EQ(l.verification.find("WARNING"), std::string::npos) << l.verification;
  for (const char* t : {"Feuille créée le 15 décembre 2026", "VOTRE CODE DE SECOURS", "DOCUMENT À CONSERVER",
                        "Alice (alice)", "cloud.nuage.test"})
    EXPECT_NE(l.texte.find(t), std::string::npos) << t << "\n" << l.texte;
  const std::string secret = secret_de(l);
  ASSERT_EQ(secret.size(), 16u);
  EXPECT_EQ(l.qr, "veltosuite-coffre:1:alice:" + formater_code_secours(secret, false) + "\n");
  EXPECT_EQ(ouvrir(secret).value(), cle_appareil());
  EXPECT_NE(lire_fichier(velto::essais::env("VELTO_JOURNAL_GIO")).value_or("").find("VeltoSuite.pdf"),
            std::string::npos);
}

// A file left by an earlier vault: kept when the device's previous key opens
// it, set aside when no key of the device does.
TEST_F(CoffreCreation, FichierLocalDUnAncienCoffre) {
  const std::string precedente(32, 'p'), inconnue(32, 'u');
  for (const auto* cle : {&precedente, &inconnue}) {
    attendre_fin_synchro();
    moi.oublier();
    controle("reinitialiser");
    ASSERT_TRUE(garder_ancienne_cle(moi.compte, precedente));
    Contenu c;
    c.entrees = {{"e1", "https://a.fr", "moi", "mdp", "", 1, 1, false}};
    c.jamais = {"b.fr"};
    moi.ecrire(c, *cle);
    auto e = coffre_creer_code("2580", DATE);
    ASSERT_TRUE(e) << e.error();
    const Contenu nouveau = moi.lire(cle_appareil());
    const bool garde = cle == &precedente;
    EXPECT_EQ(nouveau.entrees.size(), garde ? 1u : 0u);
    EXPECT_EQ(nouveau.jamais.size(), garde ? 1u : 0u);
    bool ecarte = false;
    for (const auto& f : fs::directory_iterator(chemin_fichier_coffre(moi.compte).value().parent_path()))
      ecarte |= f.path().filename().string().starts_with(id_coffre(moi.compte) + ".illisible-");
    EXPECT_EQ(ecarte, !garde);
  }
}

TEST_F(CoffreCreation, NomsEtDatesDeLaFeuille) {
  struct Cas {
    std::string affiche, date, attendu;
  };
  const Cas cas[] = {{"Anne (pro)", DATE, "Anne (pro) (alice)"},
                     {"Жанна", DATE, "????? (alice)"},
                     {"Anne", std::string(20, 'x') + std::string(40, 'y'), std::string(20, 'x') + std::string(20, 'y')}};
  for (const auto& c : cas) {
    comptes::StoredAccount compte = moi.compte;
    compte.display_name = c.affiche;
    ASSERT_TRUE(feuille_pdf(compte, std::string(16, '\x11'), c.date));
    const Lecture l = lire_pdf(pdf());
    EXPECT_EQ(l.verification.find("WARNING"), std::string::npos) << l.verification;
    EXPECT_NE(l.texte.find(c.attendu), std::string::npos) << l.texte;
    if (c.date != DATE) {
      EXPECT_NE(l.texte.find("Feuille créée le " + c.attendu), std::string::npos) << l.texte;
      EXPECT_EQ(l.texte.find(std::string(21, 'y')), std::string::npos);
    }
  }
  comptes::StoredAccount anne = moi.compte;
  anne.display_name = "Anne (pro)";
  EXPECT_NE(octets_feuille(anne, std::string(16, '\x11'), DATE).value().find("(Anne \\(pro\\) \\(alice\\)) Tj"),
            std::string::npos);
}

// Run by the script under a French locale built for it: numbers keep their point.
TEST_F(CoffreCreation, FeuilleSousUneVirguleDecimale) {
  const char* locale = std::setlocale(LC_ALL, "");
  ASSERT_NE(locale, nullptr);
  ASSERT_STREQ(std::localeconv()->decimal_point, ",") << locale;
  auto ecrite = feuille_pdf(moi.compte, std::string(16, '\x22'), DATE);
  std::setlocale(LC_ALL, "C");
  ASSERT_TRUE(ecrite) << ecrite.error();
  const std::string octets = lire_fichier(pdf()).value();
  EXPECT_NE(octets.find("/MediaBox [0 0 595.28 841.89]"), std::string::npos);
  EXPECT_NE(octets.find("0.00 826.00 595.28 15.89 re f\n"), std::string::npos);
  const Lecture l = lire_pdf(pdf());
  EXPECT_NE(l.verification.find("No syntax or stream encoding errors"), std::string::npos) << l.verification;
  EXPECT_EQ(l.verification.find("WARNING"), std::string::npos) << l.verification;
}

TEST_F(CoffreCreation, ConfirmerPuisCommandesSansFeuille) {
  cree_et_confirme();
  EXPECT_FALSE(fs::exists(pdf()));
  EXPECT_FALSE(fs::exists(pdf().parent_path()));
  EXPECT_EQ(ecrire_json(ecrire_etat_coffre(coffre_etat())["feuille"]), R"({"enAttente":false,"aFaire":null})");
  EXPECT_EQ(coffre_feuille_enregistrer().error(), TEXTE_FEUILLE_ABSENTE);
  EXPECT_EQ(coffre_feuille_ouvrir().error(), TEXTE_FEUILLE_ABSENTE);
  EXPECT_EQ(coffre_faire_feuille(DATE).error(), TEXTE_FEUILLE_DEJA_FAITE);
}

TEST_F(CoffreCreation, RefaireRemplaceLEnveloppe) {
  const std::string ancien = cree_et_confirme();
  const std::string cle = cle_appareil();
  controle("journal/vider");
  auto e = coffre_refaire_feuille(DATE);
  ASSERT_TRUE(e) << e.error();
  std::vector<std::string> ordre;
  for (const auto& r : requetes_coffre())
    if (r.starts_with("DELETE") || r.starts_with("PUT") || r.starts_with("PROPFIND /remote.php/dav/trashbin"))
      ordre.push_back(r);
  // The envelope deleted, its trashed copy purged, then the new one created.
  ASSERT_GE(ordre.size(), 4u);
  EXPECT_EQ(ordre[0], "DELETE " + CHEMIN_ENVELOPPE);
  EXPECT_EQ(ordre[1], "PROPFIND /remote.php/dav/trashbin/alice/trash");
  EXPECT_TRUE(ordre[2].starts_with("DELETE /remote.php/dav/trashbin/alice/trash/coffre-enveloppe.json")) << ordre[2];
  EXPECT_EQ(ordre[3], "PUT " + CHEMIN_ENVELOPPE);
  EXPECT_FALSE(ouvrir(ancien));
  EXPECT_EQ(ouvrir(secret_de(lire_pdf(pdf()))).value(), cle);
  EXPECT_EQ(ecrire_json(ecrire_etat_coffre(*e)["feuille"]), R"({"enAttente":true,"aFaire":null})");
}

TEST_F(CoffreCreation, RefaireEnEchecRemetLAncienneEnveloppe) {
  const std::string ancien = cree_et_confirme();
  const std::string avant = enveloppe_du_cloud();
  struct Cas {
    Json panne;
    std::string_view erreur;
  };
  // Cut once its answer has begun: a connection the pool kept and found closed
  // before any answer is tried again, as many times as the pool holds others.
  const Cas cas[] = {{{{"coupure", "debut"}, {"fois", 1}}, TEXTE_CLOUD_MUET},
                     {{{"statut", 412}, {"fois", 1}}, TEXTE_FEUILLE_FAITE_AILLEURS}};
  for (const auto& c : cas) {
    panne("PUT", CHEMIN_ENVELOPPE, c.panne);
    auto r = coffre_refaire_feuille(DATE);
    ASSERT_FALSE(r) << c.erreur;
    EXPECT_EQ(r.error(), c.erreur);
    EXPECT_EQ(enveloppe_du_cloud(), avant) << c.erreur;
    EXPECT_EQ(ouvrir(ancien).value(), cle_appareil());
    controle("pannes/vider");
  }
}

TEST_F(CoffreCreation, PremiereFeuilleFusionneLaCopieQuElleEfface) {
  poser_ancien_coffre(ancienne);
  auto e = coffre_faire_feuille("");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(lire_ancienne_cle(moi.compte).value(), ancienne);
  const auto nouvelle = lire_cle_appareil(moi.compte).value().value();
  EXPECT_TRUE(nouvelle.prefixe_v2);
  EXPECT_NE(nouvelle.cle, ancienne);
  EXPECT_EQ(ids(moi.lire(nouvelle.cle).entrees), (std::vector<std::string>{"e1", "e2"}));

  const std::string dossier = "/remote.php/dav/files/alice/.veltosuite/";
  std::ptrdiff_t efface_bin = -1, envoi_bin = -1, efface_copie = -1;
  std::ptrdiff_t i = 0;
  for (const auto& l : controle("journal", nullptr, "GET")) {
    const std::string m = l["methode"], ch = l["chemin"];
    if (m == "DELETE" && ch == dossier + "coffre.bin") {
      efface_bin = i;
      EXPECT_TRUE(l["entetes"].contains("if-match"));
    }
    if (m == "PUT" && ch == dossier + "coffre.bin") envoi_bin = i;
    if (m == "DELETE" && ch == dossier + "coffre-cle.json") efface_copie = i;
    ++i;
  }
  EXPECT_GE(efface_bin, 0);
  EXPECT_GT(envoi_bin, efface_bin);
  EXPECT_GT(efface_copie, envoi_bin);
  EXPECT_EQ(lire_distant(ctx, NOM_COPIE_CLE).value(), std::nullopt);
  EXPECT_EQ(ids(ouvrir_partage(nouvelle.cle, identite_coffre(moi.compte),
                               lire_distant(ctx, NOM_PARTAGE).value().value().octets)
                    .value()
                    .entrees),
            (std::vector<std::string>{"e1", "e2"}));
}

// The cloud copy is replaced, right after this device read it to decide, by
// one the older key does not open: that copy is kept, and nothing changes here.
TEST_F(CoffreCreation, CopieIllisibleGardee) {
  utiliser_horloge_coffre(&horloge);  // the situation read first is the one the command finds
  poser_ancien_coffre(ancienne);
  ASSERT_EQ(coffre_etat().feuille.a_faire, "migration");
  const std::string autre = scelle(moi.compte, std::string(32, 'z'), Partage{VERSION_PARTAGE, 4, {e1, e2}, {}});
  controle("crochet", {{"methode", "GET"},
                       {"chemin", "/remote.php/dav/files/alice/.veltosuite/" + std::string(NOM_COPIE_CLE)},
                       {"fichier", {{"chemin", ".veltosuite/" + std::string(NOM_PARTAGE)},
                                    {"contenu_b64", base64_encoder(autre)}}}});
  controle("journal/vider");

  auto e = coffre_faire_feuille("");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), TEXTE_PARTAGE_NON_FUSIONNE);
  EXPECT_EQ(lire_distant(ctx, NOM_PARTAGE).value().value().octets, autre);
  for (const auto& r : requetes_coffre()) EXPECT_TRUE(r.starts_with("GET ") || r.starts_with("PROPFIND ")) << r;
  const auto cle = lire_cle_appareil(moi.compte).value().value();
  EXPECT_EQ(cle.cle, ancienne);
  EXPECT_FALSE(cle.prefixe_v2);
  EXPECT_EQ(lire_ancienne_cle(moi.compte).value(), std::nullopt);
  EXPECT_EQ(ids(moi.lire(ancienne).entrees), std::vector<std::string>{"e1"});
}

// A keyring that keeps the vault key entry but, once `entree` names it, refuses
// to store it without a counter line: the wrong-code counters it holds cannot
// be reset.
class SansRemiseAZero : public comptes::essais::MagasinMemoire {
 public:
  static constexpr std::string_view REFUS = "remise à zéro refusée par le trousseau";
  std::string entree;
  Resultat<void> enregistrer(std::string_view nom, std::string_view secret) override {
    if (nom == entree && secret.find('\n') == std::string_view::npos) return std::unexpected(std::string(REFUS));
    return MagasinMemoire::enregistrer(nom, secret);
  }
};

// The keyring in memory for one case, put back however the case ends.
struct TrousseauRemplace {
  explicit TrousseauRemplace(std::shared_ptr<comptes::MagasinSecrets> m) {
    comptes::remplacer_magasin_pour_essais(std::move(m));
  }
  ~TrousseauRemplace() {
    attendre_fin_synchro();
    comptes::remplacer_magasin_pour_essais(nullptr);
  }
};

// Setting a code resets the counters, both when it creates the vault (over an
// entry left with counters whose key does not decode) and on an existing
// vault: a keyring that refuses the reset is the answer, and its counters stay.
TEST_F(CoffreCreation, RemiseAZeroRefuseeParLeTrousseau) {
  struct Cas {
    const char* nom;
    bool coffre_existant;
    std::uint32_t echecs;
  };
  for (const Cas c : {Cas{"création", false, 4}, Cas{"code remplacé", true, 3}}) {
    SCOPED_TRACE(c.nom);
    moi.oublier();
    controle("reinitialiser");
    auto magasin = std::make_shared<SansRemiseAZero>();
    magasin->poser(std::string(comptes::ENTREE_COMPTE), ecrire_json(comptes::ecrire_compte_json(moi.compte)));
    magasin->poser(moi.compte.server + "|" + moi.compte.username, "secret-alice");
    TrousseauRemplace remplace(magasin);
    std::string cle = "pas-une-cle";
    if (c.coffre_existant) {
      pret();
      ASSERT_TRUE(coffre_par_compte("secret-alice"));
      cle = "v2:" + base64_encoder(Appareil::K);
    }
    magasin->entree = nom_entree_cle(moi.compte);
    magasin->poser(magasin->entree, texte_secret_cle(cle, 0, c.echecs));

    auto r = coffre_creer_code("2580", DATE);
    EXPECT_EQ(r ? "réussite" : r.error(), SansRemiseAZero::REFUS);
    const auto compteurs = lire_secret_cle(magasin->valeur(magasin->entree).value_or("")).compteurs;
    EXPECT_EQ(compteurs ? compteurs->echecs : 0u, c.echecs);
    EXPECT_EQ(coffre_etat().essais_restants, ESSAIS_AVANT_BLOCAGE - c.echecs);
  }
}

// Two devices, each in its own bus session with its own keyring and data
// folder: B starts creating with its envelope upload held back by the double,
// A creates meanwhile, then B's upload is refused.
class CoffreCreationDeuxAppareils : public AvecCoffreDouble {
 protected:
  void SetUp() override {
    maison_b = velto::essais::env("VELTO_MAISON_B");
    if (maison_b.empty()) GTEST_SKIP() << "needs VELTO_MAISON_B (the two-device script)";
    vider = std::string_view(::testing::UnitTest::GetInstance()->current_test_info()->name()).starts_with("B");
    AvecCoffreDouble::SetUp();
  }
  std::string maison_b;
};

TEST_F(CoffreCreationDeuxAppareils, B1CreeEnMemeTemps) {
  // Held until A's envelope is there, at most within the vault's request bound:
  // A's creation, started once this upload is in flight, has that long.
  panne("PUT", CHEMIN_ENVELOPPE,
        {{"delai", 18}, {"fois", 1}, {"jusqua", {{"chemin", ".veltosuite/coffre-enveloppe.json"}}}});
  auto r = coffre_creer_code("2580", DATE);
  ASSERT_FALSE(r) << "B created its vault beside A's";
  EXPECT_EQ(r.error(), TEXTE_COFFRE_CREE_AILLEURS);
  EXPECT_EQ(coffre_etat().situation, "aRejoindre");
}

TEST_F(CoffreCreationDeuxAppareils, A1CreePendantQueBAttend) {
  // B's upload held by the double (the only request it holds): A's own upload
  // cannot take B's hold.
  bool retenu = false;
  for (int essai = 0; essai < 3000 && !retenu; ++essai) {  // a minute at most on a busy machine
    retenu = controle("pointe", nullptr, "GET")["retenues"].get<int>() >= 1;
    if (!retenu) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(retenu);
  auto e = coffre_creer_code("1397", DATE);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->situation, "pret");
}

}  // namespace
}  // namespace velto::coffre::essais
