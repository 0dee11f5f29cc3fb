/*
 * Compresses and expands raw DEFLATE data in one call each, through zlib streams kept per thread.
 * A stream is reset when the next call begins, so one left midway by a refused input does not
 * affect the following one.
 */
#include "commun/deflate.hpp"

#include <zlib.h>

#include <cstdlib>

namespace velto {

namespace {

// One stream of each kind per thread, reset between uses rather than set up
// again: its state and window are allocated once, not for every record.
struct Compresseur {
  z_stream z{};
  int niveau = 0;
  bool pret = false;
  ~Compresseur() {
    if (pret) deflateEnd(&z);
  }
  z_stream& pour(int n) {
    // A reset keeps the level the stream was set up with, so another level needs a new set-up.
    if (pret && niveau == n) {
      deflateReset(&z);
      return z;
    }
    if (pret) deflateEnd(&z);
    z = z_stream{};
    // Negative window bits ask for raw data without header or checksum; 15 is the 32 KB window,
    // the same as on the inflating side.
    if (deflateInit2(&z, n, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    niveau = n;
    pret = true;
    return z;
  }
};

struct Decompresseur {
  z_stream z{};
  bool pret = false;
  ~Decompresseur() {
    if (pret) inflateEnd(&z);
  }
  z_stream* servir() {
    if (pret) {
      inflateReset(&z);
      return &z;
    }
    if (inflateInit2(&z, -15) != Z_OK) return nullptr;
    pret = true;
    return &z;
  }
};

}  // namespace

std::string deflate_brut(std::string_view s, int niveau) {
  thread_local Compresseur compresseur;
  z_stream& z = compresseur.pour(niveau);
  // The bound depends on the stream's settings, so it is asked after `pour`. It leaves room for
  // the whole output, which is why one call with Z_FINISH must reach the end.
  std::string sortie(deflateBound(&z, uLong(s.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = uInt(s.size());
  z.next_out = reinterpret_cast<Bytef*>(sortie.data());
  z.avail_out = uInt(sortie.size());
  int rc = deflate(&z, Z_FINISH);
  if (rc != Z_STREAM_END) std::abort();
  sortie.resize(z.total_out);
  return sortie;
}

std::expected<std::string, std::string> inflate_brut(std::string_view s) {
  thread_local Decompresseur decompresseur;
  z_stream* flux = decompresseur.servir();
  if (!flux) return std::unexpected("décompression impossible");
  z_stream& z = *flux;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = uInt(s.size());
  std::string sortie;
  char tampon[16384];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(tampon);
    z.avail_out = sizeof tampon;
    rc = inflate(&z, Z_NO_FLUSH);
    // An empty input ends here as well: zlib can make no progress and answers Z_BUF_ERROR.
    if (rc != Z_OK && rc != Z_STREAM_END) return std::unexpected("flux compressé invalide");
    sortie.append(tampon, sizeof tampon - z.avail_out);
    // Input used up with room left in `tampon` means the end marker never came. A full `tampon`
    // proves nothing, as zlib may still hold output, so the loop goes on.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) return std::unexpected("flux compressé tronqué");
  } while (rc != Z_STREAM_END);
  if (z.avail_in != 0) return std::unexpected("données après la fin du flux compressé");
  return sortie;
}

}  // namespace velto
