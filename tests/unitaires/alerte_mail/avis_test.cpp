// The texts of a new-mail notification, what it carries to the server, and
// what its outcome does.
#include <gtest/gtest.h>

#include "aide/alerte_mail/aide_alertes.hpp"
#include "alerte_mail/avis.hpp"

namespace velto::alerte_mail {
namespace {

using essais::message;

const std::string boite = "alice@courriel.test";

// Repeats whole UTF-8 sequences, so n counts characters rather than bytes: fois("é", 75) is 75
// characters in 150 bytes.
std::string fois(std::string_view motif, std::size_t n) {
  std::string r;
  for (std::size_t i = 0; i < n; ++i) r += motif;
  return r;
}

TEST(AvisTextes, UnMessage) {
  struct Cas {
    const char* quoi;
    mail::MailHeaderDto m;
    std::string titre, ligne;
  };
  // With the sender list emptied there is neither name nor address to fall back on, unlike the
  // blank-name case, which still has its address.
  mail::MailHeaderDto sans_expediteur = message(1, "x@y", "Objet");
  sans_expediteur.from.clear();
  const Cas cas[] = {
      {"blanks collapsed", message(1, "jeanne@courriel.test", "Réunion   de lundi ", "  Jeanne Martin  "),
       "Jeanne Martin", "Réunion de lundi"},
      {"blank name: the address", message(1, "jeanne@courriel.test", "Objet", " \t "), "jeanne@courriel.test",
       "Objet"},
      {"no sender", sans_expediteur, "Expéditeur inconnu", "Objet"},
      {"blank subject", message(1, "a@b", "  \u3000 "), "a@b", "(Sans objet)"},
      {"sender of 75 characters", message(1, "a@b", "Objet", fois("é", 75)), fois("é", 59) + "…", "Objet"},
      {"subject of 120 characters", message(1, "a@b", fois("s", 120)), "a@b", fois("s", 120)},
      {"subject of 121 characters", message(1, "a@b", fois("ü", 121)), "a@b", fois("ü", 119) + "…"},
  };
  for (const auto& c : cas) {
    // A list of one message gives the single form: sender as title, subject, then the box. Only
    // this form carries a message id.
    auto a = composer_avis(boite, {c.m});
    EXPECT_EQ(a.titre, c.titre) << c.quoi;
    EXPECT_EQ(a.lignes_corps[0], c.ligne) << c.quoi;
    EXPECT_EQ(a.lignes_corps[1], "Dans alice@courriel.test") << c.quoi;
    EXPECT_EQ(a.message_id, c.m.messageId) << c.quoi;
  }
}

TEST(AvisTextes, IdentifiantVideOuAbsent) {
  auto m = message(1, "a@b", "Objet");
  // An id made of blanks must end up like an absent one, so that a click sends null and not a
  // useless id.
  m.messageId = "  ";
  EXPECT_EQ(composer_avis(boite, {m}).message_id, std::nullopt);
  m.messageId = std::nullopt;
  EXPECT_EQ(composer_avis(boite, {m}).message_id, std::nullopt);
}

TEST(AvisTextes, Groupes) {
  // Builds the list newest first, from UID n down to 1. The texts quote the first two entries in
  // the order given, so for n = 3 they show "Sujet 3" then "Sujet 2", and one message is left
  // over.
  auto liste = [](std::size_t n) {
    std::vector<mail::MailHeaderDto> r;
    for (std::size_t i = n; i >= 1; --i) r.push_back(message(std::uint32_t(i), "a@b", "Sujet " + std::to_string(i), "Zoé"));
    return r;
  };
  struct Cas {
    std::size_t n;
    // The tail counts the n - 2 messages not quoted: nothing for 2, the singular for 3, the plural
    // from 4 on.
    std::string seconde;
  };
  for (const auto& c : std::initializer_list<Cas>{{2, "Zoé : Sujet 1"}, {3, "Zoé : Sujet 2 — et 1 autre"},
                                                  {5, "Zoé : Sujet 4 — et 3 autres"}, {20, "Zoé : Sujet 19 — et 18 autres"}}) {
    auto a = composer_avis(boite, liste(c.n));
    EXPECT_EQ(a.titre, std::to_string(c.n) + " nouveaux mails dans alice@courriel.test");
    EXPECT_EQ(a.lignes_corps[0], "Zoé : Sujet " + std::to_string(c.n));
    EXPECT_EQ(a.lignes_corps[1], c.seconde) << c.n;
    // A group stands for several messages, so no single id can be opened from it.
    EXPECT_EQ(a.message_id, std::nullopt);
  }
  // The second entry is shortened to 90 before the count joins it.
  auto longs = liste(4);
  longs[1].subject = fois("x", 200);
  auto a = composer_avis(boite, longs);
  // "Zoé : " is 6 characters, so 6 + 83 + "…" makes 90. The count is joined after the cut and
  // therefore stays readable however long the subject is.
  EXPECT_EQ(a.lignes_corps[1], "Zoé : " + fois("x", 83) + "… — et 2 autres");
}

TEST(AvisNotification, IndicesEtBalisage) {
  ContenuAvis c{"Jeanne", {"<b>Gagné</b> & <a href=\"x\">ici</a>", "Dans alice@courriel.test"}, std::nullopt};
  // The two flags change together between the calls: true, true gives the sound hint and an
  // escaped body; false, false gives the muting hint and the raw body.
  auto avec_son = avis_nouveau_mail(c, true, true);
  ASSERT_TRUE(avec_son.indices);
  EXPECT_EQ(*avec_son.indices, (decltype(avec_son.indices)::value_type{{"sound-name", std::string("message-new-email")}}));
  // Only &, < and > are escaped, each once, and the double quotes stay as they are. The two body
  // lines are joined by a newline.
  EXPECT_EQ(avec_son.corps, "&lt;b&gt;Gagné&lt;/b&gt; &amp; &lt;a href=\"x\"&gt;ici&lt;/a&gt;\nDans alice@courriel.test");
  EXPECT_EQ(avec_son.titre, "Jeanne");
  // The "default" key ties this to the click handling: it is the one action key that
  // reponse_notification opens the window for.
  EXPECT_EQ(avec_son.actions, (std::vector<std::pair<std::string, std::string>>{{"default", "Ouvrir"}}));
  EXPECT_EQ(avec_son.delai_ms, -1);
  auto muette = avis_nouveau_mail(c, false, false);
  EXPECT_EQ(*muette.indices, (decltype(muette.indices)::value_type{{"suppress-sound", true}}));
  EXPECT_EQ(muette.corps, "<b>Gagné</b> & <a href=\"x\">ici</a>\nDans alice@courriel.test");
}

TEST(AvisNotification, SeulUnClicSurDefautOuvre) {
  essais::FausseApplication app;
  const struct {
    socle::IssueNotification issue;
    bool ouvre;
  } cas[] = {
      {{socle::IssueNotification::Genre::Action, "default", 0}, true},
      {{socle::IssueNotification::Genre::Action, "autre", 0}, false},
      {{socle::IssueNotification::Genre::Fermee, "", 2}, false},
  };
  // All three outcomes go to the same fake application, so whatever a wrong key or a closed
  // notification did would show up in the list compared below.
  for (const auto& c : cas) reponse_notification(c.issue, app.poignee(), boite, "m1@courriel.test");
  reponse_notification(cas[0].issue, app.poignee(), boite, std::nullopt);
  // The window is shown before the link is sent. Without a message id the link still holds the
  // messageId key, with null as its value.
  EXPECT_EQ(app.faits(), (std::vector<std::string>{
                             "afficher", R"(velto://mail-alerte {"boite":"alice@courriel.test","messageId":"m1@courriel.test"})",
                             "afficher", R"(velto://mail-alerte {"boite":"alice@courriel.test","messageId":null})"}));
}

}  // namespace
}  // namespace velto::alerte_mail
