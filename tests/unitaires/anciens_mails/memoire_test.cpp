// The refused-password memory on a manual clock: each window at its edges, the
// keys of one mailbox, emptying during a measurement, the measurement lock.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "anciens_mails/memoire.hpp"
#include "comptes/oubli.hpp"
#include "socle/commandes.hpp"
#include "shell/enregistrement.hpp"
#include "aide/comptes/magasin_memoire.hpp"

namespace velto::anciens_mails {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Default host for the fixture's keys. The refusal text in DEJA_REFUSE names this same host, so
// the two have to change together.
constexpr std::string_view HOTE = "imap.orange.fr";
const std::string DEJA_REFUSE =
    "deja_refuse: Ce mot de passe vient d’être refusé par imap.orange.fr. Vérifiez-le avant de réessayer. Si vous "
    "venez d’autoriser l’accès, réessayez dans 15 minutes.";
const std::string ATTENDRE =
    "attendre: Deux mots de passe ont été refusés : attendez 15 minutes, pour ne pas faire bloquer votre adresse "
    "chez votre fournisseur.";
const std::string A_TESTER = "a_tester: Testez d’abord votre ancienne boîte avec ce mot de passe.";
const std::string OCCUPE = "occupe: Une vérification est déjà en cours.";

// Keys of one attempt. source is built from host and address, essai from host, address and
// password, so two passwords tried on one mailbox share source and differ in essai.
struct Cles {
  CleMemoire source, essai;
};

// Gives each test a new memory on a manual clock, so windows of many minutes are crossed by
// advancing the clock instead of sleeping. The helpers that touch the memory's state take verrou()
// themselves; a test that already holds it has to call the memory directly, or the same thread
// would lock twice.
class Memoire : public ::testing::Test {
 protected:
  // Also called by hand inside a test to swap in an empty memory. The clock is not reset then, so
  // time goes on from where the previous case left it.
  void SetUp() override {
    auto m = MemoireAnciensMails::creer(horloge, tirage_systeme);
    ASSERT_TRUE(m) << m.error();
    memoire = std::move(*m);
  }

  // A key that cannot be built marks the test as failed and yields an empty key, so an error is
  // not dereferenced and the caller still runs to its own checks.
  Cles cles(std::string_view mdp, std::string_view adresse = "a@orange.fr", std::string_view hote = HOTE) {
    auto s = memoire->cle_source(hote, adresse);
    auto e = memoire->cle_essai(hote, adresse, MotDePasse(mdp));
    EXPECT_TRUE(s && e);
    return {s ? *s : CleMemoire{}, e ? *e : CleMemoire{}};
  }
  // On success the value is the memory's count of erasures at the time of the check. A measurement
  // hands it back when it stores its outcome, which is how an erasure in between gets noticed.
  Resultat<std::uint64_t> controler(std::string_view mdp) {
    auto c = cles(mdp);
    std::lock_guard v(memoire->verrou());
    return memoire->controler_avant_mesure(c.source, c.essai, HOTE);
  }
  // A measurement whose password the server refused now.
  void refuser(std::string_view mdp) {
    auto c = cles(mdp);
    // The check comes first because the refusal has to carry its counter. It also means this
    // helper fails for a password already refused or during a wait: p1 then p2 works, a third
    // password right after them does not.
    auto lu = controler(mdp);
    ASSERT_TRUE(lu) << lu.error();
    std::lock_guard v(memoire->verrou());
    EXPECT_TRUE(memoire->memoire_refus(c.source, c.essai, *lu, horloge.monotone()));
  }
  void retenir(std::string_view mdp, const MesureBoite& mesure) {
    auto c = cles(mdp);
    std::lock_guard v(memoire->verrou());
    // The counter is read under the same lock as the store, so no erasure can fall between the
    // two.
    EXPECT_TRUE(memoire->retenir_mesure(c.source, c.essai, mesure, memoire->effacements(), horloge.monotone()));
  }
  // Without a password the memory receives a null trial key and answers for the mailbox alone. The
  // empty password given to cles in that case serves just to obtain the source key.
  Resultat<MesureBoite> retenue(std::optional<std::string_view> mdp) {
    auto c = cles(mdp.value_or(""));
    std::lock_guard v(memoire->verrou());
    return memoire->mesure_retenue(c.source, mdp ? &c.essai : nullptr, horloge.monotone());
  }

  HorlogeManuelle horloge;
  // Declared after horloge and so destroyed before it: the clock passed to creer outlives the
  // memory.
  std::unique_ptr<MemoireAnciensMails> memoire;
};

TEST_F(Memoire, MotDePasseRefuseJusquAQuinzeMinutes) {
  refuser("p1");
  EXPECT_TRUE(controler("autre"));  // one refusal sets no wait
  // The window excludes its end: refused at 0, p1 is still refused at 899.999 s and admitted at
  // 900 s.
  horloge.avancer(seconds(900) - milliseconds(1));
  EXPECT_EQ(controler("p1"), std::unexpected(DEJA_REFUSE));
  horloge.avancer(milliseconds(1));
  EXPECT_TRUE(controler("p1"));
}

TEST_F(Memoire, RefusDateApresMaintenant) {
  auto c = cles("p1");
  {
    std::lock_guard v(memoire->verrou());
    // The refusal is dated 2000 s and will be read at 1000 s, so its age is negative; it has to
    // count as recent, not as expired. The 0 is the erasure count of a memory that was not emptied
    // yet.
    memoire->memoire_refus(c.source, c.essai, 0, horloge.monotone() + seconds(2000));
  }
  horloge.avancer(seconds(1000));
  EXPECT_EQ(controler("p1"), std::unexpected(DEJA_REFUSE));
}

TEST_F(Memoire, DeuxRefusRapprochesFontAttendre) {
  struct Cas {
    seconds ecart;
    bool attente;
  };
  for (auto [ecart, attente] : {Cas{seconds(899), true}, Cas{seconds(900), false}}) {
    // Both cases share one test body, so the memory is rebuilt; otherwise refusals of the first
    // case would carry over into the second.
    SetUp();
    refuser("p1");
    horloge.avancer(ecart);
    refuser("p2");
    SCOPED_TRACE(ecart.count());
    // At a gap of 900 s the first refusal has just left the window, so p2's refusal stands alone
    // and sets no wait for p3.
    if (!attente) {
      EXPECT_TRUE(controler("p3"));
      continue;
    }
    // The refused passwords are named first; any other waits.
    EXPECT_EQ(controler("p2"), std::unexpected(DEJA_REFUSE));
    EXPECT_EQ(controler("p3"), std::unexpected(ATTENDRE));
    // The wait runs from the second refusal. In this case p3 is admitted 900 s after p2 was
    // refused, which is 899 + 900 = 1799 s after p1.
    horloge.avancer(seconds(900) - milliseconds(1));
    EXPECT_EQ(controler("p3"), std::unexpected(ATTENDRE));
    horloge.avancer(milliseconds(1));
    EXPECT_TRUE(controler("p3"));
  }
}

TEST_F(Memoire, OrthographesDUneBoite) {
  struct Cas {
    std::string_view a, b, hote;
    bool meme;
  };
  // On the Gmail domains, dots and everything from the plus sign are dropped and googlemail.com
  // becomes gmail.com. Elsewhere a dot or a plus makes another mailbox. The last row shows that
  // the domain is compared whole, not by its beginning.
  const std::vector<Cas> cas = {
      {"A.b+tri@googlemail.com", "ab@gmail.com", "imap.gmail.com", true},
      {" a.B@Gmail.com\u0085", "ab@gmail.com", "imap.gmail.com", true},
      {"ab+x@gmail.com", "ab@gmail.com", "imap.gmail.com", true},
      {"A@Orange.fr", "a@orange.fr", HOTE, true},
      {"a.b@orange.fr", "ab@orange.fr", HOTE, false},
      {"a+x@orange.fr", "a@orange.fr", HOTE, false},
      {"ab@googlemail.com.fr", "ab@gmail.com.fr", HOTE, false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    // The password is the same on both sides, so a difference in essai can come from the address
    // alone.
    auto x = cles("mdp", c.a, c.hote), y = cles("mdp", c.b, c.hote);
    EXPECT_EQ(x.source == y.source, c.meme);
    EXPECT_EQ(x.essai == y.essai, c.meme);
  }
  // The host is part of the mailbox.
  EXPECT_NE(cles("mdp", "ab@gmail.com", "imap.gmail.com").source, cles("mdp", "ab@gmail.com", "autre.gmail.com").source);
  // Even an empty password must set the trial key apart from the mailbox key.
  auto k = cles("");
  EXPECT_NE(k.source, k.essai);
  EXPECT_NE(cles("a").essai, cles("b").essai);
}

TEST_F(Memoire, NormalisationDeLAdresse) {
  // U+0085 and U+3000 are trimmed like spaces, and U+0130 becomes two code points in lower case.
  // J.E+a+b is cut at its first plus and then loses its dot, giving je; a cut at the last plus
  // would leave je+a.
  const std::vector<std::pair<std::string_view, std::string_view>> cas = {
      {"\u0085 Zoé@Exemple.FR\u3000", "zoé@exemple.fr"},
      {"\u0130@x.fr", "i\u0307@x.fr"},
      {"sans-arobase", "sans-arobase"},
      {"x@y@Gmail.com", "x@y@gmail.com"},
      {"J.E+a+b@googlemail.com", "je@gmail.com"},
  };
  for (auto [adresse, attendu] : cas) EXPECT_EQ(normaliser_adresse_memoire(adresse), std::string(attendu)) << adresse;
}

TEST(MemoireProcessus, DomainesGmailDeLaTable) {
  auto t = acceder_table_fournisseurs();
  ASSERT_TRUE(t);
  const auto* gmail = entree_par_id((*t)->entrees, "gmail");
  ASSERT_TRUE(gmail);
  // The Gmail domains exist twice, as a constant and in the provider table. This comparison, order
  // included, fails when one list changes without the other.
  EXPECT_EQ(gmail->domaines, (std::vector<std::string>(DOMAINES_GMAIL.begin(), DOMAINES_GMAIL.end())));
}

TEST_F(Memoire, MesureRetenueTrenteMinutes) {
  MesureBoite m{12, 3456, true, {{"INBOX", 12, 3456, true, std::nullopt}}, {3456}, "2024-05"};
  retenir("bon", m);
  EXPECT_EQ(retenue(std::nullopt), m);
  // A measurement made with one password does not vouch for another one, so the answer is the same
  // as when nothing is retained.
  EXPECT_EQ(retenue("autre"), std::unexpected(A_TESTER));
  horloge.avancer(seconds(1800) - milliseconds(1));
  EXPECT_EQ(retenue("bon"), m);  // 1799 whole seconds
  horloge.avancer(milliseconds(1));
  EXPECT_EQ(retenue("bon"), std::unexpected(A_TESTER));
  // The first read past the window removed it.
  horloge.avancer(-seconds(1000));
  // The clock is back at 1800 - 1000 = 800 s after the store, inside the window, so only a real
  // removal explains this answer.
  EXPECT_EQ(retenue("bon"), std::unexpected(A_TESTER));
}

TEST_F(Memoire, MesureRetenueOublieeParSource) {
  retenir("bon", {});
  auto c = cles("bon");
  {
    std::lock_guard v(memoire->verrou());
    // The mailbox key is enough here, whichever password the measurement was made with.
    memoire->oublier_mesure_retenue(c.source);
  }
  EXPECT_EQ(retenue(std::nullopt), std::unexpected(A_TESTER));
}

TEST_F(Memoire, ViderPendantUneMesureNeRetientRien) {
  auto c = cles("p1");
  auto lu = controler("p1");
  ASSERT_TRUE(lu);
  // Held until the end of the test, hence the direct calls below in place of controler and
  // retenue, which lock too.
  std::lock_guard v(memoire->verrou());
  memoire->vider();
  // Both stores carry the counter read before vider(), now one behind, so each is turned down.
  // Accepting them would bring back data that the user had just erased.
  EXPECT_FALSE(memoire->memoire_refus(c.source, c.essai, *lu, horloge.monotone()));
  EXPECT_FALSE(memoire->retenir_mesure(c.source, c.essai, {}, *lu, horloge.monotone()));
  EXPECT_TRUE(memoire->controler_avant_mesure(c.source, c.essai, HOTE));
  EXPECT_EQ(memoire->mesure_retenue(c.source, nullptr, horloge.monotone()), std::unexpected(A_TESTER));
  EXPECT_EQ(memoire->effacements(), *lu + 1);
}

TEST_F(Memoire, ViderLeveUneAttente) {
  refuser("p1");
  refuser("p2");
  ASSERT_EQ(controler("p3"), std::unexpected(ATTENDRE));
  {
    std::lock_guard v(memoire->verrou());
    memoire->vider();
  }
  // p1 shows that the refusals themselves are gone, p3 that the wait is gone too.
  EXPECT_TRUE(controler("p1"));
  EXPECT_TRUE(controler("p3"));
}

TEST(MemoireProcessus, SourceAleatoireEnEchec) {
  HorlogeManuelle h;
  // The random source reports failure without filling its buffer, so creation has to fail instead
  // of going on with those bytes.
  auto m = MemoireAnciensMails::creer(h, [](std::span<std::uint8_t>) { return false; });
  EXPECT_EQ(m.error(),
            "interne: Un problème est survenu dans VeltoSuite. Réessayez ; si cela persiste, appelez le 01 00 00 00 00.");
}

TEST(MemoireProcessus, DeuxMesuresEnMemeTemps) {
  // depart makes both threads try at about the same time. fin keeps the winner's hold alive until
  // the loser has tried; without it the first could release early and both would succeed.
  std::latch depart(2), fin(2);
  std::vector<std::string> issues(2);
  auto mesure = [&](int i) {
    depart.arrive_and_wait();
    auto v = prendre_verification();
    // Each thread writes its own element of a vector that is already sized, so no lock is needed.
    issues[i] = v ? "prise" : v.error();
    fin.arrive_and_wait();  // the holder keeps it until both have tried
  };
  std::thread a(mesure, 0), b(mesure, 1);
  a.join();
  b.join();
  // Either thread may win; sorting gives one fixed order to compare.
  std::sort(issues.begin(), issues.end());
  EXPECT_EQ(issues, (std::vector<std::string>{OCCUPE, "prise"}));
  EXPECT_TRUE(prendre_verification());  // released at the end of the holder
}

class MemoireEtCompte : public comptes::essais::AvecMagasin {};

TEST_F(MemoireEtCompte, CrochetRempliAuDemarrage) {
  // The hook belongs to the whole process. Clearing it first keeps an earlier test from having
  // filled it, and clearing it again at the end leaves nothing behind for later ones.
  socle::oublier_commandes_pour_essais();
  ASSERT_FALSE(comptes::crochets_comptes().oublier_memoire_anciens_mails);
  shell::enregistrer_toutes_les_commandes();
  EXPECT_TRUE(comptes::crochets_comptes().oublier_memoire_anciens_mails);
  socle::oublier_commandes_pour_essais();
}

TEST_F(MemoireEtCompte, OublierLeCompteVideLaMemoire) {
  installer_anciens_mails();
  auto m = memoire_anciens_mails();
  ASSERT_TRUE(m) << m.error();
  // Two calls must give the same pointer, since the process shares one memory.
  EXPECT_EQ(*memoire_anciens_mails(), *m);
  auto& memoire = **m;
  auto source = memoire.cle_source(HOTE, "zoe@orange.fr");
  auto essai = memoire.cle_essai(HOTE, "zoe@orange.fr", MotDePasse("p"));
  ASSERT_TRUE(source && essai);
  {
    std::lock_guard v(memoire.verrou());
    auto lu = memoire.controler_avant_mesure(*source, *essai, HOTE);
    ASSERT_TRUE(lu);
    memoire.memoire_refus(*source, *essai, *lu, memoire.horloge().monotone());
    ASSERT_EQ(memoire.controler_avant_mesure(*source, *essai, HOTE), std::unexpected(DEJA_REFUSE));
  }
  // The account's address differs from the mailbox in the keys, so the last check passes only if
  // forgetting an account empties entries that do not bear its address.
  connecter({"https://s.test", "zoe", "Zoé", "zoe@courriel.test", ""}, "mdp");
  EXPECT_TRUE(comptes::oublier_compte("https://s.test", "zoe"));
  std::lock_guard v(memoire.verrou());
  EXPECT_TRUE(memoire.controler_avant_mesure(*source, *essai, HOTE));
}

}  // namespace
}  // namespace velto::anciens_mails
