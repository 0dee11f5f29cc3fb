// The folder refresh and the lists, searches and bodies served from the copy,
// against the rig's Dovecot (RafraichirDovecot) and behind the fault-injecting
// relay in front of it (RafraichirRelais). Run by
// tests/integration/rafraichir_dovecot.sh, which seeds the folders.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "aide/mail/aide_dovecot.hpp"
#include "aide/cache_mail/aide_copie.hpp"
#include "mail/crochets_copie.hpp"
#include "cache_mail/etat_copie.hpp"
#include "cache_mail/installation.hpp"
#include "cache_mail/marques.hpp"
#include "cache_mail/rafraichir.hpp"
#include "cache_mail/services.hpp"
#include "cache_mail/stockage.hpp"
#include "comptes/boites.hpp"
#include "mail/dossiers/dossiers.hpp"
#include "mail/lecture/lecture_message.hpp"
#include "mail/imap/reserve_imap.hpp"

namespace velto::cache_mail {
namespace {

using namespace std::chrono_literals;
using essais::ContexteCopie;

using velto::essais::alice;
using velto::essais::bob;

// Moves the manual clock for every pause of the refresh, checking that each
// lasts 300 ms; `a_la_pause` runs (with the pause's number) before the clock moves.
class PiloteHorloge {
 public:
  // The thread starts inside the initialiser list, so the loop may already be running when the
  // constructor returns.
  PiloteHorloge(HorlogeManuelle& h, std::function<void(int)> a_la_pause = {})
      : h_(h), action_(std::move(a_la_pause)), fil_([this] { boucle(); }) {}
  // Raising fin_ lets the loop leave either of its waits. The join then keeps the thread from
  // outliving the clock, the callback and whatever that callback captures.
  ~PiloteHorloge() {
    fin_ = true;
    fil_.join();
  }
  int pauses() const { return pauses_; }
  bool toutes_de_300_ms() const { return justes_; }

 private:
  // Runs on its own thread and polls until the refresh is blocked in a pause. The manual clock
  // stands still until then, so the refresh cannot pass the callback before it has finished.
  void boucle() {
    while (!fin_) {
      if (h_.en_attente() == 0) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      ++pauses_;
      if (action_) action_(pauses_);
      // Stopping 1 ms short tells a shorter pause apart: if nobody waits any more after 299 ms,
      // the pause was too short and justes_ stays false for good. The last millisecond must then
      // free the waiter, and the loop below holds until it has gone, so that one pause is not
      // counted twice.
      h_.avancer(299ms);
      std::this_thread::sleep_for(5ms);
      if (h_.en_attente() == 0) justes_ = false;
      h_.avancer(1ms);
      while (h_.en_attente() != 0 && !fin_) std::this_thread::sleep_for(1ms);
    }
  }
  HorlogeManuelle& h_;
  std::function<void(int)> action_;
  // Atomic because the test thread sets or reads these while the loop runs on the other one.
  std::atomic<bool> fin_{false};
  std::atomic<int> pauses_{0};
  std::atomic<bool> justes_{true};
  // Must stay the last member: members are built in declaration order, and the thread uses all
  // those above as soon as it starts.
  std::thread fil_;
};

// Gives each test a copy on a manual clock, with the mail hooks filled so that lists and body
// reads go through it. The helpers look at the result from three sides: the commands Dovecot
// received, the state and headers read through the copy's own functions, and raw SQL on the
// database.
class CopieDovecot : public ::testing::Test, protected velto::essais::Dovecot {
 protected:
  void SetUp() override {
    // The skip returns from here with contexte_ still null, which is what TearDown tests before
    // undoing anything.
    if (conf().empty()) GTEST_SKIP() << "needs VELTO_DOVECOT_CONF (tests/integration/rafraichir_dovecot.sh)";
    // Static, so the accounts are registered once per process. A test that changes a password must
    // therefore put it back for the following ones.
    static bool comptes = velto::essais::comptes_alice_et_bob();
    ASSERT_TRUE(comptes);
    contexte_ = std::make_unique<ContexteCopie>(Reglages{}, maintenant_ms());
    contexte_->ouvrir();
    // Saved before the hooks are filled, otherwise TearDown would restore the copy's hooks instead
    // of the earlier ones.
    sauves_ = mail::crochets_cache_mail();
    remplir_crochets_cache_mail();
    (void)commandes();
  }
  void TearDown() override {
    if (!contexte_) return;
    // The hooks go back before the context is destroyed, so that none of them is left pointing the
    // mail code at a copy that no longer exists.
    mail::crochets_cache_mail() = sauves_;
    mail::reserve().oublier_sessions(std::nullopt);
    contexte_.reset();
  }

  HorlogeManuelle& horloge() { return contexte_->horloge(); }
  CopieMails& copie() { return contexte_->contexte(); }

  // The command lines sent since the last call (tags, LOGIN and LOGOUT left out).
  std::vector<std::string> commandes() { return commandes_envoyees(); }
  // Searches anywhere in the line, so a motif needs its own ^ to match the start only. The order
  // of the lines is kept.
  static std::vector<std::string> filtrer(const std::vector<std::string>& lignes, const std::string& motif) {
    std::vector<std::string> r;
    for (const auto& l : lignes)
      if (std::regex_search(l, std::regex(motif))) r.push_back(l);
    return r;
  }

  // Takes the slot itself, and needs an open copy because **slot reads its content. Helpers that
  // also need the slot call this before taking it, or compute the fingerprint from the slot they
  // hold.
  std::string cle(const std::string& dossier, const std::string& boite = alice) {
    auto slot = copie().copie.prendre();
    return empreinte_dossier(**slot, boite, dossier);
  }
  std::optional<EtatDossier> etat(const std::string& dossier, const std::string& boite = alice) {
    auto slot = copie().copie.prendre();
    auto e = etat_dossier_copie(**slot, empreinte_dossier(**slot, boite, dossier));
    EXPECT_TRUE(e) << e.error();
    // A read error fails the test, while a folder without a state gives nullopt silently; callers
    // that need a state assert it.
    return e ? *e : std::nullopt;
  }
  void ecrire_etat(const std::string& dossier, const EtatDossier& e) {
    std::string b;
    {
      // The inner block gives the slot back before cle() below takes it again.
      auto slot = copie().copie.prendre();
      b = empreinte_boite(**slot, alice);
    }
    ASSERT_TRUE(enregistrer_etat_dossier(copie().generation.load(), cle(dossier), b, e));
  }
  std::vector<std::uint32_t> uids_copies(const std::string& dossier) {
    auto k = cle(dossier);
    auto slot = copie().copie.prendre();
    auto u = uids_dossier(**slot, k);
    EXPECT_TRUE(u) << u.error();
    return u ? *u : std::vector<std::uint32_t>();
  }
  std::optional<mail::MailHeaderDto> entete(const std::string& dossier, std::uint32_t uid) {
    auto k = cle(dossier);
    auto slot = copie().copie.prendre();
    auto e = lire_entete_copie(**slot, k, uid);
    EXPECT_TRUE(e) << e.error();
    return e ? *e : std::nullopt;
  }
  std::string sqlite(const std::string& sql) { return essais::sqlite(contexte_->base(), sql); }

  static std::vector<std::uint32_t> uids_de(const std::vector<mail::MailHeaderDto>& entetes) {
    std::vector<std::uint32_t> r;
    for (const auto& e : entetes) r.push_back(e.uid);
    return r;
  }
  // Both ends are included, newest first: de_a(50, 31) gives 20 uids. `bas` must be at least 1,
  // since an unsigned counter never falls below 0 and the loop would not end.
  static std::vector<std::uint32_t> de_a(std::uint32_t haut, std::uint32_t bas) {
    std::vector<std::uint32_t> r;
    for (std::uint32_t u = haut; u >= bas; --u) r.push_back(u);
    return r;
  }
  // Reads only comma lists: "UID FETCH 3,2 (UID FLAGS)" gives {3, 2}, while a range such as 1:*
  // gives an empty list.
  static std::vector<std::uint32_t> uids_ensemble(const std::string& commande) {
    std::smatch m;
    std::vector<std::uint32_t> r;
    if (!std::regex_search(commande, m, std::regex("^UID FETCH ([0-9,]+) "))) return r;
    std::istringstream in(m[1].str());
    for (std::string u; std::getline(in, u, ',');) r.push_back(std::uint32_t(std::stoul(u)));
    return r;
  }
  Resultat<std::vector<mail::MailHeaderDto>> lister(const std::string& dossier, std::uint32_t limite,
                                                    std::optional<std::string> recherche = std::nullopt,
                                                    const std::string& boite = alice) {
    return mail::lister_messages({boite, dossier, limite, 0, std::move(recherche), std::nullopt, std::nullopt});
  }

  std::unique_ptr<ContexteCopie> contexte_;
  mail::CrochetsCacheMail sauves_;
};

// Matches the fetch of whole headers by its item list, which keeps it apart from the reads of
// flags alone.
const std::string ENTETES = R"(^UID FETCH [0-9,]+ \(UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE)";

using RafraichirDovecot = CopieDovecot;

TEST_F(RafraichirDovecot, DossierInchangePuisUnDrapeauChange) {
  ASSERT_TRUE(rafraichir_dossier(alice, "Inchange", true));
  auto premier = etat("Inchange");
  ASSERT_TRUE(premier && premier->modseq);
  EXPECT_EQ(premier->format, 2u);
  (void)commandes();

  // Moves the clock so that the new synchro value can be told from the first one. With the
  // counters and the MODSEQ unchanged, one STATUS is enough and the folder is not even selected.
  horloge().avancer(1000ms);
  ASSERT_TRUE(rafraichir_dossier(alice, "Inchange", true));
  EXPECT_EQ(commandes(),
            std::vector<std::string>{R"(STATUS "Inchange" (MESSAGES UIDNEXT UIDVALIDITY HIGHESTMODSEQ))"});
  auto attendu = *premier;
  attendu.synchro += 1000;
  EXPECT_EQ(etat("Inchange"), attendu);

  const std::string k = cle("Inchange");
  // One line per message, uid|date|hex, so that a rewritten row shows up as a changed line.
  const std::string lignes = "SELECT uid, date, hex(entete) FROM messages WHERE dossier = '" + k + "' ORDER BY uid";
  auto avant = sqlite(lignes);
  doveadm("flags add -u " + alice + " '\\Seen' mailbox Inchange uid 2");
  horloge().avancer(1000ms);
  ASSERT_TRUE(rafraichir_dossier(alice, "Inchange", true));
  auto envoyees = commandes();
  // The MODSEQ sent is the one stored by the first refresh; the second found nothing and left it
  // as it was.
  EXPECT_EQ(filtrer(envoyees, "^UID FETCH"),
            std::vector<std::string>{fmt::format("UID FETCH 1:* (UID FLAGS) (CHANGEDSINCE {})", *premier->modseq)});
  auto apres = sqlite(lignes);
  std::istringstream a(avant), b(apres);
  std::vector<std::string> la, lb;
  for (std::string l; std::getline(a, l);) la.push_back(l);
  for (std::string l; std::getline(b, l);) lb.push_back(l);
  ASSERT_EQ(la.size(), 3u);
  ASSERT_EQ(lb.size(), 3u);
  EXPECT_EQ(la[0], lb[0]);
  EXPECT_EQ(la[2], lb[2]);
  EXPECT_NE(la[1], lb[1]);
  // Cutting at the last | drops the hex header, the one column allowed to differ, and leaves
  // uid|date.
  EXPECT_EQ(la[1].substr(0, la[1].rfind('|')), lb[1].substr(0, lb[1].rfind('|'))) << "the date column stays";
  EXPECT_TRUE(entete("Inchange", 2)->seen);
  EXPECT_FALSE(entete("Inchange", 1)->seen);
}

// Each batch takes a session from the reserve (its NOOP check), selects the
// folder and gives the session back before the pause: a folder list of the box
// during each pause takes that session rather than a connection of its own.
TEST_F(RafraichirDovecot, NouveauxMessagesParLotsDe200) {
  // Declared before the pilot so that they outlive its thread, which fills them during the pauses.
  // The test reads them once the refresh has returned.
  std::vector<std::size_t> au_repos;
  std::vector<bool> listes;
  PiloteHorloge pilote(horloge(), [&](int) {
    // Measured before the folder list below, which takes that same session out of the reserve.
    au_repos.push_back(mail::reserve().taille_pour(alice));
    listes.push_back(mail::corps_lister_dossiers(alice).has_value());
  });
  ASSERT_TRUE(rafraichir_dossier(alice, "Lots", true));
  EXPECT_EQ(mail::reserve().taille_pour(alice), 1u) << "the last batch's session given back";
  // 450 messages make batches of 200, 200 and 50, with a pause between two batches but none after
  // the last.
  EXPECT_EQ(pilote.pauses(), 2);
  EXPECT_TRUE(pilote.toutes_de_300_ms());
  EXPECT_EQ(au_repos, (std::vector<std::size_t>{1, 1})) << "the refresh's session rests in the reserve at each pause";
  EXPECT_EQ(listes, (std::vector<bool>{true, true}));
  EXPECT_EQ(uids_copies("Lots").size(), 450u);

  auto connexions = commandes_par_connexion();
  ASSERT_EQ(connexions.size(), 1u) << "the lists opened a connection of their own";
  // substr(1) drops the ^ of ENTETES, as the group already has one in front. Other commands are
  // left out of the sequence.
  const auto etapes = filtrer(connexions[0], "^(NOOP|SELECT|LIST|UID SEARCH|" + ENTETES.substr(1) + ")");
  std::vector<std::string> noms;
  // Header fetches are renamed FETCH; any other line keeps its first word, so UID SEARCH appears
  // as UID.
  for (const auto& e : etapes) noms.push_back(std::regex_search(e, std::regex(ENTETES)) ? "FETCH" : e.substr(0, e.find(' ')));
  EXPECT_EQ(noms, (std::vector<std::string>{"NOOP", "SELECT", "UID",            // the window's search
                                            "NOOP", "SELECT", "FETCH", "NOOP", "LIST",  // batch, pause
                                            "NOOP", "SELECT", "FETCH", "NOOP", "LIST",  // batch, pause
                                            "NOOP", "SELECT", "FETCH"}));
  auto lots = filtrer(etapes, ENTETES);
  ASSERT_EQ(lots.size(), 3u);
  EXPECT_EQ(uids_ensemble(lots[0]), de_a(450, 251));
  EXPECT_EQ(uids_ensemble(lots[1]), de_a(250, 51));
  EXPECT_EQ(uids_ensemble(lots[2]), de_a(50, 1));
  for (const auto& e : filtrer(etapes, "^SELECT")) EXPECT_EQ(e, R"(SELECT "Lots")");
}

TEST_F(RafraichirDovecot, CopieEffaceePendantLesLots) {
  // Runs at the first pause, when one batch is already written. The refresh has to notice the
  // erasure afterwards and still end without an error.
  PiloteHorloge pilote(horloge(), [](int) { fermer_et_effacer_copie(); });
  ASSERT_TRUE(rafraichir_dossier(alice, "Efface", true));
  EXPECT_EQ(filtrer(commandes(), ENTETES).size(), 1u) << "no batch after the erasure";
  EXPECT_FALSE(std::filesystem::exists(contexte_->base()));
  EXPECT_FALSE(copie().copie.prendre()->has_value());
}

// The copy switched off while a list refreshes its folder: the list answers
// from the server and the database does not come back.
TEST_F(RafraichirDovecot, CopieArreteePendantUneListeRienNEstRecree) {
  {
    // This pilot ends with the block: the clock is moved by hand below and a second pilot follows,
    // and two of them would add up their steps.
    PiloteHorloge pilote(horloge());
    ASSERT_TRUE(rafraichir_dossier(alice, "Arrete", true));
  }
  // A state of another UIDVALIDITY: the list's refresh fetches everything again, in batches.
  auto vieux = etat("Arrete");
  ASSERT_TRUE(vieux);
  vieux->uidvalidity -= 1;
  ecrire_etat("Arrete", *vieux);
  // Past the age at which a list refreshes its folder before answering, so the switch-off falls
  // inside the list call.
  horloge().avancer(31s);
  PiloteHorloge pilote(horloge(), [](int) { ASSERT_TRUE(regler_copie(false, 12)); });
  auto liste = lister("Arrete", 20);
  ASSERT_TRUE(liste) << liste.error();
  // The 20 newest of 250 messages. The refetch takes batches of 200 and 50, hence the single pause
  // at which the copy is switched off.
  EXPECT_EQ(uids_de(*liste), de_a(250, 231));
  EXPECT_EQ(pilote.pauses(), 1) << "switched off at the first pause between batches";
  // SQLite keeps its write-ahead log and shared memory in the -wal and -shm files beside the
  // database; they must be gone too.
  for (std::string_view f : {"", "-wal", "-shm"})
    EXPECT_FALSE(std::filesystem::exists(contexte_->base().string() + std::string(f))) << f;
  EXPECT_FALSE(copie().copie.prendre()->has_value());
}

TEST_F(RafraichirDovecot, NouvelleUidvalidityRepartDeRien) {
  ASSERT_TRUE(rafraichir_dossier(alice, "Recree", true));
  auto ancien = etat("Recree");
  ASSERT_TRUE(ancien);
  ASSERT_EQ(uids_copies("Recree").size(), 2u);
  // Even a state asking for the catch-up leads to none after the reset.
  auto vieux = *ancien;
  // Format 0 normally triggers the catch-up search, so its absence below shows that the reset
  // replaced the old state first.
  vieux.format = 0;
  ecrire_etat("Recree", vieux);
  doveadm("mailbox delete -u " + alice + " Recree");
  doveadm("mailbox create -u " + alice + " Recree");
  velto::essais::sortie("printf 'From: a@courriel.test\\r\\nSubject: Recree seul\\r\\n\\r\\nCorps\\r\\n' | doveadm -c " +
                        conf() + " save -u " + alice + " -m Recree");
  (void)commandes();
  horloge().avancer(1000ms);
  ASSERT_TRUE(rafraichir_dossier(alice, "Recree", true));
  auto envoyees = commandes();
  auto nouveau = etat("Recree");
  ASSERT_TRUE(nouveau);
  ASSERT_NE(nouveau->uidvalidity, ancien->uidvalidity);
  EXPECT_EQ(nouveau->format, 2u);
  EXPECT_EQ(nouveau->messages, 1u);
  EXPECT_EQ(uids_copies("Recree"), std::vector<std::uint32_t>{1});
  // The old folder had a uid 1 as well, so the uid alone proves nothing; the subject shows that
  // the row was replaced.
  EXPECT_EQ(entete("Recree", 1)->subject, "Recree seul");
  EXPECT_TRUE(filtrer(envoyees, "^UID SEARCH OR").empty()) << "no catch-up";
}

TEST_F(RafraichirDovecot, RattrapageSelonLeFormat) {
  ASSERT_TRUE(rafraichir_dossier(alice, "Rattrapage", true));
  auto complet = etat("Rattrapage");
  ASSERT_TRUE(complet);
  // OR takes exactly two keys in IMAP, so four headers need three of them in prefix form. Format 0
  // puts a fourth OR and the X-Velto-Alerte key in front.
  const std::string urgences =
      R"(OR OR OR HEADER X-Priority "1" HEADER X-Priority "2" HEADER Importance "high" HEADER Priority "urgent")";
  struct Cas {
    std::uint32_t format;
    std::string recherche;
    std::vector<std::uint32_t> relus;
  };
  const Cas cas[] = {
      {0, R"(UID SEARCH OR HEADER X-Velto-Alerte "" )" + urgences, {3, 2}},
      {1, "UID SEARCH " + urgences, {2}},
  };
  for (const auto& c : cas) {
    auto e = *complet;
    e.format = c.format;
    ecrire_etat("Rattrapage", e);
    (void)commandes();
    horloge().avancer(1000ms);
    ASSERT_TRUE(rafraichir_dossier(alice, "Rattrapage", true));
    auto envoyees = commandes();
    EXPECT_EQ(filtrer(envoyees, "^UID SEARCH OR"), std::vector<std::string>{c.recherche}) << c.format;
    auto lots = filtrer(envoyees, ENTETES);
    // Nothing else changed in the folder, so the only header fetch is the catch-up's. It covers
    // the messages found by the search and no others.
    ASSERT_EQ(lots.size(), 1u) << c.format;
    EXPECT_EQ(uids_ensemble(lots[0]), c.relus);
    EXPECT_EQ(etat("Rattrapage")->format, 2u);
  }
}

TEST_F(RafraichirDovecot, PageCompleteeParLeServeur) {
  ASSERT_TRUE(rafraichir_dossier(alice, "Page", true));
  const std::string k = cle("Page");
  // Leaves the copy with uids 150 to 31, as if it held only the newest part of the folder.
  sqlite("DELETE FROM messages WHERE dossier = '" + k + "' AND uid <= 30");
  auto uids = uids_copies("Page");
  ASSERT_EQ(uids.size(), 120u);
  // With 100 of the 120 copied uids skipped, the copy supplies 50 to 31 and the server the 30 that
  // follow, which fills the page of 50.
  auto attendu = de_a(50, 31);
  for (auto u : de_a(30, 1)) attendu.push_back(u);
  struct Cas {
    std::uint32_t a_passer;
    bool muet;
    std::vector<std::uint32_t> page;
  };
  const Cas cas[] = {
      {100, false, attendu},
      {100, true, de_a(50, 31)},
      {130, false, de_a(20, 1)},
      {0, false, de_a(150, 101)},
  };
  for (const auto& c : cas) {
    (void)commandes();
    auto page = entetes_uids({alice, "Page", k, uids, {}, 50, c.a_passer, c.muet, copie().generation.load()});
    // Two levels to check: whether the copy gave an answer at all, then whether that answer is an
    // error.
    ASSERT_TRUE(page);
    ASSERT_TRUE(*page) << page->error();
    EXPECT_EQ(uids_de(**page), c.page) << c.a_passer << " " << c.muet;
    const bool au_serveur = !filtrer(commandes(), "^UID SEARCH").empty();
    // The server is needed once the page runs past the 120 copied uids: 100 + 50 = 150 and 130 +
    // 50 = 180 do, 0 + 50 does not. For a silent server the page stays short instead.
    EXPECT_EQ(au_serveur, !c.muet && c.a_passer + 50 > 120) << c.a_passer << " " << c.muet;
  }
}

TEST_F(RafraichirDovecot, CorpsGardeEtSceauVerifie) {
  ASSERT_TRUE(rafraichir_dossier(alice, "Corps", true));
  auto lu = mail::lire_corps_message(alice, "Corps", 1);
  ASSERT_TRUE(lu) << lu.error();
  (void)commandes();
  auto relu = mail::lire_corps_message(alice, "Corps", 1);
  ASSERT_TRUE(relu);
  EXPECT_EQ(*relu, *lu);
  EXPECT_TRUE(commandes().empty()) << "a stored body reaches no server";

  // A body sealed for uid 1 placed in the row of uid 2 does not open there.
  const std::string k = cle("Corps");
  // The body is moved in SQL, behind the copy's back. Reading uid 2 must then fall back to the
  // server and still return the right message.
  sqlite("UPDATE messages SET corps = (SELECT corps FROM messages WHERE dossier = '" + k +
         "' AND uid = 1) WHERE dossier = '" + k + "' AND uid = 2");
  auto deux = mail::lire_corps_message(alice, "Corps", 2);
  ASSERT_TRUE(deux) << deux.error();
  EXPECT_EQ(deux->header.uid, 2u);
  EXPECT_FALSE(filtrer(commandes(), "^UID FETCH 2 ").empty());
}

TEST_F(RafraichirDovecot, MotDePasseRefuseAvecEntetesCopies) {
  // With the headers copied, the copy could answer the list; the refusal must reach the caller all
  // the same.
  ASSERT_TRUE(rafraichir_dossier(bob, "INBOX", true));
  ASSERT_TRUE(comptes::enregistrer_boite(bob, "pas-le-bon"));
  // A session already logged in would go on working and the wrong password would never be tried.
  mail::reserve().oublier_sessions(bob);
  horloge().avancer(31s);
  auto r = lister("INBOX", 50, std::nullopt, bob);
  // Restored before the assertions, since a failed ASSERT leaves the test at once and bob's
  // account is shared with later tests.
  ASSERT_TRUE(comptes::enregistrer_boite(bob, "secret-bob"));
  mail::reserve().oublier_sessions(bob);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("identifiants_refuses: ")) << r.error();
}

// Behind the relay: its rules file and its journal of command lines.
class RafraichirRelais : public CopieDovecot, protected velto::essais::Relais {
 protected:
  using velto::essais::Relais::journal;  // not Dovecot's own log
  void SetUp() override {
    if (velto::essais::env("VELTO_RELAIS_REGLES").empty()) GTEST_SKIP() << "needs the relay of rafraichir_dovecot.sh";
    // Clears the rules a previous test may have left before the base class sets up the copy.
    regles("{}");
    CopieDovecot::SetUp();
    journal();
  }
  void TearDown() override {
    regles("{}");
    CopieDovecot::TearDown();
  }
};

TEST_F(RafraichirRelais, BadAHighestmodseqPuisPlusJamais) {
  regles(R"({"bad_modseq": true})");
  ASSERT_TRUE(rafraichir_dossier(alice, "Modseq", true));
  EXPECT_EQ(filtrer(journal(), "^STATUS"),
            (std::vector<std::string>{R"(STATUS "Modseq" (MESSAGES UIDNEXT UIDVALIDITY HIGHESTMODSEQ))",
                                      R"(STATUS "Modseq" (MESSAGES UIDNEXT UIDVALIDITY))"}));
  // The refusal is remembered for the whole copy, not per folder: below, Vu is asked without
  // HIGHESTMODSEQ on its very first refresh, although the relay no longer refuses it.
  EXPECT_TRUE(copie().modseq_refuse.load());
  ASSERT_TRUE(etat("Modseq"));
  EXPECT_EQ(etat("Modseq")->modseq, std::nullopt);

  regles("{}");
  horloge().avancer(11min);
  ASSERT_TRUE(rafraichir_dossier(alice, "Modseq", true));
  ASSERT_TRUE(rafraichir_dossier(alice, "Vu", true));
  auto statuts = filtrer(journal(), "^STATUS");
  EXPECT_EQ(statuts.size(), 2u);
  EXPECT_TRUE(filtrer(statuts, "HIGHESTMODSEQ").empty());
  EXPECT_EQ(etat("Vu")->modseq, std::nullopt);
}

TEST_F(RafraichirRelais, SansModseqLesGardesSontLusParMille) {
  regles(R"({"sans_modseq": true})");
  {
    // 2500 messages take 13 batches of 200, so the first fetch needs a pilot to get through its
    // pauses.
    PiloteHorloge pilote(horloge());
    ASSERT_TRUE(rafraichir_dossier(alice, "Garde", true));
  }
  ASSERT_EQ(uids_copies("Garde").size(), 2500u);
  EXPECT_EQ(etat("Garde")->modseq, std::nullopt);
  (void)journal();
  horloge().avancer(10min);
  ASSERT_TRUE(rafraichir_dossier(alice, "Garde", true));
  // The closing $ keeps out header fetches and reads with CHANGEDSINCE, leaving only the plain
  // reads of flags.
  auto lectures = filtrer(journal(), R"(^UID FETCH [0-9,]+ \(UID FLAGS\)$)");
  ASSERT_EQ(lectures.size(), 3u);
  std::vector<std::size_t> tailles;
  for (const auto& l : lectures) tailles.push_back(uids_ensemble(l).size());
  EXPECT_EQ(tailles, (std::vector<std::size_t>{1000, 1000, 500}));
}

TEST_F(RafraichirRelais, SansModseqUnDrapeauVuApresDixMinutes) {
  regles(R"({"sans_modseq": true})");
  ASSERT_TRUE(rafraichir_dossier(alice, "Vu", true));
  ASSERT_FALSE(entete("Vu", 1)->seen);
  doveadm("flags add -u " + alice + " '\\Seen' mailbox Vu uid 1");
  (void)journal();
  // One millisecond before the limit. A flag changes none of the STATUS counters, so without a
  // MODSEQ the refresh cannot see it yet.
  horloge().avancer(10min - 1ms);
  ASSERT_TRUE(rafraichir_dossier(alice, "Vu", true));
  EXPECT_FALSE(entete("Vu", 1)->seen);
  EXPECT_EQ(filtrer(journal(), "^(STATUS|UID|SELECT)"),
            std::vector<std::string>{R"(STATUS "Vu" (MESSAGES UIDNEXT UIDVALIDITY HIGHESTMODSEQ))"});
  // Exactly ten minutes after the first refresh: the one in between, which read no flags, did not
  // restart the wait.
  horloge().avancer(1ms);
  ASSERT_TRUE(rafraichir_dossier(alice, "Vu", true));
  EXPECT_TRUE(entete("Vu", 1)->seen);
}

// The copy switched off while the server answers STATUS: the refresh ends
// without opening the copy again, so no database file comes back.
TEST_F(RafraichirRelais, CopieArreteePendantLeStatutRienNEstRecree) {
  regles(R"({"lent_status": 1})");
  // Written by the thread and read only after the join.
  Resultat<void> r;
  std::thread fil([&] { r = rafraichir_dossier(alice, "Vu", true); });
  // EXPECT, not ASSERT: returning here with the thread still joinable would terminate the process.
  // For the same reason the result of the switch-off is checked after the join.
  EXPECT_TRUE(velto::essais::attendre([&] { return !filtrer(journal(), "^STATUS").empty(); }))
      << "the refresh sent no STATUS";
  auto arret = regler_copie(false, 12);
  fil.join();
  ASSERT_TRUE(arret) << arret.error();
  EXPECT_TRUE(r) << r.error();
  EXPECT_FALSE(base_presente(copie().dossier));
}

TEST_F(RafraichirRelais, ServeurInjoignablePuisDeRetour) {
  ASSERT_TRUE(rafraichir_dossier(alice, "Muet", true));
  // Without a kept session the refresh must open a connection, which the relay now refuses.
  mail::reserve().oublier_sessions(alice);
  regles(R"({"connexions": "refuser"})");
  (void)journal();
  horloge().avancer(31s);
  auto page = lister("Muet", 50);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(uids_de(*page), (std::vector<std::uint32_t>{3, 2, 1}));
  EXPECT_TRUE(serveur_muet(alice));
  EXPECT_FALSE(journal().empty()) << "the refresh tried the server";

  // 29 s after the failed attempt the server still counts as silent, so both the list and the
  // search are answered by the copy alone.
  horloge().avancer(29s);
  ASSERT_TRUE(lister("Muet", 50));
  auto trouves = lister("Muet", 50, "Été");
  ASSERT_TRUE(trouves) << trouves.error();
  EXPECT_EQ(uids_de(*trouves), (std::vector<std::uint32_t>{2, 1})) << "subject ete, sender ÉTÉ";
  EXPECT_TRUE(journal().empty()) << "no connection within the 60 s";

  regles("{}");
  // 29 s + 31 s reach the 60 s, so the server is asked again and adds uid 3, which the copy's
  // headers could not match.
  horloge().avancer(31s);
  trouves = lister("Muet", 50, "Été");
  ASSERT_TRUE(trouves) << trouves.error();
  EXPECT_EQ(uids_de(*trouves), (std::vector<std::uint32_t>{3, 2, 1})) << "the body match comes from the server";
}

}  // namespace
}  // namespace velto::cache_mail
