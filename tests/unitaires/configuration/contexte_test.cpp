/*
 * Fixes the values of the generated application context: its window, identity, update settings,
 * icon and interface table. Each test builds its own context and compares it with literals, with
 * the build's settings or with a source file. A deliberate change of configuration therefore has
 * to be made here too.
 */
#include <gtest/gtest.h>

#include "commun/base64.hpp"
#include "commun/fichiers.hpp"
#include "configuration/contexte.hpp"
#include "configuration/politique.hpp"
#include "outils_essai.hpp"
#include "velto/reglages.hpp"
#include "chemins_essais.hpp"

namespace velto::configuration {
namespace {

TEST(ConfigContexte, UneSeuleFenetreMainCacheeSansDecorations) {
  auto c = generated_context();
  ASSERT_EQ(c.fenetres.size(), 1u);
  const auto& f = c.fenetres[0];
  EXPECT_EQ(f.label, "main");
  EXPECT_EQ(f.page, "index.html");
  EXPECT_EQ(f.titre, "VeltoSuite");
  EXPECT_EQ(f.largeur, 1360);
  EXPECT_EQ(f.hauteur, 860);
  EXPECT_EQ(f.largeur_min, 940);
  EXPECT_EQ(f.hauteur_min, 620);
  EXPECT_TRUE(f.centree);
  EXPECT_FALSE(f.visible);
  EXPECT_FALSE(f.decorations);
  // The flags are joined in one check, so a failure does not say which of them is off.
  EXPECT_TRUE(f.redimensionnable && f.maximisable && f.minimisable && f.fermable && f.focus && f.depot_fichiers);
  EXPECT_FALSE(f.raccourcis_zoom);
}

TEST(ConfigContexte, IdentiteVersionEtPaquet) {
  auto c = generated_context();
  EXPECT_EQ(c.identite.nom_produit, "VeltoSuite");
  EXPECT_EQ(c.identite.version, "1.44.0");
  EXPECT_EQ(c.identite.identifiant, "fr.veltosuite.desktop");
  EXPECT_EQ(c.paquet.nom, "VeltoSuite");
  // The version is held twice, as text and as three numbers; "1.44.0" and 1, 44, 0 have to change
  // together.
  EXPECT_EQ(c.paquet.version.majeure, 1u);
  EXPECT_EQ(c.paquet.version.mineure, 44u);
  EXPECT_EQ(c.paquet.version.correctif, 0u);
  EXPECT_EQ(c.paquet.auteurs, "VeltoSuite");
  EXPECT_EQ(c.paquet.nom_paquet, "veltosuite");
  EXPECT_FALSE(c.paquet.description.empty());
  EXPECT_EQ(c.politique_contenu, politique_configuree());
}

TEST(ConfigContexte, MiseAJourEnHttpsAvecUneCleMinisign) {
  auto c = generated_context();
  // 512 shifted by 20 bits is 536,870,912 bytes, or 512 MiB.
  EXPECT_EQ(c.mise_a_jour.taille_max_paquet, 512u << 20);  // the build's default limit
  ASSERT_EQ(c.mise_a_jour.adresses.size(), 1u);
  EXPECT_EQ(c.mise_a_jour.adresses[0], "https://" + std::string(reglages::hote_mises_a_jour) + "/latest.json");
  EXPECT_EQ(c.mise_a_jour.mode_installation_windows, "passive");
  // A minisign public-key file: its comment (whose key id is written without
  // leading zeros, so the length varies from key to key), then "Ed", the
  // 8-byte key id and the 32-byte key, in base64.
  auto fichier = base64_decoder(c.mise_a_jour.cle_publique);
  ASSERT_TRUE(fichier) << fichier.error();
  EXPECT_TRUE(fichier->starts_with("untrusted comment: minisign public key ")) << *fichier;
  const auto fin_commentaire = fichier->find('\n');
  ASSERT_NE(fin_commentaire, std::string::npos) << *fichier;
  // Base64 within base64: the first decoding gave the key file's text, and the line after its
  // comment is decoded again into 2 + 8 + 32 = 42 bytes.
  std::string cle = fichier->substr(fin_commentaire + 1);
  if (cle.ends_with('\n')) cle.pop_back();
  auto octets = base64_decoder(cle);
  ASSERT_TRUE(octets) << octets.error();
  EXPECT_EQ(octets->size(), 42u);
  EXPECT_TRUE(octets->starts_with("Ed"));
}

TEST(ConfigContexte, IconeBruteDeLaConstruction) {
  auto c = generated_context();
  EXPECT_EQ(c.icone.largeur, 32);
  EXPECT_EQ(c.icone.hauteur, 32);
  // 32 × 32 pixels of four bytes each make 4096 bytes, with no header.
  ASSERT_EQ(c.icone.rgba.size(), 4096u);
  auto fichier = lire_fichier(velto::essais::dossier_sources() + "/configuration/icone-fenetre-32.rgba");
  ASSERT_TRUE(fichier) << fichier.error();
  EXPECT_EQ(c.icone.rgba, *fichier);
}

TEST(ConfigContexte, GardeLaTableQuOnLuiDonne) {
  // Addresses are compared, not contents: the context points to the table it was given, so that
  // table has to outlive it.
  EXPECT_EQ(generated_context().table, &table_integree());
  auto t = essais::table_essai({{"/index.html", "<p>essai</p>"}});
  ASSERT_TRUE(t);
  auto c = generated_context(t->table());
  ASSERT_EQ(c.table, &t->table());
  EXPECT_EQ(servir_requete(*c.table, "/").corps, "<p>essai</p>");
}

}  // namespace
}  // namespace velto::configuration
