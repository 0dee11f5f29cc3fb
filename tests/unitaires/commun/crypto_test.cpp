#include "commun/crypto.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace velto {
namespace {

const std::string kCle(32, '\x42');

TEST(Scellement, AllerRetourEtDisposition) {
  for (std::string clair : {std::string(), std::string("corps du message"), std::string(70000, '\0')}) {
    auto s = sceller(kCle, clair, "dossier/7/corps");
    ASSERT_TRUE(s) << s.error();
    // nonce (12) ‖ ciphertext (same length as the plain text) ‖ tag (16)
    ASSERT_EQ(s->size(), 12 + clair.size() + 16);
    if (!clair.empty()) {
      EXPECT_NE(s->substr(12, clair.size()), clair);
    }
    auto o = ouvrir_scelle(kCle, *s, "dossier/7/corps");
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(*o, clair);
  }
}

TEST(Scellement, NonceFraisAChaqueFois) {
  std::set<std::string> nonces, chiffres;
  for (int i = 0; i < 64; ++i) {
    auto s = sceller(kCle, "même texte", "aad");
    ASSERT_TRUE(s);
    nonces.insert(s->substr(0, 12));
    chiffres.insert(s->substr(12));
  }
  EXPECT_EQ(nonces.size(), 64u);
  EXPECT_EQ(chiffres.size(), 64u);
}

TEST(Scellement, AlterationsRefusees) {
  const std::string scelle = *sceller(kCle, "secret", "boite/alice");
  std::string autre_cle = kCle;
  autre_cle[31] ^= 1;
  EXPECT_FALSE(ouvrir_scelle(autre_cle, scelle, "boite/alice"));
  for (const std::string& aad : {std::string("boite/bob"), std::string(), std::string("boite/alic"),
                                 std::string("boite/alice\0", 12)})
    EXPECT_FALSE(ouvrir_scelle(kCle, scelle, aad)) << aad;
  // Any flipped byte: in the nonce, the ciphertext or the tag.
  for (std::size_t i = 0; i < scelle.size(); ++i) {
    std::string s = scelle;
    s[i] ^= 0x01;
    EXPECT_FALSE(ouvrir_scelle(kCle, s, "boite/alice")) << "octet " << i;
  }
  EXPECT_FALSE(ouvrir_scelle(kCle, scelle.substr(0, scelle.size() - 1), "boite/alice"));
  EXPECT_FALSE(ouvrir_scelle(kCle, scelle.substr(0, 27), "boite/alice"));
  EXPECT_FALSE(ouvrir_scelle(kCle, scelle + "x", "boite/alice"));
}

// One opener of a key for many records gives each what ouvrir_scelle gives,
// whatever was opened or refused before it.
TEST(Scellement, UnOuvreurPourPlusieursEnregistrements) {
  const std::string a = *sceller(kCle, "premier", "1/entete"), b = *sceller(kCle, std::string(5000, 'b'), "2/entete");
  std::string altere = a;
  altere[14] ^= 1;
  const std::pair<std::string, std::string> suite[] = {
      {a, "1/entete"}, {altere, "1/entete"}, {b, "2/entete"}, {a, "2/entete"}, {a.substr(0, 20), "1/entete"},
      {*sceller(std::string(32, 'z'), "autre clé", "3/entete"), "3/entete"}, {b, "2/entete"}, {a, "1/entete"},
  };
  OuvreurScelle ouvreur(kCle);
  for (const auto& [scelle, aad] : suite) EXPECT_EQ(ouvreur.ouvrir(scelle, aad), ouvrir_scelle(kCle, scelle, aad)) << aad;
  OuvreurScelle court(std::string(16, 'k'));
  EXPECT_EQ(court.ouvrir(a, "1/entete"), ouvrir_scelle(std::string(16, 'k'), a, "1/entete"));
}

TEST(Scellement, CleDeMauvaiseLongueur) {
  for (std::size_t n : {0u, 16u, 31u, 33u}) {
    auto r = sceller(std::string(n, 'k'), "x", "");
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error(), "Clé invalide.") << n;
  }
  auto s = *sceller(kCle, "x", "");
  EXPECT_FALSE(ouvrir_scelle(std::string(16, 'k'), s, ""));
}

// The layout is plain AES-256-GCM nonce ‖ ciphertext ‖ tag: the published GCM
// test case (zero key, zero nonce, 16 zero bytes, no associated data) put in
// that order opens.
TEST(Scellement, VecteurConnuSansDonneesAssociees) {
  const std::string cle(32, '\0');
  std::string s(12, '\0');
  const unsigned char chiffre[] = {0xce, 0xa7, 0x40, 0x3d, 0x4d, 0x60, 0x6b, 0x6e,
                                   0x07, 0x4e, 0xc5, 0xd3, 0xba, 0xf3, 0x9d, 0x18};
  const unsigned char etiquette[] = {0xd0, 0xd1, 0xc8, 0xa7, 0x99, 0x99, 0x6b, 0xf0,
                                     0x26, 0x5b, 0x98, 0xb5, 0xd4, 0x8a, 0xb9, 0x19};
  s.append(reinterpret_cast<const char*>(chiffre), 16);
  s.append(reinterpret_cast<const char*>(etiquette), 16);
  auto o = ouvrir_scelle(cle, s, "");
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(*o, std::string(16, '\0'));
}

// RFC 4231 test cases 1 and 2, and a key longer than SHA-256's block.
TEST(Empreintes, HmacSha256) {
  EXPECT_EQ(hex_minuscule(hmac_sha256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hex_minuscule(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hex_minuscule(hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

// RFC 5869 test cases 1 (salt and info) and 3 (neither), 42 bytes out.
TEST(Empreintes, HkdfSha256) {
  std::string sel, info;
  for (int i = 0; i <= 0x0c; ++i) sel += char(i);
  for (int i = 0xf0; i <= 0xf9; ++i) info += char(i);
  std::string sortie(42, '\0');
  auto tampon = std::span(reinterpret_cast<unsigned char*>(sortie.data()), sortie.size());
  ASSERT_TRUE(hkdf_sha256(sel, std::string(22, '\x0b'), info, tampon));
  EXPECT_EQ(hex_minuscule(sortie),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  ASSERT_TRUE(hkdf_sha256("", std::string(22, '\x0b'), "", tampon));
  EXPECT_EQ(hex_minuscule(sortie),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

// The same known case sealed under its given nonce; a nonce of another length is refused.
TEST(Scellement, NonceDonne) {
  auto s = sceller_avec_nonce(std::string(32, '\0'), std::string(12, '\0'), std::string(16, '\0'), "");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(hex_minuscule(s->substr(12)), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
  EXPECT_EQ(s->substr(0, 12), std::string(12, '\0'));
  EXPECT_FALSE(sceller_avec_nonce(std::string(32, '\0'), std::string(11, '\0'), "x", ""));
}

TEST(Empreintes, Sha256EtHex) {
  EXPECT_EQ(hex_minuscule(sha256_octets("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_minuscule(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
  EXPECT_EQ(octets_aleatoires(0)->size(), 0u);
  EXPECT_EQ(octets_aleatoires(33)->size(), 33u);
}

// A failing random source answers its text for every draw, the nonce of a
// sealing included.
TEST(Tirages, SourceEnEchec) {
  const auto erreur = [](const auto& r) { return r ? std::string("<réussi>") : r.error(); };
  const std::string cle(32, 'k');
  {
    TiragesEnEchecPourEssais echec(0);
    EXPECT_EQ(erreur(octets_aleatoires(16)), "Tirage aléatoire impossible.");
    EXPECT_EQ(erreur(u64_aleatoire()), "Tirage aléatoire impossible.");
    EXPECT_EQ(erreur(sceller(cle, "clair", "")), "Tirage aléatoire impossible.");
  }
  {
    TiragesEnEchecPourEssais echec(1);
    EXPECT_TRUE(octets_aleatoires(16));
    EXPECT_FALSE(octets_aleatoires(16));
  }
  EXPECT_TRUE(sceller(cle, "clair", ""));  // the source is back once the seam is gone
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {
// HMAC-SHA256 of length-prefixed parts; the values come from Python's hmac
// module over the same bytes written out by hand.
TEST(Empreintes, HmacDeParties) {
  const std::string cle = "cle-de-memoire";
  struct Cas {
    std::vector<std::string_view> parties;
    std::string_view hex;
  } cas[] = {
      {{"ab", "c"}, "0345e81ebe6903b0b3b41ef1b436325a72e8e6ecb543b247ea04a9f4c3f0e21d"},
      {{"a", "bc"}, "b8c65fc32f7602735bb4926ac59785141a2caae5da115d785f3553050afd8c7e"},
      {{}, "f68a03d2e0d84817871d3f3aea99e0c6998896af2d57ada16bd43aeb8e4593b6"},
      {{""}, "eaa073533b3295f10c4d527da7cc04b82901f13a46e7c0edbf127617bfd7478d"},
  };
  for (const auto& c : cas) {
    auto h = hmac_parties(cle, c.parties);
    ASSERT_TRUE(h);
    EXPECT_EQ(hex_minuscule(std::string_view(reinterpret_cast<const char*>(h->data()), h->size())), c.hex);
  }
}
}  // namespace
}  // namespace velto
