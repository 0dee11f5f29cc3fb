/*
 * Converts an opened message to and from JSON, and to and from the sealed blob stored for it.
 * Writing goes from record to JSON, then raw DEFLATE, then sealing; reading undoes these steps in
 * the reverse order. The JSON readers check presence and type field by field and return the first
 * error met, so a record is handed back complete or not at all. Sealing and opening must be given
 * the same key and the same associated data.
 */
#include "mail/lecture/lecture_corps.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "commun/crypto.hpp"
#include "commun/deflate.hpp"

namespace velto::mail {

namespace {


// Members of an object read once each: the JSON reader already refuses
// duplicate keys, so only presence and types are checked here.
Resultat<const Json*> requis(const Json& j, std::string_view cle) {
  const Json* v = membre(j, cle);
  if (v == nullptr) return std::unexpected(fmt::format("missing field `{}`", cle));
  return v;
}

Resultat<std::string> texte_requis(const Json& j, std::string_view cle) {
  auto v = requis(j, cle);
  if (!v) return std::unexpected(v.error());
  return json_texte(**v);
}

// A missing member and a null one both give an empty optional; a value of another type is still an
// error, not treated as absent.
Resultat<std::optional<std::string>> texte_facultatif(const Json& j, std::string_view cle) {
  const Json* v = membre(j, cle);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  auto t = json_texte(*v);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(*t);
}

Resultat<void> objet(const Json& j) {
  if (!j.is_object()) return std::unexpected(fmt::format("expected an object, found {}", nature_json(j)));
  return {};
}

}  // namespace

Json vers_json(const MailAttachmentDto& a) {
  Json j = Json::object();
  j["id"] = a.id;
  j["filename"] = a.filename;
  j["mimeType"] = a.mimeType;
  j["size"] = a.size;
  j["inline"] = a.inline_;
  j["contentId"] = texte_ou_null(a.contentId);
  return j;
}

Json vers_json(const ReadReceiptDto& r) {
  Json j = Json::object();
  j["finalRecipient"] = r.finalRecipient;
  j["disposition"] = r.disposition;
  j["originalMessageId"] = texte_ou_null(r.originalMessageId);
  return j;
}

Json vers_json(const MailBodyDto& b) {
  Json j = Json::object();
  j["header"] = json_entete(b.header);
  j["text"] = b.text;
  j["html"] = texte_ou_null(b.html);
  Json pieces = Json::array();
  for (const auto& a : b.attachments) pieces.push_back(vers_json(a));
  j["attachments"] = std::move(pieces);
  j["readReceipt"] = b.readReceipt ? vers_json(*b.readReceipt) : Json(nullptr);
  return j;
}

std::string ecrire_corps_json(const MailBodyDto& b) { return ecrire_json(vers_json(b)); }

Resultat<MailAttachmentDto> lire_piece_json(const Json& j) {
  if (auto o = objet(j); !o) return std::unexpected(o.error());
  MailAttachmentDto a;
  auto id = texte_requis(j, "id");
  if (!id) return std::unexpected(id.error());
  auto nom = texte_requis(j, "filename");
  if (!nom) return std::unexpected(nom.error());
  auto type = texte_requis(j, "mimeType");
  if (!type) return std::unexpected(type.error());
  auto taille = requis(j, "size");
  if (!taille) return std::unexpected(taille.error());
  // The size must fit an unsigned 32-bit integer; anything else fails the whole attachment.
  auto t = json_u32(**taille);
  if (!t) return std::unexpected(t.error());
  auto en_ligne = requis(j, "inline");
  if (!en_ligne) return std::unexpected(en_ligne.error());
  auto b = json_bool(**en_ligne);
  if (!b) return std::unexpected(b.error());
  auto cid = texte_facultatif(j, "contentId");
  if (!cid) return std::unexpected(cid.error());
  a.id = *id;
  a.filename = *nom;
  a.mimeType = *type;
  a.size = *t;
  a.inline_ = *b;
  a.contentId = *cid;
  return a;
}

Resultat<ReadReceiptDto> lire_accuse_json(const Json& j) {
  if (auto o = objet(j); !o) return std::unexpected(o.error());
  ReadReceiptDto r;
  auto dest = texte_requis(j, "finalRecipient");
  if (!dest) return std::unexpected(dest.error());
  auto dispo = texte_requis(j, "disposition");
  if (!dispo) return std::unexpected(dispo.error());
  auto id = texte_facultatif(j, "originalMessageId");
  if (!id) return std::unexpected(id.error());
  r.finalRecipient = *dest;
  r.disposition = *dispo;
  r.originalMessageId = *id;
  return r;
}

Resultat<MailBodyDto> lire_corps_json(const Json& j) {
  if (auto o = objet(j); !o) return std::unexpected(o.error());
  MailBodyDto b;
  auto h = requis(j, "header");
  if (!h) return std::unexpected(h.error());
  auto entete = lire_entete(**h);
  if (!entete) return std::unexpected(entete.error());
  b.header = std::move(*entete);
  auto texte = texte_requis(j, "text");
  if (!texte) return std::unexpected(texte.error());
  b.text = std::move(*texte);
  auto html = texte_facultatif(j, "html");
  if (!html) return std::unexpected(html.error());
  b.html = std::move(*html);
  auto pieces = requis(j, "attachments");
  if (!pieces) return std::unexpected(pieces.error());
  // Iterating a JSON object would visit its values, so the type is checked before the loop.
  if (!(*pieces)->is_array())
    return std::unexpected(fmt::format("expected an array, found {}", nature_json(**pieces)));
  // One bad attachment refuses the whole body instead of giving a shortened list.
  for (const Json& p : **pieces) {
    auto a = lire_piece_json(p);
    if (!a) return std::unexpected(a.error());
    b.attachments.push_back(std::move(*a));
  }
  // The writer puts null when there is no receipt; a record lacking the member is accepted in the
  // same way, unlike "attachments", which must be present even when empty.
  if (const Json* r = membre(j, "readReceipt"); r != nullptr && !r->is_null()) {
    auto accuse = lire_accuse_json(*r);
    if (!accuse) return std::unexpected(accuse.error());
    b.readReceipt = std::move(*accuse);
  }
  return b;
}

// Duplicate keys are caught by the text parser, since a parsed object can no longer show them;
// this is why they are reported here and not in lire_corps_json.
Resultat<MailBodyDto> lire_corps_texte(std::string_view texte) {
  auto j = lire_json_detaille(texte);
  if (!j) {
    // The records name a key given twice as they name a missing one.
    if (j.error().cle_en_double) return std::unexpected(fmt::format("duplicate field `{}`", *j.error().cle_en_double));
    return std::unexpected(std::move(j.error().texte));
  }
  return lire_corps_json(*j);
}

// For uid 42 this gives the folder key followed by "/42/corps". The text is bound to the blob when
// it is sealed, so a blob stored under another uid or folder does not open. Changing the format
// would make the existing blobs unreadable.
std::string donnees_associees_corps(std::string_view cle_dossier, std::uint32_t uid) {
  return fmt::format("{}/{}/corps", cle_dossier, uid);
}

std::string texte_echec_copie(EchecScellement e) {
  return std::string(e == EchecScellement::Cle ? TEXTE_CLE_COPIE_INVALIDE : texte_echec(e));
}

Resultat<std::string> sceller_corps(std::string_view cle, std::string_view donnees_associees,
                                    const MailBodyDto& corps) {
  // Compression comes before sealing because sealed bytes look random and no longer shrink.
  auto scelle = sceller_par_genre(cle, deflate_brut(ecrire_corps_json(corps), 1), donnees_associees);
  if (!scelle) return std::unexpected(texte_echec_copie(scelle.error()));
  return std::move(*scelle);
}

Resultat<MailBodyDto> lire_corps(std::string_view cle, std::string_view donnees_associees,
                                 std::string_view blob) {
  const std::string illisible(texte_copie_illisible);
  // A blob under 28 bytes is refused before the cipher is called. This, a failed opening and a
  // failed decompression share one text, whereas a JSON error below keeps its own, which names the
  // field at fault.
  if (blob.size() < 28) return std::unexpected(illisible);
  auto clair = ouvrir_scelle(cle, blob, donnees_associees);
  if (!clair) return std::unexpected(illisible);
  auto json = inflate_brut(*clair);
  if (!json) return std::unexpected(illisible);
  return lire_corps_texte(*json);
}

}  // namespace velto::mail
