// Percent-decoding of the paths and WebDAV hrefs the cloud returns.
#pragma once

#include <string>
#include <string_view>

namespace velto {

// Every "%" followed by two hexadecimal digits (either case) becomes that byte,
// in one pass; every other byte stays ("+" and a lone "%" included). The bytes
// are then read as UTF-8, each maximal ill-formed subpart becoming U+FFFD.
// Never fails.
std::string decoder_pourcent(std::string_view texte);

}  // namespace velto
