// The key-value store plugin: JSON stores in the application's data folder,
// kept open in a registry, saved a while after each change.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "commun/runtime.hpp"
#include "vue/application.hpp"

namespace velto::vue {

class Magasin {
 public:
  Magasin(std::filesystem::path chemin, std::chrono::milliseconds delai);
  ~Magasin();
  // Loads the file when it exists (an absent file is an empty store).
  Resultat<void> charger();

  std::optional<Json> lire(const std::string& cle) const;
  void ecrire(const std::string& cle, Json valeur);
  bool supprimer(const std::string& cle);
  Json tout() const;
  // Writes now (0600 in 0700 folders) and cancels a pending save; with
  // `demande` false only when there are unsaved changes.
  Resultat<void> enregistrer(bool demande = true);
  const std::filesystem::path& chemin() const { return chemin_; }

 private:
  void changement();
  std::filesystem::path chemin_;
  std::chrono::milliseconds delai_;
  mutable std::mutex m_;
  // Held for a whole save: a save that finds nothing left to write returns
  // only once the one under way (the timed one, on another thread) is on disk.
  std::mutex ecriture_;
  Json valeurs_ = Json::object();
  bool modifie_ = false;
  Minuterie minuterie_;
  std::shared_ptr<bool> vivant_ = std::make_shared<bool>(true);
};

// The registry of open stores, the plugin's managed state.
class Magasins {
 public:
  explicit Magasins(std::filesystem::path dossier) : dossier_(std::move(dossier)) {}
  // Opens `nom` (a plain file name inside the data folder) or gives the one
  // already open.
  Resultat<std::shared_ptr<Magasin>> ouvrir(const std::string& nom, std::chrono::milliseconds delai);
  std::shared_ptr<Magasin> ouvert(const std::string& nom) const;
  // Saves every store with unsaved changes.
  void tout_enregistrer();

 private:
  std::filesystem::path dossier_;
  mutable std::mutex m_;
  std::map<std::string, std::shared_ptr<Magasin>> ouverts_;
};

// The plugin: puts Magasins into the managed state and offers the operations
// "plugin:store|load", "get_store", "get", "set", "delete", "save".
Greffon greffon_magasin();

}  // namespace velto::vue
