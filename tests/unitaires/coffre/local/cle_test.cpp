// The device key in the keyring: its entry texts, the counter line and the
// writers that keep one previous key and mirror the counters.
#include <gtest/gtest.h>

#include "aide/coffre/aide_coffre.hpp"
#include "coffre/local/cle.hpp"
#include "commun/base64.hpp"
#include "commun/crypto.hpp"
#include "comptes/oubli.hpp"

namespace velto::coffre::essais {
namespace {

const std::string K1 = cle_de('1'), K2 = cle_de('2');
// Constants of one file are initialised in the order they are written, so these must stay below
// the keys they encode.
const std::string B1 = base64_encoder(K1), B2 = base64_encoder(K2);

// The counter line of (echecs, prochain) spelt out: LF, then TAB for 1 and SPACE for 0.
std::string ligne(std::string_view bits_echecs, std::string_view bits_prochain) {
  // Each number is padded on the left to its full width, 32 then 64 characters, highest bit first.
  // With ("11", "") the line is LF, 30 spaces, 2 tabs and 64 spaces. The subtraction is unsigned:
  // a longer bit string would wrap round to a huge padding.
  std::string r = "\n" + std::string(32 - bits_echecs.size(), ' ');
  for (char b : bits_echecs) r += b == '1' ? '\t' : ' ';
  r += std::string(64 - bits_prochain.size(), ' ');
  for (char b : bits_prochain) r += b == '1' ? '\t' : ' ';
  return r;
}

TEST(SecretCle, PartieCleEtLigneDeCompteurs) {
  const std::string v2 = "v2:" + B1;
  // The key part ends at the first semicolon or white space. Counters are read only when what
  // follows it is exactly one LF and 96 tabs or spaces; a character more or less, a CR or another
  // sign gives no counters but leaves the key part readable. An empty key part can still carry
  // counters.
  struct Cas {
    std::string texte, partie;
    std::optional<Essais> compteurs;
  } cas[] = {
      {v2, v2, std::nullopt},
      {v2 + ligne("11", ""), v2, Essais{3, 0}},
      {v2 + ligne("", "1"), v2, Essais{0, 1}},
      {v2 + "\n" + std::string(96, '\t'), v2, Essais{UINT32_MAX, UINT64_MAX}},
      {v2 + ";" + ligne("11", ""), v2, std::nullopt},  // the key still reads, the counters do not
      {v2 + ";autre chose", v2, std::nullopt},
      {v2 + "\n" + std::string(95, ' '), v2, std::nullopt},
      {v2 + "\n" + std::string(97, ' '), v2, std::nullopt},
      {v2 + "\n" + std::string(95, ' ') + "x", v2, std::nullopt},
      {v2 + "\r\n" + std::string(96, ' '), v2, std::nullopt},
      {v2 + "\n", v2, std::nullopt},
      {v2 + "\xC2\xA0" + "reste", v2, std::nullopt},  // U+00A0 ends the key part
      {v2 + "\xE3\x80\x80", v2, std::nullopt},        // U+3000 too
      {v2 + "\xEF\xBB\xBF", v2 + "\xEF\xBB\xBF", std::nullopt},  // U+FEFF is no white space
      {"\n" + std::string(96, ' '), "", Essais{0, 0}},
  };
  for (const auto& c : cas) {
    auto s = lire_secret_cle(c.texte);
    EXPECT_EQ(s.partie_cle, c.partie) << c.texte;
    EXPECT_EQ(s.compteurs, c.compteurs) << c.texte;
  }
}

TEST(SecretCle, TexteDesCompteurs) {
  // The arguments run (next, failures) while the line holds the failures first: 3 is binary 11,
  // hence the two tabs that end the first 32 places.
  EXPECT_EQ(texte_secret_cle("v2:" + B1, 0, 3), "v2:" + B1 + "\n" + std::string(30, ' ') + "\t\t" + std::string(64, ' '));
  // Two zeros are written as no line at all, so an existing line is dropped.
  EXPECT_EQ(texte_secret_cle("v2:" + B1 + ligne("1", "1"), 0, 0), "v2:" + B1);
  // What followed the key part is discarded, here ;x, and 5 becomes 101 at the end of the 64
  // places.
  EXPECT_EQ(texte_secret_cle(B1 + ";x", 5, 0), B1 + ligne("", "101"));  // the older form stays older
  // The largest values fill their fields with tabs, and must come back without losing a bit.
  for (auto [echecs, prochain] : {std::pair<std::uint32_t, std::uint64_t>{7, 1'700'000'123'456}, {UINT32_MAX, UINT64_MAX}}) {
    auto s = lire_secret_cle(texte_secret_cle(B1, prochain, echecs));
    EXPECT_EQ(s.compteurs, (Essais{echecs, prochain}));
  }
}

TEST(DecoderCle, SeulsTrenteDeuxOctetsEnBase64Strict) {
  EXPECT_EQ(decoder_cle(B1), K1);
  // White space around the key is trimmed, the no-break space included.
  EXPECT_EQ(decoder_cle(" \t" + B1 + "\n\xC2\xA0"), K1);
  // 32 bytes make 44 base64 characters, the last one being padding. Refused here are 31 and 33
  // bytes, a missing padding sign, a letter in its place, and the v2: prefix, which has to be
  // removed before this call.
  for (std::string refuse : {base64_encoder(std::string(31, 'a')), base64_encoder(std::string(33, 'a')),
                             B1.substr(0, 43), B1.substr(0, 43) + "x", "v2:" + B1, std::string("")})
    EXPECT_EQ(decoder_cle(refuse), std::nullopt) << refuse;
}

TEST(CleAes, TailleEtTirage) {
  EXPECT_TRUE(cle_aes(K1));
  EXPECT_EQ(cle_aes(K1.substr(1)).error(), "Clé du coffre invalide.");
  EXPECT_EQ(alea_nonce()->size(), 12u);
  EXPECT_NE(*alea_nonce(), *alea_nonce());
  // Random draws fail from here until the guard leaves scope, so the successful draws have to come
  // before it.
  TiragesEnEchecPourEssais echec(0);
  EXPECT_EQ(alea_nonce().error(), "Tirage aléatoire impossible.");
}

class CleAppareil : public AvecDossierCoffre {
 protected:
  const std::string courante = nom_entree_cle(ALICE), ancienne = nom_entree_ancienne_cle(ALICE);
  // Counts the writes found in the keyring's journal. Values placed directly with poser do not add
  // to it, which lets a test prepare an entry and then check that nothing was written.
  std::size_t ecritures() {
    std::size_t n = 0;
    for (const auto& l : magasin->journal()) n += l.starts_with("ecrire ");
    return n;
  }
};

TEST_F(CleAppareil, NomsDesEntrees) {
  // Stored keys are found by these names alone: a change to the prefix or to the derived part
  // would leave existing entries unread.
  EXPECT_EQ(courante, "coffre-cle:99f823106bda5809a2d0e059e1492b7a");
  EXPECT_EQ(ancienne, "coffre-cle-ancienne:99f823106bda5809a2d0e059e1492b7a");
}

TEST_F(CleAppareil, LectureDesDeuxFormes) {
  // The outer result tells whether the keyring could be read, the inner optional whether a usable
  // key was there.
  EXPECT_EQ(*lire_cle_appareil(ALICE), std::nullopt);
  magasin->poser(courante, "v2:" + B1);
  EXPECT_EQ((*lire_cle_appareil(ALICE))->cle, K1);
  EXPECT_TRUE((*lire_cle_appareil(ALICE))->prefixe_v2);
  magasin->poser(courante, B1 + ligne("1", ""));
  EXPECT_EQ((*lire_cle_appareil(ALICE))->cle, K1);
  EXPECT_FALSE((*lire_cle_appareil(ALICE))->prefixe_v2);
  // A key part that does not decode reads as no key, not as an error.
  magasin->poser(courante, "v2:abc");
  EXPECT_EQ(*lire_cle_appareil(ALICE), std::nullopt);

  EXPECT_EQ(*lire_ancienne_cle(ALICE), std::nullopt);
  for (std::string texte : {B2, " " + B2 + "\n", "v2:" + B2}) {
    magasin->poser(ancienne, texte);
    EXPECT_EQ(*lire_ancienne_cle(ALICE), K2) << texte;
  }
  magasin->echec_lecture.insert(courante);
  // A refused read must stay distinct from an absent key, or a keyring failure would look like a
  // device that has none.
  EXPECT_EQ(lire_cle_appareil(ALICE).error(), "lecture refusée : " + courante);
}

TEST_F(CleAppareil, NouvelleCleGardeLaPrecedenteEtLesCompteurs) {
  ASSERT_TRUE(enregistrer_cle_appareil(ALICE, K1));
  EXPECT_EQ(magasin->valeur(courante), "v2:" + B1);
  EXPECT_EQ(magasin->valeur(ancienne), std::nullopt);

  ASSERT_TRUE(noter_essais(ALICE, 0, 3));
  ASSERT_TRUE(enregistrer_cle_appareil(ALICE, K2));
  // The new key takes over the counters of the entry it replaces, so changing the key does not
  // reset the failures (3, binary 11).
  EXPECT_EQ(magasin->valeur(courante), "v2:" + B2 + ligne("11", ""));
  // The previous key is kept as bare base64, without prefix or counters.
  EXPECT_EQ(magasin->valeur(ancienne), B1);

  // The same key again keeps the previous one; a third keeps only the second.
  ASSERT_TRUE(enregistrer_cle_appareil(ALICE, K2));
  EXPECT_EQ(magasin->valeur(ancienne), B1);
  ASSERT_TRUE(enregistrer_cle_appareil(ALICE, cle_de('3')));
  EXPECT_EQ(magasin->valeur(ancienne), B2);
}

TEST_F(CleAppareil, FormeAncienneEtEntreeAbimee) {
  magasin->poser(courante, B1);
  // Keys are compared once decoded: the unprefixed form holds the same K1, so it is rewritten
  // without being kept as a previous key.
  ASSERT_TRUE(enregistrer_cle_appareil(ALICE, K1));
  EXPECT_EQ(magasin->valeur(courante), "v2:" + B1);  // the prefix comes back
  EXPECT_EQ(magasin->valeur(ancienne), std::nullopt);

  // A damaged key part is replaced, never kept; its counters are.
  magasin->poser(courante, "v2:abimee" + ligne("1", ""));
  ASSERT_TRUE(enregistrer_cle_appareil(ALICE, K2));
  EXPECT_EQ(magasin->valeur(courante), "v2:" + B2 + ligne("1", ""));
  EXPECT_EQ(magasin->valeur(ancienne), std::nullopt);
}

TEST_F(CleAppareil, PrecedenteRefuseeLaisseLaCourante) {
  magasin->poser(courante, "v2:" + B1);
  magasin->echec_ecriture.insert(ancienne);
  // The previous key is written first. If that fails the current entry is left alone, since
  // overwriting it would lose the only copy of K1.
  EXPECT_EQ(enregistrer_cle_appareil(ALICE, K2).error(), "écriture refusée : " + ancienne);
  EXPECT_EQ(magasin->valeur(courante), "v2:" + B1);
}

TEST_F(CleAppareil, NoterEssaisSeulementQuandLeTexteChange) {
  ASSERT_TRUE(noter_essais(ALICE, 10, 1));  // no key: no entry is made
  EXPECT_EQ(magasin->valeur(courante), std::nullopt);
  EXPECT_EQ(ecritures(), 0u);

  magasin->poser(courante, "v2:" + B1);
  // No counter line already means zero and zero, so the text would be the same and no write is
  // made.
  ASSERT_TRUE(noter_essais(ALICE, 0, 0));
  EXPECT_EQ(ecritures(), 0u);
  ASSERT_TRUE(noter_essais(ALICE, 0, 3));
  EXPECT_EQ(magasin->valeur(courante), "v2:" + B1 + "\n" + std::string(30, ' ') + "\t\t" + std::string(64, ' '));
  ASSERT_TRUE(noter_essais(ALICE, 0, 3));
  // One write in total: the second call with the same counters added none.
  EXPECT_EQ(ecritures(), 1u);
  ASSERT_TRUE(noter_essais(ALICE, 0, 0));
  EXPECT_EQ(magasin->valeur(courante), "v2:" + B1);

  magasin->poser(courante, "v2:" + B1 + "\n" + std::string(95, ' '));  // damaged line: rewritten
  ASSERT_TRUE(noter_essais(ALICE, 4, 0));
  EXPECT_EQ(magasin->valeur(courante), "v2:" + B1 + ligne("", "100"));

  magasin->echec_ecriture.insert(courante);
  // The entry still has a counter line, so going back to zero needs a write, and its failure
  // reaches the caller.
  EXPECT_EQ(noter_essais(ALICE, 0, 0).error(), "écriture refusée : " + courante);
}

TEST_F(CleAppareil, CrochetsDesComptes) {
  // Fills the hooks through which the accounts code asks about vault keys; the calls below depend
  // on it.
  brancher_crochets_comptes();
  auto& k = comptes::crochets_comptes();
  EXPECT_FALSE(k.cle_coffre_presente(ALICE));
  EXPECT_FALSE(k.ancienne_cle_coffre_presente(ALICE));
  magasin->poser(courante, "v2:illisible");
  magasin->poser(ancienne, B2);
  // An entry that exists but does not decode counts as no key.
  EXPECT_FALSE(k.cle_coffre_presente(ALICE));
  EXPECT_TRUE(k.ancienne_cle_coffre_presente(ALICE));
  magasin->poser(courante, B1);
  EXPECT_TRUE(k.cle_coffre_presente(ALICE));
  EXPECT_TRUE(comptes::coffre_present(ALICE));
  EXPECT_FALSE(comptes::coffre_present(BOB));
}

}  // namespace
}  // namespace velto::coffre::essais
