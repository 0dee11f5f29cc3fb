// A recursive inotify watcher of folder trees: each change with its kind and its absolute paths.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "commun/fichiers.hpp"

namespace velto::hors_connexion {

enum class GenreChangement { Acces, Creation, Modification, Renommage, Suppression, Autre };

// One notification: its kind and the paths it concerns (none for the
// system's report that its queue overflowed).
struct Changement {
  GenreChangement genre = GenreChangement::Autre;
  std::vector<std::string> chemins;
  bool operator==(const Changement&) const = default;
};

// The kind of an inotify event mask: opening, reading and closing are
// accesses, a change of attributes is a change like one of content.
GenreChangement genre_du_masque(std::uint32_t masque);

// Watches folder trees: a folder created or moved in below a watched one is
// watched too and walked (its entries come as creations, since files may land
// in it before its watch), a folder moved out or removed is no longer watched.
class VeilleInotify {
 public:
  // Nothing when the system gives no inotify instance.
  static std::optional<VeilleInotify> creer();

  // Watches `racine` (a link there is followed) and every folder below it
  // (links there are not). False, with nothing of it left watched, when one of
  // them cannot be watched (rights, the system's limit of watches).
  bool ajouter(const std::string& racine);
  // Stops watching `racine` and what lies below it; failures are ignored.
  void retirer(const std::string& racine);

  // The roots whose own watch is in place (a root removed or moved away drops out).
  const std::set<std::string>& racines() const { return racines_; }
  // Watches in place, roots and folders below them.
  std::size_t nombre_de_veilles() const { return dossiers_.size(); }

  // Waits at most `duree` for notifications and takes every one that is
  // there: empty when none came, nothing when the descriptor failed.
  std::optional<std::vector<Changement>> attendre(std::chrono::milliseconds duree);

 private:
  explicit VeilleInotify(Descripteur fd) : fd_(std::move(fd)) {}
  // Adds the watches of `dossier` and the folders below it; with `trouves`,
  // the paths of the entries found below it go there.
  bool parcourir(const std::string& dossier, bool racine, std::vector<std::string>* trouves);
  bool veiller(const std::string& dossier, bool racine);
  void oublier_sous(const std::string& dossier);
  void lire_evenements(std::vector<Changement>& sortie);

  Descripteur fd_;
  std::unordered_map<int, std::string> chemins_;  // watch → folder
  std::map<std::string, int> dossiers_;           // folder → watch, in byte order for subtrees
  std::set<std::string> racines_;
};

}  // namespace velto::hors_connexion
