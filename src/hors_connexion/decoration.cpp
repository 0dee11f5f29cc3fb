// The offline-folder look: our icon and ".directory" on a pair's local folder.
#include "hors_connexion/decoration.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "commun/fichiers.hpp"
#include "commun/texte.hpp"
#include "commun/utf8.hpp"
#include "services/application_par_defaut.hpp"
#include "socle/ouvreur.hpp"

namespace velto::hors_connexion {

namespace {

// Compares element by element and without the disk: "/a//b" equals "/a/b", but "/a/b/" does not,
// and a symbolic link is not resolved.
bool meme_chemin(const fs::path& a, const fs::path& b) { return a.compare(b) == 0; }

// Takes the list's lock itself. The mutex is not recursive, so a caller must not already hold it.
bool dans_la_liste(const fs::path& local) {
  auto& g = DOSSIERS_DECORES();
  std::lock_guard v(g.verrou);
  return std::any_of(g.valeur.begin(), g.valeur.end(), [&](const fs::path& p) { return meme_chemin(p, local); });
}

// The icon file holds the carried image, written again when it does not.
bool icone_en_place(const fs::path& donnees, const fs::path& icone) {
  const auto image = image_dossier_veltosuite();
  // An unreadable icon and one with other bytes are treated alike: both are written again below.
  if (auto lu = lire_fichier(icone); lu && *lu == image) return true;
  std::error_code e;
  fs::create_directories(donnees, e);
  if (e) return false;
  return bool(ecrire_fichier_etat(icone, image));
}

// Our ".directory" is there, or the user's own one is left alone.
bool directory_en_place(const fs::path& local, const fs::path& icone) {
  const fs::path fichier = local / NOM_FICHIER_DIRECTORY;
  const std::string voulu = texte_directory(icone);
  struct stat st;
  // The writer makes missing folders: a pair's folder is never made here.
  if (::stat(local.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // lstat does not follow links, so a dangling link named ".directory" counts as present. Only a
  // true ENOENT leads to creating the file.
  if (::lstat(fichier.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    return bool(ecrire_fichier_etat(fichier, voulu));
  }
  auto lu = lire_fichier(fichier);
  if (!lu) return false;
  // A file without the marker belongs to the user and counts as success, so the caller still goes
  // on to gio. Ours is rewritten only when its text differs, for instance after the icon's path
  // changed.
  if (!porte_la_marque(*lu) || *lu == voulu) return true;
  return bool(ecrire_fichier_etat(fichier, voulu));
}

// Searches for the bare file name, so a URI pointing into another data directory is still
// recognised as ours.
bool icone_de_nous(const std::optional<std::string>& valeur) {
  return valeur && valeur->find(NOM_ICONE_DOSSIER) != std::string::npos;
}

void lancer_gio(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "gio");
  (void)services::sortie_programme(arguments, ATTENTE_GIO);
}

}  // namespace

// Allocated once and not destroyed, so the list and its mutex stay usable by threads still running
// while the process exits.
Garde<std::vector<fs::path>>& DOSSIERS_DECORES() {
  static auto* g = new Garde<std::vector<fs::path>>;
  return *g;
}

std::string texte_directory(const fs::path& icone) {
  return std::string(MARQUE_DECORATION) + "\n[Desktop Entry]\nIcon=" + icone.string() + "\n";
}

bool porte_la_marque(std::string_view texte) { return texte.find(MARQUE_DECORATION) != std::string_view::npos; }

std::optional<std::string> icone_dans_sortie_gio(std::string_view sortie) {
  const std::string texte = utf8_avec_remplacement(sortie);
  const std::string debut = std::string(ATTRIBUT_ICONE) + ":";
  for (auto ligne : decouper(texte, '\n')) {
    const std::string l = rogner_unicode(ligne);
    if (l.starts_with(debut)) return rogner_unicode(std::string_view(l).substr(debut.size()));
  }
  return std::nullopt;
}

std::optional<std::string> lire_icone_dossier(const fs::path& dossier) {
  auto sortie = services::sortie_programme({"gio", "info", "-a", std::string(ATTRIBUT_ICONE), dossier.string()},
                                           ATTENTE_GIO);
  if (!sortie) return std::nullopt;
  return icone_dans_sortie_gio(*sortie);
}

void poser_icone_dossier(const fs::path& donnees, const fs::path& local) {
  // The lock is released before the disk and gio work below, which may take seconds.
  if (dans_la_liste(local)) return;
  const fs::path icone = donnees / NOM_ICONE_DOSSIER;
  // The icon comes first because ".directory" names it. A failure here leaves the folder out of
  // the list, so the next call tries again.
  if (!icone_en_place(donnees, icone) || !directory_en_place(local, icone)) return;
  if (const std::string uri = socle::uri_fichier(icone); !uri.empty()) {
    auto actuelle = lire_icone_dossier(local);
    if (!actuelle || icone_de_nous(actuelle)) lancer_gio({"set", local.string(), std::string(ATTRIBUT_ICONE), uri});
  }
  auto& g = DOSSIERS_DECORES();
  std::lock_guard v(g.verrou);
  // Reached whatever gio did: only a failed file step above keeps the folder eligible for another
  // try.
  g.valeur.push_back(local);
}

void retirer_icone_dossier(const fs::path& local) {
  const fs::path fichier = local / NOM_FICHIER_DIRECTORY;
  if (auto lu = lire_fichier(fichier); lu && porte_la_marque(*lu)) {
    std::error_code e;
    fs::remove(fichier, e);
  }
  if (icone_de_nous(lire_icone_dossier(local)))
    lancer_gio({"set", "-t", "unset", local.string(), std::string(ATTRIBUT_ICONE)});
  auto& g = DOSSIERS_DECORES();
  std::lock_guard v(g.verrou);
  // Off the list, the folder can be decorated again by a later call in the same process.
  std::erase_if(g.valeur, [&](const fs::path& p) { return meme_chemin(p, local); });
}

}  // namespace velto::hors_connexion
