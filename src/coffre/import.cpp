// The password-list import: the CSV reader, the columns of the header, the
// rows matched by host key and identifier, the file read from the chooser,
// and the last imported file handed to "gio trash".
#include "coffre/import.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "coffre/code_appareil.hpp"
#include "coffre/entrees.hpp"
#include "coffre/local/fichier.hpp"
#include "coffre/synchro.hpp"
#include "commun/crypto.hpp"
#include "coffre/local/temps_coffre.hpp"
#include "commun/echec.hpp"
#include "commun/fichiers.hpp"
#include "commun/runtime.hpp"
#include "commun/texte.hpp"
#include "commun/textes_systeme.hpp"
#include "commun/utf8.hpp"
#include "socle/dialogues.hpp"
#include "socle/mode_hote.hpp"
#include "socle/ouvreur.hpp"

namespace velto::coffre {

namespace {

namespace fs = std::filesystem;

// Held only to set or take the path, not while the trash program runs.
std::mutex verrou_import;
// Set once an import has been written to the vault, and emptied by the first request to trash the
// file.
std::optional<std::string> dernier_import;  // under verrou_import

constexpr std::string_view MARQUE_ORDRE = "\xEF\xBB\xBF";

// The values index both NOMS_COLONNES and the result of colonnes_de, so a new kind goes before
// NB_COLONNES and needs its row of names at the same place.
enum Colonne { Site, Nom, Identifiant, MotDePasse, Note, NB_COLONNES };

// Names must be in lower case, since header cells are lowered before the comparison. Rows with
// fewer than five names are filled up with empty texts, which colonnes_de skips; otherwise a blank
// header cell would match them.
constexpr std::string_view NOMS_COLONNES[NB_COLONNES][5] = {
    {"url", "login_uri", "website", "origin_url"},
    {"name", "title", "nom"},
    {"username", "login_username", "login", "user", "identifiant"},
    {"password", "login_password", "mot de passe"},
    {"note", "notes", "extra", "comment"},
};

std::string texte_nu(std::string_view s) { return minuscules_sinon_tel_quel(rogner_unicode(s)); }

// For each kind, the index of the first header cell that is one of its names.
std::array<std::optional<std::size_t>, NB_COLONNES> colonnes_de(const std::vector<std::string>& entete) {
  // A header "login_uri,name,login_password" gives Site 0, Nom 1 and MotDePasse 2, and leaves the
  // other kinds without an index.
  std::array<std::optional<std::size_t>, NB_COLONNES> r;
  for (std::size_t i = 0; i < entete.size(); ++i) {
    const std::string nom = texte_nu(entete[i]);
    for (int k = 0; k < NB_COLONNES; ++k)
      for (auto n : NOMS_COLONNES[k])
        if (!n.empty() && nom == n && !r[k]) r[k] = i;
  }
  return r;
}

// lire_csv turns a blank line into a row of one empty cell. Removing such rows keeps a leading
// blank line from being taken for the header and keeps blanks out of the ignored count.
void retirer_lignes_vides(std::vector<std::vector<std::string>>& lignes) {
  std::erase_if(lignes, [](const std::vector<std::string>& l) {
    return std::all_of(l.begin(), l.end(), [](const std::string& c) { return rogner_unicode(c).empty(); });
  });
}

std::string cle_index(std::string_view site, std::string_view identifiant) {
  std::string k = cle_hote(site);
  const std::string basses = minuscules_sinon_tel_quel(identifiant);
  k.reserve(k.size() + 1 + basses.size());
  // The zero byte keeps the two parts from running together: without it, host "a.fr" with "bob"
  // and host "a.frb" with "ob" would share one key.
  k += '\0';
  k += basses;
  return k;
}

// The new entries' ids, drawn up to a thousand at a time rather than in one
// random draw per row.
class TirageIds {
 public:
  // The next id's bytes; `reste` bounds how many more the caller may ask.
  Resultat<std::string_view> suivant(std::size_t reste) {
    // Both are zero at the start, so the first call draws. Ids are requested and consumed whole,
    // so the position lands exactly on the end.
    if (lu_ == octets_.size()) {
      // With 3 rows left it draws 3 ids, with 5000 it draws 1024, and with 0 still one, so there
      // is always an id to return.
      auto o = octets_aleatoires(OCTETS_ID_ENTREE * std::clamp<std::size_t>(reste, 1, 1024));
      if (!o) return std::unexpected(o.error());
      octets_ = std::move(*o);
      lu_ = 0;
    }
    // A view into the buffer: it must be used before the next call, which may replace the bytes.
    std::string_view r(octets_.data() + lu_, OCTETS_ID_ENTREE);
    lu_ += OCTETS_ID_ENTREE;
    return r;
  }

 private:
  std::string octets_;
  std::size_t lu_ = 0;
};

// A cell taken out of its row, trimmed; empty when the row has no such cell.
std::string prendre_cellule(std::string* cellule) {
  if (!cellule) return {};
  std::string r = std::move(*cellule);
  rogner_unicode_en_place(r);
  return r;
}

// The rows after the header into the content, their cells moved into the new
// entries: each new login added, the others counted against the first live
// entry of their host key and identifier.
Resultat<ComptesImport> importer_lignes(Contenu& contenu, std::vector<std::vector<std::string>>& lignes,
                                        std::uint64_t maintenant) {
  // Blank rows are already gone, so this means a file with no text at all. A header alone passes
  // and gives four zero counts.
  if (lignes.empty()) return echec(TEXTE_IMPORT_VIDE);
  const auto colonnes = colonnes_de(lignes[0]);
  // The only column that is required; a missing site column is made up for by the name, and
  // missing identifiers or notes read as empty.
  if (!colonnes[MotDePasse]) return echec(TEXTE_IMPORT_SANS_MOT_DE_PASSE);
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(contenu.entrees.size() + lignes.size());
  for (std::size_t i = 0; i < contenu.entrees.size(); ++i) {
    const Entree& e = contenu.entrees[i];
    // emplace leaves an existing key alone, so of two live entries with the same login the first
    // is the one compared. Deleted entries are left out, so their logins can be added again.
    if (!e.supprime) index.emplace(cle_index(e.site, e.identifiant), i);
  }
  contenu.entrees.reserve(contenu.entrees.size() + lignes.size() - 1);
  TirageIds ids;
  ComptesImport comptes;
  for (std::size_t n = 1; n < lignes.size(); ++n) {
    auto& ligne = lignes[n];
    // Each kind has its own column, so a cell is taken at most once.
    auto cellule = [&](Colonne k) -> std::string* {
      // A row may be shorter than the header; its missing cells count as absent.
      if (!colonnes[k] || *colonnes[k] >= ligne.size()) return nullptr;
      return &ligne[*colonnes[k]];
    };
    std::string site = prendre_cellule(cellule(Site));
    if (site.empty()) site = prendre_cellule(cellule(Nom));
    // Not trimmed, unlike the other cells: spaces at either end may belong to the password.
    std::string* mot_de_passe = cellule(MotDePasse);
    if (site.empty() || !mot_de_passe || mot_de_passe->empty()) {
      ++comptes.ignores;
      continue;
    }
    std::string identifiant = prendre_cellule(cellule(Identifiant));
    // The position stored is the one the new entry is about to take, so ajouter_saisie must append
    // exactly one entry. A later row with the same login is then compared with the one just added.
    // The key has to be built before site and identifiant are moved away below.
    auto [it, nouveau] = index.try_emplace(cle_index(site, identifiant), contenu.entrees.size());
    if (!nouveau) {
      // The vault's password is kept in both cases; a different one in the file is only counted.
      if (contenu.entrees[it->second].mot_de_passe == *mot_de_passe)
        ++comptes.identiques;
      else
        ++comptes.differents;
      continue;
    }
    // Counts the rows left, this one included: with 5 rows and n = 1, that is 4.
    auto octets_id = ids.suivant(lignes.size() - n);
    if (!octets_id) return std::unexpected(octets_id.error());
    Saisie saisie{std::nullopt, std::move(site), std::move(identifiant), std::move(*mot_de_passe),
                  prendre_cellule(cellule(Note))};
    if (auto id = ajouter_saisie(contenu, std::move(saisie), *octets_id, maintenant); !id)
      return std::unexpected(id.error());
    ++comptes.ajoutes;
  }
  return comptes;
}

// The chooser's answer on the blocking pool: a path, none when cancelled.
Resultat<std::optional<std::string>> choisir_export_csv() {
  auto& dialogue = socle::dialogues().ouvrir_fichiers;
  if (!dialogue) return echec(TEXTE_SELECTEUR_FERME);
  socle::OptionsDialogue o;
  o.titre = std::string(TITRE_CHOIX_IMPORT);
  o.filtres = {{std::string(FILTRE_IMPORT), {"csv"}}};
  socle::ReponseChemins reponse = std::unexpected(std::string(TEXTE_SELECTEUR_FERME));
  try {
    // The captured reference stays valid because the outer get() waits for the task. An exception
    // from the dialog or its future is reported as a closed chooser.
    reponse = Runtime::partage().bloquant([&] { return dialogue(o).get(); }).get();
  } catch (const std::exception&) {
    return echec(TEXTE_SELECTEUR_FERME);
  }
  if (!reponse) return std::unexpected(reponse.error());
  // No list and an empty list both mean a cancelled choice, which is not an error.
  if (!*reponse || (*reponse)->empty()) return std::optional<std::string>();
  return std::optional<std::string>((**reponse)[0]);
}

}  // namespace

std::vector<std::vector<std::string>> lire_csv(std::string_view texte) {
  std::vector<std::vector<std::string>> lignes;
  std::vector<std::string> ligne;
  std::string cellule;
  // True between an opening quote and its closing one; commas and line ends are then plain text.
  // The input "a ""b"", c",d reads as two cells: a "b", c and then d. A quote left open takes in
  // the rest of the text.
  bool guillemets = false;
  for (std::size_t i = 0; i < texte.size(); ++i) {
    const char c = texte[i];
    if (guillemets) {
      if (c != '"') {
        cellule += c;
      } else if (i + 1 < texte.size() && texte[i + 1] == '"') {
        cellule += '"';
        // Steps over the second quote of the pair, which would otherwise be read as the closing
        // one.
        ++i;
      } else {
        // The cell itself goes on until a comma or a line end, so "ab"c reads as abc.
        guillemets = false;
      }
      continue;
    }
    switch (c) {
      case ',':
        ligne.push_back(std::move(cellule));
        // A moved-from string has no guaranteed content, so it is emptied before the next cell.
        cellule.clear();
        break;
      case '\n':
        ligne.push_back(std::move(cellule));
        cellule.clear();
        lignes.push_back(std::move(ligne));
        ligne.clear();
        break;
      case '\r':
        break;
      case '"':
        if (cellule.empty())
          guillemets = true;
        else
          cellule += c;
        break;
      default:
        cellule += c;
    }
  }
  // Keeps a last line that has no line end. Text ending in a line end leaves both empty and adds
  // no extra row, while a final "a," gives two cells, the second empty.
  if (!ligne.empty() || !cellule.empty()) {
    ligne.push_back(std::move(cellule));
    lignes.push_back(std::move(ligne));
  }
  return lignes;
}

Resultat<ComptesImport> lire_export_csv(const CoffreOuvert& coffre, std::string_view texte, std::uint64_t maintenant) {
  Resultat<ComptesImport> comptes;
  {
    // The read, the merge and the write share this one lock, so a save made by the browser host
    // meanwhile is not overwritten.
    auto garde = verrou_coffre({horloge_coffre()});
    if (!garde) return std::unexpected(garde.error());
    auto contenu = ouvrir_coffre_local(coffre);
    if (!contenu) return std::unexpected(contenu.error());
    // Left in place, the mark would stick to the first header cell and that column would not be
    // recognised.
    if (texte.starts_with(MARQUE_ORDRE)) texte.remove_prefix(MARQUE_ORDRE.size());
    auto lignes = lire_csv(texte);
    retirer_lignes_vides(lignes);
    comptes = importer_lignes(*contenu, lignes, maintenant);
    if (!comptes) return comptes;
    if (auto ecrit = ecrire_coffre(coffre, *contenu, true); !ecrit) return std::unexpected(ecrit.error());
  }
  // Asked after the block has released the vault lock, and not at all in native host mode.
  if (!socle::MODE_HOTE_NATIF.load()) demander_synchro();
  return comptes;
}

Resultat<Json> coffre_importer() {
  // Comes before the chooser, so the user is not asked for a file that could not be imported.
  auto coffre = exiger_deverrouille();
  if (!coffre) return std::unexpected(coffre.error());
  auto choix = choisir_export_csv();
  if (!choix) return std::unexpected(choix.error());
  if (!*choix) return Json(nullptr);
  const std::string& chemin = **choix;
  // A zero byte would cut the path short in c_str(), and stat would look at another file than the
  // one named.
  if (!chemin.starts_with('/') || chemin.find('\0') != std::string::npos) return echec(TEXTE_IMPORT_NON_LOCAL);

  struct stat st;
  if (::stat(chemin.c_str(), &st) != 0)
    return std::unexpected(fmt::format(fmt::runtime(TEXTE_IMPORT_ILLISIBLE), texte_systeme(errno)));
  // Measured before reading, so an oversized file is not loaded into memory. Exactly 20971520
  // bytes, or 20 MiB, is still accepted.
  if (static_cast<std::uint64_t>(st.st_size) > TAILLE_MAX_IMPORT) return echec(TEXTE_IMPORT_TROP_GROS);
  auto texte = lire_fichier(chemin);
  if (!texte) return std::unexpected(fmt::format(fmt::runtime(TEXTE_IMPORT_ILLISIBLE), texte.error()));
  if (!utf8_valide(*texte)) return echec(TEXTE_IMPORT_PAS_UTF8);

  const auto maintenant = static_cast<std::uint64_t>(horloge_coffre().maintenant_ms());
  auto comptes = lire_export_csv(*coffre, *texte, maintenant);
  if (!comptes) return std::unexpected(comptes.error());
  {
    std::lock_guard l(verrou_import);
    // Reached only once the vault is written: after a failed import the file is not offered to the
    // trash, since it may hold the only copy of the logins.
    dernier_import = chemin;
  }
  Json r = Json::object();
  // A Linux file name may hold bytes that are not UTF-8, which JSON text cannot carry.
  r["fichier"] = utf8_avec_remplacement(fs::path(chemin).filename().native());
  r["ajoutes"] = comptes->ajoutes;
  r["identiques"] = comptes->identiques;
  r["differents"] = comptes->differents;
  r["ignores"] = comptes->ignores;
  return r;
}

Resultat<void> coffre_import_a_la_corbeille() {
  std::optional<std::string> chemin;
  {
    std::lock_guard l(verrou_import);
    // Takes the path and forgets it in one step, so two requests cannot trash the same file. A
    // failed move is not retried either: the next call finds nothing to move.
    chemin = std::exchange(dernier_import, std::nullopt);
  }
  if (!chemin) return echec(TEXTE_RIEN_A_JETER);
  const int statut = socle::executer_programme({"gio", "trash", *chemin});
  if (statut != 0 || chemin_existe(*chemin)) return echec(TEXTE_CORBEILLE_ECHEC);
  return {};
}

void oublier_dernier_import_pour_essais() {
  std::lock_guard l(verrou_import);
  dernier_import.reset();
}

}  // namespace velto::coffre
