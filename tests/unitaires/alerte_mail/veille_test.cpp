// The watcher's own rules: reading the INBOX STATUS, what is worth announcing,
// the rule of silence, and the steps of the context other subsystems take.
#include <gtest/gtest.h>

#include "aide/alerte_mail/aide_alertes.hpp"
#include "alerte_mail/veille.hpp"
#include "mail/crochets_copie.hpp"
#include "alerte_mail/installation.hpp"
#include "comptes/oubli.hpp"
#include "socle/commandes.hpp"
#include "socle/preparation.hpp"

namespace velto::alerte_mail {
namespace {

using essais::message;

TEST(VeilleStatut, Champ) {
  // The items are read two by two as name and value. The last "UIDNEXT" is therefore the value of
  // "X", and 4294967296 is one more than 32 bits can hold.
  const std::vector<std::string> items{"MESSAGES", "3", "uidnext", "+12", "UIDVALIDITY", "4294967296", "X", "UIDNEXT"};
  EXPECT_EQ(champ_statut(items, "MESSAGES"), 3u);
  EXPECT_EQ(champ_statut(items, "UIDNEXT"), 12u);          // the first pair only, any case
  EXPECT_EQ(champ_statut(items, "UIDVALIDITY"), std::nullopt);  // past 32 bits
  // One stray character spoils the whole number; it is not read as 1.
  EXPECT_EQ(champ_statut({"UIDNEXT", "1a"}, "UIDNEXT"), std::nullopt);
  // Here UIDNEXT stands in the place of a value, so it is not found as a name.
  EXPECT_EQ(champ_statut({"X", "UIDNEXT"}, "UIDNEXT"), std::nullopt);
  // The largest 32-bit value is still accepted, which sets the limit exactly between this and the
  // 4294967296 above.
  EXPECT_EQ(champ_statut({"UIDNEXT", "4294967295"}, "UIDNEXT"), 4294967295u);
}

TEST(VeilleStatut, Lecture) {
  // EtatReception holds UIDVALIDITY first, then UIDNEXT, whatever their order in the reply:
  // "UIDNEXT 9 UIDVALIDITY 2" gives {2, 9}. The first STATUS line wins over a later one, and a
  // leftover item or a second list after the first changes nothing.
  const struct {
    const char* texte;
    std::optional<EtatReception> attendu;
  } cas[] = {
      {"* OK [HIGHESTMODSEQ 4]\r\n* STATUS \"INBOX\" (MESSAGES 3 UIDNEXT 4 UIDVALIDITY 17)\r\n", EtatReception{17, 4}},
      // Read after the first "(": a "(" before the list spoils it.
      {"* STATUS \"a (b\" (UIDNEXT 9 UIDVALIDITY 2)\r\n", std::nullopt},
      {"* STATUS INBOX (UIDNEXT 9 UIDVALIDITY 2 X) (UIDNEXT 1)\r\n", EtatReception{2, 9}},
      {"* STATUS INBOX (UIDVALIDITY 2 UIDNEXT 9 )) \r\n* STATUS INBOX (UIDVALIDITY 5 UIDNEXT 6)\r\n", EtatReception{2, 9}},
      {"* STATUS \"INBOX\" (MESSAGES 3 UIDVALIDITY 17)\r\n", std::nullopt},
      {"* STATUS INBOX UIDNEXT 4 UIDVALIDITY 17\r\n", std::nullopt},
      {"* OK rien\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cas) {
    auto r = lire_statut_reception(c.texte);
    if (c.attendu) {
      ASSERT_TRUE(r) << c.texte;
      EXPECT_EQ(*r, *c.attendu) << c.texte;
    } else {
      // A missing number, a missing list and an empty reply all give the same error, so a caller
      // cannot tell them apart by the text.
      ASSERT_FALSE(r) << c.texte;
      EXPECT_EQ(r.error(), "protocole: L’état de la Réception est illisible.");
    }
  }
}

TEST(VeilleAnnonce, Filtre) {
  const std::string b = "alice@courriel.test";
  // Each of the next headers breaks a single rule, so a subject that wrongly appears in the result
  // points to the rule that failed.
  auto vu = message(12, "z@b", "vu");
  vu.seen = true;
  auto brouillon = message(13, "z@b", "brouillon");
  brouillon.draft = true;
  auto efface = message(14, "z@b", "efface");
  efface.deleted = true;
  // The box's own address is recognised despite blanks and capitals.
  auto soi = message(15, " Alice@Courriel.TEST ", "soi");
  auto deux = message(16, "z@b", "deux");
  // The own address as second sender is enough to drop the message.
  deux.from.push_back({"ALICE@courriel.test", std::nullopt});
  auto sans = message(17, "z@b", "sans");
  // A message without a sender cannot be from the box itself, so it is kept.
  sans.from.clear();
  // The floor of 10 is inclusive: UID 9 is dropped and UID 10 kept. UID 10 comes twice and only
  // its first header, "a", survives.
  std::vector<mail::MailHeaderDto> entetes{message(9, "z@b", "ancien"), message(10, "z@b", "a"), vu, brouillon, efface,
                                           soi, deux, sans, message(11, "z@b", "b"), message(10, "z@b", "a bis")};
  std::vector<std::string> sujets;
  for (const auto& m : a_annoncer(b, entetes, 10)) sujets.push_back(m.subject);
  // The result runs from the highest UID down, 17, 11, 10, although the headers came in another
  // order. composer_avis quotes the first two entries it is given, so this order decides what a
  // notification shows.
  EXPECT_EQ(sujets, (std::vector<std::string>{"sans", "b", "a"}));
}

TEST(VeilleSilence, Regle) {
  essais::ContexteAlertes ctx;
  auto& v = ctx.veille();
  const std::string b = "alice@courriel.test";
  using essais::EtatFenetre;
  // The window's values are, in order: present, visible, minimised, focused; an empty EtatFenetre
  // is a window being looked at. An unknown visibility or focus does not silence, whereas an
  // unknown minimised state counts as not minimised. The box is compared without outer blanks or
  // case; the folder ignores case but keeps its blanks.
  const struct {
    const char* quoi;
    EtatFenetre fenetre;
    std::optional<VueCourante> vue;
    bool silence;
  } cas[] = {
      {"looking at it", {}, VueCourante{"  ALICE@courriel.test ", "inbox"}, true},
      {"minimised", {true, true, true, true}, VueCourante{b, "INBOX"}, false},
      {"hidden", {true, false, false, true}, VueCourante{b, "INBOX"}, false},
      {"another window focused", {true, true, false, false}, VueCourante{b, "INBOX"}, false},
      {"no main window", {false}, VueCourante{b, "INBOX"}, false},
      {"visibility unknown", {true, std::nullopt, false, true}, VueCourante{b, "INBOX"}, false},
      {"minimised unknown", {true, true, std::nullopt, true}, VueCourante{b, "INBOX"}, true},
      {"focus unknown", {true, true, false, std::nullopt}, VueCourante{b, "INBOX"}, false},
      {"folder with a blank", {}, VueCourante{b, " INBOX"}, false},
      {"another folder", {}, VueCourante{b, "Archives"}, false},
      {"another box", {}, VueCourante{"bob@courriel.test", "INBOX"}, false},
      {"no view", {}, std::nullopt, false},
  };
  for (const auto& c : cas) {
    // Window and view are both set anew for each case, so no case depends on the one before.
    ctx.application().fenetre(c.fenetre);
    *v.vue.prendre() = c.vue;
    EXPECT_EQ(regle_de_silence(v, b), c.silence) << c.quoi;
  }
}

TEST(VeilleContexte, BoitesListeesRetireesOubliees) {
  // These hooks belong to the whole process, so copies are kept to put back at the end.
  auto sauves_cache = mail::crochets_cache_mail();
  auto sauves_comptes = comptes::crochets_comptes();
  std::vector<std::string> cache;
  // This hook is set before installer_alertes_mail, which must chain to it and not replace it.
  // Installing first would let the test's own hook overwrite the watcher's.
  mail::crochets_cache_mail().dossiers_lus = [&](std::string_view b, const auto&, std::uint64_t) {
    cache.emplace_back(b);
  };
  installer_alertes_mail();
  essais::ContexteAlertes ctx;
  auto& v = ctx.veille();
  mail::crochets_cache_mail().dossiers_lus(" Alice@Courriel.test ", {}, 0);
  mail::crochets_cache_mail().dossiers_lus("bob@courriel.test", {}, 0);
  // The earlier hook receives the address untouched, while the watched set holds it trimmed and in
  // lower case.
  EXPECT_EQ(cache, (std::vector<std::string>{" Alice@Courriel.test ", "bob@courriel.test"}));
  EXPECT_EQ(*v.surveillees.prendre(), (std::set<std::string>{"alice@courriel.test", "bob@courriel.test"}));

  for (auto b : {"alice@courriel.test", "bob@courriel.test"}) {
    (*v.etats.prendre())[b] = {1, 2};
    (*v.derniers_essais.prendre())[b] = ctx.horloge().monotone();
  }
  comptes::crochets_comptes().retirer_boite_des_alertes(" BOB@courriel.test");
  EXPECT_EQ(*v.surveillees.prendre(), (std::set<std::string>{"alice@courriel.test"}));
  EXPECT_EQ(v.etats.prendre()->size(), 1u);
  EXPECT_EQ(v.derniers_essais.prendre()->size(), 1u);

  *v.vue.prendre() = VueCourante{"alice@courriel.test", "INBOX"};
  *v.reglages.prendre() = {false, false};
  // A reset empties everything tied to a mailbox, and the view. The settings were set to {false,
  // false}, unlike the defaults, to show that they survive.
  comptes::reinitialiser_alertes();
  EXPECT_TRUE(v.surveillees.prendre()->empty());
  EXPECT_TRUE(v.etats.prendre()->empty());
  EXPECT_TRUE(v.derniers_essais.prendre()->empty());
  EXPECT_FALSE(*v.vue.prendre());
  EXPECT_EQ(*v.reglages.prendre(), (ReglagesAlerte{false, false}));

  // The test's hook refers to the local cache, so leaving it in place would let a later test write
  // to a destroyed vector.
  mail::crochets_cache_mail() = sauves_cache;
  comptes::crochets_comptes() = sauves_comptes;
  socle::oublier_commandes_pour_essais();
  socle::oublier_preparation_pour_essais();
}

}  // namespace
}  // namespace velto::alerte_mail
