// The walk of a parsed message: its text, its HTML, its attachments and its
// inline images; one attachment taken out of it; the inline images embedded.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/erreurs.hpp"
#include "mail/lecture/lecture_mime.hpp"
#include "mail/lecture/lecture_pieces_dto.hpp"
#include "mail/lecture/lecture_structure.hpp"

namespace velto::mail {

struct CollecteParties {
  std::vector<MailAttachmentDto> pieces;
  std::optional<std::string> texte;
  std::optional<std::string> html;
  // Content-ID -> (media type, decoded bytes)
  std::map<std::string, std::pair<std::string, std::string>> images_en_ligne;
};

void parcourir_parties(const PartieMime& partie, Chemin& chemin, CollecteParties& collecte);

// Every "cid:{id}" of the HTML replaced by the image's data address.
std::string integrer_images(std::string html,
                            const std::map<std::string, std::pair<std::string, std::string>>& images);

// The preview of an opened message: (text, is HTML).
std::pair<std::string, bool> apercu_corps(const std::optional<std::string>& texte,
                                          const std::optional<std::string>& html);
// The first `n` Unicode scalar values of a UTF-8 text.
std::string premiers_caracteres(std::string_view texte, std::size_t n);

// Inline images are not counted as attachments.
std::uint32_t compter_pieces(const std::vector<MailAttachmentDto>& pieces);

struct PieceJointeLue {
  std::string nom;
  std::string type_media;
  std::string contenu;
};

// The part at `chemin` in a parsed message, when there is one.
std::optional<PartieMime> trouver_partie_mime(const PartieMime& racine, const Chemin& chemin);
Resultat<PieceJointeLue> extraire_piece_jointe(const PartieMime& partie);

}  // namespace velto::mail
