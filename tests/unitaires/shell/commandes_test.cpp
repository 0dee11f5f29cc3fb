/*
 * Checks the command table, the dispatcher and the argument readers on which handlers rely. The
 * table gives a kind to each name, synchronous or asynchronous, and a name can be called once a
 * handler is registered for it. Handlers read their arguments themselves, and a failed reading
 * becomes the error of the call, worded with the argument and the command. The dispatcher tests
 * empty the shared registry before and after, so that no handler leaks into the next test.
 */
#include "../aide_repartiteur.hpp"
#include "shell/commandes.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace velto::shell {
namespace {

TEST(TableCommandes, CentTrenteNeufNomsUniques) {
  const auto& t = table_commandes();
  // A name listed twice would make this set smaller than the table.
  std::set<std::string_view> noms;
  int sync = 0, async = 0;
  for (const auto& e : t) {
    noms.insert(e.nom);
    (e.genre == Genre::Synchrone ? sync : async)++;
  }
  // 54 + 85 = 139, so adding a command changes the total, the count of distinct names and the
  // count of its kind.
  EXPECT_EQ(t.size(), 139u);
  EXPECT_EQ(noms.size(), 139u);
  EXPECT_EQ(sync, 54);
  EXPECT_EQ(async, 85);
  EXPECT_EQ(genre_commande("mail_list_messages"), Genre::Asynchrone);
  EXPECT_EQ(genre_commande("set_unread_badge"), Genre::Synchrone);
}

using essais::appeler;

TEST(Repartiteur, NomsInconnusRepetesTelsQuels) {
  oublier_commandes_pour_essais();
  // With the exact name registered, the refusals that follow can come only from the spelling:
  // capitals, a trailing space, a missing letter or an empty name. The error repeats the name
  // untouched.
  enregistrer_commande("platform_info", [](const Appel&) -> ReponseCommande { return Json(1); });
  for (std::string nom : {"Platform_Info", "platform_info ", "mail_list_message", ""}) {
    auto r = appeler(Appel{.nom = nom});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Command " + nom + " not found");
  }
  EXPECT_TRUE(appeler(Appel{.nom = "platform_info"}));
  // In the table but not wired yet: answered like an unknown name.
  EXPECT_EQ(appeler(Appel{.nom = "coffre_etat"}).error(), "Command coffre_etat not found");
  oublier_commandes_pour_essais();
}

TEST(Repartiteur, AsynchroneSurUnAutreFilEtArgumentsLusDansLaTache) {
  oublier_commandes_pour_essais();
  auto principal = std::this_thread::get_id();
  enregistrer_commande("mail_list_folders", [principal](const Appel& a) -> ReponseCommande {
    // If the handler ran on the calling thread, this text would replace the argument error
    // expected below, so a single comparison covers both the thread and the reading.
    if (std::this_thread::get_id() == principal) return std::unexpected("sur le fil appelant");
    auto u = arg_texte(a, "username");
    if (!u) return std::unexpected(u.error());
    return Json(*u);
  });
  auto r = appeler(Appel{.nom = "mail_list_folders", .charge = Json::object()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `username` for command `mail_list_folders`: command mail_list_folders missing "
            "required key username");
  oublier_commandes_pour_essais();
}

TEST(Repartiteur, RepondeurAbandonneRepondQuandMeme) {
  std::optional<ReponseCommande> recu;
  { Repondeur r([&](ReponseCommande x) { recu = std::move(x); }); }
  // A Repondeur destroyed without having answered sends an error, so the caller is not left
  // waiting.
  ASSERT_TRUE(recu);
  EXPECT_FALSE(*recu);
  // Declared before r, whose callback refers to it until r is destroyed.
  int fois = 0;
  Repondeur r([&](ReponseCommande) { ++fois; });
  r.repondre(Json(nullptr));
  r.repondre(Json(nullptr));
  // The second answer is dropped: the callback has run once for two calls.
  EXPECT_EQ(fois, 1);
}

TEST(LecteursArguments, EntierNonSigne32) {
  struct Cas {
    const char* json;
    bool ok;
  } cas[] = {{"-1", false}, {"4294967296", false}, {"2.5", false}, {"3.0", false},
             {"\"3\"", false}, {"4294967295", true}, {"0", true}};
  // Zero and 4294967295 are the two ends of the range. A quoted number is a text and is refused,
  // with no conversion.
  for (const auto& c : cas) {
    Appel a{.nom = "set_unread_badge", .charge = Json::object({{"count", *lire_json(c.json)}})};
    auto r = arg_u32(a, "count");
    EXPECT_EQ(bool(r), c.ok) << c.json;
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("invalid args `count` for command `set_unread_badge`: ")) << r.error();
    }
  }
}

TEST(LecteursArguments, OptionnelsEtOctets) {
  Appel a{.nom = "hors_connexion_synchroniser", .charge = Json::object({{"id", nullptr}})};
  auto id = arg_texte_opt(a, "id");
  // Two levels: the reading succeeds, and the optional inside is empty. A null therefore counts as
  // an absent value and not as an argument of the wrong type.
  ASSERT_TRUE(id);
  EXPECT_FALSE(*id);
  Appel b{.nom = "credentials_save", .charge = Octets{"abc"}};
  EXPECT_EQ(arg_texte(b, "server").error(),
            "invalid args `server` for command `credentials_save`: command credentials_save expected a value "
            "for key server but the IPC call used a bytes payload");
}

// The bridge's body: a too-deep value is refused like any argument that cannot
// be read; a body that is no JSON keeps the reader's own text.
TEST(LecteursArguments, CorpsJsonDeLAppel) {
  Appel a{.nom = "mail_list_folders"};
  // Balanced brackets, so the text is well-formed JSON and only its depth of 600 can be refused.
  const std::string profond = std::string(600, '[') + std::string(600, ']');
  // An empty body is a call without arguments and reads as an empty object.
  EXPECT_EQ(lire_charge_json(a, ""), Json::object());
  EXPECT_EQ(lire_charge_json(a, R"({"username":"a"})"), Json::object({{"username", "a"}}));
  // The depth error names the argument when the deep value sits under a key, and stands alone when
  // the whole body is too deep. A repeated key is refused, with no choice between its two values.
  // The last body gives its length, 4, because the NUL would otherwise end the string after "{}".
  struct Cas {
    std::string corps, erreur;
  } cas[] = {
      {R"({"username":"a","x":)" + profond + "}",
       "invalid args `x` for command `mail_list_folders`: JSON trop imbriqué"},
      {R"({"username":)" + profond + "}",
       "invalid args `username` for command `mail_list_folders`: JSON trop imbriqué"},
      {profond, "JSON trop imbriqué"},
      {R"({"username":"a","username":"b"})", "clé en double « username »"},
      {std::string("{}\0x", 4), "JSON illisible à l’octet 3 (texte après la valeur)"},
  };
  // The message shows 30 characters of the body, which keeps 1200 brackets out of the output.
  for (const auto& c : cas) EXPECT_EQ(lire_charge_json(a, c.corps).error(), c.erreur) << c.corps.substr(0, 30);
}

}  // namespace
}  // namespace velto::shell
