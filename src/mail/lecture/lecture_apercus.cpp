/*
 * Turns the first bytes of a message part into a short UTF-8 preview. decoder_extrait repairs the
 * cut end, then either converts the charset directly or wraps the bytes in a small MIME entity for
 * the general reader.
 */
#include "mail/lecture/lecture_apercus.hpp"

#include <fmt/format.h>

#include "commun/texte.hpp"
#include "commun/utf8.hpp"
#include "mail/lecture/lecture_mime.hpp"
#include "mail/lecture/lecture_parties.hpp"

namespace velto::mail {

// The result goes into a header line built by decoder_extrait: dropping CR, LF, semicolons and
// quotes keeps a value from ending that line or adding a parameter.
std::string nettoyer_parametre(std::string_view texte) {
  std::string r;
  for (char c : texte)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
        c == '.' || c == '_')
      r.push_back(c);
  return r.empty() ? std::string("utf-8") : r;
}

std::string reparer_coupure(std::string_view donnees, std::string_view encodage) {
  std::string r(donnees);
  if (egal_sans_casse_ascii(encodage, "base64")) {
    // Blanks go first so that the count covers base64 characters alone: 10 left are cut to 8.
    std::erase_if(r, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; });
    r.resize(r.size() - r.size() % 4);
  } else if (egal_sans_casse_ascii(encodage, "quoted-printable")) {
    // "caf=C3=A" loses "=A", while a complete "=C3" at the end stays.
    if (!r.empty() && r.back() == '=')
      r.pop_back();
    else if (r.size() >= 2 && r[r.size() - 2] == '=')
      r.resize(r.size() - 2);
  }
  return r;
}

std::string decoder_extrait(std::string_view donnees, const PartieApercu& partie) {
  std::string repare = reparer_coupure(donnees, partie.encodage);
  // Bytes that travel as they are need no MIME reader, only their charset.
  if (partie.encodage == "7bit" || partie.encodage == "8bit" || partie.encodage == "binary")
    return premiers_caracteres(texte_en_utf8(repare, std::string_view(nettoyer_parametre(partie.jeu))),
                               caracteres_apercu);
  std::string entite = fmt::format("Content-Type: text/plain; charset={}\r\nContent-Transfer-Encoding: {}\r\n\r\n",
                                   nettoyer_parametre(partie.jeu), nettoyer_parametre(partie.encodage)) +
                       repare;
  std::string texte;
  auto m = analyser_mime(entite);
  std::optional<std::string> t;
  if (m) t = m->racine.texte();
  // When the reader finds no text, the repaired bytes are shown undecoded.
  texte = t ? std::move(*t) : utf8_avec_remplacement(repare);
  return premiers_caracteres(texte, caracteres_apercu);
}

}  // namespace velto::mail
