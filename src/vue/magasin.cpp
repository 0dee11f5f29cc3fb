/*
 * Keeps JSON key-value stores in memory behind a mutex, writes them to disk after a delay, and
 * offers them as "store|…" operations. A change marks its store unsaved and restarts a timer,
 * whose callback goes through the same save function as an explicit request. The registry creates
 * one object per open name, so callers using that name share its values and its timer.
 * "store|load" has to come first: get, set, delete and save fail on a store that is not open. On
 * exit the registry writes the open stores that still have unsaved changes.
 */
#include "vue/magasin.hpp"

#include <fmt/format.h>

#include "commun/fichiers.hpp"

namespace velto::vue {

Magasin::Magasin(std::filesystem::path chemin, std::chrono::milliseconds delai)
    : chemin_(std::move(chemin)), delai_(delai) {}

Magasin::~Magasin() {
  *vivant_ = false;
  minuterie_.annuler();
}

Resultat<void> Magasin::charger() {
  std::error_code ec;
  if (!std::filesystem::exists(chemin_, ec)) return {};
  auto texte = lire_fichier(chemin_);
  if (!texte) return std::unexpected(texte.error());
  auto v = lire_json(*texte);
  if (!v) return std::unexpected(fmt::format("{} : {}", chemin_.string(), v.error()));
  // The keyed reads, writes and erasures on valeurs_ need an object, so a file holding [1,2] is
  // refused although it parses. valeurs_ is replaced only after this check, and a failed load
  // leaves it as it was.
  if (!v->is_object()) return std::unexpected(fmt::format("{} : un objet JSON est attendu", chemin_.string()));
  std::lock_guard l(m_);
  valeurs_ = std::move(*v);
  return {};
}

// The copy is made under the lock, so later writes do not reach the caller's value. nullopt means
// the key is absent; a stored null comes back as a Json value.
std::optional<Json> Magasin::lire(const std::string& cle) const {
  std::lock_guard l(m_);
  auto it = valeurs_.find(cle);
  if (it == valeurs_.end()) return std::nullopt;
  return *it;
}

void Magasin::ecrire(const std::string& cle, Json valeur) {
  {
    // The inner scope releases m_ before changement(), which locks the same non-recursive mutex
    // and would otherwise deadlock.
    std::lock_guard l(m_);
    valeurs_[cle] = std::move(valeur);
  }
  changement();
}

bool Magasin::supprimer(const std::string& cle) {
  bool present;
  {
    std::lock_guard l(m_);
    present = valeurs_.erase(cle) > 0;
  }
  // Removing an absent key changes nothing, so it schedules no save.
  if (present) changement();
  return present;
}

Json Magasin::tout() const {
  std::lock_guard l(m_);
  return valeurs_;
}

// Each change drops the pending timer and starts a new one. With a 100 ms delay, changes at 0, 60
// and 120 ms lead to one save at about 220 ms.
void Magasin::changement() {
  std::lock_guard l(m_);
  modifie_ = true;
  minuterie_.annuler();
  std::weak_ptr<bool> vivant = vivant_;
  minuterie_ = Runtime::partage().apres(delai_, [this, vivant] {
    auto v = vivant.lock();
    if (v && *v) (void)enregistrer(false);
  });
}

Resultat<void> Magasin::enregistrer(bool demande) {
  // Lock order is ecriture_, then m_. m_ is held only while the values are turned into text, so
  // reads and changes go on during the disk write.
  std::lock_guard e(ecriture_);
  std::string texte;
  {
    std::lock_guard l(m_);
    minuterie_.annuler();
    if (!modifie_ && !demande) return {};
    texte = ecrire_json(valeurs_);
    // Cleared together with taking the text, not after the write: a change arriving during the
    // write sets it again and stays marked as unsaved.
    modifie_ = false;
  }
  auto r = ecrire_fichier_etat(chemin_, texte);
  if (!r) {
    std::lock_guard l(m_);
    // No timer is started here; the next attempt comes with a later change, an explicit save or
    // the exit.
    modifie_ = true;
  }
  return r;
}

Resultat<std::shared_ptr<Magasin>> Magasins::ouvrir(const std::string& nom, std::chrono::milliseconds delai) {
  // The explicit length 3 keeps the NUL in the set of refused characters; as a plain C string the
  // literal would stop before it. "a/b" is refused, "a.json" passes.
  if (nom.empty() || nom == "." || nom == ".." || nom.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
    return std::unexpected(fmt::format("nom de magasin refusé : {}", nom));
  if (dossier_.empty()) return std::unexpected("dossier de données introuvable");
  // Held during the load as well, so two simultaneous calls for one name cannot create two objects
  // writing the same file. A store that fails to load is not registered, and the next call tries
  // again.
  std::lock_guard l(m_);
  if (auto it = ouverts_.find(nom); it != ouverts_.end()) return it->second;
  auto m = std::make_shared<Magasin>(dossier_ / nom, delai);
  if (auto r = m->charger(); !r) return std::unexpected(r.error());
  ouverts_.emplace(nom, m);
  return m;
}

std::shared_ptr<Magasin> Magasins::ouvert(const std::string& nom) const {
  std::lock_guard l(m_);
  auto it = ouverts_.find(nom);
  return it == ouverts_.end() ? nullptr : it->second;
}

void Magasins::tout_enregistrer() {
  std::map<std::string, std::shared_ptr<Magasin>> copie;
  {
    std::lock_guard l(m_);
    // The copy lets the disk writes run without the registry lock, and its shared pointers keep
    // the stores alive meanwhile.
    copie = ouverts_;
  }
  for (auto& [n, m] : copie) (void)m->enregistrer(false);
}

namespace {

Resultat<std::string> texte(const Json& args, std::string_view cle) {
  const Json* v = membre(args, cle);
  if (!v) return std::unexpected(fmt::format("argument manquant : {}", cle));
  auto t = json_texte(*v);
  if (!t) return std::unexpected(fmt::format("argument {} : {}", cle, t.error()));
  return *t;
}

}  // namespace

Greffon greffon_magasin() {
  return Greffon{"store", [](Application& app) -> Resultat<void> {
    // Without a data folder the plugin still starts; no store can open.
    auto dossier = app.dossier_donnees();
    auto magasins = std::make_shared<Magasins>(dossier ? *dossier : std::filesystem::path());
    app.gerer(magasins);
    app.a_la_sortie([magasins] { magasins->tout_enregistrer(); });
    // The operations hold the registry weakly, so they do not prolong its life; only the exit hook
    // captures it strongly.
    std::weak_ptr<Magasins> faible = magasins;
    auto avec_magasin = [faible](const Json& args) -> Resultat<std::shared_ptr<Magasin>> {
      auto nom = texte(args, "store");
      if (!nom) return std::unexpected(nom.error());
      auto ms = faible.lock();
      auto m = ms ? ms->ouvert(*nom) : nullptr;
      if (!m) return std::unexpected(fmt::format("magasin non ouvert : {}", *nom));
      return m;
    };
    app.enregistrer_operation("store|load", [faible](const Appelant&, const Json& args) -> socle::ReponseCommande {
      auto nom = texte(args, "store");
      if (!nom) return std::unexpected(nom.error());
      auto ms = faible.lock();
      if (!ms) return std::unexpected("magasins fermés");
      auto m = ms->ouvrir(*nom, std::chrono::milliseconds(100));
      if (!m) return std::unexpected(m.error());
      return Json(nullptr);
    });
    app.enregistrer_operation("store|get_store", [faible](const Appelant&, const Json& args) -> socle::ReponseCommande {
      auto nom = texte(args, "store");
      if (!nom) return std::unexpected(nom.error());
      auto ms = faible.lock();
      return Json(ms && ms->ouvert(*nom) != nullptr);
    });
    app.enregistrer_operation("store|get", [avec_magasin](const Appelant&, const Json& args) -> socle::ReponseCommande {
      auto m = avec_magasin(args);
      if (!m) return std::unexpected(m.error());
      auto cle = texte(args, "key");
      if (!cle) return std::unexpected(cle.error());
      auto v = (*m)->lire(*cle);
      // An absent key and a stored null look the same to the caller here.
      return v ? *v : Json(nullptr);
    });
    app.enregistrer_operation("store|set", [avec_magasin](const Appelant&, const Json& args) -> socle::ReponseCommande {
      auto m = avec_magasin(args);
      if (!m) return std::unexpected(m.error());
      auto cle = texte(args, "key");
      if (!cle) return std::unexpected(cle.error());
      // A missing "value" is stored as null, not reported as an error.
      const Json* v = membre(args, "value");
      (*m)->ecrire(*cle, v ? *v : Json(nullptr));
      return Json(nullptr);
    });
    app.enregistrer_operation("store|delete", [avec_magasin](const Appelant&, const Json& args) -> socle::ReponseCommande {
      auto m = avec_magasin(args);
      if (!m) return std::unexpected(m.error());
      auto cle = texte(args, "key");
      if (!cle) return std::unexpected(cle.error());
      return Json((*m)->supprimer(*cle));
    });
    app.enregistrer_operation("store|save", [avec_magasin](const Appelant&, const Json& args) -> socle::ReponseCommande {
      auto m = avec_magasin(args);
      if (!m) return std::unexpected(m.error());
      // Uses the default `demande` of true, so the file is written even without unsaved changes.
      auto r = (*m)->enregistrer();
      if (!r) return std::unexpected(r.error());
      return Json(nullptr);
    });
    return {};
  }};
}

}  // namespace velto::vue
