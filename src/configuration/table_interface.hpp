// The table of embedded interface files: brotli streams keyed by path, found
// through a hash-and-displace perfect hash, plus the script hashes that the
// content policy of the pages lists.
//
// The table compiled into the program comes from the build-time generator;
// tests build tables of their own with the same construction and read them
// through the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velto::configuration {

struct Deplacement {
  std::uint32_t d1 = 0, d2 = 0;
};

struct EntreeTable {
  std::string_view chemin;  // "/index.html", "/assets/…"
  std::size_t debut = 0;    // offset of the brotli stream in TableInterface::flux
  std::size_t taille = 0;   // length of the stream
};

struct HachagesPage {
  std::string_view chemin;
  std::span<const std::string_view> hachages;
};

struct TableInterface {
  std::uint64_t graine = 0;
  std::span<const Deplacement> deplacements;
  std::span<const EntreeTable> entrees;  // in index order
  std::string_view flux;                 // every stream, end to end
  // "'sha256-…'" of every script file, ascending.
  std::span<const std::string_view> hachages_scripts;
  // Further script hashes per page, behind a perfect hash of their own.
  std::uint64_t graine_pages = 0;
  std::span<const Deplacement> deplacements_pages;
  std::span<const HachagesPage> pages;
};

// The slot of `cle` in a table of `n` slots: SipHash-1-3-128 with keys
// (0, graine); g = upper half of the first word, f1 = its lower half, f2 =
// the lower half of the second word; (d1, d2) = deplacements[g mod count];
// slot = (d2 + f1·d1 + f2) mod n in wrapping 32-bit arithmetic. The
// build-time construction places every key with this same function.
std::uint32_t position_index(std::uint64_t graine, std::span<const Deplacement> deplacements,
                             std::size_t n, std::string_view cle);

// The entry of `chemin` (one hash, one comparison), or nullptr.
const EntreeTable* trouver_entree(const TableInterface& table, std::string_view chemin);

// The file's bytes, decompressed anew on every call; nothing when the path
// is not in the table or when its stream does not decompress to its end.
std::optional<std::string> lire_fichier_interface(const TableInterface& table, std::string_view chemin);

// A whole brotli stream decompressed with 4 KiB buffers; nothing when the
// stream is damaged, cut short or followed by further bytes.
std::optional<std::string> decomprimer_brotli(std::string_view flux);

// The page's own script hashes (empty for a page that has none).
std::span<const std::string_view> hachages_page(const TableInterface& table, std::string_view page);

// The table and the default window icon (32 × 32 RGBA, 4096 bytes) compiled
// into the program.
const TableInterface& table_integree();
std::string_view icone_fenetre_integree();

}  // namespace velto::configuration
