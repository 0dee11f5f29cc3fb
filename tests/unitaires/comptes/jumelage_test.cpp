#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>

#include "commun/base64.hpp"
#include "commun/crypto.hpp"
#include "commun/fichiers.hpp"
#include "comptes/boites.hpp"
#include "comptes/jumelage.hpp"
#include "aide/comptes/magasin_memoire.hpp"

namespace velto::comptes::essais {
namespace {

const StoredAccount ZOE_JUMELAGE{"https://s.test", "zoe", "Zoé", "zoe@courriel.test", ""};
const std::string CLE_JUMELAGE = "https://s.test|zoe";
const std::string AUTRE_COLIS =
    "Ce QR code ne correspond pas à ce colis, ou il a expiré : affichez-en un nouveau sur l’ordinateur.";

// Two devices: the giving one (in `magasin`) and the receiving one.
class Jumelage : public AvecCommandes {
 protected:
  void SetUp() override {
    AvecCommandes::SetUp();
    connecter(ZOE_JUMELAGE, "mdp-app");
    ASSERT_TRUE(enregistrer_boite("bob@courriel.test", "pb"));
    ASSERT_TRUE(enregistrer_boite("eve@courriel.test", "pe"));
    recevant = std::make_shared<MagasinMemoire>();
  }
  static socle::ReponseCommande appeler_preparer(std::vector<std::string> boites) {
    return appeler("jumelage_preparer", {{"server", "https://s.test"},
                                         {"username", "zoe"},
                                         {"displayName", "Zoé"},
                                         {"appPassword", "mdp-app"},
                                         {"boites", boites}});
  }
  Json preparer(std::vector<std::string> boites) { return json(appeler_preparer(std::move(boites))); }
  socle::ReponseCommande appliquer(const std::string& cle, const std::string& donnees) {
    remplacer_magasin_pour_essais(recevant);
    auto r = appeler("jumelage_appliquer", {{"cle", cle}, {"donnees", donnees}});
    remplacer_magasin_pour_essais(magasin);
    return r;
  }
  // A parcel sealed by hand around any JSON text.
  static std::pair<std::string, std::string> sceller_texte(const std::string& texte) {
    std::string k = *octets_aleatoires(32);
    return {base64url_encoder(k), base64_encoder(*sceller(k, texte, ""))};
  }
  std::shared_ptr<MagasinMemoire> recevant;
};

TEST_F(Jumelage, LAutreAppareilRetrouveCompteEtBoites) {
  Json colis = preparer({"bob@courriel.test", "inconnue@x.test", "ZOE@courriel.test", "eve@courriel.test"});
  std::string cle = colis["cle"], donnees = colis["donnees"];
  EXPECT_EQ(colis.begin().key(), "cle");
  EXPECT_EQ(cle.size(), 43u);
  EXPECT_EQ(magasin->noms().size(), 5u);  // preparing stores nothing

  // What the sealed data holds, in its exact form.
  auto clair = ouvrir_scelle(*base64url_decoder(cle), *base64_decoder(donnees), "");
  ASSERT_TRUE(clair);
  EXPECT_EQ(*clair,
            R"({"v":1,"serveur":"https://s.test","utilisateur":"zoe","nom":"Zoé","mot_de_passe":"mdp-app","boites":[)"
            R"({"adresse":"bob@courriel.test","mot_de_passe":"pb"},{"adresse":"ZOE@courriel.test","mot_de_passe":"mdp-app"},)"
            R"({"adresse":"eve@courriel.test","mot_de_passe":"pe"}]})");

  auto r = appliquer(" " + cle + "\n", "\t" + donnees + " ");
  EXPECT_EQ(json(r), Json::parse(R"({"server":"https://s.test","username":"zoe","displayName":"Zoé",)"
                                 R"("boites":["bob@courriel.test","ZOE@courriel.test","eve@courriel.test"]})"));
  EXPECT_EQ(recevant->valeur("account"),
            R"({"server":"https://s.test","username":"zoe","display_name":"Zoé","user_id":""})");
  EXPECT_EQ(recevant->valeur(CLE_JUMELAGE), "mdp-app");
  EXPECT_EQ(recevant->valeur("mail|" + CLE_JUMELAGE + "|bob@courriel.test"), "pb");
  EXPECT_EQ(recevant->valeur("mail|" + CLE_JUMELAGE + "|eve@courriel.test"), "pe");
  // The user name is not that address: on this side it is an added box.
  EXPECT_EQ(recevant->valeur("mail|" + CLE_JUMELAGE + "|ZOE@courriel.test"), "mdp-app");
  EXPECT_EQ(recevant->valeur("mail-accounts|" + CLE_JUMELAGE),
            R"(["bob@courriel.test","ZOE@courriel.test","eve@courriel.test"])");

  Json encore = preparer({"bob@courriel.test"});
  EXPECT_NE(encore["cle"], colis["cle"]);
  EXPECT_NE(encore["donnees"], colis["donnees"]);
}

// The random source fails for the key (first draw) or for the nonce (second).
TEST_F(Jumelage, PreparerSansTirage) {
  for (unsigned reussis : {0u, 1u}) {
    TiragesEnEchecPourEssais echec(reussis);
    auto r = appeler_preparer({"bob@courriel.test"});
    ASSERT_FALSE(r) << reussis;
    EXPECT_EQ(r.error(), "Tirage aléatoire impossible.") << reussis;
  }
  EXPECT_TRUE(preparer({"bob@courriel.test"}).is_object());
}

TEST_F(Jumelage, ClesEtDonneesRefusees) {
  Json a = preparer({"bob@courriel.test"}), b = preparer({});
  std::string cle = a["cle"], donnees = a["donnees"];
  std::string octets = *base64_decoder(donnees);
  std::string retourne = octets;
  retourne[20] ^= 0x01;
  std::string cle_courte = base64url_encoder(std::string(31, 'k'));
  struct Cas {
    std::string cle, donnees, attendu;
  } cas[] = {
      {cle + "=", donnees, "Ce QR code n’est pas lisible."},
      {cle.substr(0, 42) + (cle[42] == 'B' ? "C" : "B"), donnees, ""},  // decodes or not, never opens
      {"a+b", donnees, "Ce QR code n’est pas lisible."},
      {cle, base64_encoder(retourne), AUTRE_COLIS},
      {cle, std::string(b["donnees"]), AUTRE_COLIS},
      {cle, donnees.substr(0, donnees.size() - 1), AUTRE_COLIS},
      {cle, base64_encoder(octets.substr(0, 27)), AUTRE_COLIS},
      {cle, base64_encoder(octets.substr(0, 12)), AUTRE_COLIS},
      {cle_courte, donnees, AUTRE_COLIS},
  };
  for (const auto& c : cas) {
    auto r = appliquer(c.cle, c.donnees);
    ASSERT_FALSE(r) << c.cle;
    if (c.attendu.empty())
      EXPECT_TRUE(r.error() == AUTRE_COLIS || r.error() == "Ce QR code n’est pas lisible.") << r.error();
    else
      EXPECT_EQ(r.error(), c.attendu) << c.cle << " " << c.donnees;
  }
  EXPECT_EQ(recevant->noms(), std::set<std::string>{});
}

TEST_F(Jumelage, ColisLusEtRefuses) {
  const std::string VERSION = "Ce QR code vient d’une version plus récente d’VeltoSuite : mettez l’application à jour.";
  struct Cas {
    const char* texte;
    std::string attendu;  // empty: accepted
  } cas[] = {
      {R"({"boites":[["b@x","pb"]],"mot_de_passe":"m","nom":"N","utilisateur":"u","serveur":"s","v":1,"plus":0})", ""},
      {R"([1,"s","u","N","m",[{"mot_de_passe":"pb","adresse":"b@x"}]])", ""},
      {R"({"v":2,"serveur":"s","utilisateur":"u","nom":"N","mot_de_passe":"m","boites":[]})", VERSION},
      {R"({"v":0,"serveur":"s","utilisateur":"u","nom":"N","mot_de_passe":"m","boites":[]})", VERSION},
      {R"({"v":300,"serveur":"s","utilisateur":"u","nom":"N","mot_de_passe":"m","boites":[]})", "Colis illisible."},
      {R"({"v":-1,"serveur":"s","utilisateur":"u","nom":"N","mot_de_passe":"m","boites":[]})", "Colis illisible."},
      {R"({"v":1.0,"serveur":"s","utilisateur":"u","nom":"N","mot_de_passe":"m","boites":[]})", "Colis illisible."},
      {R"({"v":1,"serveur":"s","utilisateur":"u","mot_de_passe":"m","boites":[]})", "Colis illisible."},
      {R"({"v":1,"v":1,"serveur":"s","utilisateur":"u","nom":"N","mot_de_passe":"m","boites":[]})", "Colis illisible."},
      {R"({"v":1,"serveur":"s","utilisateur":"u","nom":"N","mot_de_passe":"m","boites":[{"adresse":"b@x"}]})",
       "Colis illisible."},
      {R"([1,"s","u","N","m"])", "Colis illisible."},
      {R"({"v":1,"serveur":"s","utilisateur":"u","nom":null,"mot_de_passe":"m","boites":[]})", "Colis illisible."},
      {"pas du json", "Colis illisible."},
  };
  for (const auto& c : cas) {
    recevant = std::make_shared<MagasinMemoire>();
    auto [cle, donnees] = sceller_texte(c.texte);
    auto r = appliquer(cle, donnees);
    if (c.attendu.empty()) {
      EXPECT_TRUE(r) << c.texte << " : " << (r ? "" : r.error());
      EXPECT_EQ(recevant->valeur("mail|s|u|b@x"), "pb") << c.texte;
    } else {
      ASSERT_FALSE(r) << c.texte;
      EXPECT_EQ(r.error(), c.attendu) << c.texte;
      EXPECT_EQ(recevant->noms(), std::set<std::string>{}) << c.texte;
    }
  }
}

TEST_F(Jumelage, AdressePropreEnCapitales) {
  const std::string U = "https://s.test|zoe@courriel.test";
  recevant->poser("account", *compte_en_json({"https://s.test", "zoe@courriel.test", "", "", ""}));
  recevant->poser("mail-accounts|" + U, R"(["b@x"])");
  auto [cle, donnees] = sceller_texte(
      R"({"v":1,"serveur":"https://s.test","utilisateur":"zoe@courriel.test","nom":"Z","mot_de_passe":"m",)"
      R"("boites":[{"adresse":"ZOE@Courriel.TEST","mot_de_passe":"propre"}]})");
  auto r = appliquer(cle, donnees);
  EXPECT_EQ(json(r)["boites"], Json::array({"ZOE@Courriel.TEST"}));
  EXPECT_EQ(recevant->valeur("mail|" + U + "|ZOE@Courriel.TEST"), "propre");
  EXPECT_EQ(recevant->valeur("mail-accounts|" + U), R"(["b@x"])");
}

TEST_F(Jumelage, UnEchecArreteLesBoitesSuivantes) {
  recevant->echec_ecriture = {"mail|" + CLE_JUMELAGE + "|eve@courriel.test"};
  Json colis = preparer({"bob@courriel.test", "eve@courriel.test"});
  auto r = appliquer(colis["cle"], colis["donnees"]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "écriture refusée : mail|" + CLE_JUMELAGE + "|eve@courriel.test");
  EXPECT_TRUE(recevant->valeur("account"));
  EXPECT_EQ(recevant->valeur("mail-accounts|" + CLE_JUMELAGE), R"(["bob@courriel.test"])");

  recevant = std::make_shared<MagasinMemoire>();
  recevant->echec_ecriture = {CLE_JUMELAGE};
  EXPECT_EQ(appliquer(colis["cle"], colis["donnees"]).error(), "écriture refusée : " + CLE_JUMELAGE);
  EXPECT_EQ(recevant->noms(), std::set<std::string>{});
}

TEST(QrSvg, FormeExacte) {
  auto svg = qr_svg("bonjour");
  ASSERT_TRUE(svg);
  const std::string debut =
      R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="261" )"
      R"(height="261" viewBox="0 0 261 261" shape-rendering="crispEdges"><rect x="0" y="0" width="261" height="261" )"
      R"(fill="#ffffff"/><path fill="#000000" d="M36 36h9v9H36V36M45 36h9v9H45V36)";
  EXPECT_EQ(svg->substr(0, debut.size()), debut);
  EXPECT_TRUE(svg->ends_with("\"/></svg>"));
  EXPECT_EQ(svg->find('\n'), std::string::npos);
  auto d = svg->find(" d=\"") + 4;
  // Every dark module is "M x y h9 v9 H x V y", x and y on the 9-pixel grid.
  std::string chemin = svg->substr(d, svg->size() - 9 - d);
  std::size_t i = 0, modules = 0;
  while (i < chemin.size()) {
    int x, y, x2, y2, lu = 0;
    ASSERT_EQ(std::sscanf(chemin.c_str() + i, "M%d %dh9v9H%dV%d%n", &x, &y, &x2, &y2, &lu), 4) << chemin.substr(i, 30);
    EXPECT_EQ(x, x2);
    EXPECT_EQ(y, y2);
    EXPECT_EQ(x % 9 + y % 9, 0);
    i += static_cast<std::size_t>(lu);
    ++modules;
  }
  EXPECT_GT(modules, 3u * 7 * 4);  // at least the three finder patterns' rings

  // An empty text is a valid symbol; bigger symbols keep at least 240 pixels.
  auto vide = qr_svg("");
  ASSERT_TRUE(vide) << vide.error();
  EXPECT_NE(vide->find("width=\"261\""), std::string::npos);
  auto grand = qr_svg(std::string(2331, 'a'));  // version 40: 177 modules, 185 with the margins
  ASSERT_TRUE(grand) << grand.error();
  EXPECT_NE(grand->find("width=\"370\" height=\"370\""), std::string::npos);
  EXPECT_NE(grand->find("M8 8h2v2H8V8"), std::string::npos);

  auto trop = qr_svg(std::string(2332, 'a'));
  ASSERT_FALSE(trop);
  EXPECT_TRUE(trop.error().starts_with("QR code impossible : ")) << trop.error();
}

}  // namespace
}  // namespace velto::comptes::essais
