// Browsing and editing an offline folder: the pair's folder, paths kept inside
// it, free names, and the bodies of the five commands.
#include "hors_connexion/parcours.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "commun/crypto.hpp"
#include "commun/fichiers.hpp"
#include "commun/texte.hpp"
#include "commun/textes_systeme.hpp"
#include "commun/utf8.hpp"
#include "comptes/credentials.hpp"
#include "hors_connexion/corbeille.hpp"
#include "hors_connexion/journal.hpp"
#include "hors_connexion/local.hpp"
#include "socle/noms.hpp"
#include "hors_connexion/sous_racine.hpp"
#include "hors_connexion/transferts.hpp"
#include "services/copies.hpp"
#include "services/requetes_http.hpp"
#include "services/type_de_fichier.hpp"

namespace velto::hors_connexion {
namespace {

// Random names tried for a drop's temporary file before giving up.
constexpr int ESSAIS_TEMPORAIRE_DEPOT = 8;

// The template is known only at run time, so the compiler cannot check it: it must hold one "{}",
// which receives the system's text.
std::unexpected<std::string> echec_systeme(std::string_view modele, int erreur) {
  return std::unexpected(fmt::format(fmt::runtime(modele), texte_systeme(erreur)));
}

// The pair's folder, then the canonical path of `relatif` inside it.
Resultat<fs::path> chemin_dans_paire(std::string_view id, std::string_view relatif) {
  auto racine = trouver_paire(id);
  if (!racine) return std::unexpected(racine.error());
  return resoudre_chemin_relatif(*racine, relatif);
}

// The canonical folder of a pair and the checked name of an entry to put in it,
// the folder open.
struct Cible {
  // Later steps name entries relative to this descriptor, so they stay in the folder that was
  // checked even if its path is renamed or replaced meanwhile.
  Descripteur dossier;
  std::string nom;
};
Resultat<Cible> cible_dans_paire(std::string_view id, std::string_view relatif, std::string_view nom,
                                 std::string_view modele_echec) {
  auto dossier = chemin_dans_paire(id, relatif);
  if (!dossier) return std::unexpected(dossier.error());
  // The trimmed name returned here, not the caller's text, is the one that goes into the result.
  auto verifie = verifier_nom_fichier(nom);
  if (!verifie) return std::unexpected(verifie.error());
  Descripteur fd(::open(dossier->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return echec_systeme(modele_echec, errno);
  return Cible{std::move(fd), std::move(*verifie)};
}

std::string aucun_nom_libre(std::string_view nom) {
  return fmt::format("Aucun nom libre pour « {} » dans ce dossier.", nom);
}

// Up to `borne` bytes of the open file, room made for `attendus`; EFBIG when
// it holds more.
std::expected<std::string, int> lire_borne(int fd, std::uint64_t borne, std::uint64_t attendus) {
  std::string r;
  // `attendus` is only a hint for the reservation, capped so that a huge announced size cannot
  // reserve more than the limit.
  r.reserve(std::size_t(std::min(attendus, borne)));
  char tampon[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, tampon, sizeof tampon);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return r;
    // Tested before appending, so the result does not exceed the limit even if the file grows
    // while being read; a file of exactly `borne` bytes is accepted.
    if (r.size() + std::size_t(n) > borne) return std::unexpected(EFBIG);
    r.append(tampon, std::size_t(n));
  }
}

// A drop's own hidden temporary file beside its target, created exclusively:
// drops of one name at the same time each write their own.
struct TemporaireDeDepot {
  std::string nom;
  Descripteur fichier;
};
std::expected<TemporaireDeDepot, int> creer_temporaire_de_depot(int dossier, std::string_view nom) {
  for (int essai = 0; essai < ESSAIS_TEMPORAIRE_DEPOT; ++essai) {
    auto hasard = u64_aleatoire();
    if (!hasard) return std::unexpected(EIO);
    std::string temporaire = nom_temporaire(nom, fmt::format(".{:016x}{}", *hasard, FIN_DEPOT));
    // O_EXCL makes the creation itself the test for a free name. Only EEXIST leads to another
    // random name; any other error would come back each time, so it is returned at once.
    Descripteur f(::openat(dossier, temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (f) return TemporaireDeDepot{std::move(temporaire), std::move(f)};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

Resultat<std::string> texte_du_depot(const Json& j, std::string_view cle) {
  const Json* v = membre(j, cle);
  if (!v) return std::unexpected(fmt::format("clé « {} » absente", cle));
  auto t = json_texte(*v);
  if (!t) return std::unexpected(fmt::format("« {} » : {}", cle, t.error()));
  return t;
}

}  // namespace

Resultat<std::string> trouver_paire(std::string_view id) {
  auto compte = comptes::compte_courant();
  if (!compte) return std::unexpected("Aucun compte n’est connecté.");
  auto donnees = dossier_donnees_hors_connexion();
  if (!donnees) return std::unexpected(donnees.error());
  auto& cache = JOURNAL_EN_CACHE();
  // The journal belongs to the shared cache, so the lock covers the search and the copy of the
  // path that is returned.
  std::lock_guard v(cache.verrou);
  for (const auto& p : journal_du_compte(cache, *donnees, compte->cle).paires)
    if (p.id == id) return p.local;
  return std::unexpected("Ce dossier n’est plus suivi.");
}

Resultat<fs::path> resoudre_chemin_relatif(const fs::path& racine, std::string_view relatif) {
  fs::path chemin = racine;
  bool nul = false;
  for (auto segment : decouper(relatif, '/')) {
    // Skipping empty segments keeps the path relative: "/etc" becomes "etc" under the root, and an
    // empty text means the root itself.
    if (segment.empty()) continue;
    if (segment == "." || segment == ".." || segment.find_first_of("\\:") != std::string_view::npos)
      return std::unexpected(std::string(TEXTE_HORS_DU_DOSSIER));
    // Only noted here, so that a later ".." in the same path still gets the message about leaving
    // the folder.
    nul = nul || segment.find('\0') != std::string_view::npos;
    chemin /= std::string(segment);
  }
  std::error_code e;
  // A NUL byte names no file: the system would read the path only up to it.
  const fs::path canonique = nul ? fs::path() : fs::canonical(chemin, e);
  if (nul || e) return std::unexpected(fmt::format("Cet élément est introuvable sur ce {}.", ETIQUETTE_PC));
  // The root may itself be reached through a link, so both sides must be canonical before they are
  // compared.
  const fs::path dossier = fs::canonical(racine, e);
  if (e) return std::unexpected(fmt::format("Le dossier hors connexion est introuvable sur ce {}.", ETIQUETTE_PC));
  // Inside means that all of the root's components were matched. A link in "/srv/a" leading to
  // "/srv/ab/x" is refused, as "a" and "ab" differ, while one leading to "/srv/a/b" passes.
  if (std::mismatch(dossier.begin(), dossier.end(), canonique.begin(), canonique.end()).first != dossier.end())
    return std::unexpected(std::string(TEXTE_HORS_DU_DOSSIER));
  return canonique;
}

Resultat<std::string> verifier_nom_fichier(std::string_view nom) {
  // The check applies to the trimmed name, and that form is returned: callers must use it rather
  // than their own text.
  std::string rogne = rogner_unicode(nom);
  if (nom_refuse(rogne, true))
    return std::unexpected(fmt::format("« {} » ne peut pas servir de nom de fichier sur ce {}.", rogne, ETIQUETTE_PC));
  return rogne;
}

std::string nom_avec_compteur(std::string_view nom, unsigned n) {
  // Number 1 is the name as given, so the first visible counter is " (2)".
  if (n <= 1) return std::string(nom);
  return nom_borne("", nom, fmt::format(" ({})", n));
}

std::optional<unsigned> compteur_libre(int dossier, std::string_view nom, unsigned depuis) {
  for (unsigned n = std::max(depuis, 1u); n <= COMPTEUR_LIBRE_MAX; ++n) {
    struct stat st;
    // Only ENOENT proves that a name is free; any other failure counts as taken. Links are not
    // followed, so one that leads nowhere also occupies its name.
    if (::fstatat(dossier, nom_avec_compteur(nom, n).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
      return n;
  }
  return std::nullopt;
}

std::optional<fs::path> chemin_libre(const fs::path& dossier, std::string_view nom) {
  // O_PATH is enough because the descriptor only anchors the lookups and does not read the folder.
  // If it cannot be opened the plain name is returned untested; an empty result means that no
  // number was free.
  Descripteur fd(::open(dossier.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return dossier / std::string(nom);
  auto n = compteur_libre(fd.get(), nom);
  if (!n) return std::nullopt;
  return dossier / nom_avec_compteur(nom, *n);
}

std::optional<ElementListe> element_de_liste(const fs::path& dossier, std::string_view nom) {
  if (noms_ignores(nom) || nom == DOSSIER_CORBEILLE) return std::nullopt;
  struct stat st;
  // An entry that vanished since the folder was read is left out without failing the listing. A
  // link is described by itself, and so appears as a file.
  if (::lstat((dossier / std::string(nom)).c_str(), &st) != 0) return std::nullopt;
  ElementListe e;
  e.nom = utf8_avec_remplacement(nom);
  e.dossier = S_ISDIR(st.st_mode);
  e.taille = e.dossier ? 0 : std::uint64_t(st.st_size);
  e.modifie = en_millisecondes(st.st_mtim);
  return e;
}

Resultat<Json> lister_dossier_local(std::string_view id, std::string_view relatif) {
  auto dossier = chemin_dans_paire(id, relatif);
  if (!dossier) return std::unexpected(dossier.error());
  auto noms = lister_dossier(*dossier);
  if (!noms) return echec_systeme("Lecture du dossier impossible : {}", noms.error());
  struct Rang {
    ElementListe element;
    std::string cle;
  };
  std::vector<Rang> rangs;
  for (const auto& nom : *noms)
    if (auto e = element_de_liste(*dossier, nom)) {
      // When lower-casing fails, the displayed name serves as the sort key, so the entry is still
      // listed.
      std::string cle = minuscules_unicode(e->nom).value_or(e->nom);
      rangs.push_back({std::move(*e), std::move(cle)});
    }
  // Folders come first, then the keys in byte order; entries with equal keys keep the order in
  // which the folder gave them.
  std::stable_sort(rangs.begin(), rangs.end(), [](const Rang& a, const Rang& b) {
    if (a.element.dossier != b.element.dossier) return a.element.dossier;
    return a.cle < b.cle;
  });
  Json r = Json::array();
  for (const auto& [e, _] : rangs) {
    Json ligne = Json::object();
    ligne["nom"] = e.nom;
    ligne["dossier"] = e.dossier;
    ligne["taille"] = e.taille;
    ligne["modifie"] = e.modifie;
    r.push_back(std::move(ligne));
  }
  return r;
}

Resultat<socle::Octets> lire_hors_connexion(std::string_view id, std::string_view relatif) {
  auto chemin = chemin_dans_paire(id, relatif);
  if (!chemin) return std::unexpected(chemin.error());
  static const std::string trop_lourd =
      "Ce fichier est trop lourd pour un aperçu : ouvrez-le avec le logiciel du poste.";
  struct stat st;
  if (::stat(chemin->c_str(), &st) != 0) return std::unexpected(texte_systeme(errno));
  // Refuses a large file before opening it. The size may change afterwards, which is why
  // lire_borne applies the same limit again and its EFBIG gets the same message.
  if (std::uint64_t(st.st_size) > APERCU_OCTETS_MAX) return std::unexpected(trop_lourd);
  Descripteur fd(::open(chemin->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return echec_systeme("Lecture impossible : {}", errno);
  auto octets = lire_borne(fd.get(), APERCU_OCTETS_MAX, std::uint64_t(st.st_size));
  if (!octets && octets.error() == EFBIG) return std::unexpected(trop_lourd);
  if (!octets) return echec_systeme("Lecture impossible : {}", octets.error());
  return socle::Octets{std::move(*octets)};
}

Resultat<Json> ouvrir_fichier_local(std::string_view id, std::string_view relatif) {
  auto chemin = chemin_dans_paire(id, relatif);
  if (!chemin) return std::unexpected(chemin.error());
  const std::string texte = utf8_avec_remplacement(chemin->string());
  // The path is canonical, so for a link the extension examined is that of its target. The same
  // text is examined and then opened.
  if (auto ext = services::est_extension_dangereuse(texte))
    return std::unexpected(fmt::format("Un programme (.{}) ne s’ouvre pas d’ici.", *ext));
  auto r = services::ouvrir_avec_le_poste(texte);
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

// The bytes go to a temporary file in the target folder, are synchronised, then renamed without
// replacing anything. The final name thus appears only with its whole content, and an existing
// file is kept. The JSON returned is the name really used, which may carry a counter.
Resultat<Json> ecrire_local(const Depot& depot, std::string_view octets) {
  static constexpr std::string_view modele = "Écriture impossible : {}";
  auto cible = cible_dans_paire(depot.id, depot.relatif, depot.nom, modele);
  if (!cible) return std::unexpected(cible.error());
  const int dossier = cible->dossier.get();
  auto n = compteur_libre(dossier, cible->nom);
  if (!n) return std::unexpected(aucun_nom_libre(cible->nom));
  // Declared outside the block because the rename and the clean-up need it, while the file itself
  // is closed at the block's end, before the rename.
  std::string temporaire;
  {
    auto t = creer_temporaire_de_depot(dossier, cible->nom);
    if (!t) return echec_systeme(modele, t.error());
    temporaire = std::move(t->nom);
    if (const int e = ecrire_et_synchroniser(t->fichier.get(), octets); e != 0) {
      ::unlinkat(dossier, temporaire.c_str(), 0);
      return echec_systeme(modele, e);
    }
  }
  // The name found free may be taken before the rename: the next one is tried.
  for (;;) {
    const std::string nom = nom_avec_compteur(cible->nom, *n);
    const int e = renommer_sans_remplacer(dossier, temporaire, dossier, nom);
    if (e == 0) return Json(nom);
    // If number 1 was taken in the meantime, the search resumes at 2. Starting above the number
    // just refused makes each turn advance, so the loop ends at COMPTEUR_LIBRE_MAX at the latest.
    if (e == EEXIST) n = compteur_libre(dossier, cible->nom, *n + 1);
    // Leaving without a rename must remove the temporary file. The loop continues only when the
    // name was taken and another number is free.
    if (e != EEXIST || !n) {
      ::unlinkat(dossier, temporaire.c_str(), 0);
      if (e == EEXIST) return std::unexpected(aucun_nom_libre(cible->nom));
      return echec_systeme(modele, e);
    }
  }
}

Resultat<Json> creer_dossier_local(std::string_view id, std::string_view relatif, std::string_view nom) {
  static constexpr std::string_view modele = "Création impossible : {}";
  auto cible = cible_dans_paire(id, relatif, nom, modele);
  if (!cible) return std::unexpected(cible.error());
  auto n = compteur_libre(cible->dossier.get(), cible->nom);
  if (!n) return echec_systeme(modele, EEXIST);
  const std::string libre = nom_avec_compteur(cible->nom, *n);
  // One attempt only: if the name is taken after the search, mkdirat fails with EEXIST and the
  // error is reported, leaving the existing entry alone. The mode is reduced by the process's
  // umask.
  if (::mkdirat(cible->dossier.get(), libre.c_str(), 0777) != 0) return echec_systeme(modele, errno);
  return Json(libre);
}

Resultat<Depot> lire_depot(const socle::Appel& a) {
  const std::string* valeur = services::entete_visible(a, ENTETE_DEPOT);
  if (!valeur) return std::unexpected("Dépôt sans description.");
  auto illisible = [](std::string_view pourquoi) {
    return std::unexpected(fmt::format("Description de dépôt illisible : {}", pourquoi));
  };
  // The header's value is percent-encoded JSON, so it must be decoded before it is parsed.
  auto j = lire_json(services::decoder_pourcent_reseau(*valeur));
  if (!j) return illisible(j.error());
  if (!j->is_object()) return illisible(fmt::format("un objet attendu, reçu {}", nature_json(*j)));
  Depot d;
  // The three keys are required and must hold text; the first one that fails ends the reading.
  // Their content is not judged here: ecrire_local checks the path and the name when it resolves
  // its target.
  for (auto [cle, champ] : {std::pair{"id", &d.id}, std::pair{"relatif", &d.relatif}, std::pair{"nom", &d.nom}}) {
    auto t = texte_du_depot(*j, cle);
    if (!t) return illisible(t.error());
    *champ = std::move(*t);
  }
  return d;
}

}  // namespace velto::hors_connexion
