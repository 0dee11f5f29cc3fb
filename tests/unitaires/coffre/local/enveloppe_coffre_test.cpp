// The recovery envelope: its file form, the reading bounds, and every way an
// envelope refuses to open.
#include "coffre/local/enveloppe_coffre.hpp"

#include <gtest/gtest.h>

#include <string>

#include "coffre/local/libelles_coffre.hpp"
#include "commun/base64.hpp"
#include "commun/crypto.hpp"
#include "commun/json.hpp"

namespace velto::coffre {
namespace {

const std::string kIdentiteEnveloppe = "https://nuage.test|alice";
// 32 bytes, the length a vault key must have; the secret below is the 16 bytes that a recovery
// code carries.
const std::string kCleEnveloppe(32, '\x5A');
const std::string kSecretEnveloppe = "0123456789abcdef";
const std::string kInconnue = "L’enveloppe du coffre sur le Cloud n’est pas dans un format connu.";
const std::string kIllisible = "L’enveloppe du coffre sur le Cloud est illisible.";
const std::string kNOuvrePas =
    "Ce code n’ouvre pas votre coffre : c’est peut-être une ancienne feuille, remplacée depuis par « Refaire ma "
    "feuille de secours ».";

// One envelope made once: each derivation costs 19 MiB and tens of milliseconds.
const Enveloppe& enveloppe() {
  // Built on first use and then shared, so tests work on copies. EXPECT is used because ASSERT
  // cannot return from a function that has a result; after a failure the tests go on with an empty
  // envelope.
  static const Enveloppe e = [] {
    auto r = creer_enveloppe(kCleEnveloppe, kSecretEnveloppe, kIdentiteEnveloppe);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(Enveloppe{});
  }();
  return e;
}

TEST(EnveloppeCoffre, FichierEtAllerRetour) {
  const Enveloppe& e = enveloppe();
  EXPECT_EQ(base64_decoder(e.sel)->size(), 16u);
  EXPECT_EQ(base64_decoder(e.alea)->size(), 12u);
  // The 32 bytes of the key and the 16-byte authentication tag.
  EXPECT_EQ(base64_decoder(e.chiffre)->size(), 48u);
  // 16 bytes in base64.
  EXPECT_EQ(e.verif.size(), 24u);
  EXPECT_EQ(e.verif, verif_cle(kCleEnveloppe));
  const std::string texte = ecrire_enveloppe(e);
  // The whole file is compared as text: the order of the members and the wording of the notice are
  // part of the form.
  EXPECT_EQ(texte, "{\"format\":\"veltosuite-coffre-enveloppe\",\"version\":1,\"kdf\":\"argon2id\",\"m\":19456,"
                   "\"t\":2,\"p\":1,\"sel\":\"" + e.sel + "\",\"alea\":\"" + e.alea + "\",\"chiffre\":\"" +
                       e.chiffre + "\",\"verif\":\"" + e.verif +
                       "\",\"aLire\":\"Coffre de mots de passe d’VeltoSuite : sa clé, chiffrée par la feuille de "
                       "secours de son propriétaire. Illisible sans elle, même pour Orvanel. Ne pas supprimer.\"}");
  auto cle = ouvrir_enveloppe(e, kSecretEnveloppe, kIdentiteEnveloppe, std::nullopt);
  ASSERT_TRUE(cle) << cle.error();
  EXPECT_EQ(*cle, kCleEnveloppe);
  // Only the constants enter the associated data, never the members read.
  Enveloppe autres = e;
  autres.format = "autre";
  autres.version = 7;
  autres.kdf = "scrypt";
  autres.aLire = "";
  EXPECT_EQ(ouvrir_enveloppe(autres, kSecretEnveloppe, kIdentiteEnveloppe, std::nullopt), kCleEnveloppe);
  // Each envelope draws a new salt, so the same key, secret and identity do not give the same file
  // twice.
  EXPECT_NE(creer_enveloppe(kCleEnveloppe, kSecretEnveloppe, kIdentiteEnveloppe)->sel, e.sel);
}

TEST(EnveloppeCoffre, DonneesAssociees) {
  // The identity enters exactly as given: the slash at the end and the capital letter are kept, so
  // the same account written otherwise gives other associated data and the envelope does not open.
  EXPECT_EQ(aad_enveloppe("https://nuage.test/|Alice", 19456, 2, 1, "c2Vs"),
            "veltosuite-coffre-enveloppe|1|https://nuage.test/|Alice|argon2id|19456|2|1|c2Vs");
}

TEST(EnveloppeCoffre, BornesAvantToutCalcul) {
  struct Cas {
    std::uint32_t m, t, p;
    std::size_t sel;
  } refuses[] = {{8191, 2, 1, 16}, {65537, 2, 1, 16}, {19456, 0, 1, 16}, {19456, 5, 1, 16},
                 {19456, 2, 0, 16}, {19456, 2, 3, 16}, {19456, 2, 1, 15}, {0xFFFFFFFF, 2, 1, 16}};
  for (const auto& c : refuses) {
    Enveloppe e = enveloppe();
    e.m = c.m, e.t = c.t, e.p = c.p;
    e.sel = base64_encoder(std::string(c.sel, 's'));
    // With the replaced salt these envelopes could not open in any case; the unknown format
    // message is what shows that the bounds refused them.
    EXPECT_EQ(ouvrir_enveloppe(e, kSecretEnveloppe, kIdentiteEnveloppe, std::nullopt), std::unexpected(kInconnue))
        << c.m << " " << c.t << " " << c.p << " " << c.sel;
  }
  // The accepted edges derive; a longer salt is fine.
  for (const Cas& c : {Cas{8192, 1, 2, 16}, Cas{65536, 1, 1, 17}, Cas{8192, 4, 1, 32}})
    EXPECT_TRUE(deriver_argon2id(kSecretEnveloppe, std::string(c.sel, 's'), c.m, c.t, c.p)) << c.m << " " << c.t;
}

TEST(EnveloppeCoffre, DerivationArgon2id) {
  // Vectors of Debian's argon2 tool (`argon2 SALT -id -t T -k M -p P -l 32 -r`).
  EXPECT_EQ(hex_minuscule(*deriver_argon2id("password", "somesaltsomesalt", 19456, 2, 1)),
            "2b5dc4054886ec957ef59c73b661c54dd6fb274590b278f657c6d96aac8fa6d1");
  // This vector uses two lanes: with a single one, as above, a derivation that ignored p would
  // still pass.
  EXPECT_EQ(hex_minuscule(*deriver_argon2id("password", "0123456789abcdef", 8192, 3, 2)),
            "e437d082091a8375251ce4d2277a8bab85dba3cac494204f4fc05feffaefd816");
}

TEST(EnveloppeCoffre, RefusDOuverture) {
  const Enveloppe& bonne = enveloppe();
  // Alters a copy, because the envelope is shared with the other tests.
  auto modifiee = [&](auto changer) {
    Enveloppe e = bonne;
    changer(e);
    return e;
  };
  std::string chiffre = *base64_decoder(bonne.chiffre);
  // One flipped bit keeps the length and the base64 valid, leaving the authentication tag to catch
  // it.
  chiffre[3] ^= 1;
  // Two messages share the failures. A member that is not strict base64, even a salt with one
  // space added, makes the envelope unreadable. One that decodes but has a wrong length or content
  // gives the same answer as a wrong code, as does a key that decrypts but does not match verif.
  struct Cas {
    const char* nom;
    std::optional<Enveloppe> enveloppe;
    std::string secret, identite, message;
  } cas[] = {
      {"aucune", std::nullopt, kSecretEnveloppe, kIdentiteEnveloppe,
       "Votre coffre n’a pas de feuille de secours sur le Cloud : ajoutez cet appareil depuis un appareil déjà relié."},
      {"autre secret", bonne, "0123456789abcdeF", kIdentiteEnveloppe, kNOuvrePas},
      {"autre identité", bonne, kSecretEnveloppe, "https://nuage.test|Alice", kNOuvrePas},
      {"verif d’une autre clé", modifiee([](Enveloppe& e) { e.verif = verif_cle(std::string(32, 'x')); }), kSecretEnveloppe,
       kIdentiteEnveloppe, kNOuvrePas},
      {"chiffre altéré", modifiee([&](Enveloppe& e) { e.chiffre = base64_encoder(chiffre); }), kSecretEnveloppe, kIdentiteEnveloppe,
       kNOuvrePas},
      {"chiffre tronqué", modifiee([&](Enveloppe& e) { e.chiffre = base64_encoder(chiffre.substr(0, 40)); }),
       kSecretEnveloppe, kIdentiteEnveloppe, kNOuvrePas},
      {"sel réencodé", modifiee([](Enveloppe& e) { e.sel += " "; }), kSecretEnveloppe, kIdentiteEnveloppe, kIllisible},
      {"alea illisible", modifiee([](Enveloppe& e) { e.alea = "@@@@"; }), kSecretEnveloppe, kIdentiteEnveloppe, kIllisible},
      {"alea court", modifiee([](Enveloppe& e) { e.alea = base64_encoder("court"); }), kSecretEnveloppe, kIdentiteEnveloppe,
       kNOuvrePas},
      {"chiffre illisible", modifiee([](Enveloppe& e) { e.chiffre = "AAA"; }), kSecretEnveloppe, kIdentiteEnveloppe, kIllisible},
  };
  for (const auto& c : cas)
    EXPECT_EQ(ouvrir_enveloppe(c.enveloppe, c.secret, c.identite, std::nullopt), std::unexpected(c.message))
        << c.nom;
  // Giving the login adds advice to the message without changing the outcome. The identity differs
  // from the sealed one by a single capital, the very mistake the added text describes.
  EXPECT_EQ(ouvrir_enveloppe(bonne, kSecretEnveloppe, "https://nuage.test|Alice", "Alice"),
            std::unexpected(kNOuvrePas +
                            " Vérifiez aussi que l’identifiant écrit sur la feuille est exactement « Alice », celui "
                            "de cette connexion, majuscules comprises : sinon, reconnectez-vous en l’écrivant comme "
                            "sur la feuille, puis recommencez."));
}

TEST(EnveloppeCoffre, ScellementDeLaCle) {
  auto s = sceller_aead(kCleEnveloppe, "aad", kCleEnveloppe);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->alea.size(), 12u);
  EXPECT_EQ(s->chiffre.size(), 48u);
  EXPECT_EQ(ouvrir_aead(kCleEnveloppe, "aad", s->alea, s->chiffre), kCleEnveloppe);
  // Other associated data, an 11-byte nonce, a 31-byte key and a text shorter than the tag all
  // give the same empty result: the caller is not told which one was wrong.
  EXPECT_EQ(ouvrir_aead(kCleEnveloppe, "aae", s->alea, s->chiffre), std::nullopt);
  EXPECT_EQ(ouvrir_aead(kCleEnveloppe, "aad", s->alea.substr(1), s->chiffre), std::nullopt);
  EXPECT_EQ(ouvrir_aead(kCleEnveloppe.substr(1), "aad", s->alea, s->chiffre), std::nullopt);
  EXPECT_EQ(ouvrir_aead(kCleEnveloppe, "aad", s->alea, s->chiffre.substr(0, 15)), std::nullopt);
  // A well-sealed plain text of another length is no key.
  auto court = sceller(kCleEnveloppe, "seize octets ici", "aad");
  // sceller returns the nonce followed by the encrypted text, hence the cut at 12. The tag is
  // right here, so the refusal comes from the length: 16 bytes instead of 32.
  EXPECT_EQ(ouvrir_aead(kCleEnveloppe, "aad", court->substr(0, 12), court->substr(12)), std::nullopt);
  // The sealing key and the key being sealed are checked apart, each with its own message.
  EXPECT_EQ(sceller_aead(kCleEnveloppe.substr(1), "aad", kCleEnveloppe), std::unexpected(std::string("Clé invalide.")));
  EXPECT_EQ(sceller_aead(kCleEnveloppe, "aad", "pas une clé"), std::unexpected(std::string("Chiffrement impossible.")));
  const std::string tirage = "Tirage aléatoire impossible.";
  // Draws fail from here to the end of the test, so the sealings above must stay before it. Each
  // function that draws has to pass the failure on instead of continuing without random bytes.
  TiragesEnEchecPourEssais aucun(0);
  EXPECT_EQ(sceller_aead(kCleEnveloppe, "aad", kCleEnveloppe), std::unexpected(tirage));
  EXPECT_EQ(alea_cle(), std::unexpected(tirage));
  EXPECT_EQ(alea_secret(), std::unexpected(tirage));
  EXPECT_EQ(creer_enveloppe(kCleEnveloppe, kSecretEnveloppe, kIdentiteEnveloppe), std::unexpected(tirage));
}

TEST(EnveloppeCoffre, VerifDeCle) {
  // Computed outside the program: HMAC-SHA256 of the label under the key, cut to 16 bytes.
  EXPECT_EQ(verif_cle(kCleEnveloppe), "6TFD8R0E/VuG0aWJXqzuGw==");
  // The two keys differ by the lowest bit of each byte.
  EXPECT_NE(verif_cle(kCleEnveloppe), verif_cle(std::string(32, '\x5B')));
}

TEST(LibellesCoffre, LongueursFigees) {
  // Check values and verif are computed from such labels, so a label that gained or lost a byte
  // would no longer agree with what other devices have already written.
  EXPECT_EQ(ETIQUETTE_PARTAGE.size(), 13u);
  EXPECT_EQ(ETIQUETTE_VERIF.size(), 42u);
  EXPECT_EQ(ETIQUETTE_CONTROLE_FEUILLE.size(), 38u);
  EXPECT_EQ(ETIQUETTE_CONTROLE_APPAIRAGE.size(), 29u);
  EXPECT_EQ(ETIQUETTE_NOM_APPAIRAGE.size(), 35u);
  EXPECT_EQ(SEL_CLE_APPAIRAGE.size(), 17u);
  EXPECT_EQ(INFO_CLE_APPAIRAGE.size(), 9u);
  EXPECT_TRUE(ETIQUETTE_PARTAGE.starts_with("QVZ1"));  // the cloud copy's magic
}

}  // namespace
}  // namespace velto::coffre
