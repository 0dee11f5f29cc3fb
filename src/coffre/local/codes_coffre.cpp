// Writing and reading the vault's 28-symbol codes.
#include "coffre/local/codes_coffre.hpp"

#include <optional>
#include <bitset>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "coffre/local/libelles_coffre.hpp"
#include "commun/crypto.hpp"
#include "commun/utf8.hpp"

namespace velto::coffre {
namespace {

constexpr std::size_t BITS_CODE = SIGNES_CODE * 5;  // 128 secret bits, 2 zero bits, 10 check bits
using Bits = std::bitset<BITS_CODE>;                // bit i = bit i of the code, from the start

// Index in ALPHABET_CODE of a typed symbol after the case and look-alike rules, or -1.
int indice_signe(char32_t c) {
  // Lower case is folded first so that the look-alike rules below see capitals: "l" becomes "L",
  // then "1". "U" has no rule and is not in the alphabet, so it gives -1.
  if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
  if (c == 'I' || c == 'L') c = '1';
  if (c == 'O') c = '0';
  // Must come before the narrowing to char: U+0141 would otherwise be cut to 0x41 and pass for
  // "A".
  if (c > 0x7F) return -1;
  auto p = ALPHABET_CODE.find(char(c));
  return p == std::string_view::npos ? -1 : int(p);
}

}  // namespace

std::uint16_t valeur_de_controle(std::string_view secret, bool appairage) {
  std::string message(appairage ? ETIQUETTE_CONTROLE_APPAIRAGE : ETIQUETTE_CONTROLE_FEUILLE);
  message += secret;
  auto h = sha256(message);
  // Eight bits come from the first digest byte and two from the second: 0xAB and 0xCD give 0x2AC |
  // 3 = 0x2AF.
  return std::uint16_t((h[0] << 2) | (h[1] >> 6));
}

std::string formater_code_secours(std::string_view secret, bool appairage) {
  Bits b;
  // Reads secret[0] to secret[15], so the caller must pass at least 16 bytes. Bits 128 and 129 are
  // not set by either loop and keep the bitset's initial 0.
  for (std::size_t i = 0; i < 128; ++i) b[i] = (static_cast<unsigned char>(secret[i / 8]) >> (7 - i % 8)) & 1;
  const auto controle = valeur_de_controle(secret, appairage);
  for (std::size_t i = 0; i < 10; ++i) b[130 + i] = (controle >> (9 - i)) & 1;
  std::string r;
  for (std::size_t s = 0; s < SIGNES_CODE; ++s) {
    if (s && s % SIGNES_PAR_GROUPE == 0) r += '-';
    unsigned v = 0;
    for (std::size_t k = 0; k < 5; ++k) v = (v << 1) | unsigned(b[s * 5 + k]);
    r += ALPHABET_CODE[v];
  }
  return r;
}

bool signe_ignore(char32_t c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-' || c == '.' || c == 0xA0;
}

Resultat<std::string> lire_code_secours(std::string_view texte, bool appairage) {
  // The kept characters, each with its bytes as typed (a stray byte counts as one).
  std::vector<std::pair<std::optional<char32_t>, std::string_view>> gardes;
  for (std::size_t i = 0; i < texte.size();) {
    auto pas = pas_utf8(texte, i);
    if (!pas.valeur || !signe_ignore(*pas.valeur)) gardes.emplace_back(pas.valeur, texte.substr(i, pas.longueur));
    i += pas.longueur;
  }
  // Checked before a symbol is decoded, so the loop below can index gardes, and a missing symbol
  // is reported as a count and not as a typing error.
  if (gardes.size() != SIGNES_CODE) return std::unexpected(fmt::format(fmt::runtime(TEXTE_CODE_NOMBRE), SIGNES_CODE));
  Bits b;
  for (std::size_t s = 0; s < SIGNES_CODE; ++s) {
    const int v = gardes[s].first ? indice_signe(*gardes[s].first) : -1;
    if (v < 0)
      return std::unexpected(fmt::format(fmt::runtime(TEXTE_CODE_SIGNE), utf8_avec_remplacement(gardes[s].second)));
    // Undoes the packing of formater_code_secours, most significant bit first: "G" has index 16
    // and gives 10000.
    for (std::size_t k = 0; k < 5; ++k) b[s * 5 + k] = (v >> (4 - k)) & 1;
  }
  std::string secret(TAILLE_SECRET_CODE, '\0');
  for (std::size_t i = 0; i < 128; ++i)
    if (b[i]) secret[i / 8] = char(static_cast<unsigned char>(secret[i / 8]) | (0x80 >> (i % 8)));
  unsigned controle = 0;
  for (std::size_t i = 130; i < BITS_CODE; ++i) controle = (controle << 1) | unsigned(b[i]);
  // The zero bits share a symbol with the last three secret bits (bits 125 to 129), so a slip
  // there can show without the check value.
  if (b[128] || b[129] || controle != valeur_de_controle(secret, appairage))
    return std::unexpected(std::string(TEXTE_CODE_FAUTE));
  return secret;
}

}  // namespace velto::coffre
