// Strict base64 in its two forms: standard with padding, URL-safe without.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velto {

std::string base64_encoder(std::string_view octets);      // standard, padded
std::string base64url_encoder(std::string_view octets);   // URL-safe, no padding

// Decoding refuses any character outside the alphabet, white space, wrong or
// missing padding (standard form), any padding (URL-safe form), and
// non-canonical input (unused bits of the last character not zero).
std::expected<std::string, std::string> base64_decoder(std::string_view texte);
std::expected<std::string, std::string> base64url_decoder(std::string_view texte);
// The standard form checked as base64_decoder checks it, decoding nothing: the
// size of the decoded bytes, or why the text is refused.
std::expected<std::size_t, std::string> base64_verifier(std::string_view texte);

}  // namespace velto
