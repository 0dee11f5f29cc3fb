#include "commun/deflate.hpp"

#include <zlib.h>

#include <cstdlib>

namespace velto {

std::string deflate_brut(std::string_view s, int niveau) {
  z_stream z{};
  if (deflateInit2(&z, niveau, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    std::abort();
  std::string sortie(deflateBound(&z, uLong(s.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = uInt(s.size());
  z.next_out = reinterpret_cast<Bytef*>(sortie.data());
  z.avail_out = uInt(sortie.size());
  int rc = deflate(&z, Z_FINISH);
  if (rc != Z_STREAM_END) std::abort();
  sortie.resize(z.total_out);
  deflateEnd(&z);
  return sortie;
}

std::expected<std::string, std::string> inflate_brut(std::string_view s) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::unexpected("décompression impossible");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = uInt(s.size());
  std::string sortie;
  char tampon[16384];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(tampon);
    z.avail_out = sizeof tampon;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return std::unexpected("flux compressé invalide");
    }
    sortie.append(tampon, sizeof tampon - z.avail_out);
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      return std::unexpected("flux compressé tronqué");
    }
  } while (rc != Z_STREAM_END);
  bool reste = z.avail_in != 0;
  inflateEnd(&z);
  if (reste) return std::unexpected("données après la fin du flux compressé");
  return sortie;
}

}  // namespace velto
