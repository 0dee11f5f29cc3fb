// The mail commands' branches through the copy: a list page served from the
// copy (refreshed first when stale), a stored body, a body stored after its
// fetch, and what a folder listing read from the server leaves in the copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "mail/crochets_copie.hpp"
#include "commun/erreurs.hpp"
#include "mail/enregistrements_mail.hpp"
#include "mail/lecture/lecture_corps.hpp"

namespace velto::cache_mail {

// How old a folder's state may be before a list refreshes it first.
inline constexpr std::int64_t AGE_LISTE_MS = 30000;

// The page from the copy, or nullopt when the server must answer.
std::optional<Resultat<std::vector<mail::MailHeaderDto>>> liste_copiee(const mail::DemandeListe& d);
std::optional<mail::MailBodyDto> corps_copie(std::string_view boite, std::string_view dossier, std::uint32_t uid);
// Stores the body while the generation is still `generation`; failures dropped.
void ecrire_corps_lu(std::string_view boite, std::string_view dossier, std::uint32_t uid, const mail::MailBodyDto& corps,
                     std::uint64_t generation);
void dossiers_lus(std::string_view boite, const std::vector<mail::MailFolderDto>& dossiers, std::uint64_t generation);

}  // namespace velto::cache_mail
