// The box marks on the context's clock, the copy window rules and the settings
// file of the mail copy, and its setup step.
#include <gtest/gtest.h>

#include <thread>

#include "aide/cache_mail/aide_copie.hpp"
#include "mail/crochets_copie.hpp"
#include "cache_mail/fenetre.hpp"
#include "cache_mail/installation.hpp"
#include "cache_mail/marques.hpp"
#include "cache_mail/reglages.hpp"
#include "commun/fichiers.hpp"
#include "comptes/oubli.hpp"

namespace velto::cache_mail {
namespace {

using namespace essais;
using namespace std::chrono;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// With no context set, marks are dropped quietly and a box is not reported silent. The mail
// commands' slot has to be callable in that state too.
TEST(CopieMarques, SansContexte) {
  marquer_serveur_muet("zoe@velto.test");
  noter_changement("zoe@velto.test");
  EXPECT_FALSE(serveur_muet("zoe@velto.test"));
  mail::crochets_cache_mail().noter_changement("zoe@velto.test");
}

TEST(CopieMarques, ServeurMuetEtChangements) {
  ContexteCopie c;
  auto& h = c.horloge();
  // Marks are kept under the trimmed, lower-cased address. The Greek name tests more than ASCII:
  // its last capital sigma must become the final form ς, not σ, or the lookup on the next line
  // would miss.
  marquer_serveur_muet("  ΟΔΟΣ@Velto.test ");
  EXPECT_TRUE(serveur_muet("οδος@velto.test"));
  // The mark lasts 60 seconds with the end excluded: still there at 59,999 ms, gone at 60,000.
  h.avancer(59'999ms);
  EXPECT_TRUE(serveur_muet("ΟΔΟΣ@VELTO.TEST"));
  h.avancer(1ms);
  EXPECT_FALSE(serveur_muet("οδος@velto.test"));
  EXPECT_EQ(c.contexte().muets.prendre()->size(), 1u);  // passed, not removed
  // A new mark replaces the old one; a change clears it at once.
  marquer_serveur_muet("οδος@velto.test");
  EXPECT_TRUE(serveur_muet("οδος@velto.test"));
  // Marking a server silent is not a change of the box, and 0 stands for no change noted.
  EXPECT_EQ(dernier_changement("οδος@velto.test"), 0);
  h.avancer(5ms);
  noter_changement("\tΟΔΟΣ@velto.test");
  EXPECT_FALSE(serveur_muet("οδος@velto.test"));
  EXPECT_EQ(dernier_changement("οδος@velto.test"), h.maintenant_ms());
  EXPECT_EQ(dernier_changement("autre@velto.test"), 0);
  // Through the slot of the mail commands, once installed.
  installer_cache_mail();
  // Moving the clock gives this change a time of its own, distinct from the one noted earlier.
  h.avancer(1s);
  mail::crochets_cache_mail().noter_changement("Autre@velto.test");
  EXPECT_EQ(dernier_changement("autre@velto.test"), h.maintenant_ms());
}

// One wake-up channel with one waiter: a wake before the wait is not lost, and
// a wait with none ends at its deadline on the context's clock.
TEST(CopieMarques, Reveil) {
  ContexteCopie c;
  auto& ctx = c.contexte();
  const auto attendre = [&] {
    // The flag is tested and reset under this one lock, so a wake can't slip in between and be
    // lost. Resetting it consumes the wake, and the next wait starts afresh.
    auto reveil = verrou_reveil();
    bool r = ctx.horloge.attendre_jusqua(reveil.verrou(), ctx.signal_reveil, ctx.horloge.monotone() + 120s,
                                         [&] { return *reveil; });
    *reveil = false;
    return r;
  };
  // Nobody is waiting yet. The flag stays raised, so the wait that follows returns at once without
  // the clock moving.
  reveiller_copie();
  EXPECT_TRUE(attendre());
  std::optional<bool> reveille;
  std::thread fil([&] { reveille = attendre(); });
  while (c.horloge().en_attente() < 1) std::this_thread::yield();
  // Sent once the clock reports a waiter, so this covers a wake during the wait, unlike the case
  // above.
  reveiller_copie();
  fil.join();
  EXPECT_EQ(reveille, true);
  std::thread sans([&] { reveille = attendre(); });
  while (c.horloge().en_attente() < 1) std::this_thread::yield();
  // The waiter must already be counted here. It sets its deadline at 120 seconds from the moment
  // it starts, so advancing the clock before that would leave the deadline ahead and the join
  // would hang.
  c.horloge().avancer(120s);
  sans.join();
  EXPECT_EQ(reveille, false);
}

TEST(CopieFenetre, DateDepuisMois) {
  // A day missing from the target month falls back to that month's last day: 31 May less 3 months
  // gives 28 February in 2025 and 29 February in 2024. Going back past January changes the year,
  // as 30 June less 6 months gives 30 December.
  const struct {
    year_month_day depuis;
    std::uint32_t mois;
    std::optional<year_month_day> attendu;
  } cas[] = {
      {2025y / May / 31, 3, 2025y / February / 28},
      {2024y / May / 31, 3, 2024y / February / 29},
      {2025y / March / 31, 1, 2025y / February / 28},
      {2025y / January / 15, 12, 2024y / January / 15},
      {2025y / January / 31, 1, 2024y / December / 31},
      {2025y / June / 30, 6, 2024y / December / 30},
      {2025y / March / 5, 0, std::nullopt},
      {2025y / March / 5, 4'000'000'000u, 1970y / January / 1},
  };
  // Zero months gives no date, and a huge count stops at 1 January 1970 instead of running out of
  // the calendar's range.
  for (const auto& c : cas) EXPECT_EQ(date_depuis_mois(c.mois, c.depuis), c.attendu) << c.mois;
  EXPECT_EQ(date_depuis_mois(0), std::nullopt);
  // IMAP dates have an English month name, and the day is written here without a leading zero. No
  // date selects every message.
  EXPECT_EQ(critere_depuis(2025y / March / 5), "SINCE 5-Mar-2025");
  EXPECT_EQ(critere_depuis(std::nullopt), "ALL");
}

TEST(CopieFenetre, DossiersCopies) {
  const auto dossier = [](std::string chemin, std::vector<std::string> attributs = {}, bool choisissable = true,
                          std::optional<std::string> delim = "/") {
    return mail::MailFolderDto{std::move(chemin), std::move(delim), std::move(attributs), choisissable, 0, 0};
  };
  // A folder is left out when it can't be selected, has a junk or trash attribute in any case, or
  // has a known junk or trash name as its last path part. Trash/Archive is therefore copied. Names
  // are decoded from IMAP's modified UTF-7 first, so Ind&AOk-sirables is compared as Indésirables,
  // and they must match whole: trash2 is copied.
  const struct {
    mail::MailFolderDto dossier;
    bool copie;
  } cas[] = {
      {dossier("INBOX"), true},
      {dossier("Archive", {"\\HasNoChildren"}), true},
      {dossier("Trash/Archive"), true},
      {dossier("Projets &AOk-t&AOk-"), true},
      {dossier("Courrier", {"\\JUNK"}), false},
      {dossier("Poubelle", {"\\trash"}), false},
      {dossier("INBOX", {}, false), false},
      {dossier("Ind&AOk-sirables"), false},
      {dossier("Clients/Ind&AOk-sirables"), false},
      {dossier("Deleted Items"), false},
      {dossier("INBOX.CORBEILLE", {}, true, "."), false},
      {dossier("INBOX.Spam", {}, true, std::nullopt), true},  // no delimiter: the whole path
      {dossier("Spam", {}, true, ""), false},
      {dossier("Indésirables"), false},
      {dossier("Deleted Messages"), false},
      {dossier("trash2"), true},
  };
  for (const auto& c : cas) EXPECT_EQ(dossier_a_copier(c.dossier), c.copie) << c.dossier.path;
}

TEST(CopieReglages, Lecture) {
  // A file is taken whole or not at all: with only "actif" set to false, the result is the
  // defaults, switch on. A repeated key, a wrong type, 3.0, a duration of 2 or text after the
  // object all refuse it, while an unknown key is ignored.
  const struct {
    const char* texte;
    Reglages attendu;
  } cas[] = {
      {"{\n  \"actif\": false,\n  \"mois\": 6\n}", {6, false}},
      {" {\"mois\":0,\"actif\":true,\"autre\":[1]} \n", {0, true}},
      {R"({"actif":false,"mois":2})", {}},
      {R"({"actif":false})", {}},
      {R"({"mois":3})", {}},
      {R"({"actif":false,"mois":3,"mois":3})", {}},
      {R"({"actif":"non","mois":3})", {}},
      {R"({"actif":false,"mois":3.0})", {}},
      {R"({"actif":false,"mois":-1})", {}},
      {R"([false,3])", {}},
      {R"({"actif":false,"mois":3} x)", {}},
      {"pas du JSON", {}},
      {"", {}},
  };
  for (const auto& c : cas) EXPECT_EQ(lire_reglages(c.texte), c.attendu) << c.texte;
  // These are the defaults that an empty pair of braces stands for in the table above.
  EXPECT_EQ(Reglages{}, (Reglages{12, true}));
}

TEST(CopieReglages, FichierEcritEnEntier) {
  DossierTemporaire d;
  // A missing folder reads as the defaults and is not an error; the first save creates it.
  EXPECT_EQ(lire_fichier_reglages(d / "cache-mail"), Reglages{});
  ASSERT_TRUE(enregistrer_reglages(d / "cache-mail", {6, false}));
  EXPECT_EQ(*lire_fichier(d / "cache-mail" / "reglages.json"), "{\n  \"actif\": false,\n  \"mois\": 6\n}");
  // No side file may remain once the save has succeeded.
  EXPECT_FALSE(fs::exists(d / "cache-mail" / "reglages.json.ecriture"));
  EXPECT_EQ(lire_fichier_reglages(d / "cache-mail"), (Reglages{6, false}));
  // A folder that cannot be made.
  velto::essais::ecrire(d / "fichier", "x");
  auto r = enregistrer_reglages(d / "fichier", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Réglages du cache : ")) << r.error();
}

// The setup step sets the context once, from the file.
TEST(CopieReglages, Preparation) {
  DossierTemporaire d;
  // Both values differ from the defaults, so finding them in the context proves that the file was
  // read.
  ASSERT_TRUE(enregistrer_reglages(d / "cache-mail", {3, false}));
  // Before the setup the slot may be empty or may answer false; testing it first avoids calling an
  // empty one.
  EXPECT_FALSE(comptes::crochets_comptes().fermer_copie_locale && comptes::crochets_comptes().fermer_copie_locale());
  ASSERT_TRUE(preparer_copie(d / "cache-mail"));
  CopieMails* c = copie_mails();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(*c->reglages.prendre(), (Reglages{3, false}));
  EXPECT_FALSE(copie_active());
  EXPECT_EQ(c->dossier, d / "cache-mail");
  // A second preparation is refused and leaves the first context in place, with its folder and
  // settings.
  EXPECT_FALSE(preparer_copie(d / "autre"));
  EXPECT_EQ(copie_mails(), c);
  // Forgetting the account empties the boxes and erases the copy.
  installer_cache_mail();
  c->boites_copiees.prendre()->insert("zoe@velto.test");
  const auto g = c->generation.load();
  EXPECT_TRUE(comptes::crochets_comptes().fermer_copie_locale());
  EXPECT_TRUE(c->boites_copiees.prendre()->empty());
  // Exactly one more: forgetting the account erases the copy a single time.
  EXPECT_EQ(c->generation.load(), g + 1);
  // The context is detached before it is freed, so that later lookups don't find a dangling
  // pointer.
  remplacer_copie_mails_pour_essais(nullptr);
  delete c;  // the process's context is never dropped; this case's one is
}

}  // namespace
}  // namespace velto::cache_mail
