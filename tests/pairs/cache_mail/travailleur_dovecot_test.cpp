// The mail copy's worker against the rig's Dovecot (TravailleurDovecot),
// behind the fault-injecting relay (TravailleurRelais) and with Dovecot
// stopped (TravailleurArrete), on a clock that moves by itself at each pause;
// the account forgotten while the worker or a list works on the copy.
// Run by tests/integration/travailleur_dovecot.sh, which seeds the folders.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "aide/mail/aide_dovecot.hpp"
#include "aide/cache_mail/aide_copie.hpp"
#include "cache_mail/etat_copie.hpp"
#include "cache_mail/installation.hpp"
#include "cache_mail/marques.hpp"
#include "cache_mail/rafraichir.hpp"
#include "cache_mail/stockage.hpp"
#include "cache_mail/travailleur.hpp"
#include "comptes/boites.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "comptes/oubli.hpp"
#include "mail/dossiers/dossiers.hpp"
#include "mail/lecture/lecture_message.hpp"
#include "mail/imap/reserve_imap.hpp"

namespace velto::cache_mail {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

using velto::essais::alice;
using velto::essais::bob;
const std::string STRUCTURE = R"(^UID FETCH ([0-9]+) \(UID RFC822.SIZE BODYSTRUCTURE\)$)";

// Each pause moves the clock by its own length at once and is recorded;
// `a_la_pause` runs after it (the worker holds no lock then). `au_releve` runs
// at each reading of the wall clock, before it answers.
class HorlogePasAPas final : public Horloge {
 public:
  explicit HorlogePasAPas(std::int64_t ms) : ms_(ms) {}
  std::int64_t maintenant_ms() const override {
    if (au_releve) au_releve();
    return ms_;
  }
  std::chrono::steady_clock::time_point monotone() const override {
    return std::chrono::steady_clock::time_point(milliseconds(ms_));
  }
  void pause(milliseconds d) override {
    pauses.push_back(d);
    ms_ += d.count();
    if (a_la_pause) a_la_pause(d);
  }
  void avancer(milliseconds d) { ms_ += d.count(); }
  std::vector<milliseconds> pauses;
  std::function<void(milliseconds)> a_la_pause;
  std::function<void()> au_releve;

 private:
  std::atomic<std::int64_t> ms_;
};

class CopieTravailleur : public ::testing::Test, protected velto::essais::Dovecot {
 protected:
  void SetUp() override {
    if (conf().empty()) GTEST_SKIP() << "needs VELTO_DOVECOT_CONF (tests/integration/travailleur_dovecot.sh)";
    static bool comptes = velto::essais::comptes_alice_et_bob();
    ASSERT_TRUE(comptes);
    horloge_ = std::make_unique<HorlogePasAPas>(maintenant_ms());
    copie_ = std::make_unique<CopieMails>(Reglages{}, dossier_ / "cache-mail", *horloge_);
    remplacer_copie_mails_pour_essais(copie_.get());
    copie_->copie.prendre()->emplace(essais::copie_ouverte(copie_->dossier));
    sauves_ = mail::crochets_cache_mail();
    remplir_crochets_cache_mail();
    (void)commandes_envoyees();
  }
  void TearDown() override {
    if (!copie_) return;
    mail::crochets_cache_mail() = sauves_;
    mail::reserve().oublier_sessions(std::nullopt);
    remplacer_copie_mails_pour_essais(nullptr);
    copie_.reset();
  }

  CopieMails& c() { return *copie_; }
  HorlogePasAPas& horloge() { return *horloge_; }
  std::filesystem::path base() const { return copie_->dossier / NOM_BASE; }
  void copier(std::initializer_list<std::string> boites) { c().boites_copiees.prendre()->insert(boites); }
  std::string sqlite(const std::string& sql) { return essais::sqlite(base(), sql); }
  std::size_t pauses_de(milliseconds d) const { return std::size_t(std::count(horloge_->pauses.begin(), horloge_->pauses.end(), d)); }
  std::string cle(const std::string& boite, const std::string& dossier) {
    auto slot = c().copie.prendre();
    auto k = ouvrir_copie_gardee(c(), slot, {.si_active = false, .creer = true});
    return empreinte_dossier(**k, boite, dossier);
  }

  static std::vector<std::uint32_t> uids_lus(const std::vector<std::string>& lignes) {
    std::vector<std::uint32_t> r;
    std::smatch m;
    for (const auto& l : lignes)
      if (std::regex_match(l, m, std::regex(STRUCTURE))) r.push_back(std::uint32_t(std::stoul(m[1])));
    return r;
  }
  static std::size_t compter(const std::vector<std::string>& lignes, const std::string& motif) {
    return std::size_t(std::count_if(lignes.begin(), lignes.end(),
                                     [&](const std::string& l) { return std::regex_search(l, std::regex(motif)); }));
  }

  essais::DossierTemporaire dossier_;
  std::unique_ptr<HorlogePasAPas> horloge_;
  std::unique_ptr<CopieMails> copie_;
  mail::CrochetsCacheMail sauves_;
};

using TravailleurDovecot = CopieTravailleur;

// alice: INBOX 30, Archives 5, Trash 2, Junk 1.
TEST_F(TravailleurDovecot, PasseComplete) {
  copier({alice});
  passe_copie(c());
  EXPECT_FALSE(c().en_cours);
  const EtatCopie e = etat_copie({"  Alice@Courriel.test "});
  EXPECT_EQ(e.messages, 35u);
  EXPECT_EQ(e.corps, 35u);
  EXPECT_GT(e.octets, 0u);
  ASSERT_TRUE(e.derniere_synchro);
  EXPECT_TRUE(std::regex_match(*e.derniere_synchro, std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)")));
  EXPECT_EQ(e.derniere_erreur, std::nullopt);
  ASSERT_EQ(e.boites.size(), 1u);
  EXPECT_EQ(e.boites[0], (EtatBoiteCopie{alice, 12, 35, 35, e.boites[0].octets}));
  std::set<std::string> chemins;
  {
    auto slot = c().copie.prendre();
    auto dossiers = dossiers_copies(**slot, empreinte_boite(**slot, alice));
    ASSERT_TRUE(dossiers);
    for (const auto& [k, etat] : *dossiers) chemins.insert(etat.chemin);
  }
  EXPECT_TRUE(chemins.contains("INBOX") && chemins.contains("Archives"));
  EXPECT_FALSE(chemins.contains("Trash") || chemins.contains("Junk"));
  // Four batches, each followed by its pause; the fifth finds nothing.
  EXPECT_EQ(pauses_de(2s), 4u);
  EXPECT_EQ(liste_dossiers_copiee(alice).has_value(), true);
}

// bob: Lot 470, received in uid order. Ten bodies a batch, newest first, one
// SELECT each, 2 s between batches, and the phase ends at 90 s.
TEST_F(TravailleurDovecot, CorpsParDixPendantQuatreVingtDixSecondes) {
  copier({bob});
  ASSERT_TRUE(rafraichir_dossier(bob, "Lot", true));
  (void)commandes_envoyees();
  std::vector<std::string> corps_aux_pauses;
  horloge().a_la_pause = [&](milliseconds d) {
    if (d == 2s) corps_aux_pauses.push_back(sqlite("SELECT COUNT(corps) FROM messages"));
  };
  const auto debut = horloge().monotone();
  passe_copie(c());
  EXPECT_EQ(horloge().monotone() - debut, 90s);
  EXPECT_EQ(pauses_de(2s), 45u);
  ASSERT_EQ(corps_aux_pauses.size(), 45u);
  for (std::size_t i = 0; i < corps_aux_pauses.size(); ++i)
    EXPECT_EQ(corps_aux_pauses[i], fmt::format("{}\n", 10 * (i + 1))) << "pause " << i + 1;
  EXPECT_EQ(sqlite("SELECT MAX(uid) FROM messages WHERE corps IS NULL"), "20\n");
  const auto lignes = commandes_envoyees();
  std::vector<std::uint32_t> attendus;
  for (std::uint32_t u = 470; u > 20; --u) attendus.push_back(u);
  EXPECT_EQ(uids_lus(lignes), attendus);
  EXPECT_EQ(compter(lignes, R"(^SELECT "Lot"$)"), 45u);
}

// An erasure or a switch-off while bodies are fetched: nothing more is written,
// and no database exists until a pass of a copy that is on.
TEST_F(TravailleurDovecot, ArretOuVidagePendantLesCorps) {
  for (bool arret : {false, true}) {
    SCOPED_TRACE(arret ? "arrêt" : "vidage");
    ASSERT_TRUE(vider_copie());
    copier({alice});
    bool fait = false;
    horloge().a_la_pause = [&](milliseconds d) {
      if (d != 2s || fait) return;
      fait = true;
      ASSERT_TRUE(arret ? regler_copie(false, 12) : vider_copie());
    };
    passe_copie(c());
    EXPECT_TRUE(fait);
    EXPECT_FALSE(std::filesystem::exists(base()));
    EXPECT_EQ(*c().derniere_synchro.prendre(), std::nullopt);
    horloge().a_la_pause = {};
    if (arret) {
      passe_copie(c());
      EXPECT_FALSE(std::filesystem::exists(base()));
      ASSERT_TRUE(regler_copie(true, 12));
    }
    passe_copie(c());
    EXPECT_EQ(sqlite("SELECT COUNT(corps) FROM messages"), "35\n");
  }
}

TEST_F(TravailleurDovecot, MotDePasseRefuse) {
  ASSERT_TRUE(comptes::enregistrer_boite(bob, "pas-le-bon"));
  mail::reserve().oublier_sessions(bob);
  copier({bob});
  passe_copie(c());
  EXPECT_EQ(*c().derniere_erreur.prendre(),
            "bob@courriel.test : La messagerie refuse le mot de passe enregistré pour cette boîte. Retapez-le avec « "
            "Mot de passe de la boîte » : d’ici là, VeltoSuite ne le représente plus, pour que le serveur ne bloque pas "
            "votre connexion.");
  EXPECT_FALSE(c().boites_copiees.prendre()->contains(bob));
  EXPECT_EQ(*c().derniere_synchro.prendre(), std::nullopt);
  (void)commandes_envoyees();
  // Later passes leave the box alone, until a listing succeeds.
  ASSERT_TRUE(comptes::enregistrer_boite(bob, "secret-bob"));
  passe_copie(c());
  EXPECT_TRUE(commandes_envoyees().empty());
  *c().reveil.prendre() = false;
  ASSERT_TRUE(mail::corps_lister_dossiers(bob));
  EXPECT_TRUE(c().boites_copiees.prendre()->contains(bob));
  EXPECT_TRUE(*c().reveil.prendre());
}

TEST_F(TravailleurDovecot, Estimation) {
  fermer_et_effacer_copie();
  auto e = estimer_copie(" Alice@courriel.test", 0);
  ASSERT_TRUE(e) << e.error();
  // The disk is shared with other work: the two readings may differ a little.
  const std::string df = velto::essais::sortie(
      fmt::format("df -B1 --output=avail '{}' | tail -1 | tr -d ' \\n'", dossier_.chemin().string()));
  ASSERT_TRUE(e->place_libre);
  EXPECT_NEAR(double(*e->place_libre), std::stod(df), 0.01 * std::stod(df));
  EXPECT_EQ(e->messages, 35u);
  EXPECT_EQ(e->octets, 35u * 20000);
  EXPECT_EQ(e->octets_actuels, 0u);
  EXPECT_FALSE(std::filesystem::exists(base()));
  EXPECT_EQ(compter(commandes_envoyees(), "^UID SEARCH"), 0u);

  e = estimer_copie(alice, 1);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->messages, 35u);
  const auto lignes = commandes_envoyees();
  EXPECT_GE(compter(lignes, "^UID SEARCH SINCE [0-9]+-[A-Z][a-z]{2}-[0-9]{4}$"), 2u);
  EXPECT_EQ(compter(lignes, "^UID SEARCH"), compter(lignes, "^UID SEARCH SINCE "));
  EXPECT_EQ(compter(lignes, "^SELECT \"(Trash|Junk)\""), 0u);
}

// Forgetting the account, as signing out does for the mail copy, while `travail`
// runs: at its first reading of the wall clock, once it has read the copy's
// generation (the refresh of the pass's first folder, the list's test of its
// folder's age). Neither the copy's files nor its keyring key are there after.
class OubliPendant {
 public:
  explicit OubliPendant(HorlogePasAPas& h) : h_(h), sauve_(comptes::crochets_comptes().fermer_copie_locale) {
    comptes::crochets_comptes().fermer_copie_locale = [] { return fermer_copie_locale(); };
  }
  ~OubliPendant() {
    h_.au_releve = {};
    comptes::crochets_comptes().fermer_copie_locale = sauve_;
  }
  void pendant(const std::function<void()>& travail, const std::filesystem::path& base) {
    bool oublie = false;
    h_.au_releve = [&] {
      if (!std::exchange(oublie, true)) comptes::vider_cache_mail_local();
    };
    travail();
    h_.au_releve = {};
    EXPECT_TRUE(oublie);
    for (std::string_view f : {"", "-wal", "-shm"})
      EXPECT_FALSE(std::filesystem::exists(base.string() + std::string(f))) << NOM_BASE << f;
    auto cle = comptes::lire_trousseau(ENTREE_CLE_COPIE);
    ASSERT_TRUE(cle) << cle.error();
    EXPECT_EQ(*cle, std::nullopt) << "the key came back";
  }

 private:
  HorlogePasAPas& h_;
  std::function<bool()> sauve_;
};

// alice's later folders are refreshed after the forget: none of them, nor the
// body phase, opens the copy again. Listed again afterwards, the box is copied
// anew under a new key.
TEST_F(TravailleurDovecot, OubliPendantLaPasse) {
  OubliPendant oubli(horloge());
  copier({alice});
  oubli.pendant([&] { passe_copie(c()); }, base());
  EXPECT_FALSE(c().copie.prendre()->has_value());
  copier({alice});
  passe_copie(c());
  EXPECT_EQ(sqlite("SELECT COUNT(corps) FROM messages"), "35\n");
  auto cle = comptes::lire_trousseau(ENTREE_CLE_COPIE);
  ASSERT_TRUE(cle && *cle);
}

// A list of INBOX served from the copy, whose state is old enough to be
// refreshed first: the forget lands before the refresh, and the list is
// answered by the server.
TEST_F(TravailleurDovecot, OubliPendantUneListe) {
  copier({alice});
  passe_copie(c());
  horloge().avancer(31s);
  OubliPendant oubli(horloge());
  Resultat<std::vector<mail::MailHeaderDto>> liste;
  oubli.pendant([&] { liste = mail::lister_messages({alice, "INBOX", 10, 0, std::nullopt, std::nullopt, std::nullopt}); },
                base());
  ASSERT_TRUE(liste) << liste.error();
  EXPECT_EQ(liste->size(), 10u);
}

class TravailleurRelais : public CopieTravailleur, protected velto::essais::Relais {
 protected:
  using velto::essais::Relais::journal;  // not Dovecot's own log
  void SetUp() override {
    CopieTravailleur::SetUp();
    if (IsSkipped()) return;
    if (velto::essais::env("VELTO_RELAIS_REGLES").empty()) GTEST_SKIP() << "needs the relay of travailleur_dovecot.sh";
    regles("{}");
    (void)journal();
  }
  void TearDown() override {
    if (copie_) regles("{}");
    CopieTravailleur::TearDown();
  }
};

// bob: Refus 3. The newest message's fetch is refused: three attempts, one a
// pass, then it is never asked again; read by the user, its body is stored.
TEST_F(TravailleurRelais, TroisEssaisPuisPlusJamais) {
  copier({bob});
  // Headers first: the relay refuses every UID FETCH naming uid 3.
  ASSERT_TRUE(rafraichir_dossier(bob, "Refus", true));
  regles(R"({"non_fetch": 3})");
  (void)journal();
  const std::string k = cle(bob, "Refus");
  for (int passe = 1; passe <= 3; ++passe) {
    passe_copie(c());
    EXPECT_EQ(sqlite(fmt::format("SELECT essais FROM messages WHERE dossier = '{}' AND uid = 3", k)),
              fmt::format("{}\n", passe));
    EXPECT_EQ(uids_lus(journal()), std::vector<std::uint32_t>{3}) << "passe " << passe;
  }
  passe_copie(c());
  EXPECT_EQ(uids_lus(journal()), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(sqlite(fmt::format("SELECT uid, essais, corps IS NULL FROM messages WHERE dossier = '{}' ORDER BY uid", k)),
            "1|0|0\n2|0|0\n3|3|1\n");
  regles("{}");
  auto lu = mail::lire_corps_message(bob, "Refus", 3);
  ASSERT_TRUE(lu) << lu.error();
  EXPECT_EQ(sqlite(fmt::format("SELECT essais, corps IS NULL FROM messages WHERE dossier = '{}' AND uid = 3", k)),
            "0|0\n");
}

using TravailleurArrete = CopieTravailleur;

// Dovecot stopped: the network error marks the server silent, and the next
// pass within 60 s says the copy served.

TEST_F(TravailleurArrete, ServeurMuet) {
  copier({alice});
  *c().derniere_synchro.prendre() = 5;
  passe_copie(c());
  const std::string premiere = c().derniere_erreur.prendre()->value_or("");
  EXPECT_TRUE(premiere.starts_with("alice@courriel.test : ")) << premiere;
  EXPECT_FALSE(premiere.starts_with("alice@courriel.test : reseau")) << premiere;
  EXPECT_TRUE(serveur_muet(alice));
  EXPECT_EQ(*c().derniere_synchro.prendre(), 5);
  horloge().avancer(59s);
  passe_copie(c());
  EXPECT_EQ(*c().derniere_erreur.prendre(),
            "alice@courriel.test : le serveur de messagerie ne répondait pas, la copie a servi.");
  EXPECT_EQ(*c().derniere_synchro.prendre(), 5);
}

}  // namespace
}  // namespace velto::cache_mail
