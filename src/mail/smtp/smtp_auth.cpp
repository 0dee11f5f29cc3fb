/*
 * Chooses an AUTH mechanism from the names the server offered and builds the base64 text it sends.
 * PLAIN puts both credentials into one command; LOGIN answers one challenge per call, and no state
 * is kept between calls.
 */
#include "mail/smtp/smtp_auth.hpp"

#include <algorithm>
#include <array>

#include "commun/base64.hpp"
#include "commun/texte.hpp"

namespace velto::mail::smtp {

namespace {

using namespace std::string_view_literals;

// Entries must be lower case, because reponse_login lowers the challenge first. The sv suffix
// keeps the final NUL, so "username" and "username" plus NUL differ.
constexpr std::array demandes_login{"user name"sv, "username:"sv, "username"sv, "user name\0"sv};
constexpr std::array demandes_mot_de_passe{"password"sv, "password:"sv, "password\0"sv};

bool parmi(std::string_view texte, const auto& demandes) {
  return std::find(demandes.begin(), demandes.end(), texte) != demandes.end();
}

}  // namespace

std::optional<Mecanisme> choisir_mecanisme(const std::set<std::string>& offerts) {
  if (offerts.contains("PLAIN")) return Mecanisme::plain;
  if (offerts.contains("LOGIN")) return Mecanisme::login;
  return std::nullopt;
}

std::string commande_plain(std::string_view login, std::string_view mot_de_passe) {
  std::string jeton;
  // The leading NUL leaves the authorization identity empty, so the server takes it from the
  // login.
  jeton.push_back('\0');
  jeton.append(login);
  jeton.push_back('\0');
  jeton.append(mot_de_passe);
  return "AUTH PLAIN " + base64_encoder(jeton);
}

std::optional<std::string> reponse_login(std::string_view challenge, std::string_view login,
                                         std::string_view mot_de_passe) {
  // A challenge decoding to "Username:" becomes "username:" and gets the login.
  auto texte = base64_decoder(challenge);
  if (!texte) return std::nullopt;
  auto demande = minuscules_ascii(*texte);
  if (parmi(demande, demandes_login)) return base64_encoder(login);
  if (parmi(demande, demandes_mot_de_passe)) return base64_encoder(mot_de_passe);
  return std::nullopt;
}

}  // namespace velto::mail::smtp
