// The journal of a scripted mail peer (faux_sieve.py, faux_smtp.py), read once
// every connection it names has ended.
#pragma once

#include <set>
#include <sstream>
#include <string>

#include "aide/aide_commune.hpp"
#include "commun/fichiers.hpp"

namespace velto::essais {

// The peer writes "<connection> ..." lines into `chemin` as it reads them, and
// each ended connection's number into `chemin`.fins: a client that closes right
// after its last command returns before the peer has read that command.
inline std::string journal_pair(const std::string& chemin) {
  auto numeros = [](const std::string& texte) {
    std::set<std::string> n;
    std::istringstream in(texte);
    for (std::string ligne; std::getline(in, ligne);) n.insert(ligne.substr(0, ligne.find(' ')));
    return n;
  };
  std::string journal;
  attendre([&] {
    // The ended connections first: the lines of those are all in the journal then.
    auto fins = numeros(lire_fichier(chemin + ".fins").value_or(""));
    journal = lire_fichier(chemin).value_or("");
    for (const auto& n : numeros(journal))
      if (!fins.contains(n)) return false;
    return true;
  });
  return journal;
}

}  // namespace velto::essais
