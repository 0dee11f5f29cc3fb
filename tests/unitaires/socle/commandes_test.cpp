/*
 * Checks the command table, the dispatcher and the argument readers that handlers use. The table
 * gives each name its kind, synchronous or asynchronous; a handler is registered under a name, and
 * appeler sends it an Appel and returns its reply or error text. Registered handlers outlive a
 * single test, so the dispatcher tests clear them before and after. The last tests call the
 * readers directly, without a handler, and compare error texts word for word.
 */
#include "aide/aide_repartiteur.hpp"
#include "socle/commandes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>
#include <vector>

namespace velto::socle {
namespace {

// Size and distinct names are both checked: a name listed twice would leave the table at 139
// entries but the set at 138. The two kinds must add up to the same total, 54 + 85 = 139.
TEST(TableCommandes, CentTrenteNeufNomsUniques) {
  const auto& t = table_commandes();
  std::set<std::string_view> noms;
  int sync = 0, async = 0;
  for (const auto& e : t) {
    noms.insert(e.nom);
    (e.genre == Genre::Synchrone ? sync : async)++;
  }
  EXPECT_EQ(t.size(), 139u);
  EXPECT_EQ(noms.size(), 139u);
  EXPECT_EQ(sync, 54);
  EXPECT_EQ(async, 85);
  EXPECT_EQ(genre_commande("mail_list_messages"), Genre::Asynchrone);
  EXPECT_EQ(genre_commande("set_unread_badge"), Genre::Synchrone);
}

// Every name of the table with its kind, written out rather than counted: a
// name moved to the other kind or replaced by a near spelling is caught here.
TEST(TableCommandes, ChaqueNomAvecSonGenre) {
  const std::map<Genre, std::vector<std::string_view>> attendus = {
    {Genre::Synchrone, {
      "platform_info", "set_unread_badge", "ready_to_show", "focus_main_window", "quitter_l_application",
      "garder_ecran_allume", "credentials_save", "credentials_account", "credentials_renommer",
      "credentials_recuperer", "credentials_clear", "credentials_backend", "credentials_mettre_en_veille",
      "credentials_compte_en_veille", "credentials_oublier_veille", "credentials_connu",
      "credentials_identite", "credentials_refuse", "credentials_auth_header", "biometrie_disponible",
      "mail_account_save", "mail_account_list", "mail_account_remove", "jumelage_preparer",
      "jumelage_appliquer", "jumelage_qr_svg", "afficher_dans_le_dossier", "logiciel_pour", "photos_reglages",
      "photos_menage_preparer", "photos_invitation", "photos_arreter", "photos_demander_permission",
      "photos_demarrer", "photos_etat", "photos_menage_estimer", "photos_menage_etat",
      "photos_menage_supprimer", "photos_ouvrir_reglages", "photos_sauvegarder_maintenant",
      "photos_tout_oublier", "mail_alertes_regler", "mail_alertes_vue", "mail_alertes_clic",
      "mail_alertes_regler_boite", "mail_alertes_demander", "mail_alertes_etat", "mail_alertes_autoriser",
      "mail_alertes_batterie", "coffre_verrouiller", "coffre_import_a_la_corbeille",
      "hors_connexion_synchroniser", "cloud_telechargement_annuler", "veltodocs_oublier_session",
    }},
    {Genre::Asynchrone, {
      "credentials_reveiller", "choisir_fichiers", "choisir_dossiers", "choisir_dossier", "open_chosen_path",
      "decrire_pour_envoi", "read_file_chunk", "file_info_for_upload", "partage_en_attente", "http_requete",
      "mail_list_messages", "mail_fetch_message", "mail_list_folders", "mail_create_folder",
      "mail_delete_folder", "mail_open_attachment", "mail_save_attachment", "mail_set_flags", "mail_transfer",
      "mail_save_draft", "mail_delete_draft", "mail_account_add", "mail_send", "mail_rename_folder",
      "mail_move", "mail_fetch_attachment", "mail_test_connection", "mail_sieve_lire", "mail_sieve_ecrire",
      "mail_read_receipt", "mail_find_read_receipts", "mail_cache_etat", "mail_cache_regler",
      "mail_cache_vider", "mail_cache_regler_boite", "mail_cache_estimer", "mail_correspondants",
      "coffre_etat", "coffre_extension_installee", "coffre_lister", "coffre_lire", "coffre_enregistrer",
      "coffre_supprimer", "coffre_copier", "coffre_creer_code", "coffre_deverrouiller", "coffre_par_compte",
      "coffre_importer", "coffre_synchroniser", "coffre_faire_feuille", "coffre_refaire_feuille",
      "coffre_feuille_ouvrir", "coffre_feuille_imprimer", "coffre_feuille_enregistrer",
      "coffre_feuille_confirmer", "coffre_appairage_creer", "coffre_appairage_suivre",
      "coffre_appairage_annuler", "coffre_rejoindre", "hors_connexion_etat", "hors_connexion_ajouter",
      "hors_connexion_estimer", "hors_connexion_arreter", "hors_connexion_ouvrir", "hors_connexion_lister",
      "hors_connexion_lire", "hors_connexion_ouvrir_fichier", "hors_connexion_ecrire",
      "hors_connexion_creer_dossier", "synchro_etat", "synchro_reglages", "synchro_ajouter_dossier",
      "synchro_retirer_dossier", "synchro_prochains", "synchro_marquer_envoye", "synchro_signaler_erreur",
      "synchro_oublier", "cloud_envoyer_morceau", "cloud_ouvrir", "cloud_telecharger",
      "cloud_modifier_sur_le_poste", "veltodocs_ouvrir", "anciens_mails_mesurer", "anciens_mails_preparer",
      "anciens_mails_lancer",
    }},
  };
  // The expected lists are grouped by kind for reading, then turned round into name to kind, so
  // that one map comparison finds a missing name, an extra name and a wrong kind.
  std::map<std::string_view, Genre> attendu;
  for (const auto& [genre, noms] : attendus)
    for (auto nom : noms) attendu.emplace(nom, genre);
  // emplace keeps the first entry of a repeated name, so a duplicate in the table does not show
  // here; the test of the counts is the one that catches it.
  std::map<std::string_view, Genre> table;
  for (const auto& e : table_commandes()) table.emplace(e.nom, e.genre);
  EXPECT_EQ(table, attendu);
  // The lookup function is tried on each name too, since the comparison above reads only the
  // table.
  for (const auto& [nom, genre] : attendu) EXPECT_EQ(genre_commande(nom), genre) << nom;
}

using essais::appeler;

TEST(Repartiteur, NomsInconnusRepetesTelsQuels) {
  oublier_commandes_pour_essais();
  enregistrer_commande("platform_info", [](const Appel&) -> ReponseCommande { return Json(1); });
  // Another case, a trailing space, a missing final s and an empty name: the lookup neither trims
  // nor folds case, and the name is repeated as received. The empty one gives "Command  not
  // found", with two spaces.
  for (std::string nom : {"Platform_Info", "platform_info ", "mail_list_message", ""}) {
    auto r = appeler(Appel{.nom = nom});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Command " + nom + " not found");
  }
  // The registered name still answers, so the refusals above come from the spelling and not from
  // an empty registry.
  EXPECT_TRUE(appeler(Appel{.nom = "platform_info"}));
  // In the table but not wired yet: answered like an unknown name.
  EXPECT_EQ(appeler(Appel{.nom = "coffre_lister"}).error(), "Command coffre_lister not found");
  oublier_commandes_pour_essais();
}

// The handler returns its own error if it finds itself on the calling thread, so the single
// comparison of the error text proves two things: the work ran on another thread, and the missing
// argument was found there, inside the task.
TEST(Repartiteur, AsynchroneSurUnAutreFilEtArgumentsLusDansLaTache) {
  oublier_commandes_pour_essais();
  auto principal = std::this_thread::get_id();
  enregistrer_commande("mail_list_folders", [principal](const Appel& a) -> ReponseCommande {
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

// A Repondeur destroyed without an answer calls its callback with an error, so the caller is not
// left waiting. The variables written by the callbacks are declared before the Repondeur, because
// its destructor may still use them.
TEST(Repartiteur, RepondeurAbandonneRepondQuandMeme) {
  std::optional<ReponseCommande> recu;
  { Repondeur r([&](ReponseCommande x) { recu = std::move(x); }); }
  ASSERT_TRUE(recu);
  EXPECT_FALSE(*recu);
  int fois = 0;
  Repondeur r([&](ReponseCommande) { ++fois; });
  r.repondre(Json(nullptr));
  r.repondre(Json(nullptr));
  // The Repondeur is still alive here, so this counts the two explicit answers: the first goes
  // through and the second is dropped.
  EXPECT_EQ(fois, 1);
}

TEST(LecteursArguments, EntierNonSigne32) {
  // The range is 0 to 4294967295, both ends included, and one more is refused. The number must
  // also be written as an integer: 3.0 is refused although its value is whole, and so is the
  // string "3".
  struct Cas {
    const char* json;
    bool ok;
  } cas[] = {{"-1", false}, {"4294967296", false}, {"2.5", false}, {"3.0", false},
             {"\"3\"", false}, {"4294967295", true}, {"0", true}};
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
  // Two levels are checked: the read succeeds, and the optional inside it is empty. A null
  // argument is thus an absent value and not an error.
  ASSERT_TRUE(id);
  EXPECT_FALSE(*id);
  // A bytes payload has no keys, so the error names the payload's form instead of reporting a
  // missing key.
  Appel b{.nom = "credentials_save", .charge = Octets{"abc"}};
  EXPECT_EQ(arg_texte(b, "server").error(),
            "invalid args `server` for command `credentials_save`: command credentials_save expected a value "
            "for key server but the IPC call used a bytes payload");
}

// The bridge's body: a too-deep value, or a lone half of a UTF-16 pair, is
// refused like any argument that cannot be read; a body that is no JSON keeps
// the reader's own text.
TEST(LecteursArguments, CorpsJsonDeLAppel) {
  Appel a{.nom = "mail_list_folders"};
  // 600 nested arrays, balanced so that depth is the only thing wrong with them.
  const std::string profond = std::string(600, '[') + std::string(600, ']');
  // An empty body stands for a call without arguments and reads as an empty object.
  EXPECT_EQ(lire_charge_json(a, ""), Json::object());
  EXPECT_EQ(lire_charge_json(a, R"({"username":"a"})"), Json::object({{"username", "a"}}));
  // The two escapes are the halves of one character, U+1F600, and must be joined into it.
  EXPECT_EQ(lire_charge_json(a, R"({"username":"\ud83d\ude00"})"), Json::object({{"username", "😀"}}));
  struct Cas {
    std::string corps, erreur;
  } cas[] = {
      {R"({"username":"a","x":)" + profond + "}",
       "invalid args `x` for command `mail_list_folders`: JSON trop imbriqué"},
      {R"({"username":)" + profond + "}",
       "invalid args `username` for command `mail_list_folders`: JSON trop imbriqué"},
      {profond, "JSON trop imbriqué"},
      {R"({"username":"a\ud800"})",
       "invalid args `username` for command `mail_list_folders`: JSON illisible à l’octet 21 (moitié de paire "
       "UTF-16 isolée)"},
      {R"({"username":"a","x":[{"y":"\udc00\ud800"}]})",
       "invalid args `x` for command `mail_list_folders`: JSON illisible à l’octet 33 (moitié de paire UTF-16 "
       "isolée)"},
      {R"({"\ud800":1})", "JSON illisible à l’octet 9 (moitié de paire UTF-16 isolée)"},
      {R"({"username":"a","username":"b"})", "clé en double « username »"},
      {std::string("{}\0x", 4), "JSON illisible à l’octet 3 (texte après la valeur)"},
  };
  for (const auto& c : cas) EXPECT_EQ(lire_charge_json(a, c.corps).error(), c.erreur) << c.corps.substr(0, 30);

  // Read from a stream in pieces: the same, an empty body included.
  auto par_octet = [](std::string_view corps) {
    // The view is captured by value and shortened at each call, so the closure hands out one byte
    // at a time and then empty pieces, which mark the end.
    return [corps]() mutable {
      std::string_view m = corps.substr(0, 1);
      corps.remove_prefix(m.size());
      return m;
    };
  };
  EXPECT_EQ(lire_charge_json(a, par_octet("")), Json::object());
  // The accented letter takes two bytes in UTF-8, so it reaches the reader split over two pieces.
  EXPECT_EQ(lire_charge_json(a, par_octet(R"({"username":"é"})")), Json::object({{"username", "é"}}));
  // Positions must count from the start of the body and not of the piece, or the same texts would
  // not come out. The label is cut to 30 bytes because some bodies hold 1200 brackets.
  for (const auto& c : cas)
    EXPECT_EQ(lire_charge_json(a, par_octet(c.corps)).error(), c.erreur) << c.corps.substr(0, 30);
}

}  // namespace
}  // namespace velto::socle
