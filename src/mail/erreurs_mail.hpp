// Error texts of the mail client: a code, a colon, a blank, then a French
// sentence for the user. The codes let the interface react (ask for a password,
// warn about a certificate, offer a retry); the sentence is shown unchanged.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mail/imap/imap.hpp"

namespace velto::mail {

namespace code {
inline constexpr std::string_view requete_invalide = "requete_invalide";
inline constexpr std::string_view dossier_introuvable = "dossier_introuvable";
inline constexpr std::string_view reseau = "reseau";
inline constexpr std::string_view protocole = "protocole";
inline constexpr std::string_view interne = "interne";
inline constexpr std::string_view identifiants_refuses = "identifiants_refuses";
inline constexpr std::string_view secret_absent = "secret_absent";
inline constexpr std::string_view certificat_invalide = "certificat_invalide";
// Old-mail import.
inline constexpr std::string_view deja_refuse = "deja_refuse";
inline constexpr std::string_view attendre = "attendre";
inline constexpr std::string_view occupe = "occupe";
inline constexpr std::string_view a_tester = "a_tester";
inline constexpr std::string_view service_injoignable = "service_injoignable";
inline constexpr std::string_view trop_vite = "trop_vite";
}  // namespace code

// "{code}: {phrase}".
std::string erreur_mail(std::string_view code, std::string_view phrase);

// Translates a failure of the IMAP client during a step ("la connexion",
// "l’ouverture du dossier"…) by its kind alone.
std::string erreur_imap(const imap::Echec& echec, std::string_view etape);

// A mail error text and, when erreur_imap made it, the kind of the IMAP failure
// it tells: for the callers that decide on that kind (a text alone has none).
struct ErreurMail {
  ErreurMail(std::string texte, std::optional<imap::GenreEchec> genre_imap = std::nullopt)
      : texte(std::move(texte)), genre_imap(genre_imap) {}
  std::string texte;
  std::optional<imap::GenreEchec> genre_imap;
};

// erreur_imap's text with the failure's kind beside it.
ErreurMail erreur_imap_genre(const imap::Echec& echec, std::string_view etape);

// The same result with the error's text alone.
template <typename T>
std::expected<T, std::string> texte_seul(std::expected<T, ErreurMail> r) {
  if (!r) return std::unexpected(std::move(r.error().texte));
  return std::move(*r);
}

// The same, except that a NO answer reads "Le serveur a refusé {étape} : {texte}":
// for the commands whose refusal is an expected outcome (CREATE, DELETE, RENAME).
std::string refus_du_serveur(const imap::Echec& echec, std::string_view etape);

// True when the error text carries this code.
bool a_le_code(std::string_view texte, std::string_view code);

// The answer of a command whose worker task was interrupted.
std::string tache_interrompue(std::string_view description);

}  // namespace velto::mail
