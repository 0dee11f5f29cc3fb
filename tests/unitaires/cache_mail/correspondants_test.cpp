// The correspondents list: counting, names, automatic addresses, ranking, the
// cut, and its reading of the copy.
#include <gtest/gtest.h>

#include "aide/cache_mail/aide_copie.hpp"
#include "cache_mail/correspondants.hpp"
#include "cache_mail/stockage.hpp"

namespace velto::cache_mail {
namespace {

using namespace essais;

// The owner of the box, whose own address is left out of the results; the fixtures use other
// addresses for the people to be counted.
const std::string boite = "moi@velto.test";

// No name and a blank name are different inputs: the first leaves the field unset, the second
// passes a string that the code under test has to trim and discard.
mail::MailAddressDto adr(std::string email, std::optional<std::string> nom = std::nullopt) {
  return {std::move(email), std::move(nom)};
}

// A message dated `ms` Unix milliseconds (none: an unreadable date).
mail::MailHeaderDto message(std::optional<std::int64_t> ms, std::vector<mail::MailAddressDto> de,
                            std::vector<mail::MailAddressDto> a = {}, std::vector<mail::MailAddressDto> cc = {}) {
  mail::MailHeaderDto e;
  // Splits the milliseconds into seconds and a remainder, so 1234 gives "00:00:01.234". Only
  // values from 0 to 59999 make a valid date, as minutes and hours are fixed at zero.
  e.date = ms ? fmt::format("1970-01-01T00:00:{:02}.{:03}Z", *ms / 1000, *ms % 1000) : "hier";
  e.from = std::move(de);
  e.to = std::move(a);
  e.cc = std::move(cc);
  return e;
}

// The name comes from the most recent message that has a usable one, while the date comes from the
// most recent message of all. In the first case, the nameless message at 20 sets the date and the
// one at 10 gives "A". The next two cases swap the input order to show that it has no influence.
TEST(Correspondants, NomRetenu) {
  const struct {
    const char* ordre;
    std::vector<mail::MailHeaderDto> messages;
    std::optional<std::string> nom;
    std::int64_t dernier;
  } cas[] = {
      {"20 sans nom, 10 A, 5 B",
       {message(20, {adr("x@velto.test")}), message(10, {adr("x@velto.test", "A")}),
        message(5, {adr("x@velto.test", "B")})},
       "A",
       20},
      {"5 B, 10 A", {message(5, {adr("x@velto.test", "B")}), message(10, {adr("x@velto.test", "A")})}, "A", 10},
      {"10 A, 5 B", {message(10, {adr("x@velto.test", "A")}), message(5, {adr("x@velto.test", "B")})}, "A", 10},
      {"nom égal à l’adresse", {message(10, {adr("X@Velto.test", " x@VELTO.test ")})}, std::nullopt, 10},
      {"nom blanc", {message(10, {adr("x@velto.test", "  ")})}, std::nullopt, 10},
      {"nom rogné", {message(10, {adr("x@velto.test", "  Xavier Roy ")})}, "Xavier Roy", 10},
      {"date illisible", {message(std::nullopt, {adr("x@velto.test", "A")})}, "A", 0},
      {"fraction de milliseconde", {message(1234, {adr("x@velto.test")})}, std::nullopt, 1234},
  };
  // Each case holds one address, so exactly one line must come out. An unreadable date counts as 0
  // without dropping the correspondent, and a name equal to the address, blanks and case aside, is
  // no name.
  for (const auto& k : cas) {
    auto r = classer_correspondants(k.messages, boite);
    ASSERT_EQ(r.size(), 1u) << k.ordre;
    EXPECT_EQ(r[0].email, "x@velto.test") << k.ordre;
    EXPECT_EQ(r[0].nom, k.nom) << k.ordre;
    EXPECT_EQ(r[0].dernier, k.dernier) << k.ordre;
  }
}

TEST(Correspondants, AdressesEcartees) {
  // The keys go through cle_boite first, as adresse_automatique is meant to see lower-cased
  // addresses: "NO_REPLY" is recognised as "no_reply".
  for (const char* a : {"news-noreply@velto.test", "bounces+123@velto.test", "postmaster@velto.test",
                        "NO_REPLY@velto.test", "Ne-Pas-Repondre@velto.test", "mailer-daemon@velto.test"})
    EXPECT_TRUE(adresse_automatique(cle_boite(a))) << a;
  // Only the part before the at sign decides: "noreply" or "bounce" in the domain does not make an
  // address automatic.
  for (const char* a : {"zoe@noreply.test", "rebond@velto.test", "zoe@bounce.velto.test"})
    EXPECT_FALSE(adresse_automatique(a)) << a;

  // Five addresses go in and one remains. Dropped are two automatic ones, the box's own address
  // despite its blanks and capitals, and the one without an at sign.
  auto r = classer_correspondants(
      {message(1, {adr("news-noreply@velto.test"), adr(" MOI@Velto.TEST ")}, {adr("sans-arobase"), adr("zoe@noreply.test")},
               {adr("postmaster@velto.test")})},
      boite);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].email, "zoe@noreply.test");
}

// The rank goes by count, then latest date, both descending, then by address. Ana and Zoe both
// have 2 messages and a latest date of 30, so the address decides; Cid is newer, at 40, but has
// only one message.
TEST(Correspondants, ComptesEtRang) {
  const std::vector<mail::MailHeaderDto> messages = {
      // The same address in From and Cc, and twice in To, counts once per message.
      message(30, {adr(" Zoe@Velto.test ")}, {adr("ana@velto.test"), adr("ANA@velto.test")}, {adr("zoe@velto.test")}),
      message(20, {adr("ana@velto.test")}),
      message(10, {adr("zoe@velto.test")}, {adr("bea@velto.test"), adr("ali@velto.test")}),
      message(40, {adr("cid@velto.test")}),
  };
  std::vector<std::string> ordre;
  for (const auto& c : classer_correspondants(messages, boite)) ordre.push_back(fmt::format("{} {} {}", c.email, c.nombre, c.dernier));
  EXPECT_EQ(ordre, (std::vector<std::string>{"ana@velto.test 2 30", "zoe@velto.test 2 30", "cid@velto.test 1 40",
                                             "ali@velto.test 1 10", "bea@velto.test 1 10"}));
}

TEST(Correspondants, AuPlus3000) {
  std::vector<mail::MailHeaderDto> messages;
  // All counts are 1, so the dates 0 to 3000 alone set the rank. The newest address is added last:
  // a cut made while reading, before the sort, would lose a3000 instead of a0000.
  for (int i = 0; i < 3001; ++i) messages.push_back(message(i, {adr(fmt::format("a{:04}@velto.test", i))}));
  auto r = classer_correspondants(messages, boite);
  ASSERT_EQ(r.size(), 3000u);
  EXPECT_EQ(r.front().email, "a3000@velto.test");
  EXPECT_EQ(r.back().email, "a0001@velto.test");  // the oldest one is dropped
}

TEST(Correspondants, LectureDeLaCopie) {
  // Having nothing to read is a success with an empty list, not an error.
  EXPECT_EQ(correspondants(boite), std::vector<Correspondant>());  // no context
  ContexteCopie c;
  EXPECT_EQ(correspondants(boite), std::vector<Correspondant>());  // no database
  // Asking for the list must not create the database file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(c.base()));
  {
    Copie& k = c.ouvrir();
    // The same message in two folders of the box counts twice; another box's
    // folders are not read.
    for (const char* dossier : {"INBOX", "Archives"}) {
      // The headers are stored under the folder's fingerprint, and the folder state ties that
      // fingerprint to the box's; this is what separates the boxes when the list is read.
      const std::string cle = empreinte_dossier(k, boite, dossier);
      ASSERT_TRUE(ecrire_etat_dossier(k, cle, empreinte_boite(k, boite), etat(boite, dossier)));
      auto e = entete(1);
      e.from = {adr("zoe@velto.test", "Zoé")};
      ASSERT_TRUE(ecrire_entetes(k, cle, {e}));
    }
    const std::string autre = empreinte_dossier(k, "ana@velto.test", "INBOX");
    ASSERT_TRUE(ecrire_etat_dossier(k, autre, empreinte_boite(k, "ana@velto.test"), etat("ana@velto.test")));
    ASSERT_TRUE(ecrire_entetes(k, autre, {entete(1)}));
  }
  // The leading blank and the capital check that the requested box is normalised before its
  // folders are looked up.
  auto r = correspondants(" Moi@velto.test");
  ASSERT_TRUE(r) << r.error();
  // The date is in Unix milliseconds: 1741168800000 is 5 March 2025 at 10:00 UTC.
  EXPECT_EQ(ecrire_json(json_correspondants(*r)),
            R"([{"email":"zoe@velto.test","nom":"Zoé","nombre":2,"dernier":1741168800000}])");
  // With the setting off, the list is empty although the records are still stored and were read
  // just above. The value returned by prendre() is a temporary, gone at the end of this statement
  // and so before the next call.
  c.contexte().reglages.prendre()->actif = false;
  EXPECT_EQ(correspondants(boite), std::vector<Correspondant>());
}

}  // namespace
}  // namespace velto::cache_mail
