// The embedded provider table: its shape, its own test vectors, and the texts
// that make the whole table fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anciens_mails/mod.hpp"
#include "commun/json.hpp"

namespace velto::anciens_mails {
namespace {

// The one text a caller gets for a refused table, whatever the cause. The test of refused variants
// compares it whole, so a change to its wording in the library must be made here too.
const std::string TEXTE_GENERIQUE =
    "interne: Un problème est survenu dans VeltoSuite. Réessayez ; si cela persiste, appelez le 01 00 00 00 00.";

// Reads the embedded text afresh and hands back a separate value at each call. A failed reading
// marks the test as failed through EXPECT_TRUE but does not stop it: the caller goes on with a
// default Json, and its own checks then fail as well.
Json document() {
  auto j = lire_json(texte_table_fournisseurs());
  EXPECT_TRUE(j) << j.error();
  return j ? *j : Json();
}

// Gives the keys in the order in which the object iterates. The lists compared below are not
// alphabetical ("version" comes before "aLire"), so these checks hold only while Json keeps the
// order of the text.
std::vector<std::string> cles(const Json& objet) {
  std::vector<std::string> r;
  for (const auto& [k, v] : objet.items()) r.push_back(k);
  return r;
}

TEST(TableFournisseurs, TexteEmbarqueEntierSansCleEnDouble) {
  auto texte = texte_table_fournisseurs();
  ASSERT_FALSE(texte.empty());
  EXPECT_EQ(texte.back(), '\n');
  EXPECT_EQ(texte.find('\r'), std::string_view::npos);
  // The common reader refuses a key given twice in any object.
  EXPECT_TRUE(lire_json(texte));
  auto doc = document();
  EXPECT_EQ(cles(doc), (std::vector<std::string>{"version", "revueLe", "aLire", "refus", "microsoft365", "entrees",
                                                 "essais"}));
  EXPECT_EQ(doc["version"], 2);
  EXPECT_EQ(doc["refus"]["suffixes"].size(), 3u);
  EXPECT_EQ(doc["refus"]["domainesFermes"].size(), 3u);
  EXPECT_EQ(doc["microsoft365"]["mx"].size(), 2u);
  EXPECT_TRUE(doc["microsoft365"]["autodiscover"].is_string());
  EXPECT_EQ(doc["microsoft365"]["sources"].size(), 1u);
  // A reference into doc, which must therefore stay alive and unchanged until the loop below ends.
  const auto& essais = doc["essais"];
  EXPECT_EQ(cles(essais), (std::vector<std::string>{"adresses", "hotes", "mx", "dossiers", "mois", "options"}));
  // The counts are pinned because the test that runs the vectors loops over whatever it finds: an
  // emptied or shortened array would pass there without a word. Adding a vector to the table means
  // raising its number here.
  for (auto [nom, n] : {std::pair{"adresses", 21u}, {"hotes", 25u}, {"mx", 12u}, {"dossiers", 4u}, {"mois", 4u},
                        {"options", 6u}})
    EXPECT_EQ(essais[nom].size(), n) << nom;
}

// One expected row of the table. The last four members are array sizes, not contents, so swapping
// one domain for another does not show here.
struct Forme {
  const char* id;
  const char* type;
  const char* etat;
  bool gmail;
  std::size_t domaines, mx, hotes, motifs;
};

TEST(TableFournisseurs, EntreesDansLOrdreAvecLeursComptes) {
  // Rows are matched by position, so this order is part of the contract. Other checks rely on it
  // too: index 1 is gmail, 14 is google-workspace and 15 is ovh.
  const std::vector<Forme> attendues = {
      {"orange", "public", "actif", false, 2, 0, 1, 0},       {"gmail", "public", "actif", true, 2, 0, 1, 0},
      {"free", "public", "actif", false, 6, 0, 1, 0},         {"sfr", "public", "actif", false, 6, 0, 1, 0},
      {"sfr-numericable", "public", "actif", false, 7, 0, 1, 0}, {"bouygues", "public", "actif", false, 1, 0, 1, 0},
      {"yahoo", "public", "actif", false, 4, 0, 1, 0},        {"aol", "public", "actif", false, 2, 0, 1, 0},
      {"laposte", "public", "actif", false, 1, 0, 1, 0},      {"icloud", "public", "actif", false, 3, 0, 1, 0},
      {"gmx", "public", "actif", false, 4, 0, 1, 0},          {"nordnet", "public", "actif", false, 1, 0, 1, 0},
      {"mailo", "public", "actif", false, 2, 0, 1, 0},        {"microsoft", "public", "bientot", false, 7, 0, 0, 0},
      {"google-workspace", "pro", "actif", true, 0, 4, 1, 0}, {"ovh", "pro", "actif", false, 0, 3, 2, 1},
      {"ionos", "pro", "actif", false, 0, 5, 3, 0},           {"gandi", "pro", "actif", false, 0, 2, 1, 0},
      {"infomaniak", "pro", "actif", false, 0, 1, 1, 0},      {"hostinger", "pro", "actif", false, 0, 1, 1, 0},
      {"zoho", "pro", "actif", false, 0, 4, 4, 0},            {"lws", "pro", "actif", false, 0, 0, 0, 1},
      {"o2switch", "pro", "actif", false, 0, 0, 0, 1}};
  // Every entry must carry all of these keys in this order, even where the value is empty or null.
  // Leaving a key out because it does not apply fails the comparison.
  const std::vector<std::string> ordre = {"id", "nom", "type", "etat", "domaines", "mx", "hotes", "motifsHotes",
                                          "choixManuel", "port", "chiffrement", "motDePasseApplication",
                                          "imapAActiver", "gmail", "exclure", "plafondJourOctets", "siRefus", "tuto",
                                          "sources"};
  auto doc = document();
  const auto& entrees = doc["entrees"];
  // Must stop the test on a mismatch, since the loop uses one index for both lists.
  ASSERT_EQ(entrees.size(), attendues.size());
  for (std::size_t i = 0; i < attendues.size(); ++i) {
    const auto& e = entrees[i];
    const auto& f = attendues[i];
    SCOPED_TRACE(f.id);
    EXPECT_EQ(cles(e), ordre);
    EXPECT_EQ(e["id"], f.id);
    EXPECT_EQ(e["type"], f.type);
    EXPECT_EQ(e["etat"], f.etat);
    EXPECT_EQ(e["gmail"], f.gmail);
    EXPECT_EQ(e["port"], 993);
    EXPECT_EQ(e["chiffrement"], "tls-direct");
    // The std::string is needed: == between two const char* would compare addresses, not letters.
    // The rule checked is that "pro" entries, and no others, have choixManuel true.
    EXPECT_EQ(e["choixManuel"], std::string(f.type) == "pro");
    EXPECT_EQ(e["domaines"].size(), f.domaines);
    EXPECT_EQ(e["mx"].size(), f.mx);
    EXPECT_EQ(e["hotes"].size(), f.hotes);
    EXPECT_EQ(e["motifsHotes"].size(), f.motifs);
    // The key is present in all the entries and holds null except for google-workspace. Both
    // branches are Json so that the conditional has a single type.
    EXPECT_EQ(e["siRefus"], std::string(f.id) == "google-workspace" ? Json("gs") : Json(nullptr));
    // The two entries with a non-empty exclure. The check below is negated: for orange, exclut is
    // false, so empty() must be true.
    bool exclut = std::string(f.id) == "gmail" || std::string(f.id) == "google-workspace";
    EXPECT_EQ(e["exclure"].get<std::string>().empty(), !exclut);
    EXPECT_GE(e["sources"].size(), 1u);
    EXPECT_LE(e["sources"].size(), 3u);
  }
  // Gmail and google-workspace must carry the same exclusion text; changing one entry alone fails
  // here.
  EXPECT_EQ(entrees[1]["exclure"], entrees[14]["exclure"]);
}

TEST(TableFournisseurs, LueUneFoisEtPartagee) {
  auto a = acceder_table_fournisseurs();
  auto b = acceder_table_fournisseurs();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b);
  // The values are dereferenced like pointers below, so this equality means that both calls
  // reached the same table, not two readings with equal contents.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ((*a)->entrees.size(), 23u);
  EXPECT_EQ((*a)->refus.suffixes.size(), 3u);
  EXPECT_EQ((*a)->entrees[15].motifsHotes, (std::vector<std::string>{"pro#.mail.ovh.net"}));
}

// Turns a classification into the notation used by the "attendu" values of the table. Validation
// comes first, so a malformed address yields "invalide" and never reaches classer_domaine. The
// entry is dereferenced only for a public domain, giving for example "public:orange".
std::string classe(const TableFournisseurs& t, std::string_view adresse) {
  auto v = valider_adresse(adresse);
  if (!v) return "invalide";
  auto c = classer_domaine(t, v->domaine);
  // There is no default branch, which lets a compiler warn when a new GenreDomaine value is not
  // handled; the "?" after the switch matches no expected value.
  switch (c.genre) {
    case GenreDomaine::Fabricant: return "refus:velto";
    case GenreDomaine::Ferme: return "refus:ferme";
    case GenreDomaine::Public: return "public:" + c.entree->id;
    case GenreDomaine::NonListe: return "pro";
  }
  return "?";
}

TEST(TableFournisseurs, VecteursAdressesEtHotesDeLaTable) {
  auto t = acceder_table_fournisseurs();
  ASSERT_TRUE(t);
  auto doc = document();
  for (const auto& v : doc["essais"]["adresses"])
    EXPECT_EQ(classe(**t, v["adresse"].get<std::string>()), v["attendu"].get<std::string>()) << v.dump();
  for (const auto& v : doc["essais"]["hotes"])
    EXPECT_EQ(hote_admis(**t, v["fournisseur"].get<std::string>(), v["hote"].get<std::string>()),
              v["admis"].get<bool>())
        << v.dump();
}

// A table of one entry that reads, and the changes that make it fail.
constexpr std::string_view PETITE_TABLE = R"({"refus":{"suffixes":["a.fr"],"domainesFermes":[]},
"entrees":[{"id":"x","nom":"X","type":"pro","etat":"actif","domaines":[],"hotes":["imap.x.fr"],
"motifsHotes":[],"port":993,"chiffrement":"tls-direct","gmail":false,"nouveau":{"k":1}}],"essais":7}
)";

// Replaces the first occurrence only. A fragment that is not found fails the test, because the
// variant would otherwise be the unchanged, valid table and would prove nothing.
std::string remplacer(std::string_view texte, std::string_view avant, std::string_view apres) {
  std::string r(texte);
  auto i = r.find(avant);
  EXPECT_NE(i, std::string::npos) << avant;
  if (i != std::string::npos) r.replace(i, avant.size(), apres);
  return r;
}

// The control for the variants below: the base text must read, or their failures would say nothing
// about the change made. It also shows that "nouveau" is ignored and that "essais" may be a plain
// number here.
TEST(TableFournisseurs, PetiteTableLueClesInconnuesIgnorees) {
  std::string texte(PETITE_TABLE);
  TableUnique table(texte);
  auto t = table.acceder();
  // The message comes from table_fournisseurs because acceder() gives only the generic text; it is
  // evaluated only on failure.
  ASSERT_TRUE(t) << table_fournisseurs(texte).error();
  EXPECT_EQ((*t)->entrees.at(0).port, 993);
  EXPECT_EQ((*t)->entrees.at(0).hotes, (std::vector<std::string>{"imap.x.fr"}));
}

TEST(TableFournisseurs, VariantesRefuseesATousLesAcces) {
  // Each pair breaks one rule: a missing array, a port written as a decimal, a port above 65535, a
  // negative port, a key repeated inside an otherwise ignored object, a string for a boolean, a
  // number among strings, and text after the end of the JSON.
  const std::vector<std::pair<std::string_view, std::string_view>> variantes = {
      {R"("motifsHotes":[],)", ""},
      {R"("port":993)", R"("port":993.0)"},
      {R"("port":993)", R"("port":70000)"},
      {R"("port":993)", R"("port":-1)"},
      {R"("nouveau":{"k":1})", R"("nouveau":{"k":1,"k":2})"},
      {R"("gmail":false)", R"("gmail":"non")"},
      {R"("hotes":["imap.x.fr"])", R"("hotes":["imap.x.fr",3])"},
      {"\"essais\":7}\n", "\"essais\":7} {}"},
  };
  for (const auto& [avant, apres] : variantes) {
    std::string texte = remplacer(PETITE_TABLE, avant, apres);
    SCOPED_TRACE(texte);
    // A new TableUnique for each variant, since one that has failed keeps its failure and would
    // hide the result of the next.
    TableUnique table(texte);
    EXPECT_EQ(table.acceder(), std::unexpected(TEXTE_GENERIQUE));
    // The failure is kept: mending the text does not lead to a second reading.
    texte = PETITE_TABLE;
    EXPECT_EQ(table.acceder(), std::unexpected(TEXTE_GENERIQUE));
  }
}

}  // namespace
}  // namespace velto::anciens_mails
