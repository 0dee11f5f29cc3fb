// The folder names a composed message may be stored in.
#include <gtest/gtest.h>

#include "mail/dossiers/depot.hpp"

namespace velto::mail {
namespace {

// The refused names are the empty one and those holding a quote, a backslash or a control
// character. The bytes C2 85 and C2 9F encode the controls U+0085 and U+009F, while C2 A0 is a
// no-break space and passes.
TEST(DossierDepot, NomsQuiNePeuventRecevoirDeMessage) {
  struct Cas {
    std::string nom;
    bool accepte;
  } cas[] = {{"Sent", true},     {"Éléments envoyés", true}, {"", false},        {"a\"b", false},
             {"a\\b", false},    {"a\tb", false},            {"a\x7f", false},   {"a\xc2\x85" "b", false},
             {"a\xc2\x9f", false}, {"a\xc2\xa0" "b", true},  {"Dossier/Sous", true}};
  for (const auto& c : cas) {
    auto r = verifier_dossier_depot(c.nom);
    EXPECT_EQ(r.has_value(), c.accepte) << c.nom;
    if (!r) {
      EXPECT_EQ(r.error(), "requete_invalide: Ce nom de dossier ne peut pas recevoir de message.");
    }
  }
}

}  // namespace
}  // namespace velto::mail
