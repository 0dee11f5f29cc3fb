// The mail copy's key in a real keyring: the forms of its entry, a keyring that
// cannot be read, and what the database files hold. The script
// tests/integration/comptes_trousseau.sh sets the bus up and names it in
// VELTO_TROUSSEAU; elsewhere these tests are skipped.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "aide/cache_mail/aide_copie.hpp"
#include "cache_mail/stockage.hpp"
#include "commun/base64.hpp"
#include "commun/crypto.hpp"
#include "comptes/credentials_trousseau.hpp"

namespace velto::cache_mail {
namespace {

using namespace essais;
namespace fs = std::filesystem;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which has
// to be the test body. The closing static_assert takes the semicolon written at the call.
#define EXIGER_TROUSSEAU(mode)                                                                     \
  if (velto::essais::env("VELTO_TROUSSEAU") != (mode)) GTEST_SKIP() << "needs VELTO_TROUSSEAU=" << (mode); \
  static_assert(true)

// An absent entry and an empty one both come back as "", so a test that must tell them apart calls
// lire_trousseau itself.
std::string entree() { return comptes::lire_trousseau(ENTREE_CLE_COPIE).value().value_or(""); }

// Joins the four counts without a separator, in the order dossiers, messages, durees, listes:
// "1111\n" is one row in each. It reads clearly only while each count stays below ten.
std::string lignes(const fs::path& base) {
  return sqlite(base, "SELECT (SELECT count(*) FROM dossiers) || (SELECT count(*) FROM messages) || "
                      "(SELECT count(*) FROM durees) || (SELECT count(*) FROM listes)");
}

// Opens the copy from the keyring and stores one row of each table.
void remplir_dossier(const fs::path& dossier) {
  // The copy is local and goes away on return, so callers can change the keyring entry and open
  // the folder anew. A failed ASSERT here leaves only this function; the calling test runs on.
  auto copie = ouvrir_copie(dossier);
  ASSERT_TRUE(copie) << copie.error();
  const std::string b = empreinte_boite(*copie, "zoe@velto.test"), k = empreinte_dossier(*copie, "zoe@velto.test", "INBOX");
  ASSERT_TRUE(ecrire_entetes(*copie, k, {entete(1)}));
  ASSERT_TRUE(ecrire_etat_dossier(*copie, k, b, etat()));
  ASSERT_TRUE(copier_liste_dossiers(*copie, b, {}));
  // The three writes above are not counted on to fill durees, so its row is put in by hand; a
  // count of 0 after reopening then means the row was removed.
  ASSERT_TRUE(copie->base.executer_lot(("INSERT INTO durees VALUES ('" + b + "', 3)").c_str()));
}

TEST(CacheMailTrousseau, FormesDeLEntree) {
  EXIGER_TROUSSEAU("gnome");
  // Well-formed base64 of the wrong size. 31, 32 and 33 bytes all encode to 44 characters, so only
  // the decoded length gives these entries away.
  const auto b64 = [](std::size_t n) { return base64_encoder(std::string(n, '\x5a')); };
  const struct {
    const char* cas;
    std::function<std::string(const std::string&)> forme;  // of the entry that opened the rows
    bool meme_cle;
  } cas[] = {
      {"telle quelle", [](const std::string& e) { return e; }, true},
      {"blancs autour", [](const std::string& e) { return " \t" + e + "  "; }, true},
      {"saut de ligne final", [](const std::string& e) { return e + "\n"; }, true},
      {"blancs Unicode", [](const std::string& e) { return "\u00a0\u2003" + e + "\u3000"; }, true},
      {"31 octets", [&](const std::string&) { return b64(31); }, false},
      {"33 octets", [&](const std::string&) { return b64(33); }, false},
      {"pas du base64", [](const std::string&) { return std::string("pas du base64 !"); }, false},
      {"sans le = final", [](const std::string& e) { return e.substr(0, e.size() - 1); }, false},
      {"blanc au milieu", [](const std::string& e) { return e.substr(0, 20) + " " + e.substr(20); }, false},
      {"vide", [](const std::string&) { return std::string(); }, false},
  };
  // Each round makes a fresh key and rows, rewrites the entry in the case's form, then reopens the
  // same folder. Blanks around the entry keep the key and the rows; the other forms bring a new
  // key and empty tables.
  for (const auto& c : cas) {
    SCOPED_TRACE(c.cas);
    DossierTemporaire d;
    // Without this, the entry left by the previous round would still be there and the first
    // opening would not start from a new key.
    ASSERT_TRUE(comptes::effacer_trousseau(ENTREE_CLE_COPIE));
    remplir_dossier(d / "cache-mail");
    const std::string premiere = entree();
    ASSERT_EQ(base64_decoder(premiere)->size(), 32u);
    const std::string forme = c.forme(premiere);
    ASSERT_TRUE(comptes::enregistrer_trousseau(ENTREE_CLE_COPIE, forme));
    auto copie = ouvrir_copie(d / "cache-mail");
    ASSERT_TRUE(copie) << copie.error();
    const fs::path base = d / "cache-mail" / "courrier.sqlite3";
    if (c.meme_cle) {
      // The entry is accepted as it stands, blanks included, and is not rewritten in a tidier
      // form.
      EXPECT_EQ(entree(), forme);
      EXPECT_EQ(lignes(base), "1111\n");
      // The name is computed again with the reopened copy's key, so the rows are found only if
      // that key is the one that stored them.
      const std::string k = empreinte_dossier(*copie, "zoe@velto.test", "INBOX");
      EXPECT_EQ(entetes_dossier(*copie, k)->size(), 1u);
      EXPECT_EQ(**etat_dossier_copie(*copie, k), etat());
    } else {
      const std::string nouvelle = entree();
      // Holds even for the forms that still carry nearly all of the old key's text, such as the
      // one lacking its final "=": they are replaced, not repaired.
      EXPECT_NE(nouvelle, premiere);
      EXPECT_NE(nouvelle, forme);
      EXPECT_EQ(base64_decoder(nouvelle)->size(), 32u);
      EXPECT_EQ(lignes(base), "0000\n");  // the four tables, empty: the old files went first
    }
  }
}

TEST(CacheMailTrousseau, NouvelleCle) {
  EXIGER_TROUSSEAU("gnome");
  DossierTemporaire d;
  ASSERT_TRUE(comptes::effacer_trousseau(ENTREE_CLE_COPIE));
  {
    TiragesEnEchecPourEssais aucun(0);
    auto r = ouvrir_copie(d / "cache-mail");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Tirage aléatoire impossible.");
  }
  // Read directly, since entree() would show an empty entry left by the failed opening as if there
  // were none.
  EXPECT_EQ(*comptes::lire_trousseau(ENTREE_CLE_COPIE), std::nullopt);
  // After an erasure, the next opening under the same key makes an empty copy.
  ContexteCopie c;
  remplir_dossier(c.dossier());
  const std::string cle = entree();
  *c.contexte().derniere_synchro.prendre() = 1;
  {
    // The slot is held only within this block and is given back before the erasure below.
    auto slot = c.contexte().copie.prendre();
    ASSERT_TRUE(ouvrir_copie_gardee(c.contexte(), slot, {.si_active = false, .creer = true}));
  }
  fermer_et_effacer_copie();
  EXPECT_EQ(*c.contexte().derniere_synchro.prendre(), std::nullopt);
  EXPECT_FALSE(fs::exists(c.base()));
  ASSERT_TRUE(ouvrir_copie(c.dossier()));
  // Erasing the copy removes its files but leaves the keyring entry, so the same key serves again.
  EXPECT_EQ(entree(), cle);
  EXPECT_EQ(lignes(c.base()), "0000\n");
}

// Every stored string is under a keyed name or sealed: none of them, as
// written, lower-cased or in UTF-16, is in the database or its companions.
TEST(CacheMailTrousseau, RienEnClairSurLeDisque) {
  EXIGER_TROUSSEAU("gnome");
  ASSERT_TRUE(comptes::effacer_trousseau(ENTREE_CLE_COPIE));
  ContexteCopie c;
  std::vector<std::string> secrets;
  {
    auto slot = c.contexte().copie.prendre();
    auto copie = ouvrir_copie_gardee(c.contexte(), slot, {.si_active = false, .creer = true});
    ASSERT_TRUE(copie) << copie.error();
    Copie& cp = **copie;
    for (int i = 0; i < 50; ++i) {
      // Capitals and accents make the written, lower-cased and UTF-16 forms differ, so each search
      // below looks for something of its own.
      const std::string boite = fmt::format("Zoé.Martin{}@Velto.test", i);
      const std::string dossier = fmt::format("Projets été {}", i);
      const std::string sujet = fmt::format("Réunion budgétaire n°{}", i);
      secrets.insert(secrets.end(), {boite, dossier, sujet});
      auto e = entete(std::uint32_t(i + 1), "2025-03-05T10:00:00Z", sujet);
      e.folder = dossier;
      e.from = {{boite, "Zoé Martin"}};
      const std::string k = empreinte_dossier(cp, boite, dossier), b = empreinte_boite(cp, boite);
      ASSERT_TRUE(ecrire_entetes(cp, k, {e}));
      auto corps_i = corps(e.uid, "Corps confidentiel de " + sujet);
      corps_i.header = e;
      ASSERT_TRUE(ecrire_corps(cp, k, e.uid, corps_i));
      ASSERT_TRUE(ecrire_etat_dossier(cp, k, b, etat(cle_boite(boite), dossier)));
      ASSERT_TRUE(copier_liste_dossiers(cp, b, {{dossier, "/", {}, true, 1, 0}}));
    }
  }
  secrets.push_back("Zoé Martin");
  // The start shared by all the bodies: one search covers the fifty of them.
  secrets.push_back("Corps confidentiel");
  // Decodes one- and two-byte UTF-8 only: "é", C3 A9, gives (0x03 << 6) | 0x29 = 0xE9. A secret
  // with a character above U+07FF, such as a curly apostrophe, would be converted wrongly and its
  // search would prove nothing.
  const auto utf16 = [](const std::string& s, bool gros) {
    std::u16string u;
    for (std::size_t i = 0; i < s.size();) {
      unsigned char o = s[i];
      char32_t cp = o < 0x80 ? o : (o & 0x1f);
      int n = o < 0x80 ? 0 : 1;
      for (int k = 1; k <= n; ++k) cp = (cp << 6) | (s[i + std::size_t(k)] & 0x3f);
      u.push_back(char16_t(cp));
      i += std::size_t(n) + 1;
    }
    std::string o;
    for (char16_t x : u) {
      char h = char(x >> 8), l = char(x & 0xff);
      o += gros ? std::string{h, l} : std::string{l, h};
    }
    return o;
  };
  const auto verifier = [&](const char* quand) {
    for (std::string_view suffixe : {"", "-wal", "-shm"}) {
      const fs::path f = c.base().string() + std::string(suffixe);
      // The companions may be gone once the copy is closed.
      if (!fs::exists(f)) continue;
      std::ifstream in(f, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string contenu = ss.str();
      for (const auto& s : secrets)
        for (const std::string& forme : {s, cle_boite(s), utf16(s, false), utf16(s, true)})
          EXPECT_EQ(contenu.find(forme), std::string::npos) << quand << " " << f << " : " << s;
    }
  };
  // Makes sure the first pass really reads the write-ahead log, as a missing file is skipped
  // without a word.
  EXPECT_TRUE(fs::exists(c.base().string() + "-wal"));
  verifier("ouverte");
  // Closing the last connection moves the log's pages into the main file, so the second pass
  // searches the rows where they finally rest.
  c.contexte().copie.prendre()->reset();
  verifier("fermée");
}

// A keyring that cannot be read: its text, and no file deleted.
TEST(CacheMailTrousseauEnPanne, LectureImpossible) {
  EXIGER_TROUSSEAU("faux-lecture-echoue");
  DossierTemporaire d;
  // ouvrir_copie fails under this keyring, so the row that must survive is stored through
  // copie_ouverte.
  auto copie = copie_ouverte(d / "cache-mail");
  ASSERT_TRUE(ecrire_entetes(copie, "k", {entete(1)}));
  const auto attendu = comptes::lire_trousseau(ENTREE_CLE_COPIE);
  ASSERT_FALSE(attendu);
  auto r = ouvrir_copie(d / "cache-mail");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), attendu.error());
  EXPECT_EQ(r.error(), comptes::TEXTE_TROUSSEAU_REFUS);
  // Unlike an entry of the wrong form, a failed read must not start the copy over: the row is
  // still counted.
  EXPECT_EQ(sqlite(d / "cache-mail" / "courrier.sqlite3", "SELECT count(*) FROM messages"), "1\n");
}

}  // namespace
}  // namespace velto::cache_mail
