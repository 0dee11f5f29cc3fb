// French texts of the failures the system reports (errno values, name
// look-ups) and of a server certificate the system does not trust, the same
// in every locale: the system's own texts follow the session's language, or
// none.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace velto {

// The text of an errno value; a value the table does not hold is named by its
// number ("erreur système 1234").
std::string texte_systeme(int numero);
// The same for an error code of the system or generic category (what
// std::filesystem and std::system_error carry); another category is named by
// its name and number.
std::string texte_systeme(const std::error_code& code);

// The text of a getaddrinfo failure (an EAI_ value); EAI_SYSTEM gives the
// text of the errno `numero`.
std::string texte_resolution(int code, int numero);

// "Le certificat présenté par {hote} n’est pas reconnu par votre système.":
// the one sentence every client of the program gives for a peer whose
// certificate chain does not lead to a trusted root.
std::string phrase_certificat_non_reconnu(std::string_view hote);

}  // namespace velto
