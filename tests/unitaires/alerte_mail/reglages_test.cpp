// The alert settings file and the eight alert commands, through the dispatcher.
#include <gtest/gtest.h>

#include "aide/aide_repartiteur.hpp"
#include "aide/alerte_mail/aide_alertes.hpp"
#include "alerte_mail/reglages.hpp"
#include "commun/fichiers.hpp"

namespace velto::alerte_mail {
namespace {

using velto::essais::appeler;

TEST(ReglagesAlerte, Lecture) {
  // Two shapes are read: an object with its keys in any order, unknown ones ignored, and an array
  // of exactly two values, actif then son. Anything else gives both defaults together: {"actif":
  // false, "son": 0} is not read as actif = false, it becomes {true, true}. A duplicated key
  // spoils the object as well.
  const struct {
    const char* texte;
    ReglagesAlerte attendu;
  } cas[] = {
      {R"({"son": false, "actif": false})", {false, false}},
      {" [false, true] \n", {false, true}},
      {R"({"actif": false, "son": true, "x": 1})", {false, true}},
      {R"({"actif": false})", {true, true}},
      {R"({"actif": false, "son": 0})", {true, true}},
      {R"({"actif": false, "son": false, "son": false})", {true, true}},
      {"[false]", {true, true}},
      {"[false, true, true]", {true, true}},
      {"false", {true, true}},
      {"", {true, true}},
  };
  for (const auto& c : cas) EXPECT_EQ(lire_reglages_alerte(c.texte), c.attendu) << c.texte;
  // A file that does not exist gives the same defaults as an unreadable text.
  EXPECT_EQ(lire_fichier_reglages_alerte("/nulle/part/alerte-mail.json"), (ReglagesAlerte{true, true}));
}

class CommandesAlertes : public ::testing::Test {
 protected:
  // The command registry is shared by the whole process, so it is emptied before registering as
  // well as after each test; what another test registered cannot answer here.
  void SetUp() override {
    socle::oublier_commandes_pour_essais();
    enregistrer_commandes_alertes();
  }
  void TearDown() override { socle::oublier_commandes_pour_essais(); }
  // On a refusal this records the failure with its text and returns an empty Json, so the test
  // goes on. A reply holding something other than Json makes std::get throw.
  static Json ok(const socle::ReponseCommande& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? std::get<Json>(*r) : Json();
  }
  // The mirror of ok: an unexpected success is recorded as a failure and gives an empty text.
  static std::string erreur(const socle::ReponseCommande& r) {
    EXPECT_FALSE(r);
    return r ? "" : r.error();
  }
};

TEST_F(CommandesAlertes, ReglerEcritLeFichierEtOublieLesEtats) {
  essais::ContexteAlertes ctx;
  auto& v = ctx.veille();
  // One entry goes into each of the three stores kept by box, to tell which of them switching off
  // empties.
  v.surveillees.prendre()->insert("alice@courriel.test");
  (*v.etats.prendre())["alice@courriel.test"] = {7, 42};
  (*v.derniers_essais.prendre())["alice@courriel.test"] = ctx.horloge().monotone();

  // The reply is the whole state after the change, compared as text, so the order of its members
  // is checked too.
  EXPECT_EQ(ecrire_json(ok(appeler("mail_alertes_regler", {{"actif", false}, {"son", true}}))),
            R"({"disponible":true,"actif":false,"son":true,"rythmeMinutes":2,"notifications":"autorisees"})");
  // The file is indented by two spaces, with actif first and no newline at the end.
  EXPECT_EQ(*lire_fichier(v.chemin_reglages), "{\n  \"actif\": false,\n  \"son\": true\n}");
  // Switching off forgets only the mailbox states. The watched boxes and the times of the last
  // attempts stay.
  EXPECT_TRUE(v.etats.prendre()->empty());
  EXPECT_EQ(v.surveillees.prendre()->size(), 1u);
  EXPECT_EQ(v.derniers_essais.prendre()->size(), 1u);

  // Switched on: the states a poll recorded meanwhile stay.
  (*v.etats.prendre())["alice@courriel.test"] = {7, 43};
  EXPECT_EQ(ok(appeler("mail_alertes_regler", {{"actif", true}, {"son", false}}))["son"], false);
  EXPECT_EQ(v.etats.prendre()->size(), 1u);
  EXPECT_EQ(*lire_fichier(v.chemin_reglages), "{\n  \"actif\": true,\n  \"son\": false\n}");
  // The settings in memory must follow the file, since the watcher holds its own copy.
  EXPECT_EQ(*v.reglages.prendre(), (ReglagesAlerte{true, false}));
}

TEST_F(CommandesAlertes, ReglerRefuse) {
  essais::ContexteAlertes ctx;
  auto& v = ctx.veille();
  // A missing argument is refused before anything is written, hence the check that no settings
  // file appeared.
  EXPECT_EQ(erreur(appeler("mail_alertes_regler", {{"actif", false}})),
            "invalid args `son` for command `mail_alertes_regler`: command mail_alertes_regler missing required key son");
  EXPECT_FALSE(std::filesystem::exists(v.chemin_reglages));

  // Where the file cannot be written: a folder stands in its place, or a
  // file where its folder should be.
  std::filesystem::create_directories(ctx.dossier() / "pris" / "alerte-mail.json");
  velto::essais::ecrire(ctx.dossier() / "bloque", "x");
  for (auto chemin : {ctx.dossier() / "pris" / "alerte-mail.json", ctx.dossier() / "bloque" / "alerte-mail.json"}) {
    // A second watcher on the same application, with a path that cannot be written and one
    // recorded state that must survive the failure.
    VeilleAlertes bloquee(ctx.application().poignee(), chemin, {true, true});
    (*bloquee.etats.prendre())["alice@courriel.test"] = {7, 42};
    // The commands reach their watcher through a process-wide setting, so the blocked one has to
    // be put in place before the call.
    remplacer_veille_alertes_pour_essais(&bloquee);
    auto e = erreur(appeler("mail_alertes_regler", {{"actif", false}, {"son", false}}));
    EXPECT_TRUE(e.starts_with("Réglages des notifications : ")) << e;
    // A failed write must leave memory as it was. Otherwise the running watcher would follow
    // settings that the file does not hold and that a restart would lose.
    EXPECT_EQ(*bloquee.reglages.prendre(), (ReglagesAlerte{true, true}));
    EXPECT_EQ(bloquee.etats.prendre()->size(), 1u);
  }
  // The last blocked watcher was destroyed with its loop turn, so the commands are pointed back at
  // the context's own, which lives until the end of the test.
  remplacer_veille_alertes_pour_essais(&v);
}

TEST_F(CommandesAlertes, SansContexte) {
  // No context is built here, so there is no watcher. Changing the settings is then an error,
  // while the commands below still answer, with the defaults and disponible at false.
  EXPECT_EQ(erreur(appeler("mail_alertes_regler", {{"actif", true}, {"son", true}})),
            "La veille des nouveaux mails n’a pas démarré.");
  for (auto nom : {"mail_alertes_demander", "mail_alertes_etat", "mail_alertes_batterie", "mail_alertes_autoriser"})
    EXPECT_EQ(ecrire_json(ok(appeler(nom))),
              R"({"disponible":false,"actif":true,"son":true,"rythmeMinutes":2,"notifications":"autorisees"})")
        << nom;
  EXPECT_EQ(ok(appeler("mail_alertes_vue", {{"boite", "a@b"}, {"dossier", "INBOX"}})), Json(nullptr));
}

TEST_F(CommandesAlertes, Vue) {
  essais::ContexteAlertes ctx;
  // Flattens the current view into one text, "aucune" when none is set.
  auto vue = [&] {
    auto v = ctx.veille().vue.prendre();
    return *v ? (*v)->boite + "|" + (*v)->dossier : std::string("aucune");
  };
  // The cases share one context and their order matters: a missing or null argument must clear the
  // view left by the case before it. Box and folder are stored exactly as received, blanks and
  // capitals included; regle_de_silence does its own comparing.
  const struct {
    Json args;
    std::string attendu;
  } cas[] = {
      {{{"boite", "  ALICE@courriel.test "}, {"dossier", " INBOX"}}, "  ALICE@courriel.test | INBOX"},
      {{{"boite", "alice@courriel.test"}}, "aucune"},
      {{{"boite", "alice@courriel.test"}, {"dossier", "INBOX"}}, "alice@courriel.test|INBOX"},
      {{{"boite", nullptr}, {"dossier", "INBOX"}}, "aucune"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(ok(appeler("mail_alertes_vue", c.args)), Json(nullptr));
    EXPECT_EQ(vue(), c.attendu) << c.args.dump();
  }
  EXPECT_EQ(ok(appeler("mail_alertes_clic")), Json(nullptr));
  EXPECT_EQ(ok(appeler("mail_alertes_etat"))["disponible"], true);
}

TEST_F(CommandesAlertes, ReglerBoiteRefuseToujours) {
  essais::ContexteAlertes ctx;
  const struct {
    const char* boite;
    bool annoncer;
    const char* attendu;
  } cas[] = {
      {"", true, "Boîte de messagerie inconnue."},
      {" \t\u00a0", false, "Boîte de messagerie inconnue."},
      {"alice@courriel.test", true, "L’avis boîte par boîte n’est pas encore sur l’ordinateur."},
      {"alice@courriel.test", false, "L’avis boîte par boîte n’est pas encore sur l’ordinateur."},
  };
  for (const auto& c : cas)
    EXPECT_EQ(erreur(appeler("mail_alertes_regler_boite", {{"boite", c.boite}, {"annoncer", c.annoncer}})), c.attendu)
        << c.boite;
  // Arguments are checked before the command's own rules, so a missing annoncer is named instead
  // of giving one of the texts above.
  EXPECT_TRUE(erreur(appeler("mail_alertes_regler_boite", {{"boite", "a@b"}})).starts_with("invalid args `annoncer`"));
}

}  // namespace
}  // namespace velto::alerte_mail
