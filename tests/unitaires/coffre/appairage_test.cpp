// The pairing file and the reading of what coffre_rejoindre is given: names
// and keys of a secret, the file's strict reader, the binding of the sealed
// key to the vault identity and expiry, every text form, and the sheet's
// account check.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coffre/appairage.hpp"
#include "coffre/local/codes_coffre.hpp"
#include "coffre/local/enveloppe_coffre.hpp"
#include "coffre/rejoindre.hpp"
#include "aide/coffre/aide_coffre.hpp"
#include "commun/base64.hpp"

namespace velto::coffre {
namespace {

using Genre = TexteRejoindre::Genre;
using essais::secret_ambigu;

// A 16-byte secret, a 32-byte vault key, and an identity made of the server address and the user
// name joined by a bar.
const std::string kSecret(16, '\x5a');
const std::string kCle(32, 'k');
const std::string kIdentite = "https://cloud.nuage.test/|alice";

// One whose pairing check value is not a sheet's.
std::string secret_net(bool appairage) {
  // Searches by counting: i goes into the first four bytes, the other twelve stay 0x11, and the
  // first secret whose check values differ under the two labels is returned. One with equal values
  // would be read as Ambigu, which would break the cases expecting ParAppairage or ParFeuille. The
  // comparison is symmetric, so both arguments lead to the same bytes.
  for (unsigned i = 0;; ++i) {
    std::string s(16, '\x11');
    // Low byte first: i = 258 gives 02 01 00 00, since the conversion to char keeps eight bits of
    // each shifted value.
    for (int b = 0; b < 4; ++b) s[b] = char(i >> (8 * b));
    if (valeur_de_controle(s, appairage) != valeur_de_controle(s, !appairage)) return s;
  }
}

TEST(NomEtCleAppairage, FormeEtIndependance) {
  const std::string nom = nom_appairage(kSecret);
  EXPECT_EQ(nom.size(), 32u);
  EXPECT_EQ(nom.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(nom, nom_appairage(std::string(16, '\x5b')));
  auto cle = cle_appairage(kSecret);
  ASSERT_TRUE(cle);
  EXPECT_EQ(cle->size(), 32u);
  EXPECT_NE(*cle, *cle_appairage(std::string(16, '\x5b')));
}

// The file written is compact in the member order; sealed for one identity
// and one expiry, it opens for those only.
TEST(FichierAppairage, EcritLuEtLie) {
  auto a = charge_appairage(kCle, kSecret, kIdentite, 1'700'000'300'000);
  ASSERT_TRUE(a) << a.error();
  const std::string texte = ecrire_appairage(*a);
  // Compared only up to the opening quote of alea; the two sealed values are checked by their
  // decoded length further down.
  EXPECT_TRUE(texte.starts_with(R"({"format":"veltosuite-coffre-appairage","version":1,"expire":1700000300000,"alea":")"))
      << texte;
  EXPECT_EQ(lire_appairage(texte), *a);
  EXPECT_EQ(base64_decoder(a->alea)->size(), 12u);
  // The 32 bytes of kCle plus the 16 that sealing adds.
  EXPECT_EQ(base64_decoder(a->chiffre)->size(), 48u);

  const auto cle = *cle_appairage(kSecret);
  const auto nom = nom_appairage(kSecret);
  // Key, name, nonce and sealed bytes stay fixed and only the identity and expiry vary, so a
  // refusal comes from the associated data. One capital letter or one unit of expiry is enough to
  // get nullopt.
  auto ouvrir = [&](const std::string& identite, std::uint64_t expire) {
    return ouvrir_aead(cle, aad_appairage(identite, nom, expire), *base64_decoder(a->alea),
                       *base64_decoder(a->chiffre));
  };
  EXPECT_EQ(ouvrir(kIdentite, a->expire), kCle);
  EXPECT_EQ(ouvrir("https://cloud.nuage.test/|Alice", a->expire), std::nullopt);
  EXPECT_EQ(ouvrir(kIdentite, a->expire + 1), std::nullopt);
}

TEST(FichierAppairage, LecteurStrict) {
  // Left without its closing brace so that a case can close it, add a member or append text after
  // it.
  const std::string bon = R"({"format":"f","version":1,"expire":5,"alea":"a","chiffre":"c")";
  EXPECT_TRUE(lire_appairage(bon + "}"));
  EXPECT_TRUE(lire_appairage(bon + R"(,"plus":[1]})"));
  // In order: a missing chiffre, a repeated expire, a negative number, a fraction even though its
  // value is whole, a version of 2^32 (one more than 32 bits hold), a number in place of text,
  // text after the object, and an array.
  for (const auto& texte : std::vector<std::string>{
           std::string(R"({"format":"f","version":1,"expire":5,"alea":"a"})"),
           bon + R"(,"expire":6})",
           std::string(R"({"format":"f","version":1,"expire":-5,"alea":"a","chiffre":"c"})"),
           std::string(R"({"format":"f","version":1,"expire":5.0,"alea":"a","chiffre":"c"})"),
           std::string(R"({"format":"f","version":4294967296,"expire":5,"alea":"a","chiffre":"c"})"),
           std::string(R"({"format":1,"version":1,"expire":5,"alea":"a","chiffre":"c"})"),
           bon + "} x",
           std::string("[]"),
       })
    EXPECT_FALSE(lire_appairage(texte)) << texte;
}

struct CasTexte {
  std::string texte;
  Resultat<TexteRejoindre> attendu;
};

TEST(TexteRejoindre, ChaqueForme) {
  const std::string sa = secret_net(true), sf = secret_net(false), amb = secret_ambigu();
  const std::string pa = formater_code_secours(sa, true), cf = formater_code_secours(sf, false);
  const auto faute = std::unexpected(std::string(TEXTE_CODE_FAUTE));
  // A bare code tells its kind by its check value, while a label fixes it beforehand. Blanks
  // around the text are dropped, U+3000 and U+00A0 included. In the sheet form the code follows
  // the last colon, so a:b is a name, and an empty name stays distinct from no name. Without that
  // last colon the text is not a sheet. Labels are case-sensitive and version 2 is unknown. ABCD
  // is taken as a code with the wrong number of signs.
  const std::vector<CasTexte> cas = {
      {pa, TexteRejoindre{Genre::ParAppairage, sa, std::nullopt}},
      {"veltosuite-appairage:1:" + pa, TexteRejoindre{Genre::ParAppairage, sa, std::nullopt}},
      {" \t\u3000veltosuite-appairage:1:" + pa + "\u00a0\n", TexteRejoindre{Genre::ParAppairage, sa, std::nullopt}},
      {cf, TexteRejoindre{Genre::ParFeuille, sf, std::nullopt}},
      {"veltosuite-coffre:1:alice:" + cf, TexteRejoindre{Genre::ParFeuille, sf, "alice"}},
      {"veltosuite-coffre:1:a:b:" + cf, TexteRejoindre{Genre::ParFeuille, sf, "a:b"}},
      {"veltosuite-coffre:1::" + cf, TexteRejoindre{Genre::ParFeuille, sf, ""}},
      {formater_code_secours(amb, true), TexteRejoindre{Genre::Ambigu, amb, std::nullopt}},
      // A code read under the other label fails its check.
      {"veltosuite-appairage:1:" + cf, faute},
      {"veltosuite-coffre:1:alice:" + pa, faute},
      {"veltosuite-coffre:1:" + cf, std::unexpected(std::string(TEXTE_PAS_UNE_FEUILLE))},
      {"veltosuite-coffre:1:", std::unexpected(std::string(TEXTE_PAS_UNE_FEUILLE))},
      {"Veltosuite-appairage:1:" + pa, std::unexpected(std::string(TEXTE_PAS_VELTOSUITE))},
      {"veltosuite-appairage:2:" + pa, std::unexpected(std::string(TEXTE_PAS_VELTOSUITE))},
      {"https://example.com/", std::unexpected(std::string(TEXTE_PAS_VELTOSUITE))},
      {"ABCD", std::unexpected(fmt::format(fmt::runtime(TEXTE_CODE_NOMBRE), SIGNES_CODE))},
  };
  for (const auto& c : cas) EXPECT_EQ(lire_texte_rejoindre(c.texte), c.attendu) << c.texte;
}

TEST(FeuilleDuCompte, NomsComparesOctetParOctet) {
  struct Cas {
    std::optional<std::string> feuille;
    std::string connecte;
    Resultat<void> attendu;
  };
  // A code without a name passes for the connected account. Names that differ only by ASCII case
  // get a message about capitals; others get the name of the account to connect to.
  const std::vector<Cas> cas = {
      {std::nullopt, "alice", {}},
      {"alice", "alice", {}},
      {"ALICE", "alice",
       std::unexpected(std::string(
           "Cette feuille a été faite pour l’identifiant « ALICE », et VeltoSuite est connecté avec « alice » : "
           "votre coffre distingue les majuscules. Reconnectez-vous en écrivant l’identifiant exactement comme "
           "sur la feuille, puis recommencez."))},
      {"bob", "alice",
       std::unexpected(std::string("Cette feuille est celle du compte bob : connectez-vous à ce compte pour l’utiliser."))},
      // Only ASCII letters fold: "É" and "é" are two accounts.
      {"Éric", "éric",
       std::unexpected(std::string("Cette feuille est celle du compte Éric : connectez-vous à ce compte pour l’utiliser."))},
  };
  for (const auto& c : cas)
    EXPECT_EQ(verifier_feuille_compte(c.feuille, c.connecte), c.attendu) << c.feuille.value_or("(aucun)");
}

}  // namespace
}  // namespace velto::coffre
