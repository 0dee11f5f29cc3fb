/*
 * Checks that the default icon is handed out when its pixels fit its dimensions, and refused with
 * a fixed text otherwise.
 */
#include "shell/assemblage.hpp"

#include <gtest/gtest.h>

namespace velto::shell {
namespace {

TEST(IconeParDefaut, PresenteOuErreur) {
  auto c = configuration::generated_context();
  auto i = icone_par_defaut(c);
  ASSERT_TRUE(i) << i.error();
  EXPECT_EQ(i->rgba.size(), 4096u);
  struct Cas {
    int largeur, hauteur;
    std::size_t octets;
  };
  // 32 x 32 pixels at 4 bytes make 4096, so 4095 is one short; 16 x 16 would need 1024. A size of
  // 0 x 0 is refused although its empty buffer matches.
  for (auto [l, h, n] : {Cas{32, 32, 0}, Cas{32, 32, 4095}, Cas{0, 0, 0}, Cas{16, 16, 4096}}) {
    c.icone.largeur = l;
    c.icone.hauteur = h;
    c.icone.rgba.assign(n, '\x7f');
    auto r = icone_par_defaut(c);
    ASSERT_FALSE(r) << l << "x" << h << " " << n;
    EXPECT_EQ(r.error(), "icône par défaut");
  }
}

}  // namespace
}  // namespace velto::shell
