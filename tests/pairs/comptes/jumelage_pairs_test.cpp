// The QR code of the pairing written where tests/integration/comptes_jumelage.sh
// decodes it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "commun/fichiers.hpp"
#include "comptes/jumelage.hpp"

namespace velto::comptes::essais {
namespace {

// Writes the SVG of a known text where the QR decoding check of
// tests/integration/comptes_jumelage.sh reads it.
TEST(QrSvgFichier, Ecrire) {
  const char* sortie = std::getenv("VELTO_QR_SORTIE");
  if (!sortie) GTEST_SKIP() << "needs VELTO_QR_SORTIE";
  auto svg = qr_svg("VeltoSuite é 0123 https://s.test/jumelage?x=1");
  ASSERT_TRUE(svg);
  ASSERT_TRUE(ecrire_fichier_etat(sortie, *svg));
}

}  // namespace
}  // namespace velto::comptes::essais
