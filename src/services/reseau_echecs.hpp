// What a failed libcurl transfer tells the user: its kind, read from libcurl's
// code alone, and a French text for that kind, the same in every locale.
// Every client of the program that runs a libcurl transfer says its failure
// through these.
#pragma once

#include <string>
#include <string_view>

namespace velto::services {

enum class GenreEchecTransport {
  Certificat,      // the server's certificate does not lead to a trusted root
  Liaison,         // the encrypted link could not be set up
  NomIntrouvable,  // the host name resolves to nothing
  Connexion,       // the connection was refused or could not be made
  Delai,           // no answer within the transfer's time
  Coupure,         // the connection was cut during the exchange
  Interrompu,      // one of the program's own callbacks stopped the transfer
  Memoire,         // memory ran out
  Autre,
};

// The kind of libcurl's code (a CURLcode) of a failed transfer.
GenreEchecTransport genre_echec_transport(int code_curl);

// The text of a failed transfer to `hote` (empty: "le serveur"). `errno_connexion`
// is the system's errno of the connection when libcurl gives one (0 otherwise);
// it tells a refused connection from an unreachable network.
std::string texte_echec_transport(int code_curl, std::string_view hote, int errno_connexion = 0);

// The same for a transfer that just ended on the easy handle `easy` with that
// code: its host and the connection's errno are read from the handle.
std::string texte_echec_curl(void* easy, int code_curl);

}  // namespace velto::services
