// Previews of a message list: the part chosen for each message and the
// decoding of its first bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mail/lecture/lecture_structure.hpp"

namespace velto::mail {

struct PartieApercu {
  Chemin chemin;
  std::string encodage;  // lower-case word, or the server's token as sent
  std::string jeu;       // the charset parameter, "utf-8" when none
  bool html = false;
};

inline constexpr std::size_t octets_extrait = 4096;
inline constexpr std::size_t caracteres_apercu = 1000;

// Keeps ASCII letters, digits and "+-._"; nothing left gives "utf-8".
std::string nettoyer_parametre(std::string_view texte);
// Drops what a cut at 4096 bytes left unfinished: the last incomplete base64
// group, or a quoted-printable escape cut in the middle.
std::string reparer_coupure(std::string_view donnees, std::string_view encodage);
// The text of a fetched extract (transfer encoding undone, converted to UTF-8,
// an unknown charset read as lossy UTF-8), cut to 1000 characters.
std::string decoder_extrait(std::string_view donnees, const PartieApercu& partie);

}  // namespace velto::mail
