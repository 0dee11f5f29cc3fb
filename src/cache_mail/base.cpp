// The SQLite connection of the mail copy.
#include "cache_mail/base.hpp"

#include <limits>

#include <fmt/format.h>

#include "mail/erreurs_mail.hpp"

namespace velto::cache_mail {

std::string erreur_base(std::string_view texte_base) {
  return mail::erreur_mail(mail::code::protocole, fmt::format("Copie des mails illisible : {}", texte_base));
}

namespace {
// Prefers the connection's message, which describes the actual failure; without a connection only
// the generic text of the code is available.
Resultat<void> verifier(sqlite3* base, int rc) {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(erreur_base(base ? sqlite3_errmsg(base) : sqlite3_errstr(rc)));
}
}  // namespace

Instruction::~Instruction() { sqlite3_finalize(instruction_); }

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's view may end right after the call.
// Parameter numbers start at 1, while column numbers start at 0.
Resultat<void> Instruction::lier_texte(int n, std::string_view texte) {
  return verifier(base_, sqlite3_bind_text64(instruction_, n, texte.data(), texte.size(), SQLITE_TRANSIENT,
                                             SQLITE_UTF8));
}

Resultat<void> Instruction::lier_blob(int n, std::string_view octets) {
  return verifier(base_, sqlite3_bind_blob64(instruction_, n, octets.data(), octets.size(), SQLITE_TRANSIENT));
}

Resultat<void> Instruction::lier_entier(int n, std::int64_t valeur) {
  return verifier(base_, sqlite3_bind_int64(instruction_, n, valeur));
}

// True means a row is ready to be read, false that the statement has finished; an error is
// neither.
Resultat<bool> Instruction::pas() {
  int rc = sqlite3_step(instruction_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(erreur_base(sqlite3_errmsg(base_)));
}

// Runs the statement to its end and drops any rows, as suits writes.
Resultat<void> Instruction::executer() {
  for (;;) {
    auto r = pas();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

std::string Instruction::texte(int colonne) const {
  // The text is requested before its length, because the request may convert the value to UTF-8
  // and change its size. NULL reads as an empty string; nul tells the two apart.
  auto* t = reinterpret_cast<const char*>(sqlite3_column_text(instruction_, colonne));
  return t ? std::string(t, std::size_t(sqlite3_column_bytes(instruction_, colonne))) : std::string();
}

std::string Instruction::blob(int colonne) const { return std::string(blob_vue(colonne)); }

// The view points into SQLite's memory and ends with the next step, reset or finalization; blob
// makes a copy for longer use.
std::string_view Instruction::blob_vue(int colonne) const {
  auto* b = static_cast<const char*>(sqlite3_column_blob(instruction_, colonne));
  return b ? std::string_view(b, std::size_t(sqlite3_column_bytes(instruction_, colonne))) : std::string_view();
}

std::int64_t Instruction::entier(int colonne) const { return sqlite3_column_int64(instruction_, colonne); }

bool Instruction::nul(int colonne) const { return sqlite3_column_type(instruction_, colonne) == SQLITE_NULL; }

Resultat<std::uint32_t> Instruction::u32(int colonne) const {
  std::int64_t v = entier(colonne);
  // NULL and text would otherwise read as numbers, so the stored type is checked along with the
  // range: -1 and 4294967296 are both refused.
  if (sqlite3_column_type(instruction_, colonne) != SQLITE_INTEGER || v < 0 ||
      v > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(erreur_base(fmt::format("valeur hors des bornes dans la colonne {}", colonne)));
  return std::uint32_t(v);
}

void Instruction::reinitialiser() {
  sqlite3_reset(instruction_);
  // A reset alone keeps the bound values, which would leak into the next use of the statement.
  sqlite3_clear_bindings(instruction_);
}

Resultat<Base> Base::ouvrir(const std::filesystem::path& chemin) {
  sqlite3* b = nullptr;
  int rc = sqlite3_open_v2(chemin.c_str(), &b, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails. Its message is copied before
    // the close that frees it.
    std::string texte = b ? sqlite3_errmsg(b) : sqlite3_errstr(rc);
    sqlite3_close_v2(b);
    return std::unexpected(erreur_base(texte));
  }
  // From here base owns the connection, so the early return below closes it.
  Base base(b);
  if (auto r = verifier(b, sqlite3_busy_timeout(b, DELAI_OCCUPATION_MS)); !r) return std::unexpected(r.error());
  return base;
}

Base::Base(Base&& autre) noexcept : base_(std::exchange(autre.base_, nullptr)), cache_(std::move(autre.cache_)) {}

Base& Base::operator=(Base&& autre) noexcept {
  if (this != &autre) {
    fermer();
    base_ = std::exchange(autre.base_, nullptr);
    cache_ = std::move(autre.cache_);
  }
  return *this;
}

Base::~Base() { fermer(); }

// Cached statements are finalized first; sqlite3_close_v2 would otherwise keep the connection
// alive until the last of them is gone. Calling this twice has no effect, which also suits a
// moved-from object.
void Base::fermer() {
  cache_.clear();
  if (base_) sqlite3_close_v2(base_);
  base_ = nullptr;
}

Resultat<void> Base::executer_lot(const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(base_, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // The message is copied before sqlite3_free releases it.
  std::string texte = message ? message : sqlite3_errmsg(base_);
  sqlite3_free(message);
  return std::unexpected(erreur_base(texte));
}

Resultat<std::unique_ptr<Instruction>> Base::preparer(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(base_, sql.data(), int(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return std::unexpected(erreur_base(sqlite3_errmsg(base_)));
  }
  return std::make_unique<Instruction>(base_, s);
}

// Keeps statements ordered from most to least recently used, keyed by their exact SQL text. The
// cache still owns the statement: asking for the same text again gives the same one, and enough
// other texts push it out, so a loan must be short.
Resultat<Emprunt> Base::preparer_en_cache(std::string_view sql) {
  for (std::size_t i = 0; i < cache_.size(); ++i) {
    if (cache_[i].first != sql) continue;
    auto entree = std::move(cache_[i]);
    cache_.erase(cache_.begin() + std::ptrdiff_t(i));
    cache_.insert(cache_.begin(), std::move(entree));
    return Emprunt(cache_.front().second.get());
  }
  auto s = preparer(sql);
  if (!s) return std::unexpected(s.error());
  cache_.emplace(cache_.begin(), std::string(sql), std::move(*s));
  if (cache_.size() > TAILLE_CACHE_INSTRUCTIONS) cache_.pop_back();
  return Emprunt(cache_.front().second.get());
}

// Commits when the work succeeds and rolls back otherwise. Calls do not nest: a BEGIN inside an
// open transaction fails, and the outer one is left untouched.
Resultat<void> Base::en_transaction(const std::function<Resultat<void>()>& travail) {
  if (auto r = executer_lot("BEGIN DEFERRED"); !r) return r;
  auto r = travail();
  if (r) r = executer_lot("COMMIT");
  // Some errors make SQLite roll back by itself, so the transaction is tested first; a COMMIT that
  // fails as busy leaves it open, and it is then undone here.
  if (!r && !sqlite3_get_autocommit(base_)) (void)executer_lot("ROLLBACK");
  return r;
}

// Runs the work with another page cache size and then restores the old one, even when the work
// fails. The work's error takes precedence over one from the restoring.
Resultat<void> Base::en_passage(int pages, const std::function<Resultat<void>()>& travail) {
  std::int64_t taille;
  {
    auto s = preparer("PRAGMA cache_size");
    if (!s) return std::unexpected(s.error());
    auto ligne = (*s)->pas();
    if (!ligne) return std::unexpected(ligne.error());
    if (!*ligne) return std::unexpected(erreur_base(sqlite3_errmsg(base_)));
    // The value may be negative, which SQLite reads as a size in KiB; it is written back
    // unchanged. The block ends here so that the statement is finalized before the setting
    // changes.
    taille = (*s)->entier(0);
  }
  if (auto r = executer_lot(fmt::format("PRAGMA cache_size = {}", pages).c_str()); !r) return r;
  auto r = travail();
  auto rendue = executer_lot(fmt::format("PRAGMA cache_size = {}", taille).c_str());
  if (!r) return r;
  return rendue;
}

// Refers to the last completed INSERT, UPDATE or DELETE on this connection, so it must be read
// before another one runs.
std::int64_t Base::lignes_changees() const { return sqlite3_changes64(base_); }

}  // namespace velto::cache_mail
