// Sealing (AES-256-GCM), random bytes and hashes, all on OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velto {

// Bytes from the system's random source. Aborts the process if it fails, as
// nothing sound can go on without randomness.
std::string octets_aleatoires(std::size_t n);
std::uint64_t u64_aleatoire();

// AES-256-GCM under a fresh random 12-byte nonce: nonce ‖ ciphertext ‖ 16-byte tag.
// `cle` must be 32 bytes.
std::expected<std::string, std::string> sceller(std::string_view cle, std::string_view clair,
                                                std::string_view donnees_associees);
// Opens what `sceller` made; a wrong key, wrong associated data or any altered
// byte is refused.
std::expected<std::string, std::string> ouvrir_scelle(std::string_view cle, std::string_view scelle,
                                                      std::string_view donnees_associees);

std::array<std::uint8_t, 32> sha256(std::string_view octets);
std::string sha256_octets(std::string_view octets);  // the 32 bytes as a string
std::string hex_minuscule(std::string_view octets);

}  // namespace velto
