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

// The known files under a folder, checked one parent folder at a time: each
// still there must be exactly named, regular and in its recorded state.
class VerificationDossier {
 public:
  explicit VerificationDossier(const fs::path& racine) : racine_(racine) {}

  bool fichier_intact(const std::string& relatif, const Connu& connu) {
    const std::string parent = parent_de(relatif);
    if (!ouvert_ || parent != parent_) {
      ouvert_ = true;
      parent_ = parent;
      noms_.clear();
      auto fd = ouvrir_dossier_de_paire(racine_, parent, false);
      erreur_ = fd ? 0 : fd.error();
      if (fd) {
        dossier_ = std::move(*fd);
        for (auto& n : entrees_du_dossier(dossier_.get()).value_or(std::vector<std::string>{}))
          noms_.insert(std::move(n));
      }
    }
    if (erreur_ == ENOENT) return true;  // gone with its folder
    if (erreur_ != 0) return false;
    const std::string nom = relatif.substr(parent.empty() ? 0 : parent.size() + 1);
    struct stat st;
    if (::fstatat(dossier_.get(), nom.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    auto etat = stat_fichier_local(dossier_.get(), nom);
    return noms_.contains(nom) && etat && etat->taille == connu.l && etat->modifie == connu.m;
  }

 private:
  const fs::path& racine_;
  bool ouvert_ = false;
  std::string parent_;
  int erreur_ = 0;
  Descripteur dossier_;
  std::unordered_set<std::string> noms_;
};

enum class Choix { Retenu, EnSuspens, Echec };

Choix choisir(const std::string& r, ContextePassage& c) {
  const auto& d = c.donnees;
  if (!suppression_confirmee(c, CoteSuppression::Pc, r)) return Choix::EnSuspens;
  auto lieu = ouvrir_emplacement(d.racine, r, false);
  if (!lieu) return lieu.error() == ELOOP ? Choix::Echec : Choix::EnSuspens;
  if (!existe_exactement(lieu->dossier.get(), lieu->nom)) return Choix::EnSuspens;
  struct stat st;
  if (::fstatat(lieu->dossier.get(), lieu->nom.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Choix::EnSuspens;
  if (S_ISDIR(st.st_mode)) {
    VerificationDossier v(d.racine);
    for (auto i = d.connus_au_depart.lower_bound(r + "/"); i != d.connus_au_depart.end() && est_sous_chemin(i->first, r);
         ++i)
      if (!v.fichier_intact(i->first, i->second)) return Choix::EnSuspens;
    return Choix::Retenu;
  }
  auto connu = d.connus_au_depart.find(r);
  auto etat = stat_fichier_local(lieu->dossier.get(), lieu->nom);
  if (connu == d.connus_au_depart.end() || !etat || etat->taille != connu->second.l || etat->modifie != connu->second.m)
    return Choix::EnSuspens;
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
  for (const auto& r : relatifs) {
    switch (choisir(r, c)) {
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
