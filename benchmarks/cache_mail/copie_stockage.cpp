// Stores 10,000 headers of about 2 KB in the mail copy (sealed, in batches of
// 200), then reads them back with entetes_dossier and uids_dossier; in the same
// run, the same rows as plain JSON in an unsealed SQLite table with the same
// transactions and queries. Reports times and bytes per header, and the ratios.
// Usage: velto_banc_copie_stockage [FOLDER]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cache_mail/copie.hpp"
#include "cache_mail/stockage.hpp"
#include "commun/crypto.hpp"
#include "commun/json.hpp"

namespace fs = std::filesystem;
using namespace velto;
using namespace velto::cache_mail;

namespace {

// NOMBRE must stay a multiple of LOT: the write loops take a full batch from each start, with no
// shorter last one. 10,000 / 200 gives 50 batches, hence 50 transactions on the plain table.
constexpr int NOMBRE = 10'000;
constexpr int LOT = 200;

double ms_depuis(std::chrono::steady_clock::time_point debut) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - debut).count();
}

std::vector<mail::MailHeaderDto> entetes() {
  std::vector<mail::MailHeaderDto> v;
  // Previews of words drawn from a vocabulary, so that they compress like text, not like one repeated line.
  const std::vector<std::string> mots = {
      "bonjour", "réunion", "budget", "congés", "été", "bureaux", "déménagement", "questions", "diverses", "équipe",
      "projet", "calendrier", "livraison", "client", "facture", "relance", "contrat", "signature", "devis",
      "planning", "semaine", "prochaine", "jeudi", "lundi", "merci", "cordialement", "document", "pièce", "jointe",
      "version", "corrigée", "tableau", "chiffres", "trimestre", "objectifs", "présentation", "salle", "visio",
      "ordre", "du", "jour", "et", "la", "le", "les", "pour", "avec", "dans", "sur", "nous"};
  // A fixed seed gives the same previews on each run, so byte counts can be compared between runs.
  std::uint32_t graine = 12345;
  for (int i = 1; i <= NOMBRE; ++i) {
    mail::MailHeaderDto e;
    e.uid = std::uint32_t(i);
    e.folder = "INBOX";
    e.subject = fmt::format("Réunion d’équipe n°{} : préparation du budget", i);
    e.from = {{fmt::format("expediteur{}@courriel.test", i % 50), "Zoé Martin"}};
    for (int k = 0; k < 4; ++k) e.to.push_back({fmt::format("destinataire{}@courriel.test", k), "Équipe"});
    // Days stop at 28 so that the date exists in every month. For i = 59 this gives
    // 2025-12-04T10:59:00Z. The pattern repeats every 420 headers, so many messages share a date.
    e.date = fmt::format("2025-{:02}-{:02}T10:{:02}:00Z", 1 + i % 12, 1 + i % 28, i % 60);
    e.messageId = fmt::format("<{}.{}@courriel.test>", i, i * 7);
    for (int k = 0; k < 3; ++k) e.references.push_back(fmt::format("<{}.{}@courriel.test>", i - k - 1, k));
    e.size = std::uint32_t(20'000 + i);
    // The size is in bytes, so an accented letter counts for two, and the preview ends a little
    // over 1,100 because the last word goes in whole.
    while (e.preview.size() < 1'100) {
      // The 32-bit unsigned product wraps around by definition. The word is picked from the high
      // bits, as the low bits of such a generator repeat after short cycles.
      graine = graine * 1103515245u + 12345u;
      e.preview += mots[(graine >> 16) % mots.size()];
      e.preview += ' ';
    }
    v.push_back(std::move(e));
  }
  return v;
}

// Adds the database file and its two WAL companions. The error_code overload makes an absent
// companion count as zero instead of throwing.
std::uint64_t octets(const fs::path& base) {
  std::uint64_t n = 0;
  for (const char* s : {"", "-wal", "-shm"}) {
    std::error_code ec;
    auto t = fs::file_size(base.string() + s, ec);
    if (!ec) n += t;
  }
  return n;
}

// Ends the process when the result holds an error. std::exit skips the destructors of local
// objects and the clean-up at the end of main, so the benchmark folder stays on disk.
void sortir_si(const Resultat<void>& r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    std::exit(1);
  }
}

// Times are totals over all NOMBRE headers, which main divides for the per-header lines; octets is
// taken once the store has been compacted.
struct Mesure {
  double ecriture_ms = 0, entetes_ms = 0, uids_ms = 0;
  std::uint64_t octets = 0;
};

Mesure copie_scellee(const fs::path& dossier, const std::vector<mail::MailHeaderDto>& v) {
  auto copie = ouvrir_copie_avec_cle(dossier, *octets_aleatoires(32));
  if (!copie) std::exit(1);
  // The folder key is computed before the clock starts, so it weighs on none of the three times.
  const std::string k = empreinte_dossier(*copie, "zoe@courriel.test", "INBOX");
  Mesure m;
  auto debut = std::chrono::steady_clock::now();
  // Each batch is copied out of v while the clock runs, so the write time includes copying its 200
  // headers.
  for (int i = 0; i < NOMBRE; i += LOT)
    sortir_si(ecrire_entetes(*copie, k, std::vector(v.begin() + i, v.begin() + i + LOT)));
  m.ecriture_ms = ms_depuis(debut);
  debut = std::chrono::steady_clock::now();
  auto lus = entetes_dossier(*copie, k);
  m.entetes_ms = ms_depuis(debut);
  debut = std::chrono::steady_clock::now();
  auto uids = uids_dossier(*copie, k);
  m.uids_ms = ms_depuis(debut);
  // Checked after the clocks stop: a read that returns fewer rows would look fast, so it ends the
  // run without figures.
  if (!lus || lus->size() != std::size_t(NOMBRE) || !uids || uids->size() != std::size_t(NOMBRE)) std::exit(1);
  sortir_si(compacter_copie(*copie));
  m.octets = octets(dossier / NOM_BASE);
  return m;
}

// The same rows as plain JSON, same pragmas, transactions and statements.
Mesure table_brute(const fs::path& dossier, const std::vector<mail::MailHeaderDto>& v) {
  fs::create_directories(dossier);
  auto base = Base::ouvrir(dossier / "brut.sqlite3");
  if (!base) std::exit(1);
  auto wal = base->preparer("PRAGMA journal_mode = WAL");
  if (!wal || !(*wal)->pas()) std::exit(1);
  wal->reset();
  sortir_si(base->executer_lot(
      "PRAGMA synchronous = NORMAL;\n"
      "CREATE TABLE IF NOT EXISTS messages (dossier TEXT NOT NULL, uid INTEGER NOT NULL, date INTEGER NOT NULL, "
      "entete TEXT NOT NULL, PRIMARY KEY (dossier, uid)) WITHOUT ROWID;"));
  const std::string k = "INBOX";
  Mesure m;
  auto debut = std::chrono::steady_clock::now();
  for (int i = 0; i < NOMBRE; i += LOT) {
    std::vector<std::pair<std::int64_t, std::string>> lignes;
    // JSON is produced before the transaction opens but inside the timed loop, so the write time
    // covers it. A date that cannot be read is stored as 0.
    for (int j = i; j < i + LOT; ++j)
      lignes.emplace_back(secondes_rfc3339(v[std::size_t(j)].date).value_or(0),
                          ecrire_json(mail::json_entete(v[std::size_t(j)])));
    sortir_si(base->en_transaction([&]() -> Resultat<void> {
      auto s = base->preparer_en_cache(
          "INSERT INTO messages (dossier, uid, date, entete) VALUES (?1, ?2, ?3, ?4)\n"
          "                         ON CONFLICT(dossier, uid) DO UPDATE SET date = excluded.date, entete = excluded.entete");
      if (!s) return std::unexpected(s.error());
      // SQLite refuses new bindings on a stepped statement until it is reset, hence the reset at
      // the head of each row. Here j counts within the batch: with i = 400 and j = 5, the row
      // takes uid 406 from v[405] and its text from lignes[5].
      for (int j = 0; j < LOT; ++j) {
        (*s)->reinitialiser();
        (void)(*s)->lier_texte(1, k);
        (void)(*s)->lier_entier(2, v[std::size_t(i + j)].uid);
        (void)(*s)->lier_entier(3, lignes[std::size_t(j)].first);
        (void)(*s)->lier_texte(4, lignes[std::size_t(j)].second);
        if (auto r = (*s)->executer(); !r) return r;
      }
      return {};
    }));
  }
  m.ecriture_ms = ms_depuis(debut);
  debut = std::chrono::steady_clock::now();
  std::size_t n = 0;
  {
    auto s = base->preparer_en_cache("SELECT uid, entete FROM messages WHERE dossier = ?1");
    (void)(*s)->lier_texte(1, k);
    // Columns count from 0, so 1 is the JSON text. A row counts when it parses back into a header,
    // which lets the final check catch unreadable rows as well as absent ones.
    while (*(*s)->pas())
      if (mail::lire_entete_texte((*s)->texte(1))) ++n;
  }
  m.entetes_ms = ms_depuis(debut);
  debut = std::chrono::steady_clock::now();
  std::size_t u = 0;
  {
    // The primary key finds the folder's rows but does not order them by date, so SQLite has to
    // sort them; uid settles the order of equal dates.
    auto s = base->preparer_en_cache("SELECT uid FROM messages WHERE dossier = ?1 ORDER BY date DESC, uid DESC");
    (void)(*s)->lier_texte(1, k);
    while (*(*s)->pas()) ++u;
  }
  m.uids_ms = ms_depuis(debut);
  if (n != std::size_t(NOMBRE) || u != std::size_t(NOMBRE)) std::exit(1);
  // VACUUM comes before the checkpoint because in WAL mode its rewritten pages go to the log
  // first. The checkpoint moves them into the database and cuts the log to zero, so pages are not
  // counted twice.
  sortir_si(base->executer_lot("VACUUM"));
  auto pt = base->preparer("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!pt || !(*pt)->pas()) std::exit(1);
  pt->reset();
  m.octets = octets(dossier / "brut.sqlite3");
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  // The process number in the default name keeps simultaneous runs apart.
  fs::path racine = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / fmt::format("velto-banc-copie.{}", ::getpid());
  const auto v = entetes();
  std::size_t json = 0;
  for (const auto& e : v) json += ecrire_json(mail::json_entete(e)).size();
  const Mesure nous = copie_scellee(racine / "copie", v);
  const Mesure brut = table_brute(racine / "brut", v);
  std::error_code ec;
  // The whole root goes, a FOLDER given as argument included, so it must hold nothing else. A
  // failed removal does not stop the report.
  fs::remove_all(racine, ec);
  const auto ligne = [&](const char* quoi, double a, double b, const char* unite) {
    // The ratio is sealed over plain: 30 against 20 prints 1.50, so above 1 the sealed copy costs
    // more. A zero divisor prints 0.00.
    std::printf("%-28s %12.1f %12.1f %s   ratio %.2f\n", quoi, a, b, unite, b > 0 ? a / b : 0.0);
  };
  std::printf("%d headers, %.0f bytes of JSON each on average, batches of %d\n", NOMBRE, double(json) / NOMBRE, LOT);
  std::printf("%-28s %12s %12s\n", "", "sealed copy", "plain JSON");
  ligne("seal+insert, per header", nous.ecriture_ms * 1000 / NOMBRE, brut.ecriture_ms * 1000 / NOMBRE, "µs");
  ligne("seal+insert, total", nous.ecriture_ms, brut.ecriture_ms, "ms");
  ligne("entetes_dossier, per header", nous.entetes_ms * 1000 / NOMBRE, brut.entetes_ms * 1000 / NOMBRE, "µs");
  ligne("uids_dossier, total", nous.uids_ms, brut.uids_ms, "ms");
  ligne("bytes on disk, per header", double(nous.octets) / NOMBRE, double(brut.octets) / NOMBRE, "B");
  return 0;
}
