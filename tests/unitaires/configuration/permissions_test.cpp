/*
 * Checks who may call which operation, and with which address. The first tests walk the whole
 * grant table and try each granted operation as the main window, as an editor window and as a
 * remote page. The others fix the operations that are known but refused, then the addresses
 * allowed for fetching and for opening. Refusals are also checked for their text, which has to
 * name the operation or the address.
 */
#include "configuration/permissions.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velto::configuration::permissions {
namespace {

// The one caller that holds grants; changing either its labels or its origin loses them, as the
// tests below show.
const Appelant PRINCIPALE{"main", "main", Origine::Application};

TEST(PermissionsTable, OperationsAccordeesParFacilite) {
  std::set<std::string_view> noms;
  std::size_t facilites_accordees = 0;
  for (const auto& f : facilites()) {
    if (!f.accordees.empty()) ++facilites_accordees;
  }
  for (const auto& e : table_octrois()) {
    noms.insert(e.operation);
    // Asserted rather than expected, because the next lines read the first grant.
    ASSERT_EQ(e.octrois.size(), 1u) << e.operation;
    EXPECT_EQ(e.octrois[0].fenetres, std::vector<std::string>{"main"});
    EXPECT_TRUE(e.octrois[0].vues.empty());
    EXPECT_EQ(e.octrois[0].origine, Origine::Application);
  }
  // The set drops duplicates, so equal sizes prove that no operation is listed twice.
  EXPECT_EQ(noms.size(), table_octrois().size());
  EXPECT_EQ(table_octrois().size(), 147u);
  EXPECT_EQ(facilites_accordees, 18u);
}

TEST(PermissionsTable, ChaqueOperationAccordeePasseDepuisLaFenetrePrincipale) {
  for (const auto& e : table_octrois()) {
    auto r = verifier_operation(e.operation, PRINCIPALE);
    EXPECT_TRUE(r) << e.operation;
    // A document-editor window and a remote page in "main" get nothing.
    auto editeur = verifier_operation(e.operation, {"veltodocs-1", "veltodocs-1", Origine::Application});
    // Same labels as the main window but a remote origin: the label alone must not be enough.
    auto distante = verifier_operation(e.operation, {"main", "main", Origine::Distante});
    ASSERT_FALSE(editeur) << e.operation;
    ASSERT_FALSE(distante) << e.operation;
    EXPECT_NE(distante.error().find(e.operation), std::string::npos);
  }
}

TEST(PermissionsTable, OperationsRefuseesNommentLOperation) {
  // These operations exist in the table but are not granted, which is a different case from the
  // unknown "inconnue:rien" at the end.
  for (std::string_view op : {"dialogues:ouvrir", "fenetres:deminimiser", "fenetres:definir_position",
                              "fenetres:definir_taille", "fenetres:centrer", "stockage:charger", "stockage:cles",
                              "raccourcis:enregistrer", "etat_fenetres:enregistrer", "ouvreur:ouvrir_chemin",
                              "ouvreur:reveler", "systeme:nom_hote", "application:quitter"}) {
    EXPECT_TRUE(operation_connue(op)) << op;
    auto r = verifier_operation(op, PRINCIPALE);
    ASSERT_FALSE(r) << op;
    EXPECT_EQ(r.error(), texte_operation_refusee(op));
    EXPECT_NE(r.error().find(op), std::string::npos);
  }
  // Grants go by the full name: "stockage:enregistrer" passes while "raccourcis:enregistrer" and
  // "etat_fenetres:enregistrer" are refused above.
  for (std::string_view op : {"dialogues:message", "dialogues:enregistrer", "stockage:obtenir", "stockage:lire",
                              "stockage:ecrire", "stockage:supprimer", "stockage:enregistrer", "fenetres:afficher",
                              "fenetres:masquer", "fenetres:minimiser", "fenetres:maximiser", "fenetres:fermer",
                              "fenetres:commencer_deplacement"})
    EXPECT_TRUE(verifier_operation(op, PRINCIPALE)) << op;
  // Labels compare exactly.
  EXPECT_FALSE(verifier_operation("fenetres:afficher", {"Main", "Main", Origine::Application}));
  EXPECT_FALSE(verifier_operation("inconnue:rien", PRINCIPALE));
}

// Fetching needs https, a host within the scope and the default port. Case does not matter and
// ":443" may be written out, but a bare domain, a user part, an escaped host or a control
// character is refused.
TEST(PermissionsPortees, Recuperation) {
  struct Cas {
    std::string_view adresse;
    bool permise;
  };
  const Cas cas[] = {
      {"https://cloud.nuage.test/remote.php/dav?x=1#f", true},
      {"https://a.b.nuage.test", true},
      {"HTTPS://Cloud.Nuage.Test/", true},
      {"https://cloud.nuage.test:443/x", true},
      {"https://api.velto.test/v1", true},
      {"https://mail.courriel.test/", true},
      {"https://nuage.test/", false},            // bare domain
      {"http://cloud.nuage.test/", false},       // plain http
      {"https://exemple.org/", false},           // another host
      {"https://nuage.test.exemple.org/", false},
      {"https://evilnuage.test/", false},
      {"https://.nuage.test/", false},
      {"https://a..nuage.test/", false},
      {"https://cloud.nuage.test./", false},
      {"https://cloud.nuage.test:8443/", false},
      {"https://exemple.org\\@cloud.nuage.test/", false},
      {"https://x@cloud.nuage.test/", false},
      {"https://cl%6Fud.nuage.test/", false},
      {"ftp://cloud.nuage.test/", false},
      {"cloud.nuage.test", false},
      {"https://cloud.nuage.test/\r\nX: y", false},
      {"https://cloud.nuage.test:/x", true},  // an empty port is the default one
      {"https://cloud.nuage.test:99999/", false},
      // What the URL parser forgives, the scope does not.
      {"https://@cloud.nuage.test/", false},
      {"https://:@cloud.nuage.test/", false},
      {"https:///cloud.nuage.test/", false},
      {"https:cloud.nuage.test/", false},
      {" https://cloud.nuage.test/", false},
      {"https://cloud.nuage.test/\tx", false},
      {"https://[::1]/", false},
      {"https://cl\u00f6ud.nuage.test/", false},
  };
  for (const auto& c : cas) {
    // The operation itself is granted to this caller, so a refusal here can only come from the
    // address.
    auto r = verifier_appel("http:preparer", PRINCIPALE, c.adresse);
    EXPECT_EQ(r.has_value(), c.permise) << c.adresse;
    if (!r) {
      EXPECT_EQ(r.error(), texte_adresse_refusee(c.adresse));
    }
  }
}

// The check returns the address in normal form, and that form is what has to be sent: sending the
// caller's own text could reach something other than what was checked.
TEST(PermissionsPortees, AdresseEnvoyeeEstCelleVerifiee) {
  struct Cas {
    std::string_view adresse, envoyee;
  };
  // In the third case ".." removes "a" and "." disappears, so "/a/../b/./c" becomes "/b/c". The
  // others show the lower-case host, the dropped port and fragment, the backslash turned into a
  // slash, and "é" written as its two UTF-8 bytes.
  const Cas cas[] = {
      {"HTTPS://Cloud.Nuage.Test", "https://cloud.nuage.test/"},
      {"https://cloud.nuage.test:443/a\\b?q=1#frag", "https://cloud.nuage.test/a/b?q=1"},
      {"https://cloud.nuage.test/a/../b/./c", "https://cloud.nuage.test/b/c"},
      {"https://cloud.nuage.test/\u00e9?\u00e9", "https://cloud.nuage.test/%C3%A9?%C3%A9"},
  };
  for (const auto& c : cas) {
    auto a = verifier_adresse_recuperation(c.adresse);
    ASSERT_TRUE(a) << c.adresse;
    EXPECT_EQ(a->pour_envoi(), c.envoyee);
  }
}

// Opening is wider than fetching: any host will do over http or https, and mail and telephone
// addresses pass too. The "//" is still required after http, and a line break is refused although
// a space is not.
TEST(PermissionsPortees, Ouverture) {
  struct Cas {
    std::string_view adresse;
    bool permise;
  };
  const Cas cas[] = {
      {"mailto:", true},
      {"mailto:alice@courriel.test?subject=Bonjour", true},
      {"tel:+33100000000", true},
      {"https://exemple.org/a b", true},
      {"http://exemple.org/", true},
      {"HTTPS://exemple.org/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"http:exemple.org", false},
      {"/etc/passwd", false},
      {"", false},
      {"https://exemple.org/\n", false},
  };
  for (const auto& c : cas) {
    auto r = verifier_appel("ouvreur:ouvrir_adresse", PRINCIPALE, c.adresse);
    EXPECT_EQ(r.has_value(), c.permise) << c.adresse;
    if (!r) {
      // The refusal quotes the address as it was given. For the empty address this check holds by
      // itself, since an empty string is found in any text.
      EXPECT_NE(r.error().find(std::string(c.adresse)), std::string::npos) << c.adresse;
    }
  }
  // An open request without an address opens nothing.
  EXPECT_FALSE(verifier_appel("ouvreur:ouvrir_adresse", PRINCIPALE));
}

}  // namespace
}  // namespace velto::configuration::permissions
