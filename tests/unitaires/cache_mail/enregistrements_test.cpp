// Fingerprints, sealed records and the folder state of the mail copy.
#include "cache_mail/enregistrements.hpp"

#include <gtest/gtest.h>

#include "aide/cache_mail/aide_copie.hpp"
#include "commun/crypto.hpp"
#include "commun/deflate.hpp"

namespace velto::cache_mail {
namespace {

using namespace essais;

// Two digits make one byte: "ab56" gives 0xAB then 0x56. A lone last digit is ignored, and
// std::stoi throws on a pair that does not start with a hexadecimal digit.
std::string hex_vers_octets(std::string_view hex) {
  std::string o;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) o += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return o;
}

// Bytes made outside this code (Python: zlib level 1 raw, AES-GCM): a missing
// associated data or another layout shared by sealing and opening fails here.
TEST(CopieEnregistrements, VecteurFixeDeScellement) {
  // Declared before the copy, so destroyed after it: the folder outlives the database opened
  // inside it.
  DossierTemporaire d;
  Copie copie = copie_ouverte(d.chemin());
  const std::string json = R"({"uid":7,"subject":"Réunion"})";
  // The associated data joins the folder key, the message number and the kind of record. It is
  // authenticated but not stored in the blob, so whoever opens the record must rebuild it exactly.
  const std::string ad = "00112233445566778899aabbccddeeff/7/entete";
  const std::string compresse = hex_vers_octets("ab562acd4c51b232d7512a2e4dca4a4d2e51b2520a3abcb2342f333f4fa91600");
  const std::string blob = hex_vers_octets(
      "a0a1a2a3a4a5a6a7a8a9aaab4d4e56e0099ab08db534adfd4ab08a935efdeb42988dfedea82115b93002630128bdd718f9d164dd"
      "bd3af28f773af013");
  // Compares the compressed bytes themselves, so another level or another compressor fails here
  // even if its output would decompress well.
  EXPECT_EQ(deflate_brut(json, NIVEAU_COMPRESSION), compresse);
  // The blob is the 12-byte nonce, the ciphertext, then the 16-byte tag: 12 + 32 + 16 = 60 bytes
  // here. Reusing the nonce from the blob makes the sealing reproducible; both sides are turned to
  // hexadecimal so that a failure prints readably.
  EXPECT_EQ(hex_minuscule(*sceller_avec_nonce(cle_essai(), blob.substr(0, 12), compresse, ad)), hex_minuscule(blob));
  auto ouvert = ouvrir_enregistrement(copie, ad, blob);
  ASSERT_TRUE(ouvert) << ouvert.error();
  EXPECT_EQ(*ouvert, json);
  // A fresh nonce at every sealing, and what is sealed opens.
  auto a = sceller_enregistrement(copie, ad, json), b = sceller_enregistrement(copie, ad, json);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->substr(0, 12), b->substr(0, 12));
  EXPECT_EQ(*ouvrir_enregistrement(copie, ad, *a), json);
}

// HMAC-SHA256 under HMAC-SHA256(key, label), first 16 bytes (Python reference).
TEST(CopieEnregistrements, Empreintes) {
  DossierTemporaire d;
  Copie copie = copie_ouverte(d.chemin());
  EXPECT_EQ(empreinte_boite(copie, "zoé@velto.test"), "c7bc6d1d899593c359007e0accc616bc");
  EXPECT_EQ(empreinte_dossier(copie, "zoé@velto.test", "Projets été"), "540220eb4f6a622e03a2bcde472ac314");
  // The box is trimmed of Unicode blanks and lower-cased; the path is kept.
  EXPECT_EQ(empreinte_boite(copie, "\u00a0ZOÉ@Velto.test\n"), "c7bc6d1d899593c359007e0accc616bc");
  // The folder fingerprint normalises the box in the same way but takes the path as it is, so
  // "projets été" below names another folder than "Projets été".
  EXPECT_EQ(empreinte_dossier(copie, " Zoé@VELTO.test", "Projets été"), "540220eb4f6a622e03a2bcde472ac314");
  EXPECT_NE(empreinte_dossier(copie, "zoé@velto.test", "projets été"), "540220eb4f6a622e03a2bcde472ac314");
  // Full Unicode rules: a final capital sigma becomes the final small sigma.
  EXPECT_EQ(cle_boite(" ΟΔΟΣ@X.TEST "), "οδος@x.test");
  // Both spellings must reach the same key before hashing, or one box would have two sets of
  // records.
  EXPECT_EQ(empreinte_boite(copie, "ΟΔΟΣ@x.test"), empreinte_boite(copie, "οδος@x.test"));
  // Another key, other names.
  Copie autre = copie_ouverte(d / "autre", std::string(32, 'k'));
  EXPECT_NE(empreinte_boite(autre, "zoé@velto.test"), "c7bc6d1d899593c359007e0accc616bc");
}

// Every way a record can fail to open gives the one text.
TEST(CopieEnregistrements, OuverturesRefusees) {
  DossierTemporaire d;
  Copie copie = copie_ouverte(d.chemin());
  // Binds the good record to folder "k" and message 3. Three of the cases below keep its bytes
  // intact and change only this value.
  const std::string ad = donnees_entete("k", 3);
  const std::string json = ecrire_json(mail::json_entete(essais::entete(3)));
  const std::string bon = *sceller_enregistrement(copie, ad, json);
  std::string retourne = bon;
  // Byte 14 lies just past the 12-byte nonce, within the ciphertext. XOR with 1 always changes it,
  // so authentication must fail.
  retourne[14] = char(retourne[14] ^ 1);
  // Sealed and compressed correctly, so it passes authentication and decompression and fails only
  // when the JSON is read.
  const std::string non_json = *sceller_enregistrement(copie, ad, json + " x");
  // Calls sceller directly to skip the compression: the tag is valid, and the failure comes from
  // decompressing.
  const std::string non_deflate = *sceller(cle_essai(), "pas du deflate", ad);
  // The shortest case has 27 bytes, one less than the 28 taken by a nonce and a tag with nothing
  // between them.
  const struct {
    const char* cas;
    std::string blob;
    std::string ad;
  } cas[] = {
      {"trop court", bon.substr(0, 27), ad},
      {"octet retourné", retourne, ad},
      {"étiquette tronquée", bon.substr(0, bon.size() - 1), ad},
      {"autre ligne", bon, donnees_entete("k", 4)},
      {"autre dossier", bon, donnees_entete("j", 3)},
      {"autre sorte", bon, donnees_etat("k")},
      {"pas du deflate", non_deflate, ad},
      {"texte après le JSON", non_json, ad},
  };
  for (const auto& c : cas) {
    auto r = lire_entete(copie, c.ad, c.blob);
    ASSERT_FALSE(r) << c.cas;
    EXPECT_EQ(r.error(), "Une copie de message est illisible.") << c.cas;
  }
  // Here the record opens properly, but its JSON is a message header: a valid record of the wrong
  // kind gives the same text as a damaged one.
  EXPECT_EQ(lire_etat_dossier(copie, ad, bon).error(), "Une copie de message est illisible.");
  EXPECT_EQ(lire_liste_dossiers(copie, ad, bon).error(), "Une copie de message est illisible.");
  // The control: the untouched record opens with its own associated data, so the refusals above
  // come from what each case changed.
  auto lu = lire_entete(copie, ad, bon);
  ASSERT_TRUE(lu) << lu.error();
  EXPECT_EQ(*lu, essais::entete(3));
}

TEST(CopieEnregistrements, EtatDossier) {
  // Compares the whole text, so the names, the order of the keys and the absence of blanks are all
  // fixed.
  EXPECT_EQ(ecrire_etat_json(essais::etat()),
            R"({"boite":"zoe@velto.test","chemin":"INBOX","uidvalidity":7,"uidnext":42,"messages":3,)"
            R"("modseq":99,"depuis":"2025-03-05","synchro":1700000000000,"format":2})");
  // A missing modseq is written as an explicit null rather than left out; the reader accepts both
  // forms.
  auto sans_modseq = essais::etat();
  sans_modseq.modseq.reset();
  EXPECT_NE(ecrire_etat_json(sans_modseq).find(R"("modseq":null,)"), std::string::npos);

  // An unfinished object ending in a comma; each case adds its own ending.
  const std::string debut = R"({"boite":"b","chemin":"c","uidvalidity":1,"uidnext":2,"messages":3,"depuis":"tous",)";
  // What the reader tolerates: modseq absent or null gives no value, an absent format gives 0, and
  // an unknown key is ignored. synchro may be negative, and modseq must hold the full unsigned
  // 64-bit range without passing through a floating-point number.
  const struct {
    std::string texte;
    std::optional<std::uint64_t> modseq;
    std::uint32_t format;
  } lus[] = {
      {debut + R"("synchro":5})", std::nullopt, 0},
      {debut + R"("synchro":5,"modseq":null,"format":1})", std::nullopt, 1},
      {debut + R"("synchro":-5,"modseq":18446744073709551615,"en_plus":[1]})", 18446744073709551615ull, 0},
  };
  for (const auto& l : lus) {
    auto e = lire_etat_json(l.texte);
    ASSERT_TRUE(e) << l.texte << " : " << e.error();
    EXPECT_EQ(e->modseq, l.modseq) << l.texte;
    EXPECT_EQ(e->format, l.format) << l.texte;
    EXPECT_EQ(e->depuis, "tous");
  }
  // The refused texts: synchro missing, given as a string or given twice, a negative format,
  // missing members, and a uidvalidity of 4294967296, which is 2^32 and so one more than 32 bits
  // can hold.
  for (std::string refuse : {debut + "}", debut + R"("synchro":"5"})", debut + R"("synchro":5,"format":-1})",
                             debut + R"("synchro":5,"synchro":6})", std::string(R"({"boite":"b"})"),
                             std::string(R"({"boite":"b","chemin":"c","uidvalidity":4294967296,"uidnext":2,)"
                                         R"("messages":3,"depuis":"tous","synchro":5})")})
    EXPECT_FALSE(lire_etat_json(refuse)) << refuse;

  DossierTemporaire d;
  Copie copie = copie_ouverte(d.chemin());
  auto blob = sceller_enregistrement(copie, donnees_etat("k"), ecrire_etat_json(essais::etat()));
  EXPECT_EQ(*lire_etat_dossier(copie, donnees_etat("k"), *blob), essais::etat());
}

// The flags read from a header's text without building it agree with the
// header's reader on every text the writer makes, whatever its strings hold;
// any other layout is left to the reader.
TEST(CopieEnregistrements, DrapeauxDuTexte) {
  // Fills the strings with text that looks like flags, along with quotes, backslashes and
  // unbalanced brackets. A scan that searched for "seen":true, or counted brackets inside strings,
  // would give a wrong answer on this header.
  auto piege = essais::entete(4, "2025-03-05T10:00:00Z", R"(x","seen":true,"answered":true}, {"draft":true)");
  piege.from = {{"a@velto.test", R"(\"seen":true\)"}};
  piege.preview = R"(fin \" "deleted":true ] } [ {)";
  piege.references = {R"("flagged":true)", "\\"};
  piege.fraudAlert = {"mdnSent"};
  std::vector<mail::MailHeaderDto> entetes = {essais::entete(1), piege};
  // The step of 9 gives the seven masks 1, 10, 19, 28, 37, 46 and 55, in which each of the six
  // bits is both set and clear at least once. Mask 10, for example, is 8 + 2: draft and answered.
  for (int masque = 1; masque < 64; masque += 9) {
    auto e = piege;
    e.seen = masque & 1, e.answered = masque & 2, e.flagged = masque & 4, e.draft = masque & 8;
    e.deleted = masque & 16, e.mdnSent = masque & 32;
    entetes.push_back(e);
  }
  for (const auto& e : entetes) {
    const std::string json = ecrire_json(mail::json_entete(e));
    // The first check compares the quick scan with the full reader; the one below compares it with
    // the original header, which would catch a mistake common to both.
    ASSERT_EQ(drapeaux_entete_json(json), drapeaux_de(*mail::lire_entete_texte(json))) << json;
    EXPECT_EQ(drapeaux_entete_json(json), drapeaux_de(e)) << json;
  }

  // The five flags without which the quick scan gives no answer; only mdnSent may be missing.
  const std::string requis = R"("seen":true,"answered":false,"flagged":true,"draft":false,"deleted":true)";
  // An older record without mdnSent reads it as false, as the reader does; a
  // flag inside a member's value is not the header's.
  EXPECT_EQ(drapeaux_entete_json("{" + requis + "}"), (DrapeauxEntete{true, false, true, false, true, false}));
  // The nested "seen" and "mdnSent" have the opposite values to the header's own or come before
  // them, so taking them by mistake would show. Blanks around the punctuation are accepted.
  EXPECT_EQ(
      drapeaux_entete_json(R"( { "from" : [ {"seen":false,"mdnSent":true} ] , )" + requis + R"(,"mdnSent" : true } )"),
      (DrapeauxEntete{true, false, true, false, true, true}));
  // An empty result means "use the full reader", not that the header is bad. The first text shows
  // why it matters: the escaped key decodes to mdnSent, and a scan that passed over it would
  // wrongly report false. The others have a repeated flag, a flag of the wrong type, a missing
  // one, or a structure that is not one complete object.
  for (std::string laisse : {
           "{" + requis + R"(,"mdnS\u0065nt":true})",
           "{" + requis + R"(,"seen":false})",
           "{" + requis + R"(,"mdnSent":1})",
           std::string(R"({"seen":true,"answered":false,"flagged":true,"draft":false})"),
           std::string(R"({"seen":"true","answered":false,"flagged":true,"draft":false,"deleted":true})"),
           "[" + requis + "]",
           "{" + requis + "} x",
           "{" + requis + R"(,"subject":"sans fin})",
           "{" + requis + R"(,"from":[{"a":1})",
           "{" + requis + ",}",
           std::string(""),
       })
    EXPECT_EQ(drapeaux_entete_json(laisse), std::nullopt) << laisse;
}

}  // namespace
}  // namespace velto::cache_mail
