// The rules of the copy window: which folders are copied, how many months a
// box keeps, the first day of that window and its IMAP search criterion.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cache_mail/copie.hpp"
#include "commun/erreurs.hpp"
#include "mail/enregistrements_mail.hpp"

namespace velto::cache_mail {

// False for a folder that cannot be selected, a trash or junk folder.
bool dossier_a_copier(const mail::MailFolderDto& dossier);
// The box's own duration (table `durees`), else the global setting; run under the slot.
Resultat<std::uint32_t> duree_boite(Copie& copie, std::string_view boite);
// `mois` calendar months before `aujourdhui`, the day lowered to the end of a
// shorter month; none for 0 (every message).
std::optional<std::chrono::year_month_day> date_depuis_mois(std::uint32_t mois, std::chrono::year_month_day aujourdhui);
// The same from today's UTC date.
std::optional<std::chrono::year_month_day> date_depuis_mois(std::uint32_t mois);
// "SINCE 5-Mar-2025", or "ALL" without a date.
std::string critere_depuis(std::optional<std::chrono::year_month_day> date);

}  // namespace velto::cache_mail
