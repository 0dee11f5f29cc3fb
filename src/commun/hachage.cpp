// SipHash-1-3 is hand-written: OpenSSL only offers it behind EVP_MAC, and the
// build-time generator and the run-time lookup must share this exact code.
#include "commun/hachage.hpp"

#include <fmt/format.h>

#include <cstring>

namespace velto {
namespace {

// `b` must stay within 1 to 63: at 0 the right shift would be by 64, which is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct Etat {
  std::uint64_t v0, v1, v2, v3;
  void ronde() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

// Absorbs the key and all of `s`, but leaves finalisation to the caller, which differs between the
// two output widths.
Etat comprimer(std::uint64_t k0, std::uint64_t k1, std::string_view s, bool large) {
  Etat e{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
         k1 ^ 0x7465646279746573ULL};
  if (large) e.v1 ^= 0xee;
  std::size_t n = s.size(), i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    // Assembled low byte first, so the hash is the same whatever the host's byte order or the
    // text's alignment.
    for (int k = 0; k < 8; ++k) m |= std::uint64_t(static_cast<std::uint8_t>(s[i + k])) << (8 * k);
    e.v3 ^= m;
    e.ronde();
    e.v0 ^= m;
  }
  // The last block is absorbed even when no bytes remain; its top byte is the length modulo 256.
  // "abc" gives 0x0300000000636261.
  std::uint64_t b = std::uint64_t(n & 0xff) << 56;
  for (std::size_t k = 0; i + k < n; ++k) b |= std::uint64_t(static_cast<std::uint8_t>(s[i + k])) << (8 * k);
  e.v3 ^= b;
  e.ronde();
  e.v0 ^= b;
  return e;
}

}  // namespace

std::uint64_t siphash13_64(std::uint64_t k0, std::uint64_t k1, std::string_view s) {
  Etat e = comprimer(k0, k1, s, false);
  e.v2 ^= 0xff;
  e.ronde(); e.ronde(); e.ronde();
  return e.v0 ^ e.v1 ^ e.v2 ^ e.v3;
}

std::pair<std::uint64_t, std::uint64_t> siphash13_128(std::uint64_t k0, std::uint64_t k1,
                                                      std::string_view s) {
  Etat e = comprimer(k0, k1, s, true);
  e.v2 ^= 0xee;
  e.ronde(); e.ronde(); e.ronde();
  std::uint64_t h1 = e.v0 ^ e.v1 ^ e.v2 ^ e.v3;
  // The second half continues from the state that gave `h1`, so this order is part of the output.
  e.v1 ^= 0xdd;
  e.ronde(); e.ronde(); e.ronde();
  std::uint64_t h2 = e.v0 ^ e.v1 ^ e.v2 ^ e.v3;
  return {h1, h2};
}

std::uint64_t fnv1a64(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // `unsigned char` keeps bytes from 0x80 up from being sign-extended into the high bits of `h`.
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Zero-padded to a fixed width: 255 gives "00000000000000ff".
std::string hex16(std::uint64_t v) { return fmt::format("{:016x}", v); }
std::string fnv1a64_hex(std::string_view s) { return hex16(fnv1a64(s)); }

}  // namespace velto
