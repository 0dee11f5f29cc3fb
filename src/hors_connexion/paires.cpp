// Adding, opening and stopping offline folders.
#include "hors_connexion/paires.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "commun/chemins.hpp"
#include "commun/fichiers.hpp"
#include "commun/hachage.hpp"
#include "commun/temps.hpp"
#include "commun/texte.hpp"
#include "commun/textes_systeme.hpp"
#include "comptes/credentials.hpp"
#include "hors_connexion/dav.hpp"
#include "hors_connexion/decoration.hpp"
#include "hors_connexion/demandes.hpp"
#include "hors_connexion/etat.hpp"
#include "socle/noms.hpp"
#include "hors_connexion/parcours.hpp"
#include "services/choix.hpp"
#include "services/copies.hpp"

namespace velto::hors_connexion {

namespace {

constexpr std::string_view POSTE = "PC";
constexpr int MAX_LIENS_SUIVIS = 40;  // as the kernel's own limit

// "/" alone becomes the empty text, which the callers rely on to recognise the root.
std::string_view sans_barres_finales(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

// The path's components, the empty one of a trailing "/" left out.
std::vector<fs::path> composants(const fs::path& p) {
  std::vector<fs::path> r;
  for (const auto& c : p)
    if (!c.empty()) r.push_back(c);
  return r;
}

// `dossier` equals `chemin` or lies inside it, compared by components.
bool contient_ou_egal(const fs::path& chemin, const fs::path& dossier) {
  // By components, "/home/al" does not contain "/home/alice", though its text is a prefix. The
  // size test comes first because std::equal would otherwise read past the end of `d`.
  const auto c = composants(chemin), d = composants(dossier);
  return c.size() <= d.size() && std::equal(c.begin(), c.end(), d.begin());
}

// The texts as given catch the plain cases; the resolved forms catch two different spellings that
// links lead to the same place.
bool se_recouvrent(const fs::path& a, const fs::path& b) {
  return chemins_se_recouvrent(a.native(), b.native()) ||
         chemins_se_recouvrent(forme_resolue(a).native(), forme_resolue(b).native());
}


// The folder the user picks; nothing when the chooser was closed.
Resultat<std::optional<std::string>> choisir_dossier_local() {
  socle::OptionsDialogue o;
  o.titre = fmt::format("Choisir le dossier du {}", POSTE);
  auto r = services::attendre_choix_dossiers(std::move(o));
  if (!r || !*r) return std::unexpected("Le sélecteur de dossier s’est fermé sans réponse.");
  // An answer without a folder is a choice, not a failure: the empty optional lets ajouter_paire
  // return the unchanged state.
  if (!**r || (**r)->empty()) return std::optional<std::string>();
  auto c = services::chemin_local((**r)->front());
  if (!c) return std::unexpected(fmt::format("Dossier illisible : {}", c.error()));
  return std::optional<std::string>(std::move(*c));
}

}  // namespace

bool chemins_se_recouvrent(std::string_view a, std::string_view b) {
  a = sans_barres_finales(a);
  b = sans_barres_finales(b);
  // With the shorter text in `a`, one prefix test covers both directions. "/a/b" and "/a/b/c"
  // overlap because byte 4 of the longer is "/"; "/a/b" and "/a/bc" do not, as that byte is "c".
  // The root, reduced to an empty text, overlaps any absolute path.
  if (a.size() > b.size()) std::swap(a, b);
  return b.starts_with(a) && (b.size() == a.size() || b[a.size()] == '/');
}

std::string nom_local_du_dossier(std::string_view distant) {
  std::string nom = nom_de_chemin(distant);
  // The cast matters where char is signed: the bytes of accented letters would be negative, pass
  // for control characters and be replaced one by one.
  for (char& c : nom)
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\"*:<>?\\|").find(c) != std::string_view::npos)
      c = '_';
  // "Devis: 2024. " has become "Devis_ 2024. " by now and ends as "Devis_ 2024". A name like "..."
  // is left empty and takes the default name below.
  nom = rogner_unicode(retirer_points_espaces_finaux(nom));
  if (nom.empty() || nom_refuse(nom, true)) return std::string(NOM_DOSSIER_PAR_DEFAUT);
  return nom;
}

fs::path forme_resolue(const fs::path& chemin) {
  if (!chemin.is_absolute()) return chemin.lexically_normal();
  // The components still to walk, without the leading "/", which `fait` already holds. A link's
  // target is put back at the front of this queue, so links inside the target are resolved in
  // their turn.
  std::deque<fs::path> reste(std::next(chemin.begin()), chemin.end());
  fs::path fait = "/";
  int liens = 0;
  // Once one component is missing this stays false and nothing further is looked up on disk,
  // though "." and ".." are still worked out.
  bool existe = true;
  while (!reste.empty()) {
    const fs::path c = std::move(reste.front());
    reste.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      // The links before ".." are already resolved, so this is the real parent and not merely the
      // text before it. The parent of "/" is "/".
      fait = fait.parent_path();
      continue;
    }
    fs::path suivant = fait / c;
    struct stat st;
    if (existe && ::lstat(suivant.c_str(), &st) != 0) existe = false;
    // A link is followed even when it leads nowhere yet.
    if (existe && S_ISLNK(st.st_mode) && ++liens <= MAX_LIENS_SUIVIS) {
      std::error_code e;
      const fs::path cible = fs::read_symlink(suivant, e);
      if (!e) {
        // An absolute target starts again from the root. A relative one goes on from the link's
        // own folder, as the link was not yet added to `fait`: with "/home/a/docs" leading to
        // "../b", "/home/a/docs/x" becomes "/home/b/x".
        if (cible.is_absolute()) fait = "/";
        auto debut = cible.is_absolute() ? std::next(cible.begin()) : cible.begin();
        reste.insert(reste.begin(), debut, cible.end());
        continue;
      }
    }
    fait = std::move(suivant);
  }
  return fait;
}

Resultat<void> verifier_choix_dossier(const fs::path& local, const std::optional<fs::path>& maison,
                                      const fs::path& donnees, const std::vector<Paire>& paires) {
  const std::string_view texte = local.native();
  // The resolved form catches the root in disguise: "/srv/.." has the single component "/",
  // whereas "/srv" has two.
  if (texte.empty() || !texte.starts_with('/') || sans_barres_finales(texte).empty() ||
      composants(forme_resolue(local)).size() < 2)
    return std::unexpected("Choisissez un dossier, pas la racine d’un disque.");
  // Only the home folder and those above it are refused; a folder inside it passes. The order of
  // the arguments decides this.
  if (maison && (contient_ou_egal(local, *maison) || contient_ou_egal(forme_resolue(local), forme_resolue(*maison))))
    return std::unexpected("Choisissez un dossier précis, pas votre dossier personnel entier.");
  if (se_recouvrent(local, donnees)) return std::unexpected("Ce dossier appartient à VeltoSuite lui-même.");
  for (const auto& p : paires)
    if (se_recouvrent(local, fs::path(p.local)))
      return std::unexpected(
          fmt::format("Ce dossier du {} recouvre déjà « {} », synchronisé avec le Cloud.", POSTE, p.local));
  return {};
}

std::optional<fs::path> nom_libre(const fs::path& base, std::string_view nom, const std::optional<fs::path>& maison,
                                  const fs::path& donnees, const std::vector<Paire>& paires) {
  for (int n = 1; n <= DERNIER_NUMERO_LIBRE; ++n) {
    fs::path candidat = base / (n == 1 ? std::string(nom) : fmt::format("{} {}", nom, n));
    // The checks concern overlap and not existence, so a folder already on the disk can be
    // returned.
    if (verifier_choix_dossier(candidat, maison, donnees, paires)) return candidat;
  }
  return std::nullopt;
}

// The time is part of the text, so adding the same two folders again at another millisecond gives
// another input to the hash.
std::string identifiant_paire(std::string_view distant, std::string_view local, std::int64_t ms) {
  return fnv1a64_hex(fmt::format("{}|{}|{}", distant, local, ms));
}

Resultat<Json> ajouter_paire(std::string_view distant, bool choisir) {
  auto compte = comptes::compte_courant();
  if (!compte) return std::unexpected("Connectez-vous d’abord à votre compte.");
  auto chemin_distant = normaliser_distant(distant);
  if (!chemin_distant) return std::unexpected("Choisissez un dossier du Cloud, pas sa racine entière.");
  auto donnees = dossier_donnees_hors_connexion();
  if (!donnees) return std::unexpected(donnees.error());
  std::optional<fs::path> maison;
  if (auto m = dossier_personnel()) maison = *m;
  const auto paires = copier_paires(*donnees, compte->cle);
  // Cloud paths are refused in both directions: a folder inside one already followed, and one that
  // would contain it.
  for (const auto& p : paires)
    if (chemins_se_recouvrent(*chemin_distant, p.distant))
      return std::unexpected(fmt::format("« {} » est déjà disponible hors connexion, ou le contient.", p.distant));

  std::string local;
  if (choisir) {
    auto choix = choisir_dossier_local();
    if (!choix) return std::unexpected(choix.error());
    if (!*choix) return etat_hors_connexion();
    local = std::move(**choix);
  } else {
    if (!maison) return std::unexpected("Dossier personnel introuvable.");
    auto libre = nom_libre(*maison / DOSSIER_RACINE_AUTOMATIQUE, nom_local_du_dossier(*chemin_distant), maison,
                           *donnees, paires);
    if (!libre) return std::unexpected("Aucun dossier libre pour ce nom.");
    local = libre->string();
  }
  // A folder picked by the user meets the checks here for the first time; the automatic one has
  // already passed them in nom_libre.
  if (auto v = verifier_choix_dossier(local, maison, *donnees, paires); !v) return std::unexpected(v.error());
  std::error_code e;
  // An existing folder is no error here, so the next test makes sure that what stands at the path
  // really is a folder.
  fs::create_directories(local, e);
  if (!e && !est_dossier(local)) e = std::make_error_code(std::errc::not_a_directory);
  if (e) return std::unexpected(fmt::format("Le dossier « {} » ne peut pas être créé : {}", local, texte_systeme(e)));

  Paire paire;
  paire.id = identifiant_paire(*chemin_distant, local, maintenant_ms());
  paire.distant = *chemin_distant;
  paire.local = local;
  // Copied first, because the pair is moved into the journal on the next line and its id is still
  // needed to ask for a pass.
  const std::string id = paire.id;
  // The pass is asked for only once the pair is recorded; if that fails, the folder created above
  // stays in place.
  if (auto r = enregistrer_paire(*donnees, compte->cle, std::move(paire)); !r) return std::unexpected(r.error());
  demander_passage(id);
  return etat_hors_connexion();
}

Resultat<void> ouvrir_dossier_paire(std::string_view id) {
  auto local = trouver_paire(id);
  if (!local) return std::unexpected(local.error());
  if (!est_dossier(*local))
    return std::unexpected(fmt::format("Le dossier « {} » est introuvable sur ce {}.", *local, POSTE));
  return services::ouvrir_avec_le_poste(*local);
}

Resultat<Json> arreter_paire(std::string_view id) {
  auto compte = comptes::compte_courant();
  if (!compte) return std::unexpected("Aucun compte n’est connecté.");
  {
    auto& arrets = ARRETS_DE_PASSAGE();
    std::lock_guard v(arrets.verrou);
    // The stop is signalled before the journal is touched, so a pass under way can learn of it
    // early. This lock is released before the journal's is taken: the two are not held together
    // here.
    if (auto i = arrets.valeur.find(std::string(id)); i != arrets.valeur.end()) i->second->store(true);
  }
  auto donnees = dossier_donnees_hors_connexion();
  if (!donnees) return std::unexpected(donnees.error());
  std::optional<std::string> local;
  {
    auto& cache = JOURNAL_EN_CACHE();
    std::lock_guard v(cache.verrou);
    // A reference into the shared cache, valid only while the lock is held.
    Journal& j = journal_du_compte(cache, *donnees, compte->cle);
    // The path is copied out before the pair is erased, since the icon is removed later. An
    // unknown id erases nothing and still gives the current state.
    for (const auto& p : j.paires)
      if (p.id == id && !local) local = p.local;
    std::erase_if(j.paires, [&](const Paire& p) { return p.id == id; });
    if (auto r = ecrire_journal(*donnees, j); !r) return std::unexpected(r.error());
  }
  if (local) retirer_icone_dossier(*local);
  return etat_hors_connexion();
}

}  // namespace velto::hors_connexion
