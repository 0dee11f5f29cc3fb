// Non-cryptographic hashes with fixed, documented outputs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace velto {

// SipHash-1-3 (one compression round, three finalisation rounds) with the
// 128-bit key (k0, k1).
std::uint64_t siphash13_64(std::uint64_t k0, std::uint64_t k1, std::string_view octets);
// The 128-bit output form: (first half, second half).
std::pair<std::uint64_t, std::uint64_t> siphash13_128(std::uint64_t k0, std::uint64_t k1,
                                                      std::string_view octets);

// FNV-1a 64-bit, and the same printed as 16 lower-case hexadecimal digits.
std::uint64_t fnv1a64(std::string_view octets);
std::string fnv1a64_hex(std::string_view octets);

// A 64-bit value as 16 lower-case hexadecimal digits.
std::string hex16(std::uint64_t v);

}  // namespace velto
