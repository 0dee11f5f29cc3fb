// Local trees of the offline tests: a pair folder per case, files with chosen
// times, links, the batches a pass runs on them and what the tree holds afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "aide/services/aide.hpp"
#include "commun/fichiers.hpp"
#include "hors_connexion/contexte.hpp"
#include "hors_connexion/corbeille.hpp"
#include "hors_connexion/sous_racine.hpp"

namespace velto::hors_connexion::essais {

namespace fs = std::filesystem;
using velto::essais::DossierTemporaire;

inline constexpr std::int64_t INSTANT_SCAN = 1'700'000'000'000;  // ms
inline constexpr std::int64_t AVANT_SCAN = INSTANT_SCAN - 60'000;
inline constexpr std::string_view STAMP = "14-12 09h05";

// Sets the entry's own modification time in Unix ms.
inline void dater_ms(const fs::path& p, std::int64_t ms) {
  velto::essais::dater(p, ms / 1000, long(ms % 1000) * 1'000'000);
}

inline void ecrire(const fs::path& p, std::string_view contenu, std::int64_t ms = AVANT_SCAN) {
  velto::essais::ecrire(p, contenu);
  dater_ms(p, ms);
}

// Every entry under the folder: relative path to content for a file, to
// "-> target" for a link, and "/"-ended paths for folders.
inline std::map<std::string, std::string> arbre(const fs::path& racine) {
  std::map<std::string, std::string> r;
  std::error_code ec;
  for (auto i = fs::recursive_directory_iterator(racine, ec); i != fs::recursive_directory_iterator(); i.increment(ec)) {
    const std::string rel = fs::relative(i->path(), racine).string();
    if (i->is_symlink())
      r[rel] = "-> " + fs::read_symlink(i->path()).string();
    else if (i->is_directory())
      r[rel + "/"] = "";
    else
      r[rel] = lire_fichier(i->path()).value_or("?");
  }
  return r;
}

// A pair's local folder and what the pair knows of it.
struct PaireLocale {
  DossierTemporaire t;
  std::map<std::string, Connu> connus;

  // A file of the pair, known in its current state.
  void connu(const std::string& relatif, std::string_view contenu = "x") {
    ecrire(t / relatif, contenu);
    connus[relatif] = Connu{"e", contenu.size(), std::uint64_t(AVANT_SCAN), contenu.size()};
  }
  std::unique_ptr<ContextePassage> contexte(std::set<std::string> confirmees = {}) const {
    DonneesPassage d;
    d.racine = t.chemin();
    d.horodatage = std::string(STAMP);
    d.connus_au_depart = connus;
    d.suppressions_precedentes = std::move(confirmees);
    return std::make_unique<ContextePassage>(std::move(d), std::map<std::string, std::string>{});
  }
  // One removal batch whose removals the previous pass planned too.
  std::unique_ptr<ContextePassage> corbeille(const std::vector<std::string>& relatifs) const {
    std::set<std::string> confirmees;
    for (const auto& r : relatifs) confirmees.insert(cote_suppression(CoteSuppression::Pc, r));
    auto c = contexte(std::move(confirmees));
    mettre_a_la_corbeille(relatifs, *c);
    return c;
  }
};

// Creates a file at the name a rename is about to take, once, for the scope
// of one case.
class FichierSurgi {
 public:
  explicit FichierSurgi(std::string contenu) {
    crochet_avant_renommage_pour_essais([this, contenu = std::move(contenu)](int dossier, const std::string& nom) {
      if (surgi) return;
      surgi = nom;
      int fd = ::openat(dossier, nom.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return;
      if (::write(fd, contenu.data(), contenu.size()) < 0) surgi = "?";
      ::close(fd);
    });
  }
  ~FichierSurgi() { crochet_avant_renommage_pour_essais({}); }
  FichierSurgi(const FichierSurgi&) = delete;
  FichierSurgi& operator=(const FichierSurgi&) = delete;
  std::optional<std::string> surgi;  // the name taken
};

}  // namespace velto::hors_connexion::essais
