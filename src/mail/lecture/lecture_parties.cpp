/*
 * Walks a parsed message and sorts its parts into the text, the HTML, the attachments and the
 * images the HTML can point to, then prepares them for display. The walk builds the dotted
 * position of each part as it descends, and trouver_partie_mime later follows the same numbering
 * to reach one part for extraire_piece_jointe. integrer_images takes the images gathered by the
 * walk, keyed by Content-ID.
 */
#include "mail/lecture/lecture_parties.hpp"

#include "commun/base64.hpp"
#include "commun/texte.hpp"
#include "mail/erreurs_mail.hpp"

namespace velto::mail {

void parcourir_parties(const PartieMime& partie, Chemin& chemin, CollecteParties& collecte) {
  std::string type = partie.type_media();
  if (type.starts_with("multipart/")) {
    auto enfants = partie.enfants();
    for (std::size_t i = 0; i < enfants.size(); ++i) {
      // Positions count from 1, and the push is undone after the child, so siblings share the same
      // prefix.
      chemin.push_back(static_cast<std::uint32_t>(i + 1));
      parcourir_parties(enfants[i], chemin, collecte);
      chemin.pop_back();
    }
    return;
  }
  auto disposition = partie.disposition();
  bool attachement = disposition && minuscules_ascii(disposition->valeur) == "attachment";
  std::optional<std::string> nom = partie.nom_de_fichier();
  if (!attachement) {
    // texte() may give nullopt, which leaves the slot empty, so the next text/plain part gets its
    // turn.
    if (type == "text/plain" && !collecte.texte) {
      collecte.texte = partie.texte();
      return;
    }
    if (type == "text/html" && !collecte.html) {
      collecte.html = partie.texte();
      return;
    }
    // A further text part without a name is dropped; one with a name goes on as an attachment.
    if (type.starts_with("text/") && !nom) return;
  }
  MailAttachmentDto a;
  // A message made of one single part has an empty path, yet its id is "1", the address
  // trouver_partie_mime accepts for it.
  a.id = chemin.empty() ? std::string("1") : chemin_en_texte(chemin);
  a.filename = nom.value_or("");
  a.mimeType = type;
  if (auto cid = premiere_valeur(partie.champs(), "Content-ID")) a.contentId = std::string(rogner_octets(*cid, "<>"));
  auto corps = partie.corps_decode();
  a.size = corps ? static_cast<std::uint32_t>(std::min<std::size_t>(corps->size(), UINT32_MAX)) : 0;
  a.inline_ = !attachement;
  // The image stays in pieces as well; a repeated Content-ID keeps the last image.
  if (a.contentId && type.starts_with("image/") && corps && !corps->empty() &&
      corps->size() <= max_image_en_ligne)
    collecte.images_en_ligne[*a.contentId] = {type, *corps};
  collecte.pieces.push_back(std::move(a));
}

std::string integrer_images(std::string html,
                            const std::map<std::string, std::pair<std::string, std::string>>& images) {
  for (const auto& [cid, image] : images) {
    // An empty id would match every "cid:", and an id absent from the HTML is passed over before
    // its bytes are encoded.
    if (cid.empty() || html.find(cid) == std::string::npos) continue;
    std::string cherche = "cid:" + cid;
    std::string adresse = "data:" + image.first + ";base64," + base64_encoder(image.second);
    std::string r;
    std::size_t pos = 0;
    while (true) {
      std::size_t t = html.find(cherche, pos);
      if (t == std::string::npos) break;
      r.append(html, pos, t - pos);
      r += adresse;
      pos = t + cherche.size();
    }
    r.append(html, pos);
    html = std::move(r);
  }
  return html;
}

std::string premiers_caracteres(std::string_view texte, std::size_t n) {
  std::size_t i = 0, compte = 0;
  while (i < texte.size() && compte < n) {
    unsigned char c = static_cast<unsigned char>(texte[i]);
    // The lead byte gives the length: 0xC3 >> 5 is 6, so "é" advances two bytes. The text must be
    // UTF-8.
    std::size_t l = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    i = std::min(texte.size(), i + l);
    ++compte;
  }
  return std::string(texte.substr(0, i));
}

std::pair<std::string, bool> apercu_corps(const std::optional<std::string>& texte,
                                          const std::optional<std::string>& html) {
  if (texte && !texte->empty()) return {premiers_caracteres(*texte, 1000), false};
  if (html) {
    std::size_t debut = html->find("<body");
    if (debut == std::string::npos) debut = 0;
    return {premiers_caracteres(std::string_view(*html).substr(debut), 1000), true};
  }
  return {std::string(), false};
}

std::uint32_t compter_pieces(const std::vector<MailAttachmentDto>& pieces) {
  std::uint32_t n = 0;
  for (const auto& p : pieces)
    if (!(p.inline_ && p.contentId && minuscules_ascii(p.mimeType).starts_with("image/"))) ++n;
  return n;
}

std::optional<PartieMime> trouver_partie_mime(const PartieMime& racine, const Chemin& chemin) {
  if (!racine.type_media().starts_with("multipart/")) {
    if (chemin.size() == 1 && chemin[0] == 1) return racine;
    return std::nullopt;
  }
  PartieMime p = racine;
  for (std::uint32_t i : chemin) {
    auto enfants = p.enfants();
    // The empty path gives the root itself, even a multipart; position 0 or one past the last
    // child gives nothing.
    if (i == 0 || i > enfants.size()) return std::nullopt;
    p = enfants[i - 1];
  }
  return p;
}

Resultat<PieceJointeLue> extraire_piece_jointe(const PartieMime& partie) {
  auto contenu = partie.corps_decode();
  if (!contenu)
    return std::unexpected(erreur_mail(code::protocole, "Cette piece jointe est illisible : le corps ne se decode pas"));
  // The limit, 64 MiB, applies to the decoded bytes.
  if (contenu->size() > max_piece_jointe)
    return std::unexpected(erreur_mail(code::protocole, "Cette piece jointe est trop volumineuse pour etre ouverte ici."));
  PieceJointeLue p;
  p.nom = partie.nom_de_fichier().value_or("piece-jointe");
  p.type_media = partie.type_media();
  p.contenu = std::move(*contenu);
  return p;
}

}  // namespace velto::mail
