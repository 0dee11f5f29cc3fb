// Selection and move of the local removals of a pass.
#include "hors_connexion/corbeille.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <unordered_set>

#include <fmt/format.h>

#include "commun/utf8.hpp"
#include "hors_connexion/sous_racine.hpp"

namespace velto::hors_connexion {
namespace {

std::string parent_de(std::string_view relatif) {
  auto p = relatif.rfind('/');
  return p == std::string_view::npos ? std::string() : std::string(relatif.substr(0, p));
}

// The folder of the items being looked at, opened from the root and listed
// once for as long as the items that follow lie in it (they come in path order).
class DossierCourant {
 public:
  explicit DossierCourant(const fs::path& racine) : racine_(racine) {}

  // Opens the parent folder of `relatif` unless it is the one open; its errno.
  int aller(const std::string& relatif) {
    const std::string parent = parent_de(relatif);
    nom_ = relatif.substr(parent.empty() ? 0 : parent.size() + 1);
    if (ouvert_ && parent == parent_) return erreur_;
    ouvert_ = true;
    parent_ = parent;
    noms_.clear();
    auto fd = ouvrir_dossier_de_paire(racine_, parent, false);
    erreur_ = fd ? 0 : fd.error();
    if (fd) {
      dossier_ = std::move(*fd);
      for (auto& n : entrees_du_dossier(dossier_.get()).value_or(std::vector<std::string>{})) noms_.insert(std::move(n));
    }
    return erreur_;
  }
  // After aller: the entry's own metadata, errno when it cannot be examined.
  int examiner(struct stat& st) const {
    return ::fstatat(dossier_.get(), nom_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  }
  // The folder holds the entry under exactly its name (the listing of
  // existe_exactement, read once per folder).
  bool exact() const { return noms_.contains(nom_); }
  // A regular file exactly named and in its recorded state.
  bool intact(const Connu& connu) const {
    auto etat = stat_fichier_local(dossier_.get(), nom_);
    return exact() && etat && etat->taille == connu.l && etat->modifie == connu.m;
  }

 private:
  const fs::path& racine_;
  bool ouvert_ = false;
  std::string parent_, nom_;
  int erreur_ = 0;
  Descripteur dossier_;
  std::unordered_set<std::string> noms_;
};

// Every known file under the folder that is still there is intact.
bool dossier_intact(const std::string& r, const ContextePassage& c) {
  const auto& connus = c.donnees.connus_au_depart;
  DossierCourant v(c.donnees.racine);
  struct stat st;
  for (auto i = connus.lower_bound(r + "/"); i != connus.end() && est_sous_chemin(i->first, r); ++i) {
    const int e = v.aller(i->first);
    if (e == ENOENT) continue;  // gone with its folder
    if (e != 0) return false;
    const int absent = v.examiner(st);
    if (absent == ENOENT) continue;
    if (absent != 0 || !v.intact(i->second)) return false;
  }
  return true;
}

enum class Choix { Retenu, EnSuspens, Echec };

Choix choisir(const std::string& r, const ContextePassage& c, DossierCourant& courant) {
  if (!suppression_confirmee(c, CoteSuppression::Pc, r)) return Choix::EnSuspens;
  if (int e = courant.aller(r)) return e == ELOOP ? Choix::Echec : Choix::EnSuspens;
  struct stat st;
  if (courant.examiner(st) != 0 || !courant.exact()) return Choix::EnSuspens;
  if (S_ISDIR(st.st_mode)) return dossier_intact(r, c) ? Choix::Retenu : Choix::EnSuspens;
  auto connu = c.donnees.connus_au_depart.find(r);
  if (connu == c.donnees.connus_au_depart.end() || !courant.intact(connu->second)) return Choix::EnSuspens;
  return Choix::Retenu;
}

// True when the item is in the trash or had already gone.
bool deplacer(const std::string& r, ContextePassage& c) {
  const auto& d = c.donnees;
  auto source = ouvrir_emplacement(d.racine, r, false);
  if (!source) return source.error() == ENOENT;
  struct stat st;
  if (::fstatat(source->dossier.get(), source->nom.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  std::string cible = fmt::format("{}/{}", DOSSIER_CORBEILLE, dossier_de_corbeille(d.horodatage));
  if (auto parent = parent_de(r); !parent.empty()) cible += "/" + parent;
  auto dossier = ouvrir_dossier_de_paire(d.racine, cible, true);
  if (!dossier) return false;
  const std::string nom = utf8_avec_remplacement(source->nom);
  for (unsigned n = 1; n <= COMPTEUR_NOMS_MAX; ++n) {
    const std::string essai = nom_dans_la_corbeille(nom, n);
    if (::fstatat(dossier->get(), essai.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    const int e = renommer_sans_remplacer(source->dossier.get(), source->nom, dossier->get(), essai);
    if (e == 0) return true;
    if (e == EEXIST) continue;
    return e == ENOENT && ::fstatat(source->dossier.get(), source->nom.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
  }
  return false;
}

}  // namespace

std::string dossier_de_corbeille(std::string_view horodatage) {
  std::string r;
  for (char x : horodatage) {
    if (x == ' ')
      r += " à ";
    else
      r += x;
  }
  return r;
}

std::string nom_dans_la_corbeille(std::string_view nom, unsigned n) {
  if (n <= 1) return std::string(nom);
  return nom_borne(fmt::format("{} - ", n), nom, "");
}

void mettre_a_la_corbeille(const std::vector<std::string>& relatifs, ContextePassage& c) {
  std::vector<std::string> retenus;
  DossierCourant courant(c.donnees.racine);
  for (const auto& r : relatifs) {
    switch (choisir(r, c, courant)) {
      case Choix::Retenu: retenus.push_back(r); break;
      case Choix::EnSuspens: noter_probleme(c, r, std::nullopt); break;
      case Choix::Echec: noter_probleme(c, r, ErreurDav{ErreurDav::Genre::Locale, std::string(ECHEC_CORBEILLE)}); break;
    }
  }
  for (const auto& r : retenus) {
    if (!deplacer(r, c)) {
      noter_probleme(c, r, ErreurDav{ErreurDav::Genre::Locale, std::string(ECHEC_CORBEILLE)});
      continue;
    }
    oublier_sous_arbre(c, r);
    compter_gestes(c);
  }
}

}  // namespace velto::hors_connexion
