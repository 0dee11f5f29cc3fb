/*
 * Runs the shell commands through the dispatcher with the window operations replaced by a
 * recorder, so that a test can compare the exact operations and their order. The fixture empties
 * the command registry, registers the commands on the recorder, and empties the registry again
 * afterwards, because it outlives a single test. A payload is either a JSON object or raw bytes.
 * Commands with nothing to return answer JSON null, and a refusal carries a text naming the
 * argument and the command.
 */
#include "shell/commandes_shell.hpp"

#include <gtest/gtest.h>

#include <set>

#include "aide/aide_repartiteur.hpp"
#include "socle/commandes.hpp"

namespace velto::shell {
namespace {

// Records every window operation as "operation label[ value]".
struct Journal {
  // Labels for which existe answers true; emptying the set plays the absence of the main window.
  std::set<std::string> fenetres = {"main"};
  std::vector<std::string> lignes;
  // Read at each call of zone_disponible, so a test may change it after the commands are
  // registered.
  bool zone = false;

  // The closures hold this, so the Journal must stay in place for as long as the commands are
  // registered. The fixture sees to it by emptying the registry in TearDown, before its members
  // are destroyed.
  OperationsShell operations() {
    OperationsShell o;
    o.existe = [this](std::string_view l) { return fenetres.count(std::string(l)) > 0; };
    o.montrer = [this](std::string_view l) { lignes.push_back("montrer " + std::string(l)); };
    o.deminimiser = [this](std::string_view l) { lignes.push_back("deminimiser " + std::string(l)); };
    o.focus = [this](std::string_view l) { lignes.push_back("focus " + std::string(l)); };
    o.badge = [this](std::string_view l, std::optional<std::int64_t> n) {
      // "aucun" records a missing number, which tells a removed badge from a badge showing 0.
      lignes.push_back("badge " + std::string(l) + " " + (n ? std::to_string(*n) : "aucun"));
    };
    o.info_bulle = [this](const std::string& t) { lignes.push_back("info-bulle " + t); };
    o.zone_disponible = [this] { return zone; };
    o.quitter = [this](int c) { lignes.push_back("quitter " + std::to_string(c)); };
    o.version_os = [] { return std::string("12.0.0"); };
    o.version_application = "1.44.0";
    return o;
  }
};

class CommandesShell : public ::testing::Test {
 protected:
  void SetUp() override {
    socle::oublier_commandes_pour_essais();
    enregistrer_commandes_shell(journal.operations());
  }
  void TearDown() override { socle::oublier_commandes_pour_essais(); }

  // fenetre is the label of the calling window, which ready_to_show acts on; the other commands
  // here are called from "main".
  socle::ReponseCommande appeler(std::string nom, socle::Charge charge = Json::object(), std::string fenetre = "main") {
    return essais::appeler(socle::Appel{.nom = std::move(nom), .charge = std::move(charge), .fenetre = std::move(fenetre)});
  }

  Journal journal;
};

Json compte(Json v) {
  Json o = Json::object();
  o["count"] = std::move(v);
  return o;
}

TEST_F(CommandesShell, BadgePuisInfoBulle) {
  struct Cas {
    Json count;
    std::vector<std::string> attendu;
  };
  // Zero removes the badge and leaves the bare name in the tooltip; one takes the singular.
  // 4294967295 is the largest unsigned 32-bit value and must reach the badge without turning
  // negative.
  const Cas cas[] = {
      {0, {"badge main aucun", "info-bulle VeltoSuite"}},
      {1, {"badge main 1", "info-bulle VeltoSuite \u2014 1 message non lu"}},
      {2, {"badge main 2", "info-bulle VeltoSuite \u2014 2 messages non lus"}},
      {4294967295u, {"badge main 4294967295", "info-bulle VeltoSuite \u2014 4294967295 messages non lus"}},
  };
  for (const auto& c : cas) {
    // Without this the lines of the previous case would be compared as well.
    journal.lignes.clear();
    auto r = appeler("set_unread_badge", compte(c.count));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(std::get<Json>(*r), Json(nullptr));
    EXPECT_EQ(journal.lignes, c.attendu) << c.count;
  }
}

TEST_F(CommandesShell, BadgeRefuseSansRienChanger) {
  // 4294967296 is one above the limit. 3.0 is refused like 2.5: a number written with a fraction
  // is not taken as an integer, even when its value is whole. A null does not count as zero.
  const Json refuses[] = {Json(-1), Json(4294967296ull), Json(2.5), Json(3.0), Json("3"), Json(nullptr)};
  for (const auto& v : refuses) {
    auto r = appeler("set_unread_badge", compte(v));
    ASSERT_FALSE(r) << v;
    EXPECT_TRUE(r.error().starts_with("invalid args `count` for command `set_unread_badge`: ")) << r.error();
  }
  auto sans = appeler("set_unread_badge");
  ASSERT_FALSE(sans);
  EXPECT_EQ(sans.error(),
            "invalid args `count` for command `set_unread_badge`: command set_unread_badge missing required key count");
  // Raw bytes have no keys, so they get a message of their own even though their content reads as
  // a number.
  auto octets = appeler("set_unread_badge", socle::Octets{"3"});
  ASSERT_FALSE(octets);
  EXPECT_EQ(octets.error(),
            "invalid args `count` for command `set_unread_badge`: command set_unread_badge expected a value for key "
            "count but the IPC call used a bytes payload");
  // Checked after all the refusals: the argument is read before any operation, so neither the
  // badge nor the tooltip has changed.
  EXPECT_TRUE(journal.lignes.empty());
}

TEST_F(CommandesShell, SansFenetrePrincipaleSeulementLInfoBulle) {
  // With "main" gone the badge is skipped, but the tooltip belongs to no window and is still
  // updated. focus_main_window succeeds without doing anything.
  journal.fenetres.clear();
  ASSERT_TRUE(appeler("set_unread_badge", compte(3)));
  EXPECT_EQ(journal.lignes, std::vector<std::string>{"info-bulle VeltoSuite \u2014 3 messages non lus"});
  journal.lignes.clear();
  ASSERT_TRUE(appeler("focus_main_window"));
  EXPECT_TRUE(journal.lignes.empty());
}

TEST_F(CommandesShell, MontrerEtFocaliser) {
  journal.fenetres.insert("veltodocs-1");
  ASSERT_TRUE(appeler("focus_main_window"));
  // The order counts: the window is shown and unminimized before it is given the focus.
  EXPECT_EQ(journal.lignes, (std::vector<std::string>{"montrer main", "deminimiser main", "focus main"}));
  journal.lignes.clear();
  // ready_to_show acts on the calling window, without unminimizing it.
  ASSERT_TRUE(appeler("ready_to_show", Json::object(), "veltodocs-1"));
  EXPECT_EQ(journal.lignes, (std::vector<std::string>{"montrer veltodocs-1", "focus veltodocs-1"}));
}

TEST_F(CommandesShell, QuitterEtEcranEtPlateforme) {
  ASSERT_EQ(std::get<Json>(*appeler("quitter_l_application")), Json(nullptr));
  EXPECT_EQ(journal.lignes, std::vector<std::string>{"quitter 0"});
  // Both values are accepted and answered with null; the last check of the test shows that neither
  // touched the recorder.
  for (bool oui : {true, false}) {
    Json a = Json::object();
    a["oui"] = oui;
    EXPECT_EQ(std::get<Json>(*appeler("garder_ecran_allume", a)), Json(nullptr));
  }
  EXPECT_EQ(appeler("garder_ecran_allume").error(),
            "invalid args `oui` for command `garder_ecran_allume`: command garder_ecran_allume missing required key oui");
  // The flag was false at registration, so supports_tray being true below proves that it is asked
  // for at the time of the call.
  journal.zone = true;
  auto p = appeler("platform_info");
  ASSERT_TRUE(p);
  // Comparing the written text pins the order of the keys as well as their values.
  EXPECT_EQ(ecrire_json(std::get<Json>(*p)),
            R"({"os":"linux","os_version":"12.0.0","arch":"x86_64","app_version":"1.44.0","supports_tray":true,)"
            R"("supports_autostart":true})");
  EXPECT_EQ(journal.lignes, std::vector<std::string>{"quitter 0"});
}

}  // namespace
}  // namespace velto::shell
