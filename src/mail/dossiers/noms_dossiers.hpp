// The rules of folder names: the IMAP quoting of a name, the names a user may
// choose, and the folded form names are compared in.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velto::mail {

template <typename T>
using ResultatMail = std::expected<T, std::string>;  // error: a mail error text

// The IMAP quoted string, or requete_invalide when the text holds a line break.
ResultatMail<std::string> citer_imap(std::string_view texte);
// Rules for names chosen by the user (create, rename, delete).
ResultatMail<void> verifier_nom_dossier(std::string_view nom);
// Full Unicode lowercasing, then the common French accents folded.
std::string normaliser_nom_dossier(std::string_view nom);

}  // namespace velto::mail
