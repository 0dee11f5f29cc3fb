// The reading commands' own checks, which answer before any connection (the
// box named has no password: reaching the network would answer secret_absent).
#include <gtest/gtest.h>


#include "mail/lecture/commandes_lecture.hpp"
#include "aide/aide_repartiteur.hpp"
#include "socle/commandes.hpp"

namespace velto::mail {
namespace {

// Registers the commands on each call, so a test can run alone; the loops below come through here
// many times, so repeated registration must stay harmless.
socle::ReponseCommande appeler(const std::string& nom, Json arguments) {
  enregistrer_commandes_lecture();
  return essais::appeler(nom, std::move(arguments));
}

TEST(LectureCommandes, RefusAvantToutEchange) {
  const Json base{{"username", "personne@courriel.test"}, {"folder", "INBOX"}, {"limit", 10}, {"offset", 0}};
  struct Cas {
    Json periode;
    std::string debut;
  };
  // The first three have a readable shape and fail on their dates, with a fixed message. The last
  // two fail while the argument is read (a number for a date, two elements instead of three), so
  // the answer names the argument and the command, and the test compares just its start.
  const Cas cas[] = {
      {{{"du", "2025-03-10"}, {"au", "2025-03-01"}}, "requete_invalide: La période finit avant de commencer."},
      {{{"du", "10/03/2025"}}, "requete_invalide: La date choisie est illisible."},
      {Json::array({"2025-03-01", "2025-02-28", nullptr}), "requete_invalide: La période finit avant de commencer."},
      {{{"du", 5}}, "invalid args `periode` for command `mail_list_messages`: "},
      {Json::array({nullptr, nullptr}), "invalid args `periode` for command `mail_list_messages`: "},
  };
  for (const auto& c : cas) {
    Json a = base;
    a["periode"] = c.periode;
    auto r = appeler("mail_list_messages", a);
    ASSERT_FALSE(r.has_value()) << c.periode.dump();
    EXPECT_TRUE(r.error().starts_with(c.debut)) << r.error();
  }
  Json sans_limite = base;
  sans_limite.erase("limit");
  auto r = appeler("mail_list_messages", sans_limite);
  ASSERT_FALSE(r.has_value());
  // The wording around the key is left open, so the text is searched for anywhere in the answer.
  EXPECT_NE(r.error().find("missing required key limit"), std::string::npos) << r.error();

  // Empty, ending in a dot, not a number, negative: none is a dotted path of part numbers, and
  // both commands must give the same answer.
  for (const char* id : {"", "1.", "a", "1.-2"})
    for (const char* commande : {"mail_fetch_attachment", "mail_save_attachment"}) {
      auto p = appeler(commande, {{"username", "personne@courriel.test"}, {"folder", "INBOX"}, {"uid", 1},
                                  {"attachmentId", id}});
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error(), "protocole: Cette piece jointe n'a pas d'adresse valide.") << commande << " " << id;
    }
  // A folder name that no quoted string can carry: refused as a request, not
  // as the server's fault.
  for (std::string dossier : {std::string("a\r\nb"), std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)})
    for (Json a : {Json{{"username", "personne@courriel.test"}, {"folder", dossier}, {"limit", 10}, {"offset", 0}},
                   Json{{"username", "personne@courriel.test"}, {"folder", dossier}, {"uid", 1}}}) {
      // The key "limit" tells which command the arguments were built for. A NUL gets the same
      // message as a line break.
      const char* commande = a.contains("limit") ? "mail_list_messages" : "mail_fetch_message";
      auto r = appeler(commande, a);
      ASSERT_FALSE(r.has_value()) << commande;
      EXPECT_EQ(r.error(), "requete_invalide: Un nom de dossier ne peut pas contenir de retour à la ligne.")
          << commande << " " << a.dump();
    }
  // A negative uid fails while the arguments are read, so the answer names `uid`.
  auto negatif = appeler("mail_fetch_message", {{"username", "x"}, {"folder", "INBOX"}, {"uid", -1}});
  ASSERT_FALSE(negatif.has_value());
  EXPECT_TRUE(negatif.error().starts_with("invalid args `uid` for command `mail_fetch_message`")) << negatif.error();
}

}  // namespace
}  // namespace velto::mail
