// What the hands of one offline pass share: the known state brought up to date
// item by item, the pending items, the problems and the count of actions; the
// transfer queue's item, and local paths made from relative paths.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commun/temps.hpp"
#include "hors_connexion/dav.hpp"
#include "hors_connexion/decision.hpp"
#include "hors_connexion/etat.hpp"
#include "hors_connexion/journal.hpp"
#include "hors_connexion/listage.hpp"
#include "hors_connexion/local.hpp"

namespace velto::hors_connexion {

namespace fs = std::filesystem;

// The checkpoint of a running pass: known files and known folder paths.
using PointDeReprise = std::function<void(const std::map<std::string, Connu>&, const std::set<std::string>&)>;

// Set once when the context is made, read by every hand.
struct DonneesPassage {
  ContexteDav dav;
  fs::path racine;
  std::string distant;
  std::string horodatage;
  std::shared_ptr<std::atomic<bool>> arret = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CompteursPassage> progression = std::make_shared<CompteursPassage>();
  PointDeReprise point_de_reprise;  // may be empty
  InventaireDistant inventaire_distant;
  std::map<std::string, EntreeLocale> fichiers_locaux;
  std::map<std::string, Connu> connus_au_depart;
  std::set<std::string> suppressions_precedentes;
};

struct Connus {
  std::map<std::string, Connu> fichiers;
  std::map<std::string, std::string> dossiers;
};

// Each mutable member has its own lock, held for one short operation and never
// together with another one, never across a wait.
struct ContextePassage {
  ContextePassage(DonneesPassage d, std::map<std::string, std::string> dossiers_connus,
                  const Horloge& horloge = horloge_systeme());
  ContextePassage(const ContextePassage&) = delete;
  ContextePassage& operator=(const ContextePassage&) = delete;

  const DonneesPassage donnees;
  Garde<Connus> connus;
  Garde<std::set<std::string>> en_suspens;
  Garde<std::vector<std::string>> problemes;
  Garde<std::vector<std::string>> copies_du_passage;
  Garde<std::optional<std::string>> erreur_passagere;
  Garde<std::optional<std::string>> erreur;
  Garde<std::uint64_t> gestes;
  Garde<std::chrono::steady_clock::time_point> dernier_point;
};

// One item of the transfer queue: kind 2, 3 or 4; the cloud size for 2 and 4,
// the local size for 3.
struct TacheTransfert {
  std::string chemin;
  Decision decision;
  std::uint64_t taille = 0;
  bool operator==(const TacheTransfert&) const = default;
};

struct FileTransferts {
  std::mutex verrou;
  std::deque<TacheTransfert> taches;
};

// Marks the item pending; records the first unreachable-cloud text, or the
// problem sentence of other failures while fewer than 50 are held.
void noter_probleme(ContextePassage& contexte, std::string_view chemin, const std::optional<ErreurDav>& issue);

// Removes one path from a known-files map and gives its state.
std::optional<Connu> oublier_fichier(std::map<std::string, Connu>& fichiers, std::string_view chemin);

// Forgets every known file and folder at or under the path.
void oublier_sous_arbre(ContextePassage& contexte, std::string_view chemin);

// Adds `n` to the actions carried out.
void compter_gestes(ContextePassage& contexte, std::uint64_t n = 1);

enum class CoteSuppression { Pc, Cloud };
// "pc:{}" or "cloud:{}" of the path.
std::string cote_suppression(CoteSuppression cote, std::string_view chemin);
// The previous pass planned the same deletion.
bool suppression_confirmee(const ContextePassage& contexte, CoteSuppression cote, std::string_view chemin);

// The root followed by every plain name of the relative path; empty components,
// "." and ".." are dropped, never followed.
fs::path chemin_local(const fs::path& racine, std::string_view relatif);

}  // namespace velto::hors_connexion
