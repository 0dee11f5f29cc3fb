// The send queue of the synchronised folders (scan, hand-out checks, set-aside
// files) and the eight folder-sync commands.
#include "cloud/synchro_envois.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "cloud/synchro.hpp"
#include "commun/fichiers.hpp"
#include "commun/runtime.hpp"
#include "commun/texte.hpp"
#include "commun/utf8.hpp"
#include "socle/noms.hpp"
#include "services/registres.hpp"
#include "socle/crochets_sortie.hpp"
#include "socle/dialogues.hpp"

namespace velto::cloud {
namespace fs = std::filesystem;
namespace {

// Lock order: FILE_ENVOIS before the state or MIS_DE_COTE, never the reverse.
struct File {
  // Stays held through a whole refill in synchro_prochains, so a second caller waits instead of
  // scanning the same folders at the same time.
  std::mutex verrou;
  // Filled by remplir_file when empty and consumed from the front. Entries describe the files as
  // they were at scan time, so each is checked again before it is handed out.
  std::deque<ProchainEnvoi> envois;
};
// Allocated once and not freed, so no static destructor can destroy the queue at exit while a pool
// thread still uses it.
File& file_envois() {
  static auto* f = new File();
  return *f;
}
struct MisDeCote {
  std::mutex verrou;
  // Keyed by the same path text as ProchainEnvoi::chemin. Kept in memory only; expired entries
  // stay until commande_synchro_signaler_erreur next receives a deCote list and purges them.
  std::unordered_map<std::string, std::uint64_t> jusqua;  // Unix ms
};
MisDeCote& mis_de_cote() {
  static auto* m = new MisDeCote();
  return *m;
}

std::uint64_t maintenant() { return std::uint64_t(horloge_synchro().maintenant_ms()); }

// A time before 1970 gives 0, because a negative value would wrap to a huge unsigned one.
// Otherwise the nanoseconds are cut to whole milliseconds: 12 s and 345678901 ns give 12345.
std::uint64_t ms_de(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return std::uint64_t(st.st_mtim.tv_sec) * 1000 + std::uint64_t(st.st_mtim.tv_nsec) / 1000000;
}

// A name whose backslashes, once slashes, would give an empty, "." or ".."
// segment: such a file could be sent outside the synced folder's place.
bool segments_douteux(std::string_view nom) {
  // Without a backslash the later replacement changes nothing, so the name passes at once. "a\b"
  // passes too and becomes "a/b"; "a\..\b" is refused for its middle segment.
  if (nom.find('\\') == std::string_view::npos) return false;
  for (auto s : decouper(nom, '\\'))
    if (s.empty() || s == "." || s == "..") return true;
  return false;
}

// What the recursion shares across all synced folders of one scan. `envoyes` is a reference to
// remplir_file's local copy, so a Scan must not outlive that call. `ecartes` starts as the state's
// list and grows, while `racine_nom` changes with each synced folder.
struct Scan {
  const std::map<std::string, Empreinte>& envoyes;
  std::vector<ProchainEnvoi> trouves;
  std::vector<std::string> ecartes;
  std::string racine_nom;
};

// Walks depth-first and appends to `s.trouves`. The synced folder itself is depth 0, so folders
// down to depth 24 are read and those at 25 are not. A folder that cannot be listed is skipped
// without failing the scan.
void parcourir_dossier(Scan& s, const fs::path& dossier, const std::string& relatif, int profondeur) {
  if (profondeur > PROFONDEUR_MAX_SYNCHRO || s.trouves.size() >= FICHIERS_MAX_PAR_SCAN) return;
  auto noms = lister_dossier(dossier);
  if (!noms) return;
  for (const auto& brut : *noms) {
    // Checked again for each entry because a recursive call may have filled the list in the
    // meantime.
    if (s.trouves.size() >= FICHIERS_MAX_PAR_SCAN) return;
    // `nom` is the repaired text used for tests and for the relative path; `brut` keeps the name's
    // real bytes, which the file system calls below need.
    std::string nom = utf8_avec_remplacement(brut);
    if (noms_ignores(nom) || segments_douteux(nom)) continue;
    fs::path chemin = dossier / brut;
    struct stat st;
    // lstat does not follow links, so a symbolic link is neither a directory nor a regular file
    // here and is passed over. That keeps the walk inside the folder and free of link loops.
    if (::lstat(chemin.c_str(), &st) != 0) continue;
    std::string sous = relatif.empty() ? nom : relatif + "/" + nom;
    if (S_ISDIR(st.st_mode)) {
      parcourir_dossier(s, chemin, sous, profondeur + 1);
    } else if (S_ISREG(st.st_mode)) {
      std::string texte = utf8_avec_remplacement(chemin.native());
      auto taille = std::uint64_t(st.st_size);
      // A file of exactly 8 GiB still goes. The list already holds the entries of earlier scans,
      // hence the search before adding.
      if (taille > TAILLE_MAX_SYNCHRO) {
        if (std::find(s.ecartes.begin(), s.ecartes.end(), texte) == s.ecartes.end()) s.ecartes.push_back(texte);
        continue;
      }
      auto modifie = ms_de(st);
      // Both size and time must match for the file to count as sent. Any difference in time, even
      // towards an older date, makes it a candidate again.
      if (auto e = s.envoyes.find(texte); e != s.envoyes.end() && e->second.taille == taille && e->second.modifie == modifie)
        continue;
      // Comes after segments_douteux has accepted each name, so the new slashes cannot create an
      // empty, "." or ".." segment. The local path in `texte` keeps its backslashes, since it must
      // still open the file.
      for (auto& c : sous)
        if (c == '\\') c = '/';
      // The precedent stays empty here; verifier_fichier_a_envoyer fills it at hand-out from the
      // records of that moment.
      s.trouves.push_back({texte, sous, s.racine_nom, taille, modifie, std::nullopt});
    }
  }
}

// The file as it is now, or nothing when it should not go.
std::optional<ProchainEnvoi> verifier_fichier_a_envoyer(ProchainEnvoi p, const std::map<std::string, Empreinte>& envoyes) {
  struct stat st;
  // Time may have passed since the scan: the file can have been deleted, or replaced by a link or
  // a folder.
  if (::lstat(p.chemin.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto taille = std::uint64_t(st.st_size);
  if (taille > TAILLE_MAX_SYNCHRO) return std::nullopt;
  auto modifie = ms_de(st);
  auto e = envoyes.find(p.chemin);
  // The file may have been reported sent after it was queued, so the records are consulted again.
  if (e != envoyes.end() && e->second.taille == taille && e->second.modifie == modifie) return std::nullopt;
  // The caller receives the size and time of now, not those of the scan. These are the values to
  // report back once the file is sent, and the next scan compares against them.
  p.taille = taille;
  p.modifie = modifie;
  p.precedent.reset();
  // A record without an etag gives no precedent, even when it has a name.
  if (e != envoyes.end() && e->second.etag) p.precedent = EnvoiPrecedent{*e->second.etag, e->second.nom};
  return p;
}

// Fills the empty queue from the synced folders (FILE_ENVOIS held).
void remplir_file(std::deque<ProchainEnvoi>& file) {
  std::vector<Dossier> dossiers;
  std::map<std::string, Empreinte> envoyes;
  std::vector<std::string> ecartes;
  {
    // Copies are taken so that the state lock is free during the disk scan, which can be long;
    // other commands can use the state meanwhile.
    std::lock_guard l(verrou_etat_synchro());
    auto& e = etat_synchro(l);
    dossiers = e.dossiers;
    envoyes = e.envoyes;
    ecartes = e.ecartes;
  }
  Scan s{envoyes, {}, ecartes, {}};
  for (const auto& d : dossiers) {
    // The 2000-file limit covers all folders together, so a large first folder can use it up. Once
    // its files are recorded as sent, a later scan skips them and gets further.
    if (s.trouves.size() >= FICHIERS_MAX_PAR_SCAN) break;
    struct stat st;
    // stat follows links, unlike the walk itself, so a synced folder may be a link to a directory.
    // One that is absent for now is skipped and stays in the list.
    if (::stat(d.chemin.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    s.racine_nom = d.nom;
    parcourir_dossier(s, d.chemin, "", 0);
  }
  for (auto& p : s.trouves) file.push_back(std::move(p));
  // A scan that found no new oversized file leaves the state untouched and causes no write.
  if (s.ecartes != ecartes) {
    {
      std::lock_guard l(verrou_etat_synchro());
      etat_synchro(l).ecartes = std::move(s.ecartes);
    }
    marquer_etat_modifie();
  }
}

// Returns a snapshot, so the set-aside lock is released before synchro_prochains takes the state
// lock.
std::unordered_set<std::string> chemins_mis_de_cote() {
  auto& m = mis_de_cote();
  std::lock_guard l(m.verrou);
  auto now = maintenant();
  std::unordered_set<std::string> r;
  // An entry whose time equals `now` has expired, which agrees with the purge in
  // commande_synchro_signaler_erreur.
  for (const auto& [chemin, jusqua] : m.jusqua)
    if (jusqua > now) r.insert(chemin);
  return r;
}

// ---------------------------------------------------------------------------
// The command layer.

// Runs a command's work on the blocking pool.
template <typename F>
socle::ReponseCommande en_arriere_plan(F&& travail) {
  try {
    // get() blocks the calling thread until the work is done and rethrows what the work threw,
    // which becomes an error answer below.
    return Runtime::partage().bloquant(std::forward<F>(travail)).get();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Synchronisation interrompue : {}", e.what()));
  }
}

// Writes, then answers `reponse`, or the write's error.
socle::ReponseCommande ecrire_puis(Json reponse) {
  if (auto r = ecrire_etat_synchro(); !r) return std::unexpected(r.error());
  return reponse;
}

// For commands that change settings, folders or records: the queue was built from the former
// state, so it is dropped and the next synchro_prochains scans again. Call it without the state
// lock, because the queue lock comes first in the lock order. If the write fails, the change
// remains in memory and the error is answered.
socle::ReponseCommande vider_ecrire_resumer() {
  vider_file_synchro();
  if (auto r = ecrire_etat_synchro(); !r) return std::unexpected(r.error());
  return resumer_etat_synchro();
}

// " /Photos/ " → "/Photos"; none when empty or relative.
std::optional<std::string> normaliser_destination(std::string_view d) {
  std::string t = rogner_unicode(d);
  while (!t.empty() && t.back() == '/') t.pop_back();
  // The root alone is refused as well: "/" loses its slash above and is empty here.
  if (t.empty() || t.front() != '/') return std::nullopt;
  return t;
}

// "/home/a/Photos/" gives "Photos"; the size test stops the trimming at "/", which has no last
// component and is returned whole.
std::string dernier_composant(const std::string& chemin) {
  std::string_view v = chemin;
  while (v.size() > 1 && v.back() == '/') v.remove_suffix(1);
  auto nom = fs::path(std::string(v)).filename().native();
  if (nom.empty() || nom == "/") return chemin;
  return utf8_avec_remplacement(nom);
}

}  // namespace

// Optional parts are left out rather than written as null: no "precedent" without a known etag,
// and no "nom" inside it when unknown.
Json json_prochain_envoi(const ProchainEnvoi& p) {
  Json j = Json::object();
  j["chemin"] = p.chemin;
  j["relatif"] = p.relatif;
  j["dossier"] = p.dossier;
  j["taille"] = p.taille;
  j["modifie"] = p.modifie;
  if (p.precedent) {
    Json prec = {{"etag", p.precedent->etag}};
    if (p.precedent->nom) prec["nom"] = *p.precedent->nom;
    j["precedent"] = std::move(prec);
  }
  return j;
}

// Takes the queue lock itself, so it must not be called with that lock or the state lock held.
void vider_file_synchro() {
  auto& f = file_envois();
  std::lock_guard l(f.verrou);
  f.envois.clear();
}

void oublier_file_synchro_pour_essais() {
  vider_file_synchro();
  auto& m = mis_de_cote();
  std::lock_guard l(m.verrou);
  m.jusqua.clear();
}

// Hands out up to 30 files per call and refills the queue only once it is empty. A full scan of
// 2000 files, all still valid, therefore lasts 67 calls.
std::vector<ProchainEnvoi> synchro_prochains() {
  bool actif;
  {
    std::lock_guard l(verrou_etat_synchro());
    // Read in its own scope, because the queue lock taken next must come before the state lock.
    actif = etat_synchro(l).reglages.actif;
  }
  if (!actif) {
    // Emptied so that switching the sync on again starts from a new scan.
    vider_file_synchro();
    return {};
  }
  std::vector<ProchainEnvoi> choisis;
  choisis.reserve(ENVOIS_MAX_PAR_APPEL);
  {
    auto& f = file_envois();
    std::lock_guard lf(f.verrou);
    // Must run before the state lock is taken below: remplir_file locks it itself, and a
    // std::mutex cannot be locked twice by one thread.
    if (f.envois.empty()) remplir_file(f.envois);
    auto de_cote = chemins_mis_de_cote();
    // Held to the end of the block because `envoyes` refers to the map inside the state.
    std::lock_guard le(verrou_etat_synchro());
    const auto& envoyes = etat_synchro(le).envoyes;
    // Set-aside files met on the way, in queue order. They yield their place to the others but are
    // not lost.
    std::vector<ProchainEnvoi> attente;
    while (!f.envois.empty() && choisis.size() < ENVOIS_MAX_PAR_APPEL) {
      ProchainEnvoi p = std::move(f.envois.front());
      f.envois.pop_front();
      if (de_cote.contains(p.chemin))
        attente.push_back(std::move(p));
      else if (auto v = verifier_fichier_a_envoyer(std::move(p), envoyes))
        choisis.push_back(std::move(*v));
    }
    // `i` marks how many set-aside files were tried. With five queued files, two of them set
    // aside, the three others go first and then these two, since places remain. If the queue still
    // holds files, `i` stays 0.
    std::size_t i = 0;
    if (f.envois.empty())
      for (; i < attente.size() && choisis.size() < ENVOIS_MAX_PAR_APPEL; ++i)
        if (auto v = verifier_fichier_a_envoyer(std::move(attente[i]), envoyes)) choisis.push_back(std::move(*v));
    // Those not tried return to the back of the queue; the ones tried were either chosen or no
    // longer need sending.
    for (; i < attente.size(); ++i) f.envois.push_back(std::move(attente[i]));
  }
  std::vector<std::string> chemins;
  chemins.reserve(choisis.size());
  for (const auto& p : choisis) chemins.push_back(p.chemin);
  // Called after both locks are released, with the exact paths about to be returned.
  services::retenir_fichiers_choisis(chemins);
  return choisis;
}

socle::ReponseCommande commande_synchro_etat(const socle::Appel&) {
  return en_arriere_plan([]() -> socle::ReponseCommande { return resumer_etat_synchro(); });
}

// Arguments are checked before any work is queued. An absent or null member means "leave as it
// is".
socle::ReponseCommande commande_synchro_reglages(const socle::Appel& a) {
  auto reglages = socle::arg_json(a, "reglages");
  if (!reglages) return std::unexpected(reglages.error());
  if (!(*reglages)->is_object()) return std::unexpected(socle::texte_argument_invalide(a, "reglages", "objet attendu"));
  std::optional<bool> actif;
  std::optional<std::string> destination;
  if (const Json* v = membre(**reglages, "actif"); v && !v->is_null()) {
    auto b = json_bool(*v);
    if (!b) return std::unexpected(socle::texte_argument_invalide(a, "reglages", b.error()));
    actif = *b;
  }
  if (const Json* v = membre(**reglages, "destination"); v && !v->is_null()) {
    auto t = json_texte(*v);
    if (!t) return std::unexpected(socle::texte_argument_invalide(a, "reglages", t.error()));
    destination = *t;
  }
  return en_arriere_plan([actif, destination]() -> socle::ReponseCommande {
    std::optional<std::string> dest;
    if (destination) {
      // Checked before the state is touched, so a refused destination leaves `actif` unchanged
      // too.
      dest = normaliser_destination(*destination);
      if (!dest) return std::unexpected(std::string(REFUS_DESTINATION));
    }
    {
      std::lock_guard l(verrou_etat_synchro());
      auto& e = etat_synchro(l);
      if (actif) {
        e.reglages.actif = *actif;
        // Switching on clears the last error; switching off keeps it.
        if (*actif) e.derniere_erreur.reset();
      }
      if (dest) e.reglages.destination = *dest;
    }
    return vider_ecrire_resumer();
  });
}

socle::ReponseCommande commande_synchro_ajouter_dossier(const socle::Appel&) {
  const auto sans_reponse = "Le sélecteur de dossier s’est fermé sans réponse.";
  socle::OptionsDialogue o;
  o.titre = "Choisir le dossier à synchroniser";
  o.multiple = false;
  auto& dialogue = socle::dialogues().choisir_dossiers;
  if (!dialogue) return std::unexpected(sans_reponse);
  socle::ReponseChemins reponse = std::unexpected(std::string());
  try {
    auto f = dialogue(std::move(o));
    if (!f.valid()) return std::unexpected(sans_reponse);
    reponse = f.get();
  } catch (const std::exception&) {
    return std::unexpected(sans_reponse);
  }
  if (!reponse) return std::unexpected(sans_reponse);
  // Closing the picker without a choice is not an error: the answer is the unchanged summary.
  if (!*reponse || (*reponse)->empty()) return resumer_etat_synchro();
  const std::string brut = (*reponse)->front();
  if (!brut.starts_with('/') || brut.find('\0') != std::string::npos)
    return std::unexpected(fmt::format("Dossier illisible : « {} » n’est pas un chemin local", utf8_avec_remplacement(brut)));
  struct stat st;
  // The test uses the path's real bytes; the repaired text is made only afterwards, for the state
  // and the messages.
  if (::stat(brut.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected("Ce n’est pas un dossier.");
  std::string chemin = utf8_avec_remplacement(brut);
  std::string nom = dernier_composant(chemin);
  // Decided under the state lock, but acted on after it is released, because vider_ecrire_resumer
  // needs the queue lock first.
  enum class Issue { Ajoute, Deja, Couvert } issue = Issue::Ajoute;
  std::string couvrant;
  {
    std::lock_guard l(verrou_etat_synchro());
    auto& e = etat_synchro(l);
    // Equality is looked for first: est_sous also accepts the folder itself, so a folder chosen
    // twice would otherwise be refused as covered instead of simply answered with the summary.
    for (const auto& d : e.dossiers)
      if (d.chemin == chemin) issue = Issue::Deja;
    if (issue == Issue::Ajoute)
      for (const auto& d : e.dossiers)
        if (est_sous(chemin, d.chemin)) {
          issue = Issue::Couvert;
          couvrant = d.nom;
          break;
        }
    if (issue == Issue::Ajoute) e.dossiers.push_back({chemin, nom});
  }
  if (issue == Issue::Deja) return resumer_etat_synchro();
  if (issue == Issue::Couvert)
    return std::unexpected(
        fmt::format("Ce dossier est déjà couvert par « {} ». Ses fichiers partiraient en double.", couvrant));
  return vider_ecrire_resumer();
}

socle::ReponseCommande commande_synchro_retirer_dossier(const socle::Appel& a) {
  auto chemin = socle::arg_texte(a, "chemin");
  if (!chemin) return std::unexpected(chemin.error());
  return en_arriere_plan([chemin = *chemin]() -> socle::ReponseCommande {
    {
      std::lock_guard l(verrou_etat_synchro());
      auto& e = etat_synchro(l);
      std::erase_if(e.dossiers, [&](const Dossier& d) { return d.chemin == chemin; });
      // The records below the folder go with it, so adding it again later makes its files
      // candidates once more. A path that is not in the list is not an error.
      std::erase_if(e.envoyes, [&](const auto& v) { return est_sous(v.first, chemin); });
    }
    return vider_ecrire_resumer();
  });
}

socle::ReponseCommande commande_synchro_prochains(const socle::Appel&) {
  return en_arriere_plan([]() -> socle::ReponseCommande {
    Json r = Json::array();
    for (const auto& p : synchro_prochains()) r.push_back(json_prochain_envoi(p));
    return r;
  });
}

// The caller gives the size and time that it sent. If the file changed during the sending, they
// differ from the disk and the next scan proposes it again.
socle::ReponseCommande commande_synchro_marquer_envoye(const socle::Appel& a) {
  auto chemin = socle::arg_texte(a, "chemin");
  if (!chemin) return std::unexpected(chemin.error());
  auto taille = socle::arg_u64(a, "taille");
  if (!taille) return std::unexpected(taille.error());
  auto modifie = socle::arg_u64(a, "modifie");
  if (!modifie) return std::unexpected(modifie.error());
  auto etag = socle::arg_texte_opt(a, "etag");
  if (!etag) return std::unexpected(etag.error());
  auto nom = socle::arg_texte_opt(a, "nom");
  if (!nom) return std::unexpected(nom.error());
  // An empty text counts as absent; an empty etag would otherwise become a precedent at the next
  // hand-out.
  auto non_vide = [](std::optional<std::string> t) { return t && t->empty() ? std::nullopt : t; };
  Empreinte e{*taille, *modifie, non_vide(*etag), non_vide(*nom)};
  return en_arriere_plan([chemin = *chemin, e]() -> socle::ReponseCommande {
    {
      std::lock_guard l(verrou_etat_synchro());
      auto& etat = etat_synchro(l);
      // The length test excludes the synced folder itself, which est_sous would accept. The check
      // also refuses a file whose folder was removed while it was being sent, so its record does
      // not come back.
      const bool dedans = std::ranges::any_of(etat.dossiers, [&](const Dossier& d) {
        return chemin.size() > d.chemin.size() && est_sous(chemin, d.chemin);
      });
      if (!dedans) return std::unexpected(std::string(REFUS_HORS_DOSSIERS));
      // Replaces the whole record: a report without an etag leaves none from the earlier sending.
      etat.envoyes[chemin] = e;
      etat.derniere_erreur.reset();
      etat.dernier_passage = maintenant();
    }
    // Deferred, since reports come file by file; a burst of them leads to one write.
    marquer_etat_modifie();
    return Json(nullptr);
  });
}

socle::ReponseCommande commande_synchro_signaler_erreur(const socle::Appel& a) {
  auto message = socle::arg_texte(a, "message");
  if (!message) return std::unexpected(message.error());
  auto garder = socle::arg_bool_opt(a, "garderFile");
  if (!garder) return std::unexpected(garder.error());
  auto de_cote = socle::arg_liste_textes_opt(a, "deCote");
  if (!de_cote) return std::unexpected(de_cote.error());
  return en_arriere_plan([message = *message, garder = garder->value_or(false),
                          de_cote = *de_cote]() -> socle::ReponseCommande {
    {
      std::lock_guard l(verrou_etat_synchro());
      auto& e = etat_synchro(l);
      e.derniere_erreur = message;
      e.dernier_passage = maintenant();
    }
    if (de_cote) {
      auto& m = mis_de_cote();
      std::lock_guard l(m.verrou);
      auto now = maintenant();
      // The purge keeps the map from growing with old paths. Setting a path aside again restarts
      // its 30 minutes: at 1000000 ms it is held until 2800000.
      std::erase_if(m.jusqua, [now](const auto& v) { return v.second <= now; });
      for (const auto& c : *de_cote) m.jusqua[c] = now + DUREE_MIS_DE_COTE_MS;
    }
    // Runs after the set-aside lock is released, because the queue lock must come first. Without
    // garderFile the queue is dropped.
    if (!garder) vider_file_synchro();
    return ecrire_puis(Json(nullptr));
  });
}

// Settings and folders stay, but all records go, so the next scan sees each file as unsent and
// without a precedent.
socle::ReponseCommande commande_synchro_oublier(const socle::Appel&) {
  return en_arriere_plan([]() -> socle::ReponseCommande {
    {
      std::lock_guard l(verrou_etat_synchro());
      auto& e = etat_synchro(l);
      e.envoyes.clear();
      e.ecartes.clear();
      e.derniere_erreur.reset();
    }
    {
      auto& m = mis_de_cote();
      std::lock_guard l(m.verrou);
      m.jusqua.clear();
    }
    return vider_ecrire_resumer();
  });
}

void enregistrer_commandes_synchro() {
  socle::enregistrer_commande("synchro_etat", commande_synchro_etat);
  socle::enregistrer_commande("synchro_reglages", commande_synchro_reglages);
  socle::enregistrer_commande("synchro_ajouter_dossier", commande_synchro_ajouter_dossier);
  socle::enregistrer_commande("synchro_retirer_dossier", commande_synchro_retirer_dossier);
  socle::enregistrer_commande("synchro_prochains", commande_synchro_prochains);
  socle::enregistrer_commande("synchro_marquer_envoye", commande_synchro_marquer_envoye);
  socle::enregistrer_commande("synchro_signaler_erreur", commande_synchro_signaler_erreur);
  socle::enregistrer_commande("synchro_oublier", commande_synchro_oublier);
  // The exit hook catches a change whose deferred write has not yet happened.
  socle::crochets_sortie().ecrire_etat_synchro_si_modifie = ecrire_etat_synchro_si_modifie;
}

}  // namespace velto::cloud
