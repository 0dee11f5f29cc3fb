// The remote listing of a cloud folder (six requests in flight at most, known
// subtrees reused), the estimate command and the cache of its listing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commun/json.hpp"
#include "commun/temps.hpp"
#include "hors_connexion/dav.hpp"
#include "hors_connexion/journal.hpp"

namespace velto::hors_connexion {

inline constexpr std::size_t REQUETES_LISTAGE_MAX = 6;
inline constexpr std::size_t PROBLEMES_MAX = 50;
inline constexpr std::uint64_t MARGE_ESTIMATION = std::uint64_t(1) << 30;
inline constexpr std::chrono::seconds AGE_MAX_LISTAGE{899};
inline constexpr std::string_view DOSSIER_PAR_DEFAUT = "VeltoSuite";

struct EntreeDistante {
  std::optional<std::int64_t> modifie;
  std::string etag;
  std::uint64_t taille = 0;
  bool operator==(const EntreeDistante&) const = default;
};

struct InventaireDistant {
  std::string etag_racine;
  std::vector<std::string> problemes;
  std::map<std::string, EntreeDistante> fichiers;
  std::set<std::string> dossiers;
  std::map<std::string, std::string> etags_dossiers;
  bool operator==(const InventaireDistant&) const = default;
};

// What one listing carries from folder to folder.
struct EtatListage {
  const Paire* paire = nullptr;
  std::string base;  // href of the root
  bool liste_complete = false;
};

// Folds the answer for folder `dossier` ("" for the root) into the inventory;
// the subfolders still to list go onto `a_lister`.
void inventaire_distant(const EtatListage& etat, InventaireDistant& inventaire, std::vector<std::string>& a_lister,
                        std::string_view dossier, const std::vector<EntreeMultistatus>& entrees);

// Lists the pair's cloud folder; the first failing folder fails it all.
ResultatDav<InventaireDistant> lister_distant(const ContexteDav& contexte, const Paire& paire,
                                              std::shared_ptr<std::atomic<std::uint64_t>> compteur,
                                              bool liste_complete);

// The estimate's last listing, for one pass to take.
struct CacheListage {
  std::mutex verrou;
  struct Contenu {
    std::string url;
    std::chrono::steady_clock::time_point fin;
    InventaireDistant inventaire;
  };
  std::optional<Contenu> contenu;
};
CacheListage& verrouiller_cache_listage();
// Empties a listing 900 s old or more; takes (and empties) a younger one of `url`.
std::optional<InventaireDistant> prendre_listage(std::string_view url, const Horloge& horloge);

// Bytes missing for `octets` plus the 1 GiB margin, when `libre` is known,
// `octets` is not 0 and the need passes `libre`.
std::optional<std::uint64_t> octets_manquants(std::uint64_t octets, std::optional<std::uint64_t> libre);

// The command's body: "Estimation" as JSON, or the French text of the first failing step.
Resultat<Json> hors_connexion_estimer(std::string_view distant, const Horloge& horloge = horloge_systeme());

}  // namespace velto::hors_connexion
