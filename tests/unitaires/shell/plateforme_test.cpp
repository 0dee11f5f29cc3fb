/*
 * Checks three kinds of text the shell builds: the distribution version, the platform JSON and the
 * tooltip for unread messages. version_distribution receives the lsb_release output and the
 * os-release contents as strings, so a row can describe another distribution than the one running
 * the tests. The other two functions are likewise fed plain values and compared with exact
 * results.
 */
#include "shell/plateforme.hpp"

#include <gtest/gtest.h>

namespace velto::shell {
namespace {

TEST(VersionDistribution, ReponsesDesDistributions) {
  struct Cas {
    const char* quoi;
    const char* lsb;
    const char* os_release;
    const char* attendu;
  };
  const Cas cas[] = {
      {"Debian 12", "Distributor ID:\tDebian\nDescription:\tDebian GNU/Linux 12 (bookworm)\nRelease:\t12\nCodename:\tbookworm\n",
       "VERSION_ID=\"12\"\n", "12.0.0"},
      {"Ubuntu 22.04 (leading zero dropped)", "Release:\t22.04\nCodename:\tjammy\n", "", "22.4.0"},
      {"three parts", "Release:\t15.5.1\n", "", "15.5.1"},
      {"no lsb_release: os-release", "", "NAME=Fedora\nVERSION_ID=39\n", "39.0.0"},
      {"os-release single quotes", "", "VERSION_ID='3.19.1'\n", "3.19.1"},
      {"lsb says n/a, os-release has it", "Release:\tn/a\n", "VERSION_ID=\"8.9\"\n", "8.9.0"},
      {"rolling with code name", "Release:\trolling\nCodename:\tn/a\n", "VERSION_CODENAME=kali-rolling\n",
       "Rolling Release (kali-rolling)"},
      {"rolling, no label", "Release:\trolling\nCodename:\tn/a\n", "", "Rolling Release"},
      {"rolling from BUILD_ID alone", "", "NAME=\"Arch Linux\"\nBUILD_ID=rolling\n", "Rolling Release"},
      {"not numeric: own text", "Release:\ttesting\n", "", "testing"},
      {"four parts: own text", "Release:\t1.2.3.4\n", "", "1.2.3.4"},
      {"letters in a number: own text", "", "VERSION_ID=\"2023.1b\"\n", "2023.1b"},
      {"empty number: own text", "Release:\t12.\n", "", "12."},
      {"nothing at all", "", "", "Unknown"},
      {"only noise", "No LSB modules are available.\n", "NAME=Thing\n", "Unknown"},
  };
  for (const auto& c : cas) EXPECT_EQ(version_distribution(c.lsb, c.os_release), c.attendu) << c.quoi;
}

TEST(InfoPlateforme, ClesDansLOrdreEtValeursFixes) {
  auto j = info_plateforme("12.0.0", "1.44.0", false);
  // Comparing the written text, not the JSON value, also fixes the order of the keys.
  EXPECT_EQ(ecrire_json(j),
            R"({"os":"linux","os_version":"12.0.0","arch":"x86_64","app_version":"1.44.0","supports_tray":false,)"
            R"("supports_autostart":true})");
  EXPECT_EQ(info_plateforme("Unknown", "1.44.0", true)["supports_tray"], true);
}

TEST(InfoBulle, TexteSelonLeNombre) {
  EXPECT_EQ(info_bulle_non_lus(0), "VeltoSuite");
  EXPECT_EQ(info_bulle_non_lus(1), "VeltoSuite \u2014 1 message non lu");
  EXPECT_EQ(info_bulle_non_lus(2), "VeltoSuite \u2014 2 messages non lus");
  // The largest 32-bit unsigned value must neither wrap nor turn negative.
  EXPECT_EQ(info_bulle_non_lus(4294967295u), "VeltoSuite \u2014 4294967295 messages non lus");
}

}  // namespace
}  // namespace velto::shell
