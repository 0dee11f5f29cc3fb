// The composed message as both writing commands receive it, and the reader of their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "socle/commandes.hpp"

namespace velto::mail {

struct AdresseSortante {
  std::string email;
  std::optional<std::string> name;
};

// An attachment given by the path of a chosen file.
struct PieceChemin {
  std::string chemin;
};
// An attachment carrying its own content.
struct PieceContenu {
  std::string filename;
  std::optional<std::string> mimeType;
  std::string contentBase64;
};
using PieceSortante = std::variant<PieceChemin, PieceContenu>;

struct ImageEnLigne {
  std::string contentId;
  std::string mimeType;
  std::string contentBase64;
  std::optional<std::string> filename;
};

struct MessageRedige {
  std::vector<AdresseSortante> to;
  std::vector<AdresseSortante> cc;
  std::vector<AdresseSortante> bcc;
  std::string subject;
  std::string bodyText;
  std::vector<PieceSortante> attachments;
  std::optional<std::string> inReplyTo;
  std::optional<std::vector<std::string>> references;
  std::optional<std::string> bodyHtml;
  std::optional<std::vector<ImageEnLigne>> inlineImages;
  bool requestReadReceipt = false;
  std::optional<std::string> fromName;
  bool urgent = false;
};

// Which command reads the arguments: each reads its own folder keys.
enum class CommandeRedaction { Envoi, Brouillon };

struct ArgumentsRedaction {
  std::string username;
  MessageRedige message;
  std::optional<std::string> sentFolder;  // sending only
  std::string draftsFolder;               // drafts only
  std::optional<std::uint32_t> replaces;  // drafts only
};

// Record readers: the value, or the reason (without the invalid-args frame).
Resultat<AdresseSortante> lire_adresse_sortante(const Json& j);
Resultat<PieceSortante> lire_piece_sortante(const Json& j);
Resultat<ImageEnLigne> lire_image_en_ligne(const Json& j);

// Reads the keys in their fixed order; the first that fails answers the
// complete invalid-args text and the later keys are not read.
Resultat<ArgumentsRedaction> lire_arguments_redaction(const socle::Appel& a, CommandeRedaction commande);

}  // namespace velto::mail
