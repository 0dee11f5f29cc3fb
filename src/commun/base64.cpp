// Hand-written: neither OpenSSL's nor GLib's decoder refuses non-canonical input.
#include "commun/base64.hpp"

#include <array>
#include <cstdint>

namespace velto {
namespace {

// A character's position is its 6-bit value; the two alphabets differ only at positions 62 and 63.
constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encoder(std::string_view s, std::string_view alpha, bool remplir) {
  std::string r;
  // Rounded up to whole groups of four: 4 bytes reserve 8 characters.
  r.reserve((s.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Through uint8_t first, so that a byte of 0x80 or more is not sign-extended into the
  // neighbouring bits.
  auto o = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[k])); };
  for (; i + 3 <= s.size(); i += 3) {
    // Three bytes make 24 bits, cut into four values: "Man" is 0x4D616E, giving 19, 22, 5, 46,
    // that is "TWFu".
    std::uint32_t v = o(i) << 16 | o(i + 1) << 8 | o(i + 2);
    r += alpha[v >> 18 & 63];
    r += alpha[v >> 12 & 63];
    r += alpha[v >> 6 & 63];
    r += alpha[v & 63];
  }
  std::size_t reste = s.size() - i;
  // One byte left gives two characters, the second filled with zero bits: "M" becomes "TQ==", or
  // "TQ" without padding.
  if (reste == 1) {
    std::uint32_t v = o(i) << 16;
    r += alpha[v >> 18 & 63];
    r += alpha[v >> 12 & 63];
    if (remplir) r += "==";
  } else if (reste == 2) {
    std::uint32_t v = o(i) << 16 | o(i + 1) << 8;
    r += alpha[v >> 18 & 63];
    r += alpha[v >> 12 & 63];
    r += alpha[v >> 6 & 63];
    if (remplir) r += '=';
  }
  return r;
}

// The decoded bytes appended to `sortie` when given; the decoded size either way.
std::expected<std::size_t, std::string> decoder(std::string_view t, std::string_view alpha, bool remplissage,
                                                std::string* sortie) {
  std::array<int, 256> valeur;
  // Characters outside the alphabet stay at -1. That includes '=', so padding in the URL-safe form
  // or in the middle of a text is refused by the lookup.
  valeur.fill(-1);
  for (std::size_t k = 0; k < alpha.size(); ++k) valeur[static_cast<std::uint8_t>(alpha[k])] = int(k);

  std::size_t utiles = t.size();
  if (remplissage) {
    if (t.size() % 4 != 0) return std::unexpected("base64 : longueur invalide");
    // At most two '=' are removed; a third would remain and be refused as a character.
    if (utiles && t[utiles - 1] == '=') --utiles;
    if (utiles && t[utiles - 1] == '=') --utiles;
  } else if (t.size() % 4 == 1) {
    // A single leftover character carries 6 bits, too few for a byte.
    return std::unexpected("base64 : longueur invalide");
  }
  if (sortie) sortie->reserve(sortie->size() + utiles * 3 / 4);
  std::size_t n = 0;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < utiles; ++i) {
    int v = valeur[static_cast<std::uint8_t>(t[i])];
    if (v < 0) return std::unexpected("base64 : caractère invalide");
    // Older bits fall off the top of the unsigned accumulator; only the lowest `bits` ones still
    // count.
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      ++n;
      if (sortie) sortie->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The leftover bits must be zero, so that each byte string has one accepted text: "TQ==" passes,
  // while "TR==" would decode to the same "M" and is refused.
  if (bits && (acc & ((1u << bits) - 1)) != 0) return std::unexpected("base64 : forme non canonique");
  if (remplissage && (t.size() - utiles) != (utiles % 4 == 0 ? 0u : 4 - utiles % 4))
    return std::unexpected("base64 : remplissage invalide");
  if (utiles % 4 == 1) return std::unexpected("base64 : longueur invalide");
  return n;
}

std::expected<std::string, std::string> decodage(std::string_view t, std::string_view alpha, bool remplissage) {
  std::string r;
  // On error the bytes decoded so far are dropped with `r`.
  if (auto n = decoder(t, alpha, remplissage, &r); !n) return std::unexpected(n.error());
  return r;
}

}  // namespace

std::string base64_encoder(std::string_view s) { return encoder(s, kStandard, true); }
std::string base64url_encoder(std::string_view s) { return encoder(s, kUrl, false); }
std::expected<std::string, std::string> base64_decoder(std::string_view t) {
  return decodage(t, kStandard, true);
}
std::expected<std::string, std::string> base64url_decoder(std::string_view t) {
  return decodage(t, kUrl, false);
}
std::expected<std::size_t, std::string> base64_verifier(std::string_view t) {
  // Without an output string the same checks run and bytes are only counted.
  return decoder(t, kStandard, true, nullptr);
}

}  // namespace velto
