// The SQLite connection of the mail copy: statements with bound parameters, the
// connection's cache of prepared statements, batches and deferred transactions.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/erreurs.hpp"

namespace velto::cache_mail {

// How many prepared statements the connection keeps for reuse.
inline constexpr std::size_t TAILLE_CACHE_INSTRUCTIONS = 16;
// How long a statement waits for another process's lock on the file.
inline constexpr int DELAI_OCCUPATION_MS = 5000;

// "protocole: Copie des mails illisible : {}" with the database's text.
std::string erreur_base(std::string_view texte_base);

// One prepared statement. Errors are erreur_base texts.
class Instruction {
 public:
  Instruction(sqlite3* base, sqlite3_stmt* instruction) : base_(base), instruction_(instruction) {}
  ~Instruction();
  Instruction(const Instruction&) = delete;
  Instruction& operator=(const Instruction&) = delete;

  // Binds parameter ?n (from 1).
  Resultat<void> lier_texte(int n, std::string_view texte);
  Resultat<void> lier_blob(int n, std::string_view octets);
  Resultat<void> lier_entier(int n, std::int64_t valeur);
  // One step: true for a row, false once done.
  Resultat<bool> pas();
  // Steps to the end, rows ignored.
  Resultat<void> executer();
  // Columns of the current row (from 0).
  std::string texte(int colonne) const;
  std::string blob(int colonne) const;
  // The blob in place, valid until the next step or reset.
  std::string_view blob_vue(int colonne) const;
  std::int64_t entier(int colonne) const;
  bool nul(int colonne) const;
  // An integer column that must hold an unsigned 32-bit value.
  Resultat<std::uint32_t> u32(int colonne) const;
  // Back to the start with no parameter bound.
  void reinitialiser();

 private:
  sqlite3* base_;
  sqlite3_stmt* instruction_;
};

// A statement borrowed from the connection's cache: reset when the borrow ends,
// so that no read stays open behind it.
class Emprunt {
 public:
  explicit Emprunt(Instruction* i) : i_(i) {}
  Emprunt(Emprunt&& autre) noexcept : i_(std::exchange(autre.i_, nullptr)) {}
  Emprunt& operator=(Emprunt&&) = delete;
  ~Emprunt() {
    if (i_) i_->reinitialiser();
  }
  Instruction* operator->() const { return i_; }
  Instruction& operator*() const { return *i_; }

 private:
  Instruction* i_;
};

class Base {
 public:
  // Opens the file read-write, created when missing, with the busy timeout.
  static Resultat<Base> ouvrir(const std::filesystem::path& chemin);
  Base(Base&&) noexcept;
  Base& operator=(Base&&) noexcept;
  ~Base();

  // A batch of statements separated by ";", run as it stands.
  Resultat<void> executer_lot(const char* sql);
  // A statement prepared for this call only.
  Resultat<std::unique_ptr<Instruction>> preparer(std::string_view sql);
  // A statement from the connection's cache, with nothing bound; one borrow
  // at a time.
  Resultat<Emprunt> preparer_en_cache(std::string_view sql);
  // "BEGIN DEFERRED", the work, "COMMIT"; any failure rolls back.
  Resultat<void> en_transaction(const std::function<Resultat<void>()>& travail);
  // The work with the connection's page cache held to `pages` pages, then given
  // back its size: a read that passes once over many rows then reuses a few
  // buffers instead of filling the cache with pages it does not read again.
  Resultat<void> en_passage(int pages, const std::function<Resultat<void>()>& travail);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t lignes_changees() const;
  sqlite3* poignee() const { return base_; }

 private:
  explicit Base(sqlite3* base) : base_(base) {}
  void fermer();
  sqlite3* base_ = nullptr;
  // Most recently used first.
  std::vector<std::pair<std::string, std::unique_ptr<Instruction>>> cache_;
};

}  // namespace velto::cache_mail
