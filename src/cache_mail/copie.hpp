// The mail copy's process-wide context `CopieMails`, the open database handle
// `Copie`, and the operations that open, close, erase and wake it.
//
// Lock order: a folder's refresh lock (from `verrous_dossiers`) comes before
// the slot `copie`, never after. While the slot is held, only
// `derniere_synchro` and `reglages` may be taken, each for one read or write;
// the slot is never taken while one of them is held. `derniere_erreur`,
// `boites_copiees`, `changements`, `muets` and `reveil` are each taken alone,
// never while another lock of the context is held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "cache_mail/base.hpp"
#include "cache_mail/reglages.hpp"
#include "commun/erreurs.hpp"
#include "commun/temps.hpp"

namespace velto::cache_mail {

inline constexpr std::string_view NOM_DOSSIER_COPIE = "cache-mail";
inline constexpr std::string_view NOM_BASE = "courrier.sqlite3";
inline constexpr std::string_view ENTREE_CLE_COPIE = "cache-mail";
inline constexpr std::size_t TAILLE_CLE_COPIE = 32;

// A value behind its own lock.
template <typename T>
class Protege {
 public:
  class Garde {
   public:
    Garde(std::mutex& m, T& v) : verrou_(m), valeur_(v) {}
    T& operator*() { return valeur_; }
    T* operator->() { return &valeur_; }
    std::unique_lock<std::mutex>& verrou() { return verrou_; }

   private:
    std::unique_lock<std::mutex> verrou_;
    T& valeur_;
  };
  Protege() = default;
  explicit Protege(T v) : valeur_(std::move(v)) {}
  Garde prendre() { return Garde(verrou_, valeur_); }

 private:
  std::mutex verrou_;
  T valeur_{};
};

// The open database and its two keys; only code holding the slot touches it.
struct Copie {
  Base base;
  std::string cle_chiffrement;  // AES-256-GCM key (32 bytes)
  std::string cle_empreintes;   // HMAC-SHA256 key of the fingerprints (32 bytes)
};

struct CopieMails {
  CopieMails(Reglages r, std::filesystem::path d, Horloge& h = horloge_systeme())
      : reglages(r), dossier(std::move(d)), horloge(h) {}

  Protege<std::optional<std::string>> derniere_erreur;
  Protege<Reglages> reglages;
  Protege<std::optional<Copie>> copie;
  Protege<std::set<std::string>> boites_copiees;
  Protege<std::map<std::string, std::int64_t>> changements;
  Protege<std::map<std::string, std::chrono::steady_clock::time_point>> muets;
  Protege<bool> reveil;
  std::condition_variable signal_reveil;
  std::atomic<std::uint64_t> generation{0};
  Protege<std::optional<std::int64_t>> derniere_synchro;
  Protege<std::map<std::string, std::shared_ptr<std::mutex>>> verrous_dossiers;
  const std::filesystem::path dossier;
  std::atomic<bool> en_cours{false};
  std::atomic<bool> modseq_refuse{false};
  std::atomic<bool> a_compacter{false};
  // Unix ms of the last full flag read of a folder (box key, NUL, path).
  Protege<std::map<std::string, std::int64_t>> lectures_drapeaux;
  Horloge& horloge;
};

// The context, or nullptr while setup has not set it.
CopieMails* copie_mails();
// Sets the context once per process; false (and `c` dropped) when one is set.
bool definir_copie_mails(std::unique_ptr<CopieMails> c);
// Tests: puts `c` (owned by the caller, or nullptr) in place of the context.
void remplacer_copie_mails_pour_essais(CopieMails* c);

// Accessors of a set context.
Protege<Reglages>::Garde reglages_copie();
bool copie_active();
Protege<std::optional<Copie>>::Garde verrou_copie();
Protege<bool>::Garde verrou_reveil();
Protege<std::optional<std::int64_t>>::Garde verrou_derniere_synchro();

// "cache-mail" in the application's data folder.
Resultat<std::filesystem::path> dossier_copie();
// Whether `dossier` holds "courrier.sqlite3".
bool base_presente(const std::filesystem::path& dossier);

// Opens the copy in `dossier` with the key of the keyring entry "cache-mail"
// (a new key, after the database files are deleted, when the entry is
// missing or does not hold 32 bytes of strict base64).
Resultat<Copie> ouvrir_copie(const std::filesystem::path& dossier);
// Opens (creating) the database in `dossier` under a known 32-byte key.
Resultat<Copie> ouvrir_copie_avec_cle(const std::filesystem::path& dossier, std::string_view cle);
// Deletes "courrier.sqlite3", its "-wal" and its "-shm", errors ignored.
void effacer_fichiers_copie(const std::filesystem::path& dossier);
// Under the slot: bumps the generation, closes the open copy, deletes its
// files and forgets the time of the last pass.
void fermer_et_effacer_copie();
// Wakes the worker.
void reveiller_copie();

// What an opening of the copy asks of it.
struct ConditionsOuverture {
  // The generation the caller read before its work began; any when none.
  std::optional<std::uint64_t> generation;
  // Only while the copy is switched on.
  bool si_active = true;
  // Creates the database when its file is absent; otherwise the copy is then
  // absent, even with the slot open (its files were deleted behind it).
  bool creer = false;
};

// The one way to open the copy. With the slot held: the copy when the
// conditions hold, opened when the slot is empty; nullptr when they do not
// (the copy switched off, erased or of another generation); the error of an
// opening that failed. The conditions are judged under the slot, which closing
// and erasing hold too, so nothing erased is ever opened again.
Resultat<Copie*> ouvrir_copie_gardee(CopieMails& c, Protege<std::optional<Copie>>::Garde& slot,
                                     const ConditionsOuverture& conditions);

// Runs a write under the slot for work that read `generation` before its
// network exchange: when the generation changed meanwhile (the copy was
// erased or a box removed) or the copy was switched off, nothing is opened,
// created or written and the answer is success.
template <typename F>
Resultat<void> ecrire_sous_generation(std::uint64_t generation, F&& ecriture) {
  CopieMails* c = copie_mails();
  if (!c) return {};
  auto slot = c->copie.prendre();
  auto copie = ouvrir_copie_gardee(*c, slot, {.generation = generation, .creer = true});
  if (!copie) return std::unexpected(copie.error());
  if (!*copie) return {};
  return ecriture(**copie);
}

}  // namespace velto::cache_mail
