// The search of cached headers with the server silent: what a page holds, the
// rows as they are at each search, and nothing of them kept once it returns.
#include <gtest/gtest.h>

#include <malloc.h>

#include <functional>
#include <string>
#include <vector>

#include "aide/cache_mail/aide_copie.hpp"
#include "cache_mail/services.hpp"
#include "cache_mail/stockage.hpp"

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace velto::cache_mail {
namespace {

using namespace essais;
using namespace std::chrono;

// A copy open in its context with one folder of headers, searched with the
// server silent.
class RechercheCopie : public ::testing::Test {
 public:
  static constexpr std::string_view BOITE = "zoe@velto.test";
  static std::vector<std::uint32_t> uids_de(const std::vector<mail::MailHeaderDto>& entetes) {
    std::vector<std::uint32_t> r;
    for (const auto& e : entetes) r.push_back(e.uid);
    return r;
  }
  void SetUp() override {
    Copie& copie = contexte_.ouvrir();
    cle_ = empreinte_dossier(copie, BOITE, "INBOX");
    ASSERT_TRUE(ecrire_entetes(copie, cle_, entetes_));
  }
  Copie& copie() { return **contexte_.contexte().copie.prendre(); }
  Resultat<std::vector<mail::MailHeaderDto>> chercher(std::string_view mots, mail::Periode periode = {},
                                                      std::uint32_t limite = 50, std::uint32_t a_passer = 0) {
    PageCopie page{std::string(BOITE), "INBOX", cle_, {}, periode, limite, a_passer, true,
                   contexte_.contexte().generation.load()};
    auto r = chercher_dans_copie(page, mots);
    if (!r) return std::unexpected(std::string("la copie n’a pas répondu"));
    return *r;
  }
  std::vector<std::uint32_t> trouves(std::string_view mots) {
    auto r = chercher(mots);
    EXPECT_TRUE(r) << r.error();
    return r ? uids_de(*r) : std::vector<std::uint32_t>{};
  }

  ContexteCopie contexte_;
  std::string cle_;
  std::vector<mail::MailHeaderDto> entetes_ = [] {
    std::vector<mail::MailHeaderDto> v = {entete(1, "2025-03-01T10:00:00Z", "Réunion budget"),
                                          entete(2, "2025-03-02T10:00:00Z", "Budget du projet"),
                                          entete(3, "pas une date", "Projet Été"),
                                          entete(4, "2025-03-04T10:00:00Z", "Voyage"),
                                          entete(5, "2025-03-05T10:00:00Z", "Rapport")};
    v[3].to = {{"marc@velto.test", "Marc Projet"}};
    v[4].preview = "le budget du projet suit";
    return v;
  }();
};

TEST_F(RechercheCopie, PageDesEntetesQuiOntTousLesMots) {
  const mail::Periode mars_2_au_4{year_month_day(2025y, March, 2d), year_month_day(2025y, March, 4d), 0};
  const struct {
    const char* mots;
    mail::Periode periode;
    std::uint32_t limite, a_passer;
    std::vector<std::uint32_t> uids;
  } cas[] = {
      {"projet", {}, 50, 0, {5, 4, 3, 2}},  // subject, recipient's name, preview; newest first
      {"PROJET  budget", {}, 50, 0, {5, 2}},
      {"ete", {}, 50, 0, {3}},
      {"zoe@velto", {}, 50, 0, {5, 4, 3, 2, 1}},  // the sender
      {"projet", {}, 2, 1, {4, 3}},
      {"projet", {}, 50, 4, {}},
      {"projet", mars_2_au_4, 50, 0, {4, 3, 2}},  // an unreadable date passes
      {"absent", {}, 50, 0, {}},
  };
  for (const auto& c : cas) {
    auto r = chercher(c.mots, c.periode, c.limite, c.a_passer);
    ASSERT_TRUE(r) << c.mots << ": " << r.error();
    EXPECT_EQ(uids_de(*r), c.uids) << c.mots << " " << c.limite << " " << c.a_passer;
  }
  auto r = chercher("voyage");
  ASSERT_TRUE(r && r->size() == 1);
  EXPECT_EQ(r->front(), entetes_[3]) << "the header as stored";
}

// Every change of the rows, through this connection or another one, is seen
// by the next search, of headers and of stored bodies alike.
TEST_F(RechercheCopie, ChaqueRechercheLitLesLignesDuMoment) {
  const struct {
    const char* quoi;
    std::function<void(RechercheCopie&)> changer;
    std::vector<std::uint32_t> budget;
  } cas[] = {
      {"nothing", [](RechercheCopie&) {}, {5, 2, 1}},
      {"a header changed",
       [](RechercheCopie& t) { ASSERT_TRUE(ecrire_entetes(t.copie(), t.cle_, {entete(3, "pas une date", "Autre")})); },
       {5, 2, 1}},
      {"a header changed to match",
       [](RechercheCopie& t) { ASSERT_TRUE(ecrire_entetes(t.copie(), t.cle_, {entete(3, "pas une date", "Budget")})); },
       {5, 3, 2, 1}},
      {"a body stored",
       [](RechercheCopie& t) { ASSERT_TRUE(ecrire_corps(t.copie(), t.cle_, 4, corps(4, "Le budget annuel"))); },
       {5, 4, 3, 2, 1}},
      {"a header written",
       [](RechercheCopie& t) { ASSERT_TRUE(ecrire_entetes(t.copie(), t.cle_, {entete(6, "2025-03-06T10:00:00Z", "budget")})); },
       {6, 5, 4, 3, 2, 1}},
      {"a message removed",
       [](RechercheCopie& t) { ASSERT_TRUE(supprimer_messages_copie(t.contexte_.contexte().generation, t.cle_, {6, 1})); },
       {5, 4, 3, 2}},
      {"a header written in another folder",
       [](RechercheCopie& t) { ASSERT_TRUE(ecrire_entetes(t.copie(), "autre", {entete(9)})); },
       {5, 4, 3, 2}},
      {"a row removed by another connection",
       [](RechercheCopie& t) { sqlite(t.contexte_.base(), "DELETE FROM messages WHERE uid = 5"); },
       {4, 3, 2}},
      {"a header moved to another row by another connection",
       [](RechercheCopie& t) {
         sqlite(t.contexte_.base(), "UPDATE messages SET entete = (SELECT entete FROM messages WHERE uid = 3) WHERE uid = 2");
       },
       {4, 3}},
      {"a body removed by another connection",
       [](RechercheCopie& t) { sqlite(t.contexte_.base(), "UPDATE messages SET corps = NULL WHERE uid = 4"); },
       {3}},
  };
  for (const auto& c : cas) {
    c.changer(*this);
    EXPECT_EQ(trouves("budget"), c.budget) << c.quoi;
  }
}

// Bytes the process has allocated and not freed.
std::size_t octets_alloues() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const auto m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// A search builds the text it looks in and drops it on return: with the rows'
// pages and the statements already read, the process holds no more than before.
TEST_F(RechercheCopie, RienNeResteDesTextesApresLaRecherche) {
  const std::string autre = "autre";
  std::vector<mail::MailHeaderDto> longs;
  std::size_t textes = 0;
  for (std::uint32_t u = 1; u <= 1000; ++u) {
    auto e = entete(u, "2025-03-05T10:00:00Z", fmt::format("Budget {}", u));
    for (int k = 0; k < 120; ++k) e.preview += fmt::format("m{}x{} ", u, k);
    textes += e.preview.size() + e.subject.size();
    longs.push_back(std::move(e));
  }
  ASSERT_TRUE(ecrire_entetes(copie(), autre, longs));
  ASSERT_TRUE(entetes_dossier(copie(), autre));
  ASSERT_EQ(trouves("budget"), (std::vector<std::uint32_t>{5, 2, 1}));

  PageCopie page{std::string(BOITE), "INBOX", autre, {}, {}, 10, 0, true, contexte_.contexte().generation.load()};
  const std::size_t avant = octets_alloues();
  {
    auto r = chercher_dans_copie(page, "budget m7x3");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(uids_de(**r), (std::vector<std::uint32_t>{7}));
  }
  const std::size_t apres = octets_alloues();
  EXPECT_LT(apres, avant + textes / 8) << "held after the search: " << (apres - avant) << " bytes, the texts "
                                       << textes;
}

// The copy opened again under another key: nothing read under the first one
// is kept, and its rows no longer open.
TEST_F(RechercheCopie, RienNeResteDUneAutreCle) {
  ASSERT_EQ(trouves("budget"), (std::vector<std::uint32_t>{5, 2, 1}));
  contexte_.contexte().copie.prendre()->emplace(copie_ouverte(contexte_.dossier(), std::string(32, 'x')));
  EXPECT_EQ(trouves("budget"), std::vector<std::uint32_t>{});
}

}  // namespace
}  // namespace velto::cache_mail
