// Mail reading against the real Dovecot of the test environment, through the
// commands. Run by tests/integration/lecture_dovecot.sh, which seeds the
// folders and sets VELTO_LECTURE_DOVECOT; elsewhere these tests are skipped.
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
// From the AddressSanitizer run-time (g++ ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <future>

#include <fmt/format.h>

#include "commun/base64.hpp"
#include "commun/fichiers.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "services/copies.hpp"
#include "mail/lecture/commandes_lecture.hpp"
#include "mail/dossiers/dossiers.hpp"
#include "mail/imap/reserve_imap.hpp"
#include "aide/aide_repartiteur.hpp"
#include "socle/commandes.hpp"
#include "socle/dialogues.hpp"

namespace velto::mail {
namespace {

// SetUp stores the account under this address and liste() puts it in its listings, so the mailbox
// seeded on the server has to bear the same name.
const char* const alice = "alice@courriel.test";

class LectureDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so without the variable neither the stored account nor the
    // keyring is touched.
    if (std::getenv("VELTO_LECTURE_DOVECOT") == nullptr) GTEST_SKIP() << "needs VELTO_LECTURE_DOVECOT";
    // A function-local static runs its lambda once per process, at the first test that is not
    // skipped; later tests find the account, the password and the commands in place. The checks
    // inside are EXPECT because ASSERT needs a function returning void.
    static bool pret = [] {
      comptes::StoredAccount compte{.server = "https://velto.test", .username = alice};
      EXPECT_TRUE(comptes::ecrire_compte_stocke(comptes::ENTREE_COMPTE, compte).has_value());
      EXPECT_TRUE(comptes::enregistrer_trousseau(comptes::cle_compte(compte), "secret-alice").has_value());
      enregistrer_commandes_lecture();
      return true;
    }();
    (void)pret;
  }

  static socle::ReponseCommande appeler(const std::string& nom, Json arguments) {
    return essais::appeler(nom, std::move(arguments));
  }
  static Json json_de(const socle::ReponseCommande& r) {
    // A failed command is recorded here with its error text and gives a null Json, so the calling
    // test goes on to its own checks instead of reading an answer that does not exist.
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    if (!r) return Json();
    return std::get<Json>(*r);
  }
  static Json liste(Json arguments) {
    arguments["username"] = alice;
    return json_de(appeler("mail_list_messages", std::move(arguments)));
  }
};

TEST_F(LectureDovecot, PagesRechercheEtPeriode) {
  // A limit of 500 is cut to 200 messages. The listing is newest first, so index 0 holds uid 250
  // and index 199 holds uid 51.
  Json page = liste({{"folder", "Liste"}, {"limit", 500}, {"offset", 0}});
  ASSERT_EQ(page.size(), 200u);
  for (std::size_t i = 0; i < page.size(); ++i) {
    std::uint32_t uid = 250 - static_cast<std::uint32_t>(i);
    EXPECT_EQ(page[i]["uid"], uid);
    EXPECT_EQ(page[i]["subject"], "Message " + std::to_string(uid));
    EXPECT_EQ(page[i]["preview"], "Texte du message " + std::to_string(uid) + "\r\n");
    EXPECT_EQ(page[i]["seen"], false);
  }
  // The dates are compared as text, so this also relies on a format whose text order follows time.
  EXPECT_GT(page[0]["date"].get<std::string>(), page[1]["date"].get<std::string>());

  // A limit of 0 is raised to 1: the newest message comes back, not an empty page.
  Json un = liste({{"folder", "Liste"}, {"limit", 0}, {"offset", 0}});
  ASSERT_EQ(un.size(), 1u);
  EXPECT_EQ(un[0]["uid"], 250);
  // An offset that skips the whole folder gives an empty array, not an error.
  EXPECT_EQ(liste({{"folder", "Liste"}, {"limit", 10}, {"offset", 250}}), Json::array());

  // A search made only of white space counts as no search at all; taken literally it would filter
  // the page.
  Json blancs = liste({{"folder", "Liste"}, {"limit", 3}, {"offset", 0}, {"search", " \t\r\n "}});
  EXPECT_EQ(blancs.size(), 3u);
  Json trouve = liste({{"folder", "Liste"}, {"limit", 50}, {"offset", 0}, {"search", "facture-unique"}});
  ASSERT_EQ(trouve.size(), 1u);
  EXPECT_EQ(trouve[0]["uid"], 137);

  // The period is an object with named bounds here. The end lies nine days before the start, and
  // the command answers with an error rather than an empty list.
  auto avant = appeler("mail_list_messages", {{"username", alice},
                                             {"folder", "Liste"},
                                             {"limit", 10},
                                             {"offset", 0},
                                             {"periode", {{"du", "2025-03-10"}, {"au", "2025-03-01"}}}});
  ASSERT_FALSE(avant.has_value());
  EXPECT_EQ(avant.error(), "requete_invalide: La période finit avant de commencer.");
  // The server's period is on internal dates: every message was saved today.
  std::chrono::year_month_day j{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  std::string aujourdhui = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(j.year()),
                                       static_cast<unsigned>(j.month()), static_cast<unsigned>(j.day()));
  // The same period can be given as an array, by position. Start and end are the same day and
  // messages still come back, so the end day is included.
  Json jour = liste({{"folder", "Liste"}, {"limit", 10}, {"offset", 0},
                     {"periode", Json::array({aujourdhui, aujourdhui, nullptr})}});
  ASSERT_EQ(jour.size(), 10u);
  EXPECT_EQ(jour[0]["uid"], 250);
  // The start is left out here: a period may have one bound only.
  EXPECT_EQ(liste({{"folder", "Liste"}, {"limit", 10}, {"offset", 0}, {"periode", {{"au", "2001-01-01"}}}}),
            Json::array());

  auto absent = appeler("mail_list_messages", {{"username", alice}, {"folder", "Nulle-part"}, {"limit", 1}, {"offset", 0}});
  ASSERT_FALSE(absent.has_value());
  // Only the beginning is compared, because more text may follow this sentence.
  EXPECT_TRUE(absent.error().starts_with("dossier_introuvable: Le dossier « Nulle-part » n’existe pas sur le serveur."));
}

TEST_F(LectureDovecot, GrosMessageEtSesPieces) {
  Json corps = json_de(appeler("mail_fetch_message", {{"username", alice}, {"folder", "Gros"}, {"uid", 1}}));
  EXPECT_EQ(corps["text"], "Texte du gros message.");
  std::string html = corps["html"].get<std::string>();
  // References to parts of the message must have been replaced by their content: a cid: address
  // left in the HTML would show no image.
  EXPECT_EQ(html.find("cid:"), std::string::npos);
  std::size_t a = html.find("src=\"data:image/png;base64,");
  ASSERT_NE(a, std::string::npos);
  std::size_t b = html.find("src=\"data:image/png;base64,", a + 1);
  ASSERT_NE(b, std::string::npos);
  // Both images must carry the same data. The text src=" is 5 characters long, so a + 5 is the
  // first character of the value and the search from there stops at its closing quote.
  EXPECT_EQ(html.substr(a, html.find('"', a + 5) - a), html.substr(b, html.find('"', b + 5) - b));
  std::string pdf_id;
  // The PDF is looked up by its type, so the test does not depend on its place in the list. Its id
  // is what the attachment command expects further down.
  for (const auto& p : corps["attachments"])
    if (p["mimeType"] == "application/pdf") {
      pdf_id = p["id"];
      EXPECT_EQ(p["filename"], "gros.pdf");
      EXPECT_EQ(p["inline"], false);
    }
  ASSERT_FALSE(pdf_id.empty());
  // The PDF alone is counted; the image embedded in the HTML is not.
  EXPECT_EQ(corps["header"]["attachmentCount"], 1);
  // Neither the structure nor the sections fetch asks for flags or size.
  EXPECT_EQ(corps["header"]["seen"], false);
  EXPECT_EQ(corps["header"]["size"], 0);

  Json piece = json_de(appeler("mail_fetch_attachment",
                               {{"username", alice}, {"folder", "Gros"}, {"uid", 1}, {"attachmentId", pdf_id}}));
  auto attendu = lire_fichier(std::getenv("VELTO_LECTURE_PDF"));
  ASSERT_TRUE(attendu.has_value());
  // Decoding the base64 and comparing with the file on disk checks the content byte for byte.
  EXPECT_EQ(base64_decoder(piece["content"].get<std::string>()), *attendu);
  EXPECT_EQ(piece["filename"], "gros.pdf");
  EXPECT_EQ(piece["mimeType"], "application/pdf");

  // still unseen after reading it
  Json page = liste({{"folder", "Gros"}, {"limit", 5}, {"offset", 0}});
  // Newest first again: uid 2 is at index 0, so the message read above is at index 1.
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[1]["uid"], 1);
  EXPECT_EQ(page[1]["seen"], false);

  // an invalid id is refused before any connection: a box without password
  // would otherwise answer secret_absent
  auto invalide = appeler("mail_fetch_attachment",
                          {{"username", "personne@courriel.test"}, {"folder", "Gros"}, {"uid", 1}, {"attachmentId", "1."}});
  ASSERT_FALSE(invalide.has_value());
  EXPECT_EQ(invalide.error(), "protocole: Cette piece jointe n'a pas d'adresse valide.");

  // Part 2 of this message is over the size limit, so asking for it gives an error. The message
  // itself still opens below, with its text and the size of the part it cannot deliver.
  auto enorme = appeler("mail_fetch_attachment",
                        {{"username", alice}, {"folder", "Gros"}, {"uid", 2}, {"attachmentId", "2"}});
  ASSERT_FALSE(enorme.has_value());
  EXPECT_EQ(enorme.error(), "protocole: Cette piece jointe est trop volumineuse pour etre ouverte ici.");
  Json gros = json_de(appeler("mail_fetch_message", {{"username", alice}, {"folder", "Gros"}, {"uid", 2}}));
  EXPECT_EQ(gros["text"], "Une piece trop grosse suit.");
  ASSERT_EQ(gros["attachments"].size(), 1u);
  // 67108864 is 64 × 1024 × 1024, that is 64 MiB.
  EXPECT_GT(gros["attachments"][0]["size"].get<std::uint32_t>(), 67108864u);

  // The folder exists but the uid does not. The error code is the one used for a missing folder;
  // only the sentence tells the two cases apart.
  auto plus_la = appeler("mail_fetch_message", {{"username", alice}, {"folder", "Gros"}, {"uid", 99}});
  ASSERT_FALSE(plus_la.has_value());
  EXPECT_EQ(plus_la.error(), "dossier_introuvable: Ce message n’existe plus sur le serveur. Actualisez la liste.");
}

// Bytes this process holds: its resident size, or under AddressSanitizer
// (whose quarantine keeps freed memory resident) what is still allocated.
std::size_t memoire_tenue() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  auto statm = lire_fichier("/proc/self/statm");
  EXPECT_TRUE(statm.has_value());
  if (!statm) return 0;
  // The second field of statm is the resident size in pages. In "12000 3400 900" the text after
  // the first space starts at 3400, and stoul stops at the next space.
  std::size_t pages = std::stoul(statm->substr(statm->find(' ') + 1));
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#endif
}

// A session that fetched the part of over 64 MiB rests in the reserve with
// the room of a small one, and the process is back near its size before.
TEST_F(LectureDovecot, SessionAuReposApresUnePieceDe64Mio) {
  // A reserve of its own keeps the sessions of other tests out of the count of 1 checked below.
  Reserve reserve;
  auto h = reserve.obtenir_session(alice);
  ASSERT_TRUE(h.has_value()) << h.error();
  ASSERT_TRUE(selectionner_dossier(*h->session, "Enorme").has_value());
  // Measured once the session is open and the folder selected, so that their cost is in the
  // baseline and only the fetch can make a difference.
  auto avant = memoire_tenue();
  {
    // The answer owns the fetched part, and the enclosing block destroys it before the second
    // measure. What could still hold 64 MiB after that is the session's own buffer.
    auto r = h->session->executer(imap::Commande("UID FETCH 1 (UID BODY.PEEK[2])"));
    ASSERT_TRUE(r.has_value()) << r.error().texte;
    // The longest text among the values of the FETCH answers proves that the big part really went
    // through this session; otherwise the memory check would pass for nothing.
    std::size_t plus_grand = 0;
    for (const auto& rep : r->non_etiquetees)
      if (rep.est("FETCH") && !rep.valeurs.empty())
        for (const auto& v : rep.valeurs[0].elements) plus_grand = std::max(plus_grand, v.texte.size());
    EXPECT_GT(plus_grand, std::size_t(64) << 20);
  }
  // Key and fingerprint are copied now because h is moved into the reserve just below, and both
  // are needed to take the session out again.
  auto cle = h->cle;
  auto empreinte = h->empreinte;
  reserve.rendre_session(std::move(*h));
  ASSERT_EQ(reserve.taille(), 1u);
  auto apres = memoire_tenue();
  // The margin of 8 MiB leaves room for ordinary allocations, yet is far below the 64 MiB that a
  // kept buffer would add.
  EXPECT_LT(apres, avant + (std::size_t(8) << 20)) << "avant " << avant << ", après " << apres;
  // The reserve held exactly one session, so this is the one that fetched the big part, and its
  // buffer can be measured directly.
  auto reprise = reserve.prendre_en_reserve(cle, empreinte);
  ASSERT_TRUE(reprise.has_value());
  EXPECT_LE((*reprise)->capacite_tampon(), imap::tampon_garde);
  fermer_session(std::move(*reprise));
}

TEST_F(LectureDovecot, JeuxDeCaracteresEtAccuse) {
  Json page = liste({{"folder", "Divers"}, {"limit", 10}, {"offset", 0}});
  ASSERT_EQ(page.size(), 6u);
  // With uid 6 removed, index i holds uid 5 - i: page[4] is uid 1 and page[0] is uid 5.
  page.erase(0);  // the programs of the last test
  // newest first: 5 receipt, 4 names, 3 unknown charset, 2 windows-1252 html, 1 latin-1
  EXPECT_EQ(page[4]["preview"], "Un caf\xC3\xA9 cr\xC3\xA8me.\r\n");
  EXPECT_EQ(page[3]["previewIsHtml"], true);
  // The literal is cut after \x9C because a hexadecimal escape takes in as many hex digits as
  // follow, and the c of "citation" is one. The subject below is cut for the same reason.
  EXPECT_NE(page[3]["preview"].get<std::string>().find("\xE2\x80\x9C" "citation" "\xE2\x80\x9D \xE2\x82\xAC"),
            std::string::npos);
  // With an unknown charset the ASCII text is kept and the byte outside it becomes U+FFFD, written
  // EF BF BD in UTF-8.
  EXPECT_EQ(page[2]["preview"], "caf\xEF\xBF\xBD inconnu\r\n");
  EXPECT_EQ(page[1]["subject"], "R\xC3\xA9sum\xC3\xA9 de l\xE2\x80\x99" "ann\xC3\xA9" "e");
  EXPECT_EQ(page[1]["from"][0]["name"], "Ren\xC3\xA9 Dupr\xC3\xA9");
  EXPECT_EQ(page[1]["attachmentCount"], 1);
  EXPECT_EQ(page[0]["isReadReceipt"], true);

  Json noms = json_de(appeler("mail_fetch_message", {{"username", alice}, {"folder", "Divers"}, {"uid", 4}}));
  ASSERT_EQ(noms["attachments"].size(), 1u);
  EXPECT_EQ(noms["attachments"][0]["filename"], "r\xC3\xA9sum\xC3\xA9 \xC3\xA9t\xC3\xA9.txt");
  Json accuse = json_de(appeler("mail_fetch_message", {{"username", alice}, {"folder", "Divers"}, {"uid", 5}}));
  EXPECT_EQ(accuse["readReceipt"]["finalRecipient"], "bob@courriel.test");
  EXPECT_EQ(accuse["readReceipt"]["disposition"], "displayed");
  EXPECT_EQ(accuse["readReceipt"]["originalMessageId"], "origine.1@courriel.test");
  // The parts that make up a receipt are not offered as attachments.
  EXPECT_TRUE(accuse["attachments"].empty());
}

TEST_F(LectureDovecot, EnregistrerEtOuvrir) {
  const std::string dossier = std::string(std::getenv("VELTO_ESPACE")) + "/enregistrement";
  ::mkdir(dossier.c_str(), 0700);
  // What the save dialog answers, and what the command then answers.
  struct Cas {
    const char* nom;
    // Two levels of "nothing": an empty outer optional means no answer came, while a ReponseChemin
    // holding nullopt means the user cancelled. A ReponseChemin can also hold a path or an error
    // text.
    std::optional<socle::ReponseChemin> reponse;  // none: the answer's channel closes
    std::expected<Json, std::string> attendu;
  };
  const Cas cas[] = {
      {"annulé", socle::ReponseChemin(std::nullopt), Json(nullptr)},
      {"choisi", socle::ReponseChemin(dossier + "/copie.txt"), Json(dossier + "/copie.txt")},
      {"pas un fichier de cet ordinateur",
       socle::ReponseChemin(std::unexpected(std::string("Le fichier choisi n’est pas un fichier de cet ordinateur."))),
       std::unexpected(std::string(
           "protocole: Destination inutilisable : Le fichier choisi n’est pas un fichier de cet ordinateur."))},
      {"pas un chemin", socle::ReponseChemin(std::string("file://") + dossier + "/autre.txt"),
       std::unexpected("protocole: Destination inutilisable : « file://" + dossier +
                       "/autre.txt » n’est pas un chemin local")},
      {"sans réponse", std::nullopt, std::unexpected(std::string("protocole: Le selecteur de fichiers s'est ferme."))},
  };
  Json args{{"username", alice}, {"folder", "Divers"}, {"uid", 4}, {"attachmentId", "2"}};
  for (const auto& c : cas) {
    // The lambda refers to c by reference, which holds because the command runs within the same
    // turn of the loop.
    socle::dialogues().enregistrer = [&](socle::OptionsDialogue o) {
      EXPECT_EQ(o.titre, "Enregistrer la pièce jointe");
      std::promise<socle::ReponseChemin> p;
      auto f = p.get_future();
      // Without a value the promise is destroyed at the end of the lambda, and its future then
      // reports a broken promise. That is how the closed channel is produced.
      if (c.reponse) p.set_value(*c.reponse);
      return f;
    };
    auto r = appeler("mail_save_attachment", args);
    if (c.attendu) {
      EXPECT_EQ(json_de(r), *c.attendu) << c.nom;
    } else {
      ASSERT_FALSE(r.has_value()) << c.nom;
      EXPECT_EQ(r.error(), c.attendu.error()) << c.nom;
    }
  }
  // The copy made by the "choisi" case is still intact after the three cases that follow it, and
  // the refused address left no file.
  EXPECT_EQ(lire_fichier(dossier + "/copie.txt"), "Contenu joint.\r\n");
  EXPECT_FALSE(std::filesystem::exists(dossier + "/autre.txt"));

  // With no dialog installed the command gives the same error as a closed channel. This also drops
  // the lambda, whose references ended with the loop.
  socle::dialogues().enregistrer = nullptr;
  auto ferme = appeler("mail_save_attachment", args);
  ASSERT_FALSE(ferme.has_value());
  EXPECT_EQ(ferme.error(), "protocole: Le selecteur de fichiers s'est ferme.");
}

TEST_F(LectureDovecot, OuvrirUneCopie) {
  auto ouvrir = [](const char* id) {
    return appeler("mail_open_attachment", {{"username", alice}, {"folder", "Divers"}, {"uid", 6}, {"attachmentId", id}});
  };
  auto exe = ouvrir("2");
  ASSERT_FALSE(exe.has_value());
  // The extension is recognised whatever its case: setup.EXE is refused as .exe.
  EXPECT_TRUE(exe.error().starts_with("requete_invalide: « setup.EXE » est un programme (.exe) : par sécurité")) << exe.error();
  auto rdp = ouvrir("3");
  ASSERT_FALSE(rdp.has_value());
  EXPECT_TRUE(rdp.error().starts_with("requete_invalide: « bureau.RDP » ouvre une connexion Bureau à distance")) << rdp.error();

  // The copy folder is named by SipHash-1-3 under the zero key (reference
  // value from an independent implementation).
  EXPECT_EQ(cle_piece_jointe(alice, "Divers", 6, "4"), "a6f90699faa9a4bb");
  auto cache = services::dossier_fichiers();
  ASSERT_TRUE(cache.has_value());
  std::filesystem::path dossier = *cache / "pieces-jointes" / "a6f90699faa9a4bb";
  // The desktop's opener is a stand-in that appends its arguments, one a line,
  // to VELTO_LECTURE_OUVERT.
  const char* ouvert_env = std::getenv("VELTO_LECTURE_OUVERT");
  ASSERT_NE(ouvert_env, nullptr) << "needs VELTO_LECTURE_OUVERT (tests/integration/lecture_dovecot.sh)";
  const std::string ouvert = ouvert_env;
  // The file is read afresh at each call, and one that does not exist yet counts as empty.
  auto ouvertures = [&] { return lire_fichier(ouvert).value_or(""); };
  EXPECT_EQ(ouvertures(), "");  // the refused programs were never handed to it
  const std::string uri = "file://" + dossier.string();
  auto premier = ouvrir("4");
  ASSERT_TRUE(premier.has_value()) << premier.error();
  EXPECT_EQ(json_de(premier), Json(nullptr));
  // The separator -- ends the options, so what follows can only be taken as the file to open.
  EXPECT_EQ(ouvertures(), "open\n--\n" + uri + "/notes.txt\n");
  EXPECT_EQ(lire_fichier(dossier / "notes.txt"), "Notes.\r\n");
  struct stat st{};
  ASSERT_EQ(::stat((dossier / "notes.txt").c_str(), &st), 0);
  // 0222 is the write bit of owner, group and others: the copy must be read-only for all three. A
  // mode of 0444 gives 0, while 0600 would give 0200.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(json_de(ouvrir("4")), Json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(dossier / "notes (2).txt"));  // same bytes: same copy
  // The log grows with each opening, so only its end is compared from here on.
  EXPECT_TRUE(ouvertures().ends_with("--\n" + uri + "/notes.txt\n")) << ouvertures();

  // A copy changed on disk is left alone: the attachment gets a copy of its own.
  ::chmod((dossier / "notes.txt").c_str(), 0600);
  // The bytes on disk now differ from the attachment, so the next opening cannot reuse the file
  // and has to write "notes (2).txt" beside it.
  ASSERT_TRUE(ecrire_fichier_etat(dossier / "notes.txt", "autre").has_value());
  EXPECT_EQ(json_de(ouvrir("4")), Json(nullptr));
  EXPECT_EQ(lire_fichier(dossier / "notes (2).txt"), "Notes.\r\n");
  // In the URI the space becomes %20 while the parentheses stay as they are.
  EXPECT_TRUE(ouvertures().ends_with("--\n" + uri + "/notes%20(2).txt\n")) << ouvertures();
}

}  // namespace
}  // namespace velto::mail
