// Admission of an old mailbox against the embedded table, and the password check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anciens_mails/mod.hpp"

namespace velto::anciens_mails {
namespace {

// The refusals share one code before the colon and differ only in the sentence, so the tests
// compare the full text to know which rule answered.
const std::string NON_ADMIS = "requete_invalide: Ce serveur n’est pas admis pour cette adresse.";
const std::string NON_VALABLE = "requete_invalide: Cette adresse n’est pas valable.";
const std::string INACTIVE = "requete_invalide: Cette messagerie ne peut pas être récupérée depuis VeltoSuite.";
const std::string MDP = "requete_invalide: Ce mot de passe ne peut pas être utilisé : vérifiez-le.";

// Repeats bytes as they are, so n counts characters if s is a single character, even one of four
// bytes.
std::string repete(std::string_view s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// An unlisted domain of 131 + n bytes, in labels of at most 63.
std::string domaine_de(int n) { return repete("b", 63) + "." + repete("c", 63) + "." + repete("d", n) + ".fr"; }

struct Cas {
  std::string fournisseur, hote, adresse;
  std::string attendu;  // "adresse hote" once admitted, else the error text
};

// Turns every outcome into one text that a table row can state. A provider table that fails to
// load shows up the same way, with its own error.
std::string admettre(const Cas& c) {
  auto t = acceder_table_fournisseurs();
  if (!t) return t.error();
  auto b = admettre_adresse_serveur(**t, c.fournisseur, c.hote, c.adresse);
  if (!b) return b.error();
  return b->adresse + " " + b->hote;
}

TEST(Admission, TableDesCas) {
  // 63 + 1 + 63 + 1 + 58 + 3 = 189. With a local part of 64 and the "@" that makes an address of
  // 254, the longest admitted; one more "d" gives 255 and is refused.
  const std::string d189 = domaine_de(58), d190 = domaine_de(59);
  ASSERT_EQ(d189.size(), 189u);
  ASSERT_EQ(d190.size(), 190u);
  // The rows also fix which refusal wins. An inactive domain is reported even if another provider
  // is chosen, and the maker's domains are refused although the ovh host is valid. For an unlisted
  // domain such as exemple.fr the chosen provider decides: ovh takes it, orange does not. Admitted
  // hosts come back in lower case without the final dot. An astral character is two UTF-16 units,
  // so 32 of them fill the 64 allowed before the "@" and 33 do not.
  const std::vector<Cas> cas = {
      // Public entries: the chosen provider must be the domain's.
      {"orange", "imap.orange.fr", "Jean.Dupont@WANADOO.FR", "jean.dupont@wanadoo.fr imap.orange.fr"},
      {"orange", "IMAP.Orange.FR.", "a@orange.fr", "a@orange.fr imap.orange.fr"},
      {"gmail", "imap.orange.fr", "a@gmail.com", NON_ADMIS},
      {"free", "imap.free.fr", "a@orange.fr", NON_ADMIS},
      {"inconnu", "imap.orange.fr", "a@orange.fr", NON_ADMIS},
      {"orange", "imap.orange.fr", "a@mail.orange.fr", NON_ADMIS},
      // The maker's domains and their subdomains; a longer word is an unlisted domain.
      {"orange", "imap.orange.fr", "a@veltomail.fr", NON_VALABLE},
      {"ovh", "ssl0.ovh.net", "a@equipe.veltosuite.fr", NON_VALABLE},
      {"orange", "imap.orange.fr", "a@monveltomail.fr", NON_ADMIS},
      {"ovh", "ssl0.ovh.net", "a@monveltomail.fr", "a@monveltomail.fr ssl0.ovh.net"},
      {"ovh", "ssl0.ovh.net", "a@voila.fr", NON_VALABLE},
      // The inactive entry, whatever provider is chosen.
      {"microsoft", "outlook.office365.com", "a@hotmail.fr", INACTIVE},
      {"orange", "imap.orange.fr", "a@live.fr", INACTIVE},
      {"microsoft", "imap.orange.fr", "a@exemple.fr", NON_ADMIS},
      // Hosts: listed, by pattern, of another entry, the Kelvin sign.
      {"ovh", "pro12.mail.ovh.net", "a@exemple.fr", "a@exemple.fr pro12.mail.ovh.net"},
      {"ovh", "imap.gmail.com", "a@exemple.fr", NON_ADMIS},
      {"infomaniak", "mail.infomaniak.com", "a@exemple.fr", "a@exemple.fr mail.infomaniak.com"},
      {"infomaniak", "mail.infomania\u212A.com", "a@exemple.fr", NON_ADMIS},
      {"ovh", "193.252.22.1", "a@exemple.fr", NON_ADMIS},
      // In an address the Kelvin sign lower-cases to "k" before the ASCII check.
      {"ionos", "imap.ionos.fr", "a@\u212Aundenserver.de", "a@kundenserver.de imap.ionos.fr"},
      // Forms of addresses.
      {"ovh", "ssl0.ovh.net", "\uFEFFa@exemple.fr", "a@exemple.fr ssl0.ovh.net"},
      {"ovh", "ssl0.ovh.net", "a@exemple.fr\u0085", NON_VALABLE},
      {"ovh", "ssl0.ovh.net", "a\uFEFFb@exemple.fr", NON_VALABLE},
      {"ovh", "ssl0.ovh.net", "a b@exemple.fr", NON_VALABLE},
      {"ovh", "ssl0.ovh.net", "a@ exemple.fr", NON_VALABLE},
      {"ovh", "ssl0.ovh.net", "a@exemple.fr.", NON_VALABLE},
      {"ovh", "ssl0.ovh.net", "a@192.168.1.10", NON_VALABLE},
      {"ovh", "ssl0.ovh.net", "a@[192.168.1.10]", NON_VALABLE},
      {"ovh", "ssl0.ovh.net", "a@localhost", NON_VALABLE},
      {"ovh", "ssl0.ovh.net", "a@b@exemple.fr", NON_VALABLE},
      {"ovh", "ssl0.ovh.net", "a(b)@exemple.fr", NON_VALABLE},
      {"ovh", "ssl0.ovh.net", "@exemple.fr", NON_VALABLE},
      {"ovh", "ssl0.ovh.net", "zoé@exemple.fr", "zoé@exemple.fr ssl0.ovh.net"},
      // Limits in UTF-16 units: the whole address, the local part, astral characters.
      {"ovh", "ssl0.ovh.net", repete("a", 64) + "@" + d189, repete("a", 64) + "@" + d189 + " ssl0.ovh.net"},
      {"ovh", "ssl0.ovh.net", repete("a", 64) + "@" + d190, NON_VALABLE},
      {"ovh", "ssl0.ovh.net", repete("a", 64) + "@exemple.fr", repete("a", 64) + "@exemple.fr ssl0.ovh.net"},
      {"ovh", "ssl0.ovh.net", repete("a", 65) + "@exemple.fr", NON_VALABLE},
      {"ovh", "ssl0.ovh.net", repete("\U0001D400", 32) + "@exemple.fr",
       repete("\U0001D400", 32) + "@exemple.fr ssl0.ovh.net"},
      {"ovh", "ssl0.ovh.net", repete("\U0001D400", 33) + "@exemple.fr", NON_VALABLE},
  };
  for (const auto& c : cas) EXPECT_EQ(admettre(c), c.attendu) << c.fournisseur << " " << c.hote << " " << c.adresse;
}

TEST(Admission, BoiteAdmiseReprendLEntree) {
  auto t = acceder_table_fournisseurs();
  ASSERT_TRUE(t);
  // exemple.fr is an unlisted domain, so the entry is the one the caller chose, and the name, port
  // and Gmail flag below are taken from it.
  auto b = admettre_adresse_serveur(**t, "google-workspace", "imap.gmail.com", "Moi@Exemple.fr");
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->fournisseur, "google-workspace");
  EXPECT_EQ(b->nom, "Google Workspace");
  EXPECT_EQ(b->port, 993);
  // The measurement treats a Gmail box differently, so the flag has to be carried over for a
  // professional domain too.
  EXPECT_TRUE(b->gmail);
}

TEST(Admission, EntreeQuiNEstPasEnTlsDirectSur993) {
  // A table built by hand, because each entry must break one half of the rule: port 143 with
  // direct TLS, then port 993 with STARTTLS. Both entries are active and list the host asked for,
  // so nothing else explains the refusal.
  TableFournisseurs t;
  t.entrees.push_back({"x", "X", "pro", "actif", {}, {"imap.x.fr"}, {}, 143, "tls-direct", false});
  t.entrees.push_back({"y", "Y", "pro", "actif", {}, {"imap.y.fr"}, {}, 993, "starttls", false});
  EXPECT_EQ(admettre_adresse_serveur(t, "x", "imap.x.fr", "a@exemple.fr").error(), NON_ADMIS);
  EXPECT_EQ(admettre_adresse_serveur(t, "y", "imap.y.fr", "a@exemple.fr").error(), NON_ADMIS);
}

TEST(Admission, MotsDePasse) {
  // The limit is 255 UTF-16 units, not bytes: 127 astral characters and an "a" make 127 × 2 + 1 =
  // 255, and 128 of them make 256. Line feed, carriage return and NUL are refused wherever they
  // stand, while blanks at either end are accepted. The NUL case gives its length, as the literal
  // would otherwise stop at the NUL.
  const std::vector<std::pair<std::string, bool>> cas = {
      {"x", true},
      {"", false},
      {repete("é", 255), true},  // 510 bytes, 255 units
      {repete("é", 256), false},
      {repete("\U0001D400", 127) + "a", true},
      {repete("\U0001D400", 128), false},
      {"ab\ncd", false},
      {"ab\r", false},
      {std::string("a\0b", 3), false},
      {"  blancs gardés  ", true},
  };
  for (const auto& [mdp, ok] : cas) {
    auto r = verifier_mot_de_passe(mdp);
    EXPECT_EQ(r.has_value(), ok) << mdp;
    if (!r) {
      // Every refusal has the same text, so it does not say which rule the password broke.
      EXPECT_EQ(r.error(), MDP);
    }
  }
}

TEST(Admission, MotDePasseTenuDansUnSeulTampon) {
  std::string recu = "secret";
  // prendre takes the caller's string itself and empties it, so the password is not left behind in
  // the received text.
  auto m = MotDePasse::prendre(recu);
  EXPECT_EQ(m.vue(), "secret");
  EXPECT_TRUE(recu.empty());
  // The received text's bytes were overwritten before it was emptied.
  EXPECT_EQ(std::string(recu.data(), 6), std::string(6, '\0'));
  // Moving must leave the source empty, so that one object alone holds the password; reading m
  // afterwards is the point of the check.
  MotDePasse deplace = std::move(m);
  EXPECT_EQ(deplace.vue(), "secret");
  EXPECT_TRUE(m.vue().empty());
}

}  // namespace
}  // namespace velto::anciens_mails
