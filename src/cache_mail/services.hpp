// How the list command answers from the mail copy: the period on the copy,
// a page of cached headers completed from the server, the search of cached
// headers and bodies beside the server's own, and the credential errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/erreurs.hpp"
#include "mail/enregistrements_mail.hpp"
#include "mail/lecture/lecture_liste.hpp"

namespace velto::cache_mail {

// One page asked of the copy.
struct PageCopie {
  std::string boite;                // the box as the command named it
  std::string dossier;              // the folder path
  std::string cle;                  // the folder fingerprint
  std::vector<std::uint32_t> uids;  // cached uids within the period, newest first
  mail::Periode periode;
  std::uint32_t limite = 1;    // 1 to 200
  std::uint32_t a_passer = 0;  // matches skipped, newest first
  bool muet = false;           // no server is contacted
  std::uint64_t generation = 0;  // the copy's generation the uids were read under
};

// Unix seconds: the start included, the end excluded; open sides are the
// smallest and the largest values.
std::pair<std::int64_t, std::int64_t> bornes_periode(const mail::Periode& periode);
// A date that does not read as RFC 3339 passes.
bool dans_periode(const mail::Periode& periode, std::string_view date);
// The same for a date in Unix seconds; none passes.
bool dans_periode(const mail::Periode& periode, std::optional<std::int64_t> secondes);
// The page of cached headers, completed from the server when the copy holds
// too few; nullopt when the copy went away meanwhile (the server must answer).
std::optional<Resultat<std::vector<mail::MailHeaderDto>>> entetes_uids(const PageCopie& page);
// The cached headers matching every word of `recherche`, with the server's
// matches, or the cached bodies' matches when the server is silent; nullopt
// when the copy went away meanwhile.
std::optional<Resultat<std::vector<mail::MailHeaderDto>>> chercher_dans_copie(const PageCopie& page,
                                                                               std::string_view recherche);
// A refused or missing password.
bool erreur_identifiants(std::string_view erreur);

}  // namespace velto::cache_mail
