// The correspondents of a box: the addresses its cached headers name, ranked by
// how often and how lately they were seen, with a display name when known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "mail/enregistrements_mail.hpp"

namespace velto::cache_mail {

inline constexpr std::size_t CORRESPONDANTS_MAX = 3000;

struct Correspondant {
  std::string email;
  std::optional<std::string> nom;
  std::uint32_t nombre = 0;
  std::int64_t dernier = 0;
  bool operator==(const Correspondant&) const = default;
};

Json json_correspondants(const std::vector<Correspondant>& liste);

// Whether the part of `adresse` before its first "@" holds an automatic word.
bool adresse_automatique(std::string_view adresse);
// The ranked list from the headers of the box `boite` (its key).
std::vector<Correspondant> classer_correspondants(const std::vector<mail::MailHeaderDto>& entetes,
                                                  std::string_view boite);
// The blocking part of the command: empty without a copy that is on and present.
Resultat<std::vector<Correspondant>> correspondants(std::string_view boite);

}  // namespace velto::cache_mail
