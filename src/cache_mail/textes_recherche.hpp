// The texts a search of the mail copy looks for its words in: a cached
// header's and a cached body's, each normalised once, built within the search
// and dropped with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mail/enregistrements_mail.hpp"
#include "mail/lecture/lecture_corps.hpp"

namespace velto::cache_mail {

// The words of a search text: normalised, then split at white space.
std::vector<std::string> mots_recherche(std::string_view texte);
// Whether every word occurs in `texte`.
bool tous_les_mots(std::string_view texte, const std::vector<std::string>& mots);
// Subject, names and addresses of the sender and recipients (From, To, Cc),
// preview; normalised.
std::string texte_entete(const mail::MailHeaderDto& entete);
// Plain text, a blank, HTML; normalised.
std::string texte_corps(const mail::MailBodyDto& corps);

}  // namespace velto::cache_mail
