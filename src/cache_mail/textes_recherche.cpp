// The texts a search of the mail copy looks for its words in.
#include "cache_mail/textes_recherche.hpp"

#include <algorithm>

#include "cache_mail/rafraichir.hpp"
#include "mail/dossiers/dossiers.hpp"

namespace velto::cache_mail {

// Puts the words of a search and the cached messages through the same normalisation, so that a
// plain substring test is enough to compare them.
std::vector<std::string> mots_recherche(std::string_view texte) {
  return couper_aux_blancs(mail::normaliser_nom_dossier(texte));
}

// An empty word list matches every text, and a word also matches inside a longer one: "art" is
// found in "carte".
bool tous_les_mots(std::string_view texte, const std::vector<std::string>& mots) {
  return std::all_of(mots.begin(), mots.end(), [&](const std::string& m) { return texte.find(m) != std::string::npos; });
}

std::string texte_entete(const mail::MailHeaderDto& e) {
  std::string t = e.subject;
  for (const auto* liste : {&e.from, &e.to, &e.cc})
    for (const auto& a : *liste) {
      // The blanks keep a word from matching across the end of one field and the start of the
      // next.
      t += ' ';
      t += a.name.value_or("");
      t += ' ';
      t += a.email;
    }
  t += ' ';
  t += e.preview;
  return mail::normaliser_nom_dossier(t);
}

std::string texte_corps(const mail::MailBodyDto& b) {
  return mail::normaliser_nom_dossier(b.text + " " + b.html.value_or(""));
}

}  // namespace velto::cache_mail
