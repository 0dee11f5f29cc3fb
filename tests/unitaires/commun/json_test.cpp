#include "commun/json.hpp"

#include "commun/utf8.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace velto {
namespace {

TEST(JsonStrict, RefuseCleEnDoubleATouteProfondeur) {
  struct Cas {
    const char* texte;
    const char* cle;
  } cas[] = {{R"({"a":1,"a":2})", "a"}, {R"({"x":{"b":1,"b":1}})", "b"}, {R"([{"c":[{"d":0,"d":0}]}])", "d"},
             {R"({"é":1,"x":{"é":2},"é":3})", "é"}};
  for (const auto& c : cas) {
    auto r = lire_json_detaille(c.texte);
    ASSERT_FALSE(r) << c.texte;
    EXPECT_EQ(r.error().cle_en_double, c.cle) << c.texte;
    EXPECT_EQ(r.error().texte, std::string("clé en double « ") + c.cle + " »");
    EXPECT_EQ(lire_json(c.texte).error(), r.error().texte);
  }
  // The same key in two sibling objects is no duplicate.
  EXPECT_TRUE(lire_json(R"([{"a":1},{"a":2}])"));
  // Other refusals name no key.
  EXPECT_FALSE(lire_json_detaille(R"({"a":1,"b":})").error().cle_en_double);
}

TEST(JsonStrict, RefuseTexteApresLaValeur) {
  EXPECT_FALSE(lire_json("{} {}"));
  EXPECT_FALSE(lire_json("1 x"));
  EXPECT_FALSE(lire_json(""));
  EXPECT_TRUE(lire_json(" \n{\"a\":[1,2]}\t "));
}

// The library ends its input at a NUL byte: what follows one must still count.
TEST(JsonStrict, RefuseUnOctetNulApresOuDansLaValeur) {
  using namespace std::string_view_literals;
  struct Cas {
    std::string_view texte;
    std::string_view erreur;  // empty: any refusal
  } cas[] = {
      {"{\"type\":\"a\"}\0garbage"sv, "JSON illisible à l’octet 13 (texte après la valeur)"},
      {"{\"type\":\"a\"}\0"sv, "JSON illisible à l’octet 13 (texte après la valeur)"},
      {"1\0 2"sv, "JSON illisible à l’octet 2 (texte après la valeur)"},
      {"[1] \0"sv, "JSON illisible à l’octet 5 (texte après la valeur)"},
      {"\0{}"sv, ""},
      {"{\"a\":1\0}"sv, ""},
      {"\"a\0b\""sv, ""},
  };
  for (const auto& c : cas) {
    auto r = lire_json(c.texte);
    ASSERT_FALSE(r) << c.texte;
    if (!c.erreur.empty()) {
      EXPECT_EQ(r.error(), c.erreur);
    }
  }
  EXPECT_EQ(*lire_json("\"a\\u0000b\""), std::string("a\0b", 3));
}

TEST(JsonStrict, RefuseUtf8Invalide) { EXPECT_FALSE(lire_json("\"\xC3\x28\"")); }

// The parser quotes the bytes it read last; the error text must still be valid
// UTF-8, since it travels on in JSON replies.
TEST(JsonStrict, TexteDErreurToujoursUtf8Valide) {
  for (const char* texte : {"\"\xFF\xFE\"", "[\"a\xC3\"]", "\xF0\x9F", "{\"\xED\xA0\x80\":1}", "[1,\xFF]"}) {
    auto r = lire_json(texte);
    ASSERT_FALSE(r) << texte;
    EXPECT_TRUE(utf8_valide(r.error())) << r.error();
  }
}

TEST(JsonStrict, GardeLOrdreDesMembres) {
  auto r = lire_json(R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(ecrire_json(*r), R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
  EXPECT_EQ(ecrire_json_trie(*r), R"({"a":2,"m":{"b":2,"y":1},"z":1})");
}

// Reading must not be quadratic in the number of members: two hundred thousand
// members take a fraction of a second (a few seconds under the sanitizers),
// where a reader that searches the members for each new key takes most of a
// minute.
TEST(JsonStrict, GrandObjetLuSansCoutQuadratique) {
  const int n = 200000;
  std::string texte = "{";
  for (int i = 0; i < n; ++i) texte += (i ? ",\"" : "\"") + std::to_string(n - i) + "\":" + std::to_string(i);
  texte += "}";
  const auto depart = std::chrono::steady_clock::now();
  auto r = lire_json(texte);
  const auto duree = std::chrono::steady_clock::now() - depart;
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), std::size_t(n));
  EXPECT_EQ(r->begin().key(), std::to_string(n));  // order kept
  EXPECT_EQ((*r)["1"], n - 1);
  EXPECT_LT(duree, std::chrono::seconds(20));
  // A duplicate at the very end of a large object is still seen.
  texte.back() = ',';
  texte += "\"7\":0}";
  EXPECT_FALSE(lire_json(texte));
}

TEST(JsonStrict, EntiersParNature) {
  struct Cas {
    const char* texte;
    bool u32_ok;
    bool i32_ok;
  } cas[] = {
      {"0", true, true},           {"4294967295", true, false}, {"4294967296", false, false},
      {"-1", false, true},         {"3.0", false, false},       {"1e2", false, false},
      {"\"3\"", false, false},     {"true", false, false},      {"-2147483648", false, true},
      {"18446744073709551616", false, false},
  };
  for (const auto& c : cas) {
    auto v = lire_json(c.texte);
    ASSERT_TRUE(v) << c.texte;
    EXPECT_EQ(bool(json_u32(*v)), c.u32_ok) << c.texte;
    EXPECT_EQ(bool(json_i32(*v)), c.i32_ok) << c.texte;
  }
  EXPECT_EQ(*json_u64(*lire_json("18446744073709551615")), 18446744073709551615ull);
}

TEST(JsonStrict, BornesDesAutresEntiers) {
  struct Cas {
    const char* texte;
    bool u16_ok, u64_ok, i64_ok;
  } cas[] = {
      {"65535", true, true, true},
      {"65536", false, true, true},
      {"993.0", false, false, false},
      {"-1", false, false, true},
      {"9223372036854775807", false, true, true},
      {"9223372036854775808", false, true, false},
      {"-9223372036854775808", false, false, true},
      {"-9223372036854775809", false, false, false},  // beyond 64 bits: read as a float
      {"null", false, false, false},
  };
  for (const auto& c : cas) {
    auto v = lire_json(c.texte);
    ASSERT_TRUE(v) << c.texte;
    EXPECT_EQ(bool(json_u16(*v)), c.u16_ok) << c.texte;
    EXPECT_EQ(bool(json_u64(*v)), c.u64_ok) << c.texte;
    EXPECT_EQ(bool(json_i64(*v)), c.i64_ok) << c.texte;
  }
  EXPECT_EQ(*json_i64(*lire_json("-9223372036854775808")), INT64_MIN);
}

TEST(JsonStrict, LecturesTypeesEtMembres) {
  auto v = *lire_json(R"({"t":"x","b":true,"n":1})");
  EXPECT_EQ(*json_texte(*membre(v, "t")), "x");
  EXPECT_FALSE(json_texte(*membre(v, "n")));
  EXPECT_TRUE(*json_bool(*membre(v, "b")));
  EXPECT_FALSE(json_bool(*membre(v, "n")));
  EXPECT_EQ(membre(v, "absent"), nullptr);
  EXPECT_EQ(membre(Json::array({1}), "t"), nullptr);
}

TEST(JsonStrict, EcritureRemplaceLUtf8Invalide) {
  Json j = std::string("a\xFF");
  EXPECT_EQ(ecrire_json(j), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonStrict, TexteAjouteCommeLEcrit) {
  for (std::string t : {std::string(""), std::string("é « » ’ 日本"), std::string("\"\\/\b\f\n\r\t"),
                        std::string("\x01\x1f\x7f", 3), std::string("\0", 1), std::string("a\xFF\xC3\x28"),
                        std::string("\xF0\x9F\x98\x80")}) {
    std::string s = "x";
    ajouter_texte_json(s, t);
    EXPECT_EQ(s, "x" + ecrire_json(Json(t))) << t;
  }
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {
TEST(JsonStrict, ImbricationBornee) {
  auto profond = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(lire_json(profond(512)));
  auto r = lire_json(profond(513));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "JSON trop imbriqué");
  EXPECT_FALSE(lire_json(profond(100000)));
  // The top-level member whose value nests too deep is named; an object counts
  // as one level.
  EXPECT_TRUE(lire_json(R"({"a":1,"x":)" + profond(511) + "}"));
  struct Cas {
    std::string texte;
    std::optional<std::string> membre;
  } cas[] = {
      {R"({"a":1,"x":)" + profond(512) + R"(,"b":2})", "x"},
      {R"({"a":{"b":)" + profond(600) + "}}", "a"},
      {R"([{"x":)" + profond(512) + "}]", std::nullopt},
      {profond(513), std::nullopt},
  };
  for (const auto& c : cas) {
    auto d = lire_json_detaille(c.texte);
    ASSERT_FALSE(d) << c.texte.substr(0, 20);
    EXPECT_TRUE(d.error().trop_imbrique);
    EXPECT_EQ(d.error().texte, "JSON trop imbriqué");
    EXPECT_EQ(d.error().membre_trop_imbrique, c.membre) << c.texte.substr(0, 20);
  }
  EXPECT_FALSE(lire_json_detaille(R"({"x":[1,}")").error().trop_imbrique);
}
}  // namespace
}  // namespace velto

namespace velto {
namespace {
TEST(JsonStrict, SeulsLesBlancsJsonAutourDeLaValeur) {
  for (const char* t : {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF" "1", "\v1", "\f[]", "\xC2\xA0" "1"}) EXPECT_FALSE(lire_json(t)) << t;
  for (const char* t : {" \t\r\n{} \t\r\n", "\n1\n"}) EXPECT_TRUE(lire_json(t)) << t;
}
}  // namespace
}  // namespace velto

namespace velto {
namespace {
// The text given in pieces that end at the offsets `coupes` (none empty), the
// last piece running to the end.
MorceauSuivant en_morceaux(std::string_view texte, std::vector<std::size_t> coupes) {
  coupes.push_back(texte.size());
  return [texte, coupes, i = std::size_t(0), debut = std::size_t(0)]() mutable -> std::string_view {
    if (i == coupes.size()) return {};
    std::string_view m = texte.substr(debut, coupes[i] - debut);
    debut = coupes[i++];
    return m;
  };
}

// However the text is cut (between any two bytes, or a byte per piece), the
// pieces give what the whole text gives: the value, or the same refusal with
// the same cause.
TEST(JsonStrict, EnMorceauxCommeLeTexteEntier) {
  using namespace std::string_literals;
  const std::string profond = std::string(513, '[') + std::string(513, ']');
  const std::string textes[] = {
      R"({"a":[1,-2.5e3,true,null],"b":{"c":"d"}})"s,
      " \n{\"é\":\"日本😀\"}\t"s,
      R"(["\u00e9\n\"\\\ud83d\ude00"])"s,
      "12"s,
      "\"\""s,
      ""s,
      " \r\n"s,
      "{\"type\":\"a\"}\0garbage"s,
      "[1] \0"s,
      "1\0"s,
      "\"a\0b\""s,
      "\0{}"s,
      "\xEF\xBB\xBF{}"s,
      "\xEF\xBB"s,
      "\xEF{}"s,
      R"({"a":1,"a":2})"s,
      R"({"u":"a","x":[{"y":"\udc00\ud800"}]})"s,
      R"({"u":"a\ud800"})"s,
      "[\"\xC3\x28\"]"s,
      "\"\xF0\x9F\x98\""s,
      "{} {}"s,
      "[1,"s,
      profond,
      R"({"a":1,"x":)" + profond + "}",
  };
  for (std::string_view texte : textes) {
    const auto attendu = lire_json_detaille(texte);
    std::vector<std::vector<std::size_t>> decoupes = {{}};
    for (std::size_t i = 1; i < texte.size(); ++i) decoupes.push_back({i});
    std::vector<std::size_t> octet_par_octet(texte.size());
    for (std::size_t i = 0; i < texte.size(); ++i) octet_par_octet[i] = i + 1;
    decoupes.push_back(octet_par_octet);
    for (const auto& coupes : decoupes) {
      const auto lu = lire_json_detaille(en_morceaux(texte, coupes));
      const std::string quoi = std::string(texte.substr(0, 40)) + " coupé en " + std::to_string(coupes.size() + 1);
      ASSERT_EQ(bool(lu), bool(attendu)) << quoi << " : " << (lu ? "" : lu.error().texte);
      if (attendu) {
        EXPECT_EQ(*lu, *attendu) << quoi;
        continue;
      }
      EXPECT_EQ(lu.error().texte, attendu.error().texte) << quoi;
      EXPECT_EQ(lu.error().cle_en_double, attendu.error().cle_en_double) << quoi;
      EXPECT_EQ(lu.error().trop_imbrique, attendu.error().trop_imbrique) << quoi;
      EXPECT_EQ(lu.error().membre_trop_imbrique, attendu.error().membre_trop_imbrique) << quoi;
    }
  }
}
}  // namespace
}  // namespace velto
