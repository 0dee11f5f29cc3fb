// Sealed passwords, opened by an independent Python opener holding the test
// private key; the forms of the object and of the service key text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "anciens_mails/enveloppe.hpp"
#include "commun/base64.hpp"
#include "commun/crypto.hpp"
#include "commun/texte.hpp"
#include "velto/reglages.hpp"
#include "aide/aide_commune.hpp"
#include "chemins_essais.hpp"

namespace velto::anciens_mails {
namespace {

namespace fs = std::filesystem;

// Key and sealing failures share this one text, so it does not tell which step failed.
const std::string GENERIQUE =
    "interne: Un problème est survenu dans VeltoSuite. Réessayez ; si cela persiste, appelez le 01 00 00 00 00.";

// The reference values for sealing. The capitals and the accent in the user name matter: the parts
// are bound byte for byte, and a test below changes only the case.
ParametresScellement parametres() {
  return {PhaseService::Lancer, "Zoé.Martin", "zoe@orange.fr", "zoe@courriel.test", 1765900000, RoleMotDePasse::Source};
}

// Seals with the service key built into the program. A failure is recorded here and an empty
// object returned, so callers need not check it themselves.
MotDePasseChiffre sceller(std::string_view mdp, const ParametresScellement& p = parametres()) {
  auto cle = cle_publique_service();
  EXPECT_TRUE(cle) << cle.error();
  auto s = sceller_mot_de_passe(MotDePasse(mdp), p, cle ? *cle : CleService{});
  EXPECT_TRUE(s) << s.error();
  return s ? *s : MotDePasseChiffre{};
}

// What the opener answers for each sealed object and the values it rebuilds
// the parts from (one run for all).
std::vector<std::string> ouvrir(const std::vector<std::pair<MotDePasseChiffre, Json>>& demandes) {
  // Each entry holds the rebuilt parts plus the sealed object under "objet", so a test can alter a
  // part without touching what was sealed.
  Json liste = Json::array();
  for (const auto& [objet, parties] : demandes) {
    Json d = parties;
    d["objet"] = objet.en_json();
    liste.push_back(d);
  }
  // The process id in the name keeps test processes running side by side from overwriting each
  // other's file.
  fs::path fichier = fs::temp_directory_path() / ("velto-scelle-" + std::to_string(::getpid()) + ".json");
  // The stream is a temporary, closed at the end of this statement, so the text is fully written
  // before Python reads it.
  std::ofstream(fichier) << ecrire_json(liste);
  // Standard error is joined to the output, so a failure of the opener appears among the compared
  // lines instead of getting lost.
  std::string commande = "python3 " + velto::essais::dossier_sources() + "/tests/unitaires/anciens_mails/ouvrir_scelle.py " +
                         velto::essais::dossier_construction() + "/essais/service.key '" +
                         std::string(reglages::etiquette_domaine_scellement) + "' '" +
                         std::string(reglages::etiquette_cle_scellement) + "' < " + fichier.string() + " 2>&1";
  auto sortie = essais::sortie(commande);
  fs::remove(fichier);
  std::vector<std::string> r;
  // The opener answers one line for each request in the order given, so line i belongs to request
  // i.
  for (auto ligne : decouper(rogner_ascii(sortie), '\n')) r.emplace_back(ligne);
  return r;
}

// States the sealing parameters in the opener's own words. The alterations below replace values by
// these same names, so a renamed key would add a part instead of changing one.
Json parties_de(const ParametresScellement& p) {
  return {{"phase", p.phase == PhaseService::Lancer ? "lancer" : "preparer"},
          {"role", p.role == RoleMotDePasse::Source ? "source" : "destination"},
          {"utilisateur", p.utilisateur},
          {"source", p.adresse_source},
          {"destination", p.adresse_destination},
          {"t", p.t}};
}

TEST(ScellementService, OuvertParLeServiceSeulementAvecLesMemesParties) {
  const std::string mdp = "mot-de-passé";
  // Requests and expected answers grow together and must stay in step, as they are matched by
  // position.
  std::vector<std::pair<MotDePasseChiffre, Json>> demandes;
  std::vector<std::string> attendu;
  // Every phase and role, and the empty password.
  for (auto phase : {PhaseService::Preparer, PhaseService::Lancer})
    for (auto role : {RoleMotDePasse::Source, RoleMotDePasse::Destination}) {
      auto p = parametres();
      p.phase = phase;
      p.role = role;
      demandes.emplace_back(sceller(mdp, p), parties_de(p));
      // The opened password is compared in hexadecimal, so that "é" (c3a9) passes through the
      // shell and the line splitting unchanged.
      attendu.push_back("ouvert:" + hex_minuscule(mdp));
    }
  demandes.emplace_back(sceller(""), parties_de(parametres()));
  attendu.push_back("ouvert:");
  // One part that differs by one byte fails the tag check.
  auto objet = sceller("secret");
  // The same object is first opened with its true parts. This shows that the refusals that follow
  // come from the altered part alone.
  demandes.emplace_back(objet, parties_de(parametres()));
  attendu.push_back("ouvert:" + hex_minuscule("secret"));
  // Capitals, a trailing blank and a single second all count: the parts are not normalised, so
  // both sides must use identical bytes.
  const std::vector<std::pair<std::string, Json>> alterations = {
      {"phase", "preparer"},
      {"destination", "Zoe@courriel.test"},
      {"source", "zoe@orange.fr "},
      {"role", "destination"},
      {"utilisateur", "zoé.martin"},
      {"t", 1765900001},
  };
  for (const auto& [cle, valeur] : alterations) {
    // A fresh copy for each turn, so that only one part is wrong at a time.
    auto parties = parties_de(parametres());
    parties[cle] = valeur;
    demandes.emplace_back(objet, parties);
    attendu.push_back("refus");
  }
  EXPECT_EQ(ouvrir(demandes), attendu);
}

// A text that does not decode counts as 0 bytes, which fails the length check instead of throwing.
std::size_t octets_de(const std::string& b64) {
  auto o = base64_decoder(b64);
  return o ? o->size() : 0;
}

TEST(ScellementService, Longueurs) {
  auto dix = sceller("0123456789");
  // Base64 writes 4 characters for each 3 bytes begun: a 32-byte key gives 44 and a 12-byte nonce
  // 16. The sealed text is the password plus a 16-byte tag, so 10 + 16 = 26 bytes give 36
  // characters, and an empty password still gives 24.
  EXPECT_EQ(dix.cle.size(), 44u);
  EXPECT_EQ(dix.nonce.size(), 16u);
  EXPECT_EQ(dix.chiffre.size(), 36u);
  EXPECT_EQ(sceller("").chiffre.size(), 24u);
  // A password is sealed as its UTF-8 bytes: "é" counts two.
  EXPECT_EQ(octets_de(sceller("é").chiffre), 2u + 16u);
  EXPECT_EQ(dix.t, 1765900000u);
  EXPECT_EQ(dix.v, 2);
}

TEST(ScellementService, DeuxScellementsDifferent) {
  // Same password, same parameters: key, nonce and sealed text must be new each time, so equal
  // passwords cannot be recognised by comparing two objects.
  auto a = sceller("même"), b = sceller("même");
  EXPECT_NE(a.cle, b.cle);
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.chiffre, b.chiffre);
  EXPECT_EQ(a.t, b.t);
  EXPECT_EQ(a.v, b.v);
}

TEST(ScellementService, MembresDansLOrdreDesOctets) {
  auto j = sceller("x").en_json();
  std::vector<std::string> cles;
  for (const auto& [k, v] : j.items()) cles.push_back(k);
  EXPECT_EQ(cles, (std::vector<std::string>{"chiffre", "cle", "nonce", "t", "v"}));
  // Plain writing and sorted writing must give the same text, so the members have to be inserted
  // or kept in byte order.
  EXPECT_EQ(ecrire_json(j), ecrire_json_trie(j));
  EXPECT_TRUE(j["t"].is_number_unsigned());
}

TEST(ScellementService, TextesDeCleRefuses) {
  // 32 bytes encode to 43 characters and one "=", so the 43-character prefix used below is the
  // same key without its padding.
  const std::string bonne = base64_encoder(std::string(32, '\x07'));
  ASSERT_TRUE(cle_publique_depuis_texte(bonne));
  std::string etrangere = bonne;
  // "-" belongs to the URL variant of Base64 and is refused here.
  etrangere[5] = '-';
  std::string bits = base64_encoder(std::string(32, '\x07'));
  // 43 characters carry 258 bits for a key of 256, so the last one has two spare bits. Here "c"
  // becomes "d", which a lenient decoder would read as the same 32 bytes; refusing it leaves each
  // key a single valid text.
  bits[42] = static_cast<char>(bits[42] + 1);  // the last character's unused bits set
  for (const std::string& texte : {bonne.substr(0, 43), etrangere, bits, base64_encoder(std::string(31, 'a')),
                                   base64_encoder(std::string(33, 'a')), std::string()})
    EXPECT_EQ(cle_publique_depuis_texte(texte), std::unexpected(GENERIQUE)) << texte;
  // All zeros decodes, but gives no shared secret.
  auto zeros = cle_publique_depuis_texte(base64_encoder(std::string(32, '\0')));
  // This key must pass the decoding, so that the refusal checked next comes from the sealing
  // itself.
  ASSERT_TRUE(zeros);
  EXPECT_EQ(sceller_mot_de_passe(MotDePasse("x"), parametres(), *zeros), std::unexpected(GENERIQUE));
}

}  // namespace
}  // namespace velto::anciens_mails
