// Checking a box's password with a login of its own: the connection test of a
// stored box, and the adding of a box (its password stored only once the
// server accepted it). Neither uses nor feeds the session reserve.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/json.hpp"

namespace velto::mail {

struct ResultatTestMail {
  bool ok = false;
  std::vector<std::string> folders;
  std::optional<std::string> error;
  bool certificateError = false;
};
Json json_resultat_test(const ResultatTestMail& r);

// Never fails: every outcome is in the record.
ResultatTestMail corps_tester_connexion(std::string_view utilisateur);
std::expected<void, std::string> corps_ajouter_boite(std::string_view utilisateur, std::string_view mot_de_passe);

}  // namespace velto::mail
