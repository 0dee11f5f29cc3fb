// The measurement's pure rules: refused networks, folder names, months of
// arrival, the spreading of the estimate, the request reader and the JSON.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <limits>

#include "anciens_mails/mesure.hpp"
#include "anciens_mails/service.hpp"
#include "aide/aide_repartiteur.hpp"

namespace velto::anciens_mails {
namespace {

// Tries IPv4 first and falls back to IPv6, since inet_pton returns 0 for text that is not of the
// family asked for. It fills in the address alone, so the family is set by hand afterwards. Text
// that fits neither family fails the test.
bool interdite(const char* texte) {
  sockaddr_storage s{};
  if (inet_pton(AF_INET, texte, &reinterpret_cast<sockaddr_in*>(&s)->sin_addr) == 1) {
    s.ss_family = AF_INET;
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, texte, &reinterpret_cast<sockaddr_in6*>(&s)->sin6_addr), 1) << texte;
    s.ss_family = AF_INET6;
  }
  return adresse_interdite(reinterpret_cast<const sockaddr*>(&s));
}

TEST(AdresseInterdite, ReseauxRefusesEtAdmis) {
  struct Cas {
    const char* adresse;
    bool refusee;
  } cas[] = {
      {"192.168.1.10", true},     {"10.0.0.1", true},        {"127.0.0.1", true},     {"100.64.0.1", true},
      {"100.128.0.1", false},     {"172.31.255.255", true},  {"172.32.0.1", false},   {"198.19.255.255", true},
      {"198.20.0.1", false},      {"224.0.0.1", true},       {"255.255.255.255", true}, {"8.8.8.8", false},
      {"192.0.2.5", true},        {"192.0.3.5", false},      {"::1", true},           {"::", true},
      {"::ffff:10.0.0.1", true},  {"::ffff:8.8.8.8", false}, {"64:ff9b::808:808", false}, {"64:ff9b::a00:1", true},
      {"64:ff9b:1::1", true},     {"2001:db8::1", true},     {"2001:4860::8888", false},  {"fd00::1", true},
      {"fe80::1", true},          {"ff02::1", true},         {"3fff:fff::1", true},   {"2a00:1450::1", false},
      {"::8.8.8.8", true},  // IPv4-compatible, inside ::/96
  };
  for (const auto& c : cas) EXPECT_EQ(interdite(c.adresse), c.refusee) << c.adresse;
}

TEST(NomImap, UtfSeptModifie) {
  struct Cas {
    const char* brut;
    // AOk is 18 bits: the 16 of U+00E9, then two that must be zero. AOl leaves 01 in those two,
    // and AO has too few bits for a UTF-16 unit. A name that fails such a check is shown as it
    // came, so the folder still has a name. The pair &- stands for a plain ampersand.
    const char* affiche;
  } cas[] = {
      {"Envoy&AOk-s", "Envoyés"},
      {"A&-B", "A&B"},
      {"Pas&AOk", "Pas&AOk"},           // no closing hyphen
      {"&Jjo-!", "☺!"},
      {"&2D3eAQ-", "😁"},              // a surrogate pair
      {"&2D0-", "&2D0-"},               // a lone high surrogate
      {"&AO-", "&AO-"},                 // an odd number of bytes
      {"&AOl-", "&AOl-"},               // leftover bits that are not zero
      {"&A*k-", "&A*k-"},               // outside the alphabet
      {"INBOX", "INBOX"},
  };
  for (const auto& c : cas) EXPECT_EQ(decoder_nom_imap(c.brut), c.affiche) << c.brut;
}

TEST(MoisMessage, IndicesEtDates) {
  struct Cas {
    const char* date;
    // Months back from December 2026, held between 0 and 239. January 2007 gives 19 * 12 + 11 =
    // 239; July 2006 would give 245 and is held at 239; 2030 would be negative and is held at 0. A
    // date that cannot be read also counts as the current month.
    std::size_t indice;
    // The month as read, not held to any range, so an old message keeps its true month here even
    // when its index stops at 239.
    std::optional<std::pair<int, int>> mois;
  } cas[] = {
      {"16-Dec-2026 10:00:00 +0000", 0, std::pair{2026, 12}},
      {" 7-Jul-1996 10:00:00 +0200", 239, std::pair{1996, 7}},
      {"01-jan-2026 00:00:00 +0000", 11, std::pair{2026, 1}},
      {"01-Jul-2006 00:00:00 +0000", 239, std::pair{2006, 7}},  // 20 years and 5 months
      {"01-Jan-2007 00:00:00 +0000", 239, std::pair{2007, 1}},
      {"01-Feb-2007 00:00:00 +0000", 238, std::pair{2007, 2}},
      {"01-Jan-+2007 00:00:00 +0000", 239, std::pair{200, 1}},  // the sign is one of the 4 bytes
      {"01-Jan-2030 00:00:00 +0000", 0, std::pair{2030, 1}},    // in the future
      {"01-Foo-2020 00:00:00 +0000", 0, std::nullopt},
      {"01-Jan-20", 0, std::nullopt},
      {"sans tiret", 0, std::nullopt},
      {"", 0, std::nullopt},
  };
  for (const auto& c : cas) {
    auto m = mois_du_message(c.date, 2026, 12);
    EXPECT_EQ(m.indice, c.indice) << c.date;
    EXPECT_EQ(m.mois, c.mois) << c.date;
  }
}

TEST(Estimation, ReparteEnProportionEtResteAuMoisCourant) {
  std::array<std::uint64_t, MOIS_MESURES> c{};
  c[1] = 1;
  c[2] = 2;
  repartir_estimation(c, 10);  // 10/3 and 20/3 rounded down, 1 left over
  // The shares are added to what each month already held, 1 + 3 = 4 and 2 + 6 = 8. The unit lost
  // to rounding goes to the current month, so the total grows by exactly 10.
  EXPECT_EQ(c[0], 1u);
  EXPECT_EQ(c[1], 4u);
  EXPECT_EQ(c[2], 8u);

  std::array<std::uint64_t, MOIS_MESURES> vides{};
  // No month has any weight, so there is nothing to divide by and the whole estimate goes to the
  // current month.
  repartir_estimation(vides, 7);
  EXPECT_EQ(vides[0], 7u);

  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  std::array<std::uint64_t, MOIS_MESURES> grands{};
  grands[5] = max / 2;
  repartir_estimation(grands, max);  // the product needs 128 bits
  // The sum max / 2 + max does not fit in 64 bits either; the month stops at the largest value
  // instead of wrapping round to a small one.
  EXPECT_EQ(grands[5], max);
}

TEST(DemandeMesure, ObjetOuTableauEtMotDePasseEfface) {
  // The same request as an object, where the unknown member is ignored, and as an array, where
  // position decides. The loop variable is a modifiable copy because the reader changes the value
  // it reads.
  for (Json v : {Json::parse(R"({"fournisseur":"orange","hote":"imap.orange.fr","adresse":"a@orange.fr",
                                 "motDePasse":"secret","autre":1})"),
                 Json::parse(R"(["orange","imap.orange.fr","a@orange.fr","secret"])")}) {
    auto d = lire_demande_mesure(v);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->hote, "imap.orange.fr");
    EXPECT_EQ(d->motDePasse.vue(), "secret");
    // The reader removes the password from the JSON value itself, so printing the request
    // afterwards cannot reveal it.
    EXPECT_EQ(v.dump().find("secret"), std::string::npos);
  }
  // In turn: no password in the object, none in the array, a password that is a number, and a
  // value that is neither object nor array.
  for (const char* faux : {R"({"fournisseur":"o","hote":"h","adresse":"a"})", R"(["o","h","a"])",
                           R"({"fournisseur":"o","hote":"h","adresse":"a","motDePasse":3})", "\"texte\""}) {
    Json v = Json::parse(faux);
    EXPECT_FALSE(lire_demande_mesure(v)) << faux;
  }
}

TEST(MesureJson, MembresDansLeurOrdre) {
  MesureBoite m{3, 30, false, {{"Envoyés", 3, std::nullopt, true, "illisible"}}, {30}, "2020-01"};
  // Compared as text because the order of members matters. An unknown size is written as null and
  // not left out.
  EXPECT_EQ(ecrire_json(mesure_en_json(m)),
            R"({"messages":3,"octets":30,"exact":false,"dossiers":[{"nom":"Envoyés","messages":3,"octets":null,)"
            R"("compte":true,"raison":"illisible"}],"octetsParMois":[30],"plusAncien":"2020-01"})");
}

TEST(CommandesAnciensMails, ArgumentsLusAvantToutTravail) {
  enregistrer_commandes_anciens_mails();
  for (const char* commande : {"anciens_mails_mesurer", "anciens_mails_preparer", "anciens_mails_lancer"}) {
    // The empty object has no demande at all, so each command fails while reading its arguments,
    // and the error names both the argument and the command.
    auto r = essais::appeler(commande, Json::object());
    ASSERT_FALSE(r) << commande;
    EXPECT_TRUE(r.error().starts_with(std::string("invalid args `demande` for command `") + commande + "`: "))
        << r.error();
  }
  auto lancer = essais::appeler("anciens_mails_lancer", {{"demande", {{"fournisseur", "orange"}, {"hote", "h"},
                                                                       {"adresse", "a"}, {"destination", "d"}}}});
  // Every other member of the request is given as a string, so the error must point at the
  // password.
  EXPECT_EQ(lancer.error(), "invalid args `demande` for command `anciens_mails_lancer`: missing field `motDePasse`");
  // Checked on the blocking side: a host the table does not admit is refused without any network step.
  auto m = essais::appeler("anciens_mails_mesurer",
                           {{"demande", Json::array({"orange", "imap.ailleurs.example", "zoe@orange.fr", "x"})}});
  ASSERT_FALSE(m);
  // Only the code before the colon is compared, which leaves the wording after it free to change.
  EXPECT_TRUE(m.error().starts_with("requete_invalide: ")) << m.error();
}

}  // namespace
}  // namespace velto::anciens_mails
