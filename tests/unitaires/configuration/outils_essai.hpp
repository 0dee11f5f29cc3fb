// Helpers of the configuration tests: tables built in the test process and
// a reader of policy headers.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "construction.hpp"

namespace velto::configuration::essais {

// vue is built from construite once that is in its final place, and the whole is handed out by
// pointer so that neither part moves afterwards. The reference from table() is good only as long
// as this object lives.
struct TableEssai {
  generateur::TableConstruite construite;
  generateur::VueTable vue;
  const TableInterface& table() const { return vue.table; }
};

// On failure the error is recorded in the running test and null is returned, so callers must check
// the pointer before using it.
inline std::unique_ptr<TableEssai> table_essai(std::vector<generateur::FichierInterface> fichiers) {
  auto construite = generateur::construire_table(std::move(fichiers));
  if (!construite) {
    ADD_FAILURE() << construite.error();
    return nullptr;
  }
  auto t = std::make_unique<TableEssai>();
  t->construite = std::move(*construite);
  t->vue = generateur::vue(t->construite);
  return t;
}

// Directive name → sources, and the names in order of appearance.
struct PolitiqueLue {
  std::map<std::string, std::vector<std::string>> directives;
  std::vector<std::string> noms;
};

// Splits on "; " and then on single spaces: "a x y; b" gives a with x and y, and b with no source.
// Empty text, or a final "; ", gives a directive with an empty name.
inline PolitiqueLue lire_politique(const std::string& texte) {
  PolitiqueLue p;
  std::size_t debut = 0;
  for (;;) {
    auto fin = texte.find("; ", debut);
    std::string morceau = texte.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
    std::vector<std::string> mots;
    std::size_t i = 0;
    for (;;) {
      auto espace = morceau.find(' ', i);
      mots.push_back(morceau.substr(i, espace == std::string::npos ? std::string::npos : espace - i));
      if (espace == std::string::npos) break;
      i = espace + 1;
    }
    std::string nom = mots.front();
    // A repeated directive fails the test but does not stop the reading; its later sources replace
    // the earlier ones.
    EXPECT_FALSE(p.directives.contains(nom)) << "directive en double : " << nom;
    p.noms.push_back(nom);
    p.directives[nom] = std::vector<std::string>(mots.begin() + 1, mots.end());
    if (fin == std::string::npos) break;
    debut = fin + 2;
  }
  return p;
}

// Names compare exactly, case included, and the first match wins. An absent header and an empty
// one both give an empty string; a_entete tells them apart.
inline std::string entete(const std::vector<std::pair<std::string, std::string>>& entetes, const std::string& nom) {
  for (const auto& [n, v] : entetes)
    if (n == nom) return v;
  return {};
}

inline bool a_entete(const std::vector<std::pair<std::string, std::string>>& entetes, const std::string& nom) {
  for (const auto& e : entetes)
    if (e.first == nom) return true;
  return false;
}

}  // namespace velto::configuration::essais
