// The locale-free Unicode lower-casing of texte.hpp, on ICU (kept apart so that
// the tools and fuzz targets built from texte.cpp need no ICU).
#include <unicode/ustring.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "commun/texte.hpp"

namespace velto {

std::optional<std::string> minuscules_unicode(std::string_view s) {
  // ASCII text lowers byte by byte, as the root locale would.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return minuscules_ascii(s);
  if (s.size() > std::size_t(INT32_MAX / 4)) return std::nullopt;
  UErrorCode e = U_ZERO_ERROR;
  std::u16string source(s.size(), u'\0');  // never more UTF-16 units than UTF-8 bytes
  int32_t n = 0;
  u_strFromUTF8WithSub(source.data(), int32_t(source.size()), &n, s.data(), int32_t(s.size()), 0xFFFD,
                       nullptr, &e);
  if (U_FAILURE(e)) return std::nullopt;
  source.resize(std::size_t(n));
  // The root locale (""), never the process's own.
  std::u16string basses(source.size() + 8, u'\0');
  n = u_strToLower(basses.data(), int32_t(basses.size()), source.data(), int32_t(source.size()), "", &e);
  if (e == U_BUFFER_OVERFLOW_ERROR) {
    e = U_ZERO_ERROR;
    basses.assign(std::size_t(n), u'\0');
    n = u_strToLower(basses.data(), n, source.data(), int32_t(source.size()), "", &e);
  }
  if (U_FAILURE(e)) return std::nullopt;
  std::string r(std::size_t(n) * 3, '\0');
  int32_t m = 0;
  u_strToUTF8(r.data(), int32_t(r.size()), &m, basses.data(), n, &e);
  if (U_FAILURE(e)) return std::nullopt;
  r.resize(std::size_t(m));
  return r;
}

std::string minuscules_sinon_tel_quel(std::string_view s) { return minuscules_unicode(s).value_or(std::string(s)); }

}  // namespace velto
