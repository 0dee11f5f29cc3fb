// What the sealed vault file holds: its records, their strict reader and their
// compact writer in the records' member order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"

namespace velto::coffre {

// One saved password; deleted ones stay as tombstones until a merge purges them.
struct Entree {
  std::string id;
  std::string site;
  std::string identifiant;
  std::string mot_de_passe;
  std::string note;
  std::uint64_t cree = 0;
  std::uint64_t modifie = 0;
  bool supprime = false;
  bool operator==(const Entree&) const = default;
};

// Verifier of the device code.
struct Code {
  std::string sel;
  std::string empreinte;
  std::uint32_t tours = 0;
  bool operator==(const Code&) const = default;
};

// Wrong codes in a row, and the Unix ms before which no code may be tried.
struct Essais {
  std::uint32_t echecs = 0;
  std::uint64_t prochain = 0;
  bool operator==(const Essais&) const = default;
};

struct Contenu {
  std::vector<Entree> entrees;
  std::vector<std::string> jamais;
  std::optional<Code> code;
  Essais essais;
  std::optional<std::uint64_t> synchro;
  std::optional<std::string> feuille_a_confirmer;
  std::uint64_t generation_vue = 0;
  std::vector<std::pair<std::string, std::uint64_t>> appairages;
  bool operator==(const Contenu&) const = default;
};

// The entry `id` that is not deleted; nullptr without one.
Entree* entree_vivante(Contenu& contenu, std::string_view id);
const Entree* entree_vivante(const Contenu& contenu, std::string_view id);

// An entry as the interface sends it to be created (no `id`) or changed.
struct Saisie {
  std::optional<std::string> id;
  std::string site;
  std::string identifiant;
  std::string mot_de_passe;
  std::string note;
};
// `site` and `motDePasse` required, the others optional, unknown members skipped.
Resultat<Saisie> lire_saisie(const Json& v);

// Through lire_json: a duplicate key, a wrong type, a missing required member
// or text after the value is refused; unknown members are skipped everywhere.
// The text of a refusal says why (callers show their own words).
Resultat<Contenu> lire_contenu_coffre(std::string_view texte);

// The list readers lire_contenu_coffre uses for `entrees` and `jamais`.
Resultat<std::vector<Entree>> lire_entrees_json(const Json& v);
Resultat<std::vector<std::string>> lire_textes_json(const Json& v);

// Compact (no white space), members in the records' order, written straight
// into text: a vault of thousands of entries builds no Json tree.
void ecrire_entrees(std::string& sortie, const std::vector<Entree>& entrees);
void ecrire_textes(std::string& sortie, const std::vector<std::string>& textes);
std::string ecrire_contenu_coffre(const Contenu& contenu);

}  // namespace velto::coffre
