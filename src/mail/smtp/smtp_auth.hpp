// SMTP authentication mechanisms: the choice between PLAIN and LOGIN, PLAIN's
// initial response, and LOGIN's answers to the server's challenges.
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velto::mail::smtp {

enum class Mecanisme { plain, login };

// At most this many 334 challenges are answered during AUTH LOGIN.
inline constexpr int challenges_max = 10;

// PLAIN when offered, else LOGIN, else none; `offerts` are the upper-case
// names of the EHLO AUTH line.
std::optional<Mecanisme> choisir_mecanisme(const std::set<std::string>& offerts);

// The "AUTH PLAIN <initial response>" command, without CR LF.
std::string commande_plain(std::string_view login, std::string_view mot_de_passe);

// The base64 line answering one LOGIN challenge (the base64 text after "334 "),
// or nothing when the challenge asks for neither the login nor the password.
std::optional<std::string> reponse_login(std::string_view challenge, std::string_view login,
                                         std::string_view mot_de_passe);

}  // namespace velto::mail::smtp
