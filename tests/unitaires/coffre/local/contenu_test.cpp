// The vault's JSON content: what the strict reader refuses and accepts, and
// the compact text the writer gives.
#include <gtest/gtest.h>

#include "coffre/local/contenu.hpp"

namespace velto::coffre {
namespace {

// Valid with its full set of members, so a refused text built on it fails because of what was
// added around it.
const std::string ENTREE =
    R"({"id":"e1","site":"https://a.test","identifiant":"moi","motDePasse":"pw","note":"","cree":1,"modifie":2,"supprime":false})";

// A content whose one entry is `entree`, and whose other members are given.
std::string avec(const std::string& entree, const std::string& reste = "") {
  return R"({"entrees":[)" + entree + R"(],"jamais":[],"code":null,"essais":{"echecs":0,"prochain":0})" + reste + "}";
}

TEST(LireContenu, Refus) {
  // Leaves out modifie, which has no default; note and supprime are also missing but may be.
  const std::string sans_modifie = R"({"id":"e1","site":"s","identifiant":"i","motDePasse":"p","cree":1})";
  // Numbers must be whole, not negative and within their type: 18446744073709551616 is 2^64, one
  // more than 64 bits hold, and 4294967296 failures is 2^32. Null is no substitute for an absent
  // note or feuilleAConfirmer, essais needs both of its members, and a pairing is exactly a name
  // followed by a number.
  const std::string cas[] = {
      R"({"jamais":[],"jamais":[]})",
      avec(R"({"id":"e1","id":"e2","site":"s","identifiant":"i","motDePasse":"p","cree":1,"modifie":2})"),
      avec(ENTREE, R"(,"code":{"sel":"a","sel":"b","empreinte":"c","tours":1})"),
      avec(ENTREE, R"(,"x":{"y":{"z":1,"z":2}})"),  // even inside a member nobody reads
      avec(ENTREE) + "x",
      avec(ENTREE) + "{}",
      avec(R"({"id":"e1","site":"s","identifiant":"i","motDePasse":"p","cree":1.5,"modifie":2})"),
      avec(R"({"id":"e1","site":"s","identifiant":"i","motDePasse":"p","cree":-1,"modifie":2})"),
      avec(R"({"id":"e1","site":"s","identifiant":"i","motDePasse":"p","cree":18446744073709551616,"modifie":2})"),
      avec(sans_modifie),
      avec(R"({"site":"s","identifiant":"i","motDePasse":"p","cree":1,"modifie":2})"),
      avec(R"({"id":"e1","site":"s","identifiant":"i","motDePasse":"p","note":null,"cree":1,"modifie":2})"),
      avec(R"({"id":"e1","site":"s","identifiant":"i","motDePasse":"p","cree":1,"modifie":2,"supprime":1})"),
      avec(ENTREE, R"(,"code":{"sel":"a","empreinte":"c","tours":4294967296})"),
      avec(ENTREE, R"(,"code":{"sel":"a","tours":1})"),
      R"({"essais":{"echecs":1}})",
      R"({"essais":{"echecs":4294967296,"prochain":0}})",
      R"({"synchro":"1"})",
      R"({"feuilleAConfirmer":null})",
      R"({"generationVue":-2})",
      R"({"appairages":[["nom"]]})",
      R"({"appairages":[["nom",1,2]]})",
      R"({"appairages":[[1,"nom"]]})",
      R"({"jamais":[1]})",
      R"({"entrees":{}})",
      R"([])",
      "",
  };
  // One fault refuses the whole text; no partial content is returned.
  for (const auto& texte : cas) EXPECT_FALSE(lire_contenu_coffre(texte)) << texte;
}

TEST(LireContenu, Acceptes) {
  // The empty note and the false at the end are also the defaults: the entries read below leave
  // both members out and must still equal this one.
  Entree attendue{"e1", "https://a.test", "moi", "pw", "", 1, 2, false};
  // Each top-level member may be absent, and null is accepted for synchro and code, with the same
  // result as leaving them out.
  struct Cas {
    std::string texte;
    Contenu attendu;
  } cas[] = {
      {"{}", Contenu{}},
      {" {} \n", Contenu{}},
      {R"({"synchro":null,"code":null})", Contenu{}},
      {avec(R"({"id":"e1","site":"https://a.test","identifiant":"moi","motDePasse":"pw","cree":1,"modifie":2})"),
       Contenu{{attendue}}},
      // Unknown members at every level are skipped.
      {R"({"nouveau":[1,{"a":2}],"entrees":[{"id":"e1","site":"https://a.test","identifiant":"moi","motDePasse":"pw",)"
       R"("cree":1,"modifie":2,"couleur":"bleu"}],"essais":{"echecs":2,"prochain":9,"plus":true},)"
       R"("code":{"sel":"s","empreinte":"e","tours":600000,"algo":"x"}})",
       Contenu{{attendue}, {}, Code{"s", "e", 600000}, Essais{2, 9}}},
  };
  // Comparing whole contents also checks that members left out of the text keep their default
  // value.
  for (const auto& c : cas) {
    auto r = lire_contenu_coffre(c.texte);
    ASSERT_TRUE(r) << c.texte << " : " << r.error();
    EXPECT_EQ(*r, c.attendu) << c.texte;
  }
}

TEST(EcrireContenu, CompactDansLOrdreDesMembres) {
  Contenu vide;
  // The first four members are written even when empty, code as null; the other four appear only
  // once they are set.
  EXPECT_EQ(ecrire_contenu_coffre(vide), R"({"entrees":[],"jamais":[],"code":null,"essais":{"echecs":0,"prochain":0}})");

  // Filled by position, so the values follow the order in which the members are declared, with one
  // value for each.
  Contenu plein{{{"e1", "https://a.test", "moi", "pw", "n", 1, 2, true}},
                {"https://jamais.test"},
                Code{"s", "e", 600000},
                Essais{3, 4},
                5,
                "sel",
                6,
                {{"ap", 7}}};
  const std::string texte = ecrire_contenu_coffre(plein);
  // Compared as text, so member order and the absence of spaces are fixed too. A pairing is
  // written as a two-element array, not as an object.
  EXPECT_EQ(texte,
            R"({"entrees":[{"id":"e1","site":"https://a.test","identifiant":"moi","motDePasse":"pw","note":"n",)"
            R"("cree":1,"modifie":2,"supprime":true}],"jamais":["https://jamais.test"],)"
            R"("code":{"sel":"s","empreinte":"e","tours":600000},"essais":{"echecs":3,"prochain":4},)"
            R"("synchro":5,"feuilleAConfirmer":"sel","generationVue":6,"appairages":[["ap",7]]})");
  // What the writer gives must satisfy the strict reader and return the same content, deleted
  // entry included.
  EXPECT_EQ(*lire_contenu_coffre(texte), plein);
}

}  // namespace
}  // namespace velto::coffre
