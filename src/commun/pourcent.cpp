// Percent-decoding of cloud paths: the core's byte decoder, then lossy UTF-8.
#include "commun/pourcent.hpp"

#include "commun/texte.hpp"
#include "commun/utf8.hpp"

namespace velto {

std::string decoder_pourcent(std::string_view texte) { return utf8_avec_remplacement(decoder_pourcents(texte)); }

}  // namespace velto
