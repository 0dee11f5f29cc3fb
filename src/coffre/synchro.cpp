// The vault's synchronisation: cycles, uploads, the job, the launcher and the periodic thread.
#include "coffre/synchro.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "coffre/local/cle.hpp"
#include "coffre/distant.hpp"
#include "coffre/local/fichier.hpp"
#include "coffre/partage.hpp"
#include "coffre/situation.hpp"
#include "coffre/local/temps_coffre.hpp"
#include "commun/echec.hpp"
#include "commun/runtime.hpp"
#include "comptes/credentials.hpp"

namespace velto::coffre {

namespace {

// True from the request that launches the save task until boucle_synchro gives it up. The exchange
// on it in demander_synchro lets a single caller launch.
std::atomic<bool> synchro_en_cours_{false};
// Set by requests that find the task running; boucle_synchro consumes it to run once more, so
// several requests made during one run cost a single extra run.
std::atomic<bool> synchro_redemandee_{false};

// Never destroyed: the save task may still run while the process ends.
std::mutex& verrou_crochet() {
  static auto* m = new std::mutex;
  return *m;
}
std::function<void(EtapeSynchro)>& crochet() {
  static auto* c = new std::function<void(EtapeSynchro)>;
  return *c;
}
// The hook is copied under the lock and called after its release, so a hook that installs another
// one does not deadlock on this non-recursive mutex.
void etape(EtapeSynchro e) {
  std::function<void(EtapeSynchro)> c;
  {
    std::lock_guard v(verrou_crochet());
    c = crochet();
  }
  if (c) c(e);
}

// Gives fusionner_partage its signed time; a missing time stays missing rather than becoming 0.
std::optional<std::int64_t> en_signe(std::optional<std::uint64_t> ms) {
  if (!ms) return std::nullopt;
  return static_cast<std::int64_t>(*ms);
}

// Every keyring read of a synchronisation goes through the kept reads, the
// counters read with the local file included.
constexpr comptes::Lecture LECTURE = comptes::Lecture::Retenue;

// What a cycle keeps of the local file read at its start.
struct Local {
  Partage partage;
  // Start time of the last cycle written back by reecrire_local; it serves as the base time of
  // both merges of a cycle.
  std::optional<std::uint64_t> synchro;
  // Highest cloud generation this device has recorded. A cloud copy below it is treated as a step
  // back in televerser.
  std::uint64_t generation_vue = 0;
  std::vector<std::string> appairages_expires;
};

// The lock lasts only for this read, so the network work that follows does not hold it. The local
// file may therefore change meanwhile, which reecrire_local handles by reading it again.
Resultat<Local> lire_local(const CoffreOuvert& coffre, std::uint64_t now) {
  auto garde = verrou_coffre({horloge_coffre()});
  if (!garde) return std::unexpected(garde.error());
  auto c = ouvrir_coffre_local(coffre, LECTURE);
  if (!c) return std::unexpected(c.error());
  Local l;
  // Generation 0 is only a filler here: televerser sets the real one on the merged copy.
  l.partage = Partage{VERSION_PARTAGE, 0, std::move(c->entrees), std::move(c->jamais)};
  l.synchro = c->synchro;
  l.generation_vue = c->generation_vue;
  // A pairing whose expiry equals now is not yet expired.
  for (const auto& [nom, expiration] : c->appairages)
    if (expiration < now) l.appairages_expires.push_back(nom);
  return l;
}

// Under the lock: the local file without the pairings of that name.
Resultat<void> oublier_appairage(const CoffreOuvert& coffre, std::string_view nom) {
  auto garde = verrou_coffre({horloge_coffre()});
  if (!garde) return std::unexpected(garde.error());
  auto c = ouvrir_coffre_local(coffre, LECTURE);
  if (!c) return std::unexpected(c.error());
  std::erase_if(c->appairages, [&](const auto& a) { return a.first == nom; });
  auto ecrit = ecrire_coffre(coffre, *c, false);
  if (!ecrit) return std::unexpected(ecrit.error());
  return {};
}

// Seals the copy for this account's identity and hands on the ETag of the copy it was merged from,
// none when the cloud held no file.
Resultat<Ecriture> envoyer(const comptes::ContexteCompte& ctx, const CoffreOuvert& coffre, const Partage& p,
                           const std::optional<std::string>& etag) {
  auto scelle = sceller_partage(coffre.cle, identite_coffre(coffre.compte), p);
  if (!scelle) return std::unexpected(scelle.error());
  return ecrire_distant(ctx, NOM_PARTAGE, *scelle, etag);
}

// The cloud copy opened with the device key, with the ETag it came with;
// none when the cloud holds none.
struct CopieCloud {
  Partage partage;
  std::optional<std::string> etag;
};

Resultat<std::optional<CopieCloud>> lire_copie(const comptes::ContexteCompte& ctx, const CoffreOuvert& coffre) {
  auto fichier = lire_distant(ctx, NOM_PARTAGE);
  if (!fichier) return std::unexpected(fichier.error());
  if (!*fichier) return std::optional<CopieCloud>();
  auto cloud = ouvrir_partage(coffre.cle, identite_coffre(coffre.compte), (*fichier)->octets);
  if (!cloud) {
    // A cached ready situation is reused whatever its age, so it must be dropped here for the next
    // status or job to look at the cloud key files again.
    oublier_cache_distant();
    return echec(TEXTE_PARTAGE_AUTRE_CLE);
  }
  return std::optional<CopieCloud>(CopieCloud{std::move(*cloud), std::move((*fichier)->etag)});
}

// Up to ESSAIS_ENVOI attempts; the copy the cloud holds afterwards.
Resultat<Partage> televerser(const comptes::ContexteCompte& ctx, const CoffreOuvert& coffre, const Local& l,
                             std::uint64_t now) {
  const std::int64_t t = static_cast<std::int64_t>(now);
  // Each attempt reads and merges afresh, because a write that does not come back as Ecrit means
  // the copy just merged can no longer be relied on. Errors end the loop at once; only refused
  // writes use up attempts.
  for (int essai = 0; essai < ESSAIS_ENVOI; ++essai) {
    etape(EtapeSynchro::AvantLecture);
    auto lu = lire_copie(ctx, coffre);
    if (!lu) return std::unexpected(lu.error());
    etape(EtapeSynchro::ApresLecture);
    Partage fusion;
    std::optional<std::string> etag;
    if (!*lu) {
      // With no cloud file, the local content is merged into an empty copy without a base time,
      // and its generation follows the last one seen: 7 seen gives 8.
      fusion = fusionner_partage(l.partage.entrees, l.partage.jamais, Partage{}, std::nullopt, t);
      fusion.generation = l.generation_vue + 1;
    } else {
      Partage& cloud = (*lu)->partage;
      // The cloud went back to an older copy than this device has already seen, for example
      // generation 5 after 7.
      const bool recule = cloud.generation < l.generation_vue;
      if (recule) {
        std::set<std::string_view> ids;
        // The set holds views into l.partage, which outlives it.
        for (const auto& e : l.partage.entrees) ids.insert(e.id);
        Partage reduit = cloud;
        // From an older copy, only entries this device still has take part in the merge; otherwise
        // entries deleted since would come back. The base time is left out for the same reason: it
        // does not describe this copy.
        std::erase_if(reduit.entrees, [&](const Entree& e) { return !ids.contains(e.id); });
        fusion = fusionner_partage(l.partage.entrees, l.partage.jamais, reduit, std::nullopt, t);
      } else {
        fusion = fusionner_partage(l.partage.entrees, l.partage.jamais, cloud, en_signe(l.synchro), t);
        // Nothing to add to the cloud: no write, and the generation stays as it is.
        if (fusion == cloud) return std::move(cloud);
      }
      // Above both counters, so other devices never take this copy for a step back from either:
      // seen 7 and cloud 5 give 8, seen 7 and cloud 9 give 10.
      fusion.generation = std::max(l.generation_vue, cloud.generation) + 1;
      // Without an ETag the write could not be tied to the copy just read, and might replace
      // another device's changes.
      if (!(*lu)->etag) return echec(TEXTE_SANS_VERSION);
      etag = (*lu)->etag;
    }
    auto ecrit = envoyer(ctx, coffre, fusion, etag);
    if (!ecrit) return std::unexpected(ecrit.error());
    if (*ecrit == Ecriture::Ecrit) return fusion;
  }
  return echec(TEXTE_ECRITURES_SIMULTANEES);
}

// Step 4 of a cycle; true when the file held changes the upload did not carry.
Resultat<bool> reecrire_local(const CoffreOuvert& coffre, const Local& l, const Partage& envoye, std::uint64_t now) {
  auto garde = verrou_coffre({horloge_coffre()});
  if (!garde) return std::unexpected(garde.error());
  // Read again under a new lock, since the file may have been edited during the upload; writing
  // back the content read at the start would lose those edits.
  auto c = ouvrir_coffre_local(coffre, LECTURE);
  if (!c) return std::unexpected(c.error());
  // The base time is the one read at the start of the cycle, the same as in the upload's merge.
  Partage fusion =
      fusionner_partage(c->entrees, c->jamais, envoye, en_signe(l.synchro), static_cast<std::int64_t>(now));
  const bool change = !entrees_egales(fusion.entrees, c->entrees) || fusion.jamais != c->jamais;
  c->entrees = fusion.entrees;
  c->jamais = fusion.jamais;
  c->synchro = now;
  // Never lowered, or a later step back of the cloud copy would go unnoticed.
  c->generation_vue = std::max(c->generation_vue, envoye.generation);
  // The file is saved even when the keyring copy of the counters fails.
  auto ecrit = ecrire_coffre(coffre, *c, change);
  if (!ecrit) return std::unexpected(ecrit.error());
  // A difference means the local file brought something the cloud lacks, so synchroniser_coffre
  // runs another cycle.
  return !(fusion == envoye);
}

void boucle_synchro() {
  // Requests made before this point are covered by the run about to start.
  synchro_redemandee_.store(false);
  for (;;) {
    (void)tache_synchro();
    if (synchro_redemandee_.exchange(false)) continue;
    etape(EtapeSynchro::FinDeTache);
    synchro_en_cours_.store(false);
    // A request arriving between the exchange above and the release still saw the task running and
    // only set the flag, so it is looked at once more. The exchange then settles who continues: if
    // a new caller has already launched a task, this one leaves.
    if (synchro_redemandee_.load() && !synchro_en_cours_.exchange(true)) {
      synchro_redemandee_.store(false);
      continue;
    }
    return;
  }
}

}  // namespace

std::string nom_fichier_appairage(std::string_view nom) { return fmt::format("appairage-{}.json", nom); }

Resultat<std::uint64_t> synchroniser_coffre(const CoffreOuvert& coffre) {
  auto ctx = mot_de_passe_compte(coffre.compte, LECTURE);
  if (!ctx) return std::unexpected(ctx.error());
  std::uint64_t t = 0;
  // Another cycle runs only while local edits keep arriving during uploads. After the last one,
  // what remains waits for the next synchronisation.
  for (int cycle = 0; cycle < CYCLES_SYNCHRO; ++cycle) {
    t = static_cast<std::uint64_t>(horloge_coffre().maintenant_ms());
    auto local = lire_local(coffre, t);
    if (!local) return std::unexpected(local.error());
    for (const auto& nom : local->appairages_expires) {
      // The name is forgotten only once the cloud file is deleted, so a failed deletion is tried
      // again later and does not stop the cycle.
      if (!supprimer_distant_coffre(*ctx, nom_fichier_appairage(nom), std::nullopt)) continue;
      if (auto o = oublier_appairage(coffre, nom); !o) return std::unexpected(o.error());
    }
    auto envoye = televerser(*ctx, coffre, *local, t);
    if (!envoye) return std::unexpected(envoye.error());
    auto encore = reecrire_local(coffre, *local, *envoye, t);
    if (!encore) return std::unexpected(encore.error());
    if (!*encore) break;
  }
  return t;
}

Resultat<std::optional<std::uint64_t>> tache_synchro() {
  using Rien = std::optional<std::uint64_t>;
  auto compte = comptes::lire_compte_stocke(comptes::ENTREE_COMPTE, LECTURE);
  if (!compte) return std::unexpected(compte.error());
  if (!*compte) return Rien();
  auto cle = lire_cle_appareil(**compte, LECTURE);
  if (!cle) return std::unexpected(cle.error());
  if (!*cle) return Rien();
  const auto now = static_cast<std::uint64_t>(horloge_coffre().maintenant_ms());
  // Done before the situation is asked, so expired pairing files are cleaned up even when the
  // vault cannot be synchronised. Failures here are ignored.
  if (auto c = ouvrir_coffre_local({**compte, (*cle)->cle}, LECTURE))
    for (const auto& [nom, expiration] : c->appairages)
      if (expiration < now) (void)suivre_fichier_appairage(**compte, nom);
  auto s = situation_distante(**compte);
  if (!s) return std::unexpected(s.error());
  if (s->genre != GenreSituation::Pret || !s->cle) return Rien();
  auto r = synchroniser_coffre({**compte, *s->cle});
  noter_resultat_synchro(r);
  if (!r) return std::unexpected(r.error());
  return Rien(*r);
}

Resultat<EtatSynchro> coffre_synchroniser() {
  auto r = tache_synchro();
  // tache_synchro records only the outcome of the cycles; errors from the account, the key or the
  // situation are recorded here.
  if (!r) noter_resultat_synchro(std::unexpected(r.error()));
  return resultat_synchro();
}

void demander_synchro() {
  // The exchange tests and claims in one step, so two simultaneous callers cannot both launch.
  if (synchro_en_cours_.exchange(true)) {
    synchro_redemandee_.store(true);
    return;
  }
  Runtime::partage().lancer(boucle_synchro);
}

bool synchro_en_cours() { return synchro_en_cours_.load(); }

// The flag is read only between pauses. With the usual constants, requests go out about 20, 320
// and 620 seconds after the start.
void boucle_synchro_periodique(Horloge& horloge, const std::function<void()>& demander,
                               const std::atomic<bool>& arret) {
  horloge.pause(PREMIERE_SYNCHRO);
  while (!arret.load()) {
    demander();
    horloge.pause(INTERVALLE_SYNCHRO);
  }
}

void synchro_coffre_periodique() {
  static const std::atomic<bool> jamais{false};
  boucle_synchro_periodique(horloge_coffre(), demander_synchro, jamais);
}

Resultat<void> suivre_fichier_appairage(const StoredAccount& compte, std::string_view nom) {
  auto ctx = mot_de_passe_compte(compte);
  if (!ctx) return std::unexpected(ctx.error());
  if (auto s = supprimer_distant_coffre(*ctx, nom_fichier_appairage(nom), std::nullopt); !s) return s;
  auto cle = lire_cle_appareil(compte);
  if (!cle) return std::unexpected(cle.error());
  // Without a device key the local file cannot be opened, so the call succeeds with the name left
  // in place.
  if (!*cle) return {};
  return oublier_appairage({compte, (*cle)->cle}, nom);
}

void crochet_synchro_pour_essais(std::function<void(EtapeSynchro)> c) {
  std::lock_guard v(verrou_crochet());
  crochet() = std::move(c);
}

}  // namespace velto::coffre
