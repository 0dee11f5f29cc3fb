// The folder-sync state: strict reading, the compact writer, the deferred
// writer thread and the summary.
#include "cloud/synchro.hpp"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <atomic>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "commun/chemins.hpp"
#include "commun/fichiers.hpp"
#include "commun/utf8.hpp"

namespace velto::cloud {
namespace fs = std::filesystem;
namespace {

// Keeps the folder-sync state in memory and saves it as JSON. The state is loaded at the first
// access and guarded by verrou_etat_synchro. After a change, marquer_etat_modifie starts at most
// one waiting thread, so a burst of changes ends in a single write. A writer takes verrou_ecriture
// first and the state lock second, holding the latter just while it encodes, so the state stays
// available during the disk write. A file that does not read gives the default state.
std::atomic<bool> g_modifie{false};        // changed since the last write began
std::atomic<bool> g_ecriture_prevue{false}; // a deferred writer is waiting
std::atomic<Horloge*> g_horloge_synchro{nullptr};
// Deferred writers from before their thread starts until their write is over, for
// ecrivains_synchro_en_cours.
std::atomic<int> g_ecrivains{0};

// Keeps writers one behind the other. Like the other statics made with new here, it is never
// destroyed, because a detached writer may still run while the process ends.
std::mutex& verrou_ecriture() {
  static auto* m = new std::mutex();
  return *m;
}
// Empty until etat_synchro loads it, and again after oublier_etat_synchro_pour_essais.
std::optional<Etat>& etat_brut() {
  static auto* e = new std::optional<Etat>();
  return *e;
}

// ---------------------------------------------------------------------------
// Reading.

template <typename T>
using Lu = Resultat<T>;

Lu<std::string> texte(const Json& v, std::string_view quoi) {
  auto t = json_texte(v);
  if (!t) return std::unexpected(fmt::format("{} : {}", quoi, t.error()));
  return t;
}

// Member `cle` of `objet`, a text or null, refused with the key before the reason.
Lu<std::optional<std::string>> texte_ou_null_de(const Json& objet, std::string_view cle) {
  auto t = json_texte_ou_null(membre(objet, cle));
  if (!t) return std::unexpected(fmt::format("{} : {}", cle, t.error()));
  return t;
}

// Tells a parent that is not an object from a key that is missing, so the error names the right
// cause. The pointer refers into objet and is valid only as long as objet is.
Lu<const Json*> requis(const Json& objet, std::string_view cle) {
  if (!objet.is_object()) return std::unexpected(fmt::format("« {} » : un objet est attendu", cle));
  const Json* v = membre(objet, cle);
  if (!v) return std::unexpected(fmt::format("« {} » manque", cle));
  return v;
}

Lu<std::uint64_t> entier(const Json& objet, std::string_view cle) {
  auto v = requis(objet, cle);
  if (!v) return std::unexpected(v.error());
  auto n = json_u64(**v);
  if (!n) return std::unexpected(fmt::format("« {} » : {}", cle, n.error()));
  return n;
}

// Both keys are required once "reglages" is present; there is no half-filled setting.
Lu<ReglagesSynchro> lire_reglages(const Json& j) {
  auto actif = requis(j, "actif");
  if (!actif) return std::unexpected(actif.error());
  auto a = json_bool(**actif);
  if (!a) return std::unexpected(a.error());
  auto dest = requis(j, "destination");
  if (!dest) return std::unexpected(dest.error());
  auto d = texte(**dest, "destination");
  if (!d) return std::unexpected(d.error());
  return ReglagesSynchro{*a, *d};
}

Lu<std::vector<Dossier>> lire_dossiers(const Json& j) {
  if (!j.is_array()) return std::unexpected("« dossiers » : une liste est attendue");
  std::vector<Dossier> r;
  for (const auto& d : j) {
    auto chemin = requis(d, "chemin");
    if (!chemin) return std::unexpected(chemin.error());
    auto nom = requis(d, "nom");
    if (!nom) return std::unexpected(nom.error());
    auto c = texte(**chemin, "chemin");
    auto n = texte(**nom, "nom");
    if (!c) return std::unexpected(c.error());
    if (!n) return std::unexpected(n.error());
    r.push_back({*c, *n});
  }
  return r;
}

// Each entry needs "taille" and "modifie", while "etag" and "nom" may be missing or null. One bad
// entry refuses the whole map.
Lu<std::map<std::string, Empreinte>> lire_envoyes(const Json& j) {
  if (!j.is_object()) return std::unexpected("« envoyes » : un objet est attendu");
  std::map<std::string, Empreinte> r;
  for (const auto& [chemin, v] : j.items()) {
    Empreinte e;
    auto taille = entier(v, "taille");
    if (!taille) return std::unexpected(taille.error());
    auto modifie = entier(v, "modifie");
    if (!modifie) return std::unexpected(modifie.error());
    auto etag = texte_ou_null_de(v, "etag");
    if (!etag) return std::unexpected(etag.error());
    auto nom = texte_ou_null_de(v, "nom");
    if (!nom) return std::unexpected(nom.error());
    r[chemin] = {*taille, *modifie, *etag, *nom};
  }
  return r;
}

Lu<std::vector<std::string>> lire_ecartes(const Json& j) {
  if (!j.is_array()) return std::unexpected("« ecartes » : une liste est attendue");
  std::vector<std::string> r;
  for (const auto& e : j) {
    auto t = texte(e, "ecartes");
    if (!t) return std::unexpected(t.error());
    r.push_back(*t);
  }
  return r;
}

// A missing top-level key keeps its default, so {} reads as the default state. A key that is
// present but malformed refuses everything: a folder with only "chemin" gives the error « nom »
// manque.
Lu<Etat> lire_objet(const Json& j) {
  if (!j.is_object()) return std::unexpected("un objet est attendu");
  Etat e;
  if (const Json* v = membre(j, "reglages")) {
    auto r = lire_reglages(*v);
    if (!r) return std::unexpected(r.error());
    e.reglages = *r;
  }
  if (const Json* v = membre(j, "dossiers")) {
    auto r = lire_dossiers(*v);
    if (!r) return std::unexpected(r.error());
    e.dossiers = std::move(*r);
  }
  if (const Json* v = membre(j, "envoyes")) {
    auto r = lire_envoyes(*v);
    if (!r) return std::unexpected(r.error());
    e.envoyes = std::move(*r);
  }
  if (auto r = texte_ou_null_de(j, "derniere_erreur"); !r)
    return std::unexpected(r.error());
  else
    e.derniere_erreur = *r;
  if (membre(j, "dernier_passage")) {
    auto r = entier(j, "dernier_passage");
    if (!r) return std::unexpected(r.error());
    e.dernier_passage = *r;
  }
  if (const Json* v = membre(j, "ecartes")) {
    auto r = lire_ecartes(*v);
    if (!r) return std::unexpected(r.error());
    e.ecartes = std::move(*r);
  }
  return e;
}

// Loading: the file when it reads, the default state otherwise.
Etat charger() {
  auto chemin = fichier_etat_synchro();
  if (!chemin) return {};
  auto octets = lire_fichier(*chemin);
  if (!octets) return {};
  auto e = lire_etat_synchro(*octets);
  return e ? std::move(*e) : Etat{};
}

std::string nom_du_poste() {
  struct utsname u;
  if (::uname(&u) != 0) return {};
  // A host name need not be UTF-8, while the JSON it goes into must be, so invalid bytes are
  // replaced.
  return utf8_avec_remplacement(u.nodename);
}


void ecrire_apres_attente() {
  horloge_synchro().pause(DELAI_ECRITURE_SYNCHRO);
  // Cleared before g_modifie is tested. A change made before this point is seen by the test below;
  // one made after it finds no writer planned and starts its own. In the opposite order a change
  // could fall between the two and stay unwritten.
  g_ecriture_prevue = false;
  // Another write may have saved the change during the wait; then there is nothing left to do.
  if (g_modifie.load()) (void)ecrire_etat_synchro();
  --g_ecrivains;
}

}  // namespace

Resultat<Etat> lire_etat_synchro(std::string_view octets) {
  auto j = lire_json(octets);
  if (!j) return std::unexpected(j.error());
  return lire_objet(*j);
}

// The counterpart of lire_etat_synchro: an absent "etag" or "nom" is left out and an absent error
// is written as null, both of which the reader takes as no value.
std::string encoder_etat_synchro(const Etat& e) {
  Json envoyes = Json::object();
  for (const auto& [chemin, v] : e.envoyes) {
    Json x = {{"taille", v.taille}, {"modifie", v.modifie}};
    if (v.etag) x["etag"] = *v.etag;
    if (v.nom) x["nom"] = *v.nom;
    envoyes[chemin] = std::move(x);
  }
  Json dossiers = Json::array();
  for (const auto& d : e.dossiers) dossiers.push_back({{"chemin", d.chemin}, {"nom", d.nom}});
  Json j = Json::object();
  j["reglages"] = {{"actif", e.reglages.actif}, {"destination", e.reglages.destination}};
  j["dossiers"] = std::move(dossiers);
  j["envoyes"] = std::move(envoyes);
  j["derniere_erreur"] = e.derniere_erreur ? Json(*e.derniere_erreur) : Json(nullptr);
  j["dernier_passage"] = e.dernier_passage;
  j["ecartes"] = e.ecartes;
  std::string sortie;
  sortie.reserve(128);
  sortie += ecrire_json(j);
  return sortie;
}

Resultat<fs::path> fichier_etat_synchro() {
  auto donnees = dossier_donnees();
  if (!donnees) return std::unexpected(fmt::format("Dossier de données introuvable : {}", donnees.error()));
  // Creates the folder when needed, so even the first load, which comes through here, leaves the
  // data folder in place.
  if (auto r = creer_dossier_prive(*donnees); !r)
    return std::unexpected(fmt::format("Dossier de données inaccessible : {}", r.error()));
  return *donnees / FICHIER_SYNCHRO;
}

std::mutex& verrou_etat_synchro() {
  static auto* m = new std::mutex();
  return *m;
}

// The parameter is a reminder that the caller must hold verrou_etat_synchro; the type cannot tell
// which mutex was locked. The reference must not be used after that lock is released.
Etat& etat_synchro(const std::lock_guard<std::mutex>&) {
  auto& e = etat_brut();
  // The first access reads the file while the lock is held, so two threads cannot both load it.
  if (!e) e = charger();
  return *e;
}

// Must be called without verrou_etat_synchro held: it takes that mutex itself, and a std::mutex
// cannot be locked twice by one thread.
Resultat<void> ecrire_etat_synchro() {
  // Held until the file is in place. The next writer encodes only after this one is done, so an
  // older state never replaces a newer one on disk.
  std::lock_guard ecriture(verrou_ecriture());
  // Cleared before the state is copied: a change that arrives during the write sets it again and
  // is not lost.
  g_modifie = false;
  auto chemin = fichier_etat_synchro();
  if (!chemin) return std::unexpected(chemin.error());
  std::string contenu;
  {
    std::lock_guard l(verrou_etat_synchro());
    contenu = encoder_etat_synchro(etat_synchro(l));
  }
  auto r = ecrire_fichier_etat_par_etape(*chemin, contenu);
  if (r) return {};
  using E = EchecEcritureEtat::Etape;
  switch (r.error().etape) {
    case E::Dossier: return std::unexpected(fmt::format("Dossier de données inaccessible : {}", r.error().texte));
    case E::Ecriture: return std::unexpected(fmt::format("Écriture impossible : {}", r.error().texte));
    case E::Renommage: break;
  }
  return std::unexpected(fmt::format("Enregistrement impossible : {}", r.error().texte));
}

// Call it after the change, and without verrou_etat_synchro held, since the fallback below writes
// at once and takes that mutex.
void marquer_etat_modifie() {
  g_modifie = true;
  // Ten changes during one wait start one thread: the first finds false and goes on, the nine
  // others find true and return.
  if (g_ecriture_prevue.exchange(true)) return;
  // Counted before the thread exists, so there is no moment when a started writer is missing from
  // the count.
  ++g_ecrivains;
  try {
    std::thread(ecrire_apres_attente).detach();
  } catch (const std::system_error&) {
    // No thread to wait in: the change is written at once.
    --g_ecrivains;
    g_ecriture_prevue = false;
    (void)ecrire_etat_synchro();
  }
}

void ecrire_etat_synchro_si_modifie() {
  if (g_modifie.load()) (void)ecrire_etat_synchro();
}

Json resumer_etat_synchro() {
  Etat copie;
  {
    std::lock_guard l(verrou_etat_synchro());
    // Works on a copy, so that the folder checks on disk below do not keep the state locked.
    copie = etat_synchro(l);
  }
  Json dossiers = Json::array();
  for (const auto& d : copie.dossiers) {
    std::uint64_t n = 0;
    // Nested folders each count the file: with /a and /a/b, the file /a/b/x adds one to both, but
    // only one to total_envoyes. The sums can therefore exceed the total.
    for (const auto& [chemin, _] : copie.envoyes)
      if (est_sous(chemin, d.chemin)) ++n;
    dossiers.push_back({{"chemin", d.chemin}, {"nom", d.nom}, {"present", est_dossier(d.chemin)}, {"envoyes", n}});
  }
  Json r = Json::object();
  r["reglages"] = {{"actif", copie.reglages.actif}, {"destination", copie.reglages.destination}};
  r["dossiers"] = std::move(dossiers);
  r["total_envoyes"] = copie.envoyes.size();
  r["derniere_erreur"] = copie.derniere_erreur ? Json(*copie.derniere_erreur) : Json(nullptr);
  r["dernier_passage"] = copie.dernier_passage;
  r["ecartes"] = copie.ecartes;
  r["poste"] = nom_du_poste();
  return r;
}

// Compares whole path components: /a/b/c and /a/b itself are under /a/b, but /a/bc is not.
bool est_sous(std::string_view chemin, std::string_view dossier) {
  if (dossier.empty()) return chemin.empty();
  if (!chemin.starts_with(dossier)) return false;
  // The size test comes first, because it keeps the index in the next test within the path. The
  // last test serves folders that end in a slash, such as / with /x.
  return chemin.size() == dossier.size() || chemin[dossier.size()] == '/' || dossier.back() == '/';
}

Horloge& horloge_synchro() {
  Horloge* h = g_horloge_synchro.load();
  return h ? *h : horloge_systeme();
}

void utiliser_horloge_synchro(Horloge* horloge) { g_horloge_synchro = horloge; }

int ecrivains_synchro_en_cours() { return g_ecrivains.load(); }

// The next access loads the file again. Clearing g_modifie also keeps a writer that is still
// waiting from saving a change that was dropped.
void oublier_etat_synchro_pour_essais() {
  std::lock_guard l(verrou_etat_synchro());
  etat_brut().reset();
  g_modifie = false;
}

}  // namespace velto::cloud
