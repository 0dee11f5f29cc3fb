/*
 * Finds embedded interface files and per-page script hashes by path, and decompresses the files.
 * Both lookups go through position_index, which computes one slot for a key, and then compare the
 * path stored there with the one asked for. A file found this way is cut out of the shared stream
 * and decoded by brotli. The tables are only read, and failures come back as empty results.
 */
#include "configuration/table_interface.hpp"

#include <brotli/decode.h>

#include <memory>

#include "commun/hachage.hpp"

namespace velto::configuration {

std::uint32_t position_index(std::uint64_t graine, std::span<const Deplacement> deplacements,
                             std::size_t n, std::string_view cle) {
  // With g = 5, f1 = 3, f2 = 4 and two displacements, entry 1 is used; if it is (d1 2, d2 7), the
  // position is 7 + 3·2 + 4 = 17, which is slot 7 of 10. Neither the displacements nor n may be
  // empty or zero, which the callers check first.
  auto [h1, h2] = siphash13_128(0, graine, cle);
  std::uint32_t g = std::uint32_t(h1 >> 32);
  std::uint32_t f1 = std::uint32_t(h1);
  std::uint32_t f2 = std::uint32_t(h2);
  const Deplacement& d = deplacements[g % deplacements.size()];
  std::uint32_t position = d.d2 + f1 * d.d1 + f2;
  return std::uint32_t(position % n);
}

const EntreeTable* trouver_entree(const TableInterface& table, std::string_view chemin) {
  if (table.entrees.empty() || table.deplacements.empty()) return nullptr;
  const EntreeTable& e =
      table.entrees[position_index(table.graine, table.deplacements, table.entrees.size(), chemin)];
  // Unknown paths also hash to some slot, so this comparison is what rejects them.
  return e.chemin == chemin ? &e : nullptr;
}

std::optional<std::string> decomprimer_brotli(std::string_view flux) {
  struct Liberer {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
  };
  std::unique_ptr<BrotliDecoderState, Liberer> etat(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!etat) return std::nullopt;
  std::string sortie;
  const auto* entree = reinterpret_cast<const std::uint8_t*>(flux.data());
  std::size_t reste = flux.size();
  std::uint8_t tampon[4096];
  for (;;) {
    // The output pointer and the free size start afresh on each turn, while entree and reste carry
    // on from where the decoder stopped.
    std::uint8_t* ecriture = tampon;
    std::size_t libre = sizeof tampon;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(etat.get(), &reste, &entree, &libre, &ecriture, nullptr);
    // Output is kept before the result is looked at, because the last call also delivers bytes:
    // 10000 bytes arrive as 4096, 4096 and 1808.
    sortie.append(reinterpret_cast<const char*>(tampon), sizeof tampon - libre);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what was stored.
        if (reste != 0) return std::nullopt;
        return sortie;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // cut short
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
    return std::nullopt;
  }
}

std::optional<std::string> lire_fichier_interface(const TableInterface& table, std::string_view chemin) {
  const EntreeTable* e = trouver_entree(table, chemin);
  // debut is checked first so that the subtraction cannot wrap. With a flux of 100 bytes, debut 90
  // and taille 20 are refused, since only 10 bytes remain.
  if (!e || e->debut > table.flux.size() || e->taille > table.flux.size() - e->debut) return std::nullopt;
  return decomprimer_brotli(table.flux.substr(e->debut, e->taille));
}

std::span<const std::string_view> hachages_page(const TableInterface& table, std::string_view page) {
  if (table.pages.empty() || table.deplacements_pages.empty()) return {};
  const HachagesPage& p =
      table.pages[position_index(table.graine_pages, table.deplacements_pages, table.pages.size(), page)];
  if (p.chemin != page) return {};
  return p.hachages;
}

}  // namespace velto::configuration
