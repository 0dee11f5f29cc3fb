#include "mail/enregistrements_mail.hpp"

#include <fmt/format.h>

namespace velto::mail {

namespace {

Json texte_ou_null(const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); }

Json adresses(const std::vector<MailAddressDto>& v) { return json_liste(v, json_adresse); }

Json textes(const std::vector<std::string>& v) {
  Json r = Json::array();
  for (const auto& t : v) r.push_back(t);
  return r;
}

// Reads the members of one object by name.
class Lecteur {
 public:
  explicit Lecteur(const Json& j) : j_(j) {}
  bool objet() {
    if (j_.is_object()) return true;
    erreur_ = fmt::format("un objet attendu, reçu {}", nature_json(j_));
    return false;
  }
  const std::string& erreur() const { return erreur_; }
  bool ok() const { return erreur_.empty(); }

  // Required members.
  void texte(const char* cle, std::string& v) { lire(cle, true, [&](const Json& x) { return affecter(json_texte(x), v); }); }
  void u32(const char* cle, std::uint32_t& v) { lire(cle, true, [&](const Json& x) { return affecter(json_u32(x), v); }); }
  // `requis` false: a missing member keeps the default already in `v`.
  void booleen(const char* cle, bool& v, bool requis = true) {
    lire(cle, requis, [&](const Json& x) { return affecter(json_bool(x), v); });
  }
  void texte_opt(const char* cle, std::optional<std::string>& v, bool requis) {
    lire(cle, requis, [&](const Json& x) -> std::string {
      if (x.is_null()) {
        v.reset();
        return {};
      }
      std::string t;
      auto e = affecter(json_texte(x), t);
      if (e.empty()) v = std::move(t);
      return e;
    });
  }
  void textes(const char* cle, std::vector<std::string>& v, bool requis = true) {
    lire(cle, requis, [&](const Json& x) -> std::string {
      if (!x.is_array()) return fmt::format("un tableau attendu, reçu {}", nature_json(x));
      for (const auto& e : x) {
        auto t = json_texte(e);
        if (!t) return t.error();
        v.push_back(std::move(*t));
      }
      return {};
    });
  }
  void adresses(const char* cle, std::vector<MailAddressDto>& v, bool requis = true) {
    lire(cle, requis, [&](const Json& x) -> std::string {
      if (!x.is_array()) return fmt::format("un tableau attendu, reçu {}", nature_json(x));
      for (const auto& e : x) {
        auto a = lire_adresse(e);
        if (!a) return a.error();
        v.push_back(std::move(*a));
      }
      return {};
    });
  }

 private:
  template <typename T>
  static std::string affecter(std::expected<T, std::string> r, T& v) {
    if (!r) return r.error();
    v = std::move(*r);
    return {};
  }
  template <typename F>
  void lire(const char* cle, bool requis, F f) {
    if (!erreur_.empty()) return;
    const Json* m = membre(j_, cle);
    if (!m) {
      if (requis) erreur_ = fmt::format("missing field `{}`", cle);
      return;
    }
    auto e = f(*m);
    if (!e.empty()) erreur_ = fmt::format("champ `{}` : {}", cle, e);
  }

  const Json& j_;
  std::string erreur_;
};

template <typename T, typename F>
std::expected<T, std::string> depuis_texte(std::string_view texte, F lire) {
  auto j = lire_json(texte);
  if (!j) return std::unexpected(j.error());
  return lire(*j);
}

}  // namespace

Json json_adresse(const MailAddressDto& a) {
  Json j = Json::object();
  j["email"] = a.email;
  j["name"] = texte_ou_null(a.name);
  return j;
}

Json json_entete(const MailHeaderDto& e) {
  Json j = Json::object();
  j["uid"] = e.uid;
  j["folder"] = e.folder;
  j["subject"] = e.subject;
  j["from"] = adresses(e.from);
  j["to"] = adresses(e.to);
  j["cc"] = adresses(e.cc);
  j["bcc"] = adresses(e.bcc);
  j["replyTo"] = adresses(e.replyTo);
  j["date"] = e.date;
  j["messageId"] = texte_ou_null(e.messageId);
  j["inReplyTo"] = texte_ou_null(e.inReplyTo);
  j["references"] = textes(e.references);
  j["size"] = e.size;
  j["seen"] = e.seen;
  j["answered"] = e.answered;
  j["flagged"] = e.flagged;
  j["draft"] = e.draft;
  j["deleted"] = e.deleted;
  j["attachmentCount"] = e.attachmentCount;
  j["preview"] = e.preview;
  j["previewIsHtml"] = e.previewIsHtml;
  j["readReceiptTo"] = adresses(e.readReceiptTo);
  j["returnPath"] = texte_ou_null(e.returnPath);
  j["bulk"] = e.bulk;
  j["isReadReceipt"] = e.isReadReceipt;
  j["mdnSent"] = e.mdnSent;
  j["fraudAlert"] = textes(e.fraudAlert);
  j["urgent"] = e.urgent;
  return j;
}

Json json_dossier(const MailFolderDto& d) {
  Json j = Json::object();
  j["path"] = d.path;
  j["delimiter"] = texte_ou_null(d.delimiter);
  j["attributes"] = textes(d.attributes);
  j["selectable"] = d.selectable;
  j["total"] = d.total;
  j["unseen"] = d.unseen;
  return j;
}

std::expected<MailAddressDto, std::string> lire_adresse(const Json& j) {
  MailAddressDto a;
  Lecteur l(j);
  if (!l.objet()) return std::unexpected(l.erreur());
  l.texte("email", a.email);
  l.texte_opt("name", a.name, false);
  if (!l.ok()) return std::unexpected(l.erreur());
  return a;
}

std::expected<MailHeaderDto, std::string> lire_entete(const Json& j) {
  MailHeaderDto e;
  Lecteur l(j);
  if (!l.objet()) return std::unexpected(l.erreur());
  l.u32("uid", e.uid);
  l.texte("folder", e.folder);
  l.texte("subject", e.subject);
  l.adresses("from", e.from);
  l.adresses("to", e.to);
  l.adresses("cc", e.cc);
  l.adresses("bcc", e.bcc);
  l.adresses("replyTo", e.replyTo);
  l.texte("date", e.date);
  l.texte_opt("messageId", e.messageId, false);
  l.texte_opt("inReplyTo", e.inReplyTo, false);
  l.textes("references", e.references);
  l.u32("size", e.size);
  l.booleen("seen", e.seen);
  l.booleen("answered", e.answered);
  l.booleen("flagged", e.flagged);
  l.booleen("draft", e.draft);
  l.booleen("deleted", e.deleted);
  l.u32("attachmentCount", e.attachmentCount);
  l.texte("preview", e.preview);
  l.booleen("previewIsHtml", e.previewIsHtml);
  l.adresses("readReceiptTo", e.readReceiptTo, false);
  l.texte_opt("returnPath", e.returnPath, false);
  l.booleen("bulk", e.bulk, false);
  l.booleen("isReadReceipt", e.isReadReceipt, false);
  l.booleen("mdnSent", e.mdnSent, false);
  l.textes("fraudAlert", e.fraudAlert, false);
  l.booleen("urgent", e.urgent, false);
  if (!l.ok()) return std::unexpected(l.erreur());
  return e;
}

std::expected<MailFolderDto, std::string> lire_dossier(const Json& j) {
  MailFolderDto d;
  Lecteur l(j);
  if (!l.objet()) return std::unexpected(l.erreur());
  l.texte("path", d.path);
  l.texte_opt("delimiter", d.delimiter, false);
  l.textes("attributes", d.attributes);
  l.booleen("selectable", d.selectable);
  l.u32("total", d.total);
  l.u32("unseen", d.unseen);
  if (!l.ok()) return std::unexpected(l.erreur());
  return d;
}

std::expected<MailHeaderDto, std::string> lire_entete_texte(std::string_view t) {
  return depuis_texte<MailHeaderDto>(t, [](const Json& j) { return lire_entete(j); });
}
std::expected<MailFolderDto, std::string> lire_dossier_texte(std::string_view t) {
  return depuis_texte<MailFolderDto>(t, [](const Json& j) { return lire_dossier(j); });
}
std::expected<MailAddressDto, std::string> lire_adresse_texte(std::string_view t) {
  return depuis_texte<MailAddressDto>(t, [](const Json& j) { return lire_adresse(j); });
}

}  // namespace velto::mail
