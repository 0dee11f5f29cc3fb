/*
 * Builds the mail client's error texts in one shape, a code and a phrase joined by ": ", and maps
 * each kind of IMAP failure to a code and a French sentence. a_le_code relies on that shape to
 * recognise a code.
 */
#include "mail/erreurs_mail.hpp"

#include <fmt/format.h>

namespace velto::mail {

std::string erreur_mail(std::string_view code, std::string_view phrase) {
  return fmt::format("{}: {}", code, phrase);
}

std::string erreur_imap(const imap::Echec& e, std::string_view etape) {
  using imap::GenreEchec;
  switch (e.genre) {
    case GenreEchec::EntreeSortie:
      return erreur_mail(code::reseau,
                         fmt::format("L’échange avec le serveur de messagerie s’est interrompu pendant {} : {}",
                                     etape, e.texte));
    case GenreEchec::Bad:
      return erreur_mail(code::protocole, fmt::format("Le serveur de messagerie n’a pas compris la demande : {}", e.texte));
    case GenreEchec::No:
      return erreur_mail(code::protocole, fmt::format("Le serveur de messagerie a refusé la demande : {}", e.texte));
    case GenreEchec::Fermee:
      return erreur_mail(code::reseau, "La connexion au serveur de messagerie a été perdue.");
    case GenreEchec::Autre:
      // Shares the last return with any value outside the enum.
      break;
  }
  return erreur_mail(code::protocole, fmt::format("Réponse inattendue du serveur de messagerie : {}", e.texte));
}

ErreurMail erreur_imap_genre(const imap::Echec& e, std::string_view etape) {
  return ErreurMail(erreur_imap(e, etape), e.genre);
}

std::string refus_du_serveur(const imap::Echec& e, std::string_view etape) {
  if (e.genre == imap::GenreEchec::No)
    return erreur_mail(code::protocole, fmt::format("Le serveur a refusé {} : {}", etape, e.texte));
  return erreur_imap(e, etape);
}

// The colon must follow at once: "reseau" fits "reseau: x" but not "reseaux: x". The size test
// refuses a text made of the code alone and keeps texte[c.size()] in range.
bool a_le_code(std::string_view texte, std::string_view c) {
  return texte.size() > c.size() && texte.starts_with(c) && texte[c.size()] == ':';
}

std::string tache_interrompue(std::string_view description) {
  return erreur_mail(code::interne, fmt::format("La tâche de messagerie s’est interrompue : {}", description));
}

}  // namespace velto::mail
