// Raw DEFLATE (RFC 1951, no zlib or gzip wrapper), on zlib.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velto {

// `niveau`: zlib's compression level, 0 to 9, or -1 for its default; every
// level inflates alike.
std::string deflate_brut(std::string_view octets, int niveau = -1);
// Refuses a truncated or corrupt stream, and data after the end of the stream.
std::expected<std::string, std::string> inflate_brut(std::string_view flux);

}  // namespace velto
