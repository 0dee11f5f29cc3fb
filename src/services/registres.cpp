/*
 * Keeps two process-wide sets of paths, the chosen files and the openable ones, each behind its
 * own mutex. The retenir functions fill them and the verifier functions answer from them,
 * resolving paths through forme_canonique so that a link and its target count as one file. Garde
 * holds the lock during each access and closes a registry for good when an exception leaves it.
 */
#include "services/registres.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>

#include "commun/textes_systeme.hpp"

namespace velto::services {
namespace {

namespace fs = std::filesystem;

// A set behind its own lock. A holder that leaves the lock by an exception
// makes the registry unusable for the rest of the process.
struct Registre {
  std::mutex m;
  std::set<std::string> chemins;
  bool inutilisable = false;
};

// Allocated once and not freed, so the registry stays usable by threads still running while
// statics are destroyed at exit.
Registre& choisis() {
  static auto* r = new Registre();
  return *r;
}
Registre& ouvrables() {
  static auto* r = new Registre();
  return *r;
}

class Garde {
 public:
  explicit Garde(Registre& r) : r_(r), l_(r.m), exceptions_(std::uncaught_exceptions()) {}
  ~Garde() {
    // This body runs before `l_` is destroyed, so the flag is written under the lock. Comparing
    // with the count at construction ignores an exception that was already unwinding.
    if (std::uncaught_exceptions() > exceptions_) r_.inutilisable = true;
  }
  bool utilisable() const { return !r_.inutilisable; }
  std::set<std::string>& chemins() { return r_.chemins; }

 private:
  Registre& r_;
  std::lock_guard<std::mutex> l_;
  int exceptions_;
};

}  // namespace

Resultat<fs::path> forme_canonique(const fs::path& chemin) {
  // realpath stops at the first zero byte and would resolve a shorter path than the one given.
  if (chemin.native().find('\0') != std::string::npos) return std::unexpected(texte_systeme(EINVAL));
  char* r = ::realpath(chemin.c_str(), nullptr);
  if (!r) return std::unexpected(texte_systeme(errno));
  fs::path p(r);
  std::free(r);
  return p;
}

void retenir_fichiers_choisis(const std::vector<std::string>& chemins) {
  Garde g(choisis());
  if (!g.utilisable()) return;
  for (const auto& c : chemins)
    if (auto p = forme_canonique(c)) g.chemins().insert(p->native());
}

void retenir_fichiers_decrits(const std::vector<fs::path>& chemins) {
  Garde g(choisis());
  if (!g.utilisable()) return;
  for (const auto& c : chemins)
    if (auto p = forme_canonique(c)) g.chemins().insert(p->native());
}

void retenir_fichier_ouvrable(const fs::path& chemin) {
  // Resolved before the lock is taken, so a slow disk does not hold up other callers.
  auto canon = forme_canonique(chemin);
  Garde g(ouvrables());
  if (!g.utilisable()) return;
  g.chemins().insert(chemin.native());
  if (canon) g.chemins().insert(canon->native());
}

Resultat<fs::path> verifier_fichier_choisi(std::string_view chemin) {
  auto canon = forme_canonique(fs::path(std::string(chemin)));
  if (!canon) return std::unexpected("Fichier introuvable : " + canon.error());
  Garde g(choisis());
  if (!g.utilisable()) return std::unexpected("Registre des fichiers inaccessible.");
  if (g.chemins().contains(canon->native())) return *canon;
  return std::unexpected("Ce fichier n’a pas été choisi dans VeltoSuite.");
}

bool verifier_fichier_ouvrable(std::string_view chemin) {
  std::string recu(chemin);
  auto canon = forme_canonique(fs::path(recu));
  Garde g(ouvrables());
  if (!g.utilisable()) return false;
  return g.chemins().contains(recu) || (canon && g.chemins().contains(canon->native()));
}

}  // namespace velto::services
