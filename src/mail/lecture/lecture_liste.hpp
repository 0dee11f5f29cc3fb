// The arguments of a message list: page size, search text, period, and the
// search command they make.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "mail/imap/imap.hpp"

namespace velto::mail {

using Jour = std::chrono::year_month_day;

std::uint32_t taille_page(std::uint32_t limite);
// Control characters removed, white space trimmed; empty means no search.
std::optional<std::string> nettoyer_recherche(const std::optional<std::string>& texte);
// "%Y-%m-%d" once trimmed; absent or blank is no day.
Resultat<std::optional<Jour>> lire_date_jour(const std::optional<std::string>& texte);

struct PeriodeDto {
  std::optional<std::string> du;
  std::optional<std::string> au;
  std::optional<std::int32_t> decalageMinutes;
};
// An object {du, au, decalageMinutes} or an array of those three.
Resultat<PeriodeDto> lire_periode_json(const Json& j);

struct Periode {
  std::optional<Jour> du;
  std::optional<Jour> au;
  std::int32_t decalage_minutes = 0;
};
// Reads the days, refuses an end before the start, clamps the offset.
Resultat<Periode> verifier_periode(const std::optional<PeriodeDto>& p);

// The UID SEARCH of a list: "UID SEARCH SINCE d BEFORE d+1 TEXT \"q\"", or
// "UID SEARCH ALL"; a text holding CR, LF or NUL is refused as requete_invalide.
Resultat<imap::Commande> commande_recherche(const std::optional<std::string>& texte, std::optional<Jour> du,
                                            std::optional<Jour> au);

}  // namespace velto::mail
