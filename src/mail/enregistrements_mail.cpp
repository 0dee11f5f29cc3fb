/*
 * Converts mail addresses, message headers and folders between their structs and JSON. Reading has
 * two routes: lire_adresse, lire_entete and lire_dossier pull members out of a parsed value
 * through Lecteur, while lire_entete_texte lets LecteurEnteteTexte fill a header from parser
 * events. Both header routes are driven by MEMBRES_ENTETE, which ties each JSON name to a field
 * and says whether it is required, so a change to that table changes both. Errors travel back as
 * strings in std::expected, and a refused record is dropped whole.
 */
#include "mail/enregistrements_mail.hpp"

#include <fmt/format.h>

#include <variant>

namespace velto::mail {

namespace {


Json adresses(const std::vector<MailAddressDto>& v) { return json_liste(v, json_adresse); }

Json textes(const std::vector<std::string>& v) {
  Json r = Json::array();
  for (const auto& t : v) r.push_back(t);
  return r;
}

// Reads the members of one object by name.
class Lecteur {
 public:
  // Keeps only a reference, so the value must outlive the reader; the callers here use it within
  // one function.
  explicit Lecteur(const Json& j) : j_(j) {}
  bool objet() {
    if (j_.is_object()) return true;
    erreur_ = fmt::format("un objet attendu, reçu {}", nature_json(j_));
    return false;
  }
  const std::string& erreur() const { return erreur_; }
  bool ok() const { return erreur_.empty(); }

  // `requis` false: a missing member keeps the default already in `v`.
  void texte(const char* cle, std::string& v, bool requis = true) {
    lire(cle, requis, [&](const Json& x) { return affecter(json_texte(x), v); });
  }
  void u32(const char* cle, std::uint32_t& v, bool requis = true) {
    lire(cle, requis, [&](const Json& x) { return affecter(json_u32(x), v); });
  }
  void booleen(const char* cle, bool& v, bool requis = true) {
    lire(cle, requis, [&](const Json& x) { return affecter(json_bool(x), v); });
  }
  // Null clears `v`, a missing member with `requis` false leaves it as it was, and a value
  // json_texte refuses is an error that leaves `v` untouched.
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
  // Elements are appended and `v` is not cleared first, so callers pass an empty vector. A faulty
  // element leaves the earlier ones in place, but the record is then refused.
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
  // Same scheme as textes, with lire_adresse judging each element. Errors nest: an address without
  // its email in `to` gives "champ `to` : missing field `email`".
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
  // Turns an expected value into the convention lire works with: an empty string for success,
  // otherwise the error text. `v` changes only on success.
  template <typename T>
  static std::string affecter(std::expected<T, std::string> r, T& v) {
    if (!r) return r.error();
    v = std::move(*r);
    return {};
  }
  // Common path of the member methods. The first error sticks: once erreur_ is set, later calls
  // return without looking at their member, so the order of the calls decides which fault is
  // reported. `f` runs only for a member that is present, and its error gets the member's name in
  // front.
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

// Joins several lambdas into one overloaded callable for std::visit. A lambda that names the exact
// member type wins over a generic `auto` one, which makes `auto` the fallback for the remaining
// kinds.
template <typename... F>
struct Selon : F... {
  using F::operator()...;
};

// Where each member of a header goes; its type says how it is read.
using CibleEntete = std::variant<std::uint32_t MailHeaderDto::*, std::string MailHeaderDto::*,
                                 std::optional<std::string> MailHeaderDto::*, bool MailHeaderDto::*,
                                 std::vector<std::string> MailHeaderDto::*,
                                 std::vector<MailAddressDto> MailHeaderDto::*>;
// `requis` matters only when the name is absent: the record is refused if true, the field keeps
// its default if false. A present member of the wrong type is refused either way.
struct MembreEntete {
  std::string_view nom;
  CibleEntete cible;
  bool requis;
};

// The members of a header in the order the readers judge them: the first one
// at fault gives the refusal.
const MembreEntete MEMBRES_ENTETE[] = {
    {"uid", &MailHeaderDto::uid, true},
    {"folder", &MailHeaderDto::folder, true},
    {"subject", &MailHeaderDto::subject, true},
    {"from", &MailHeaderDto::from, true},
    {"to", &MailHeaderDto::to, true},
    {"cc", &MailHeaderDto::cc, true},
    {"bcc", &MailHeaderDto::bcc, true},
    {"replyTo", &MailHeaderDto::replyTo, true},
    {"date", &MailHeaderDto::date, true},
    {"messageId", &MailHeaderDto::messageId, false},
    {"inReplyTo", &MailHeaderDto::inReplyTo, false},
    {"references", &MailHeaderDto::references, true},
    {"size", &MailHeaderDto::size, true},
    {"seen", &MailHeaderDto::seen, true},
    {"answered", &MailHeaderDto::answered, true},
    {"flagged", &MailHeaderDto::flagged, true},
    {"draft", &MailHeaderDto::draft, true},
    {"deleted", &MailHeaderDto::deleted, true},
    {"attachmentCount", &MailHeaderDto::attachmentCount, true},
    {"preview", &MailHeaderDto::preview, true},
    {"previewIsHtml", &MailHeaderDto::previewIsHtml, true},
    {"readReceiptTo", &MailHeaderDto::readReceiptTo, false},
    {"returnPath", &MailHeaderDto::returnPath, false},
    {"bulk", &MailHeaderDto::bulk, false},
    {"isReadReceipt", &MailHeaderDto::isReadReceipt, false},
    {"mdnSent", &MailHeaderDto::mdnSent, false},
    {"fraudAlert", &MailHeaderDto::fraudAlert, false},
    {"urgent", &MailHeaderDto::urgent, false},
};
constexpr std::size_t NOMBRE_MEMBRES_ENTETE = std::size(MEMBRES_ENTETE);
// Each table entry owns one bit of the 32-bit mask vus_. The 28 entries use bits 0 to 27; a 33rd
// would need 1u << 32, which is undefined.
static_assert(NOMBRE_MEMBRES_ENTETE <= 32);

std::string tableau_attendu(const Json& v) { return fmt::format("un tableau attendu, reçu {}", nature_json(v)); }
std::string objet_attendu(const Json& v) { return fmt::format("un objet attendu, reçu {}", nature_json(v)); }

// A header read from its text as the text comes, member by member, without
// building the value: the refusals and their order are those of lire_entete
// on the value lire_json reads.
class LecteurEnteteTexte final : public nlohmann::json_sax<Json> {
 public:
  explicit LecteurEnteteTexte(MailHeaderDto& e) : e_(e) {}

  // Once lire_json's rules held: the record's own refusal, if any.
  std::optional<std::string> refus() const {
    if (refus_racine_) return refus_racine_;
    // Faults are judged in table order, not in the order of the text. For {"size":"x"} the answer
    // is "missing field `uid`", since entry 0 is absent and is reached before the refusal noted
    // for `size`.
    for (std::size_t i = 0; i < NOMBRE_MEMBRES_ENTETE; ++i) {
      if (refus_[i]) return fmt::format("champ `{}` : {}", MEMBRES_ENTETE[i].nom, *refus_[i]);
      if (MEMBRES_ENTETE[i].requis && !(vus_ & (1u << i)))
        return fmt::format("missing field `{}`", MEMBRES_ENTETE[i].nom);
    }
    return std::nullopt;
  }

  // The value handlers return true even after a fault: the parse has to run to its end, because a
  // later syntax error takes precedence over the record's own refusal.
  bool null() override { return scalaire(Json(nullptr)); }
  bool boolean(bool v) override { return scalaire(Json(v)); }
  bool number_integer(number_integer_t v) override { return scalaire(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalaire(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalaire(Json(v)); }
  // Strings have their own path so that an accepted text is moved straight into its field without
  // going through a Json. A string that is wrong or unwanted ends in refuser_valeur or scalaire.
  bool string(string_t& v) override {
    if (saute()) return true;
    if (profondeur_ == 1 && membre_) {
      std::visit(Selon{[&](std::string MailHeaderDto::*p) { e_.*p = std::move(v); },
                       [&](std::optional<std::string> MailHeaderDto::*p) { e_.*p = std::move(v); },
                       [&](auto) { refuser_valeur(Json(std::move(v))); }},
                 membre_->cible);
    } else if (profondeur_ == 2 && dans_textes()) {
      (e_.*std::get<std::vector<std::string> MailHeaderDto::*>(membre_->cible)).push_back(std::move(v));
    } else if (profondeur_ == 3 && sous_membre_ == SousMembre::Email) {
      adresse_.email = std::move(v);
    } else if (profondeur_ == 3 && sous_membre_ == SousMembre::Nom) {
      adresse_.name = std::move(v);
    } else {
      return scalaire(Json(std::move(v)));
    }
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return ouvrir(Json::object()); }
  bool start_array(std::size_t) override { return ouvrir(Json::array()); }
  bool key(string_t& v) override {
    if (saute()) return true;
    if (profondeur_ == 1) {
      // Written in the table's order, a member is most often the one after
      // the last: the search starts there.
      const std::size_t depart = suivant_;
      membre_ = nullptr;
      // Wraps round through the modulo: after `urgent`, entry 27, suivant_ is 28 and the search
      // restarts at 0. Text in table order needs one comparison per name; an unknown name costs a
      // full turn and leaves membre_ null, so its value is ignored.
      for (std::size_t n = 0; n < NOMBRE_MEMBRES_ENTETE; ++n) {
        const std::size_t i = (depart + n) % NOMBRE_MEMBRES_ENTETE;
        if (MEMBRES_ENTETE[i].nom == v) {
          membre_ = &MEMBRES_ENTETE[i];
          vus_ |= 1u << i;
          suivant_ = i + 1;
          break;
        }
      }
    } else if (profondeur_ == 3) {
      // Depth 3 is inside an address object. email_vu_ notes presence alone, so an `email` of the
      // wrong type is reported as a refusal and not as missing.
      sous_membre_ = v == "email" ? SousMembre::Email : v == "name" ? SousMembre::Nom : SousMembre::Autre;
      if (sous_membre_ == SousMembre::Email) email_vu_ = true;
    }
    return true;
  }
  bool end_object() override { return fermer(); }
  bool end_array() override { return fermer(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class SousMembre { Autre, Email, Nom };

  std::size_t indice() const { return std::size_t(membre_ - MEMBRES_ENTETE); }
  bool dans_textes() const {
    return membre_ && std::holds_alternative<std::vector<std::string> MailHeaderDto::*>(membre_->cible);
  }
  bool dans_adresses() const {
    return membre_ && std::holds_alternative<std::vector<MailAddressDto> MailHeaderDto::*>(membre_->cible);
  }
  // The first fault of the member being read is the one kept.
  void refuser(std::string texte) {
    auto& r = refus_[indice()];
    if (!r) r = std::move(texte);
  }
  // Events inside a value left unread.
  bool saute() const { return saut_ != 0 && profondeur_ >= saut_; }

  // A value of the member being read that its kind does not take.
  void refuser_valeur(const Json& v) {
    // Call this only with a value the member's kind rejects: error() is read without a check,
    // which is undefined on an expected that holds a value. That is why string() and scalaire()
    // deal with the accepted types first.
    std::visit(Selon{[&](std::uint32_t MailHeaderDto::*) { refuser(json_u32(v).error()); },
                     [&](std::string MailHeaderDto::*) { refuser(json_texte(v).error()); },
                     [&](std::optional<std::string> MailHeaderDto::*) { refuser(json_texte(v).error()); },
                     [&](bool MailHeaderDto::*) { refuser(json_bool(v).error()); },
                     [&](auto) { refuser(tableau_attendu(v)); }},
               membre_->cible);
  }

  // Takes the values string() did not store and sorts them by depth: 0 is the root, 1 a member of
  // the header, 2 an element of one of its arrays, 3 a member of an address. Values of unknown
  // members fall through unread.
  bool scalaire(Json v) {
    if (saute()) return true;
    if (profondeur_ == 0) {
      refus_racine_ = objet_attendu(v);
    } else if (profondeur_ == 1 && membre_) {
      std::visit(Selon{[&](std::uint32_t MailHeaderDto::*p) {
                         if (auto n = json_u32(v)) e_.*p = *n;
                         else refuser(n.error());
                       },
                       [&](bool MailHeaderDto::*p) {
                         if (auto b = json_bool(v)) e_.*p = *b;
                         else refuser(b.error());
                       },
                       [&](std::optional<std::string> MailHeaderDto::*p) {
                         if (v.is_null()) (e_.*p).reset();
                         else refuser(json_texte(v).error());
                       },
                       [&](auto) { refuser_valeur(v); }},
                 membre_->cible);
    } else if (profondeur_ == 2 && dans_textes()) {
      refuser(json_texte(v).error());
    } else if (profondeur_ == 2 && dans_adresses()) {
      refuser(objet_attendu(v));
    } else if (profondeur_ == 3 && sous_membre_ == SousMembre::Email) {
      if (!refus_email_) refus_email_ = json_texte(v).error();
    } else if (profondeur_ == 3 && sous_membre_ == SousMembre::Nom) {
      if (v.is_null()) adresse_.name.reset();
      else if (!refus_nom_) refus_nom_ = json_texte(v).error();
    }
    return true;
  }

  // `vide` is an empty object or array that only stands for the kind opened, for the tests and the
  // error texts. The depth rises in every case so that fermer stays balanced.
  bool ouvrir(const Json& vide) {
    if (saute()) {
      ++profondeur_;
      return true;
    }
    bool lu = false;  // the container is read, not left
    if (profondeur_ == 0) {
      lu = vide.is_object();
      if (!lu) refus_racine_ = objet_attendu(vide);
    } else if (profondeur_ == 1 && membre_) {
      lu = vide.is_array() && (dans_textes() || dans_adresses());
      if (!lu) refuser_valeur(vide);
    } else if (profondeur_ == 2 && dans_textes()) {
      refuser(json_texte(vide).error());
    } else if (profondeur_ == 2 && dans_adresses()) {
      lu = vide.is_object();
      if (lu) {
        // The previous address may have been moved out of this buffer or refused; the full reset
        // keeps its name, email or faults out of the new one.
        adresse_ = {};
        email_vu_ = false;
        refus_email_.reset();
        refus_nom_.reset();
        sous_membre_ = SousMembre::Autre;
      } else {
        refuser(objet_attendu(vide));
      }
    } else if (profondeur_ == 3 && sous_membre_ != SousMembre::Autre) {
      auto& r = sous_membre_ == SousMembre::Email ? refus_email_ : refus_nom_;
      if (!r) r = json_texte(vide).error();
    }
    ++profondeur_;
    // Marks the new depth as unread. An unknown member opening an array at depth 1 sets saut_ to
    // 2; an object inside goes to 3 and back to 2 without effect, and the array's end, back at
    // depth 1, clears the mark.
    if (!lu) saut_ = profondeur_;
    return true;
  }

  bool fermer() {
    --profondeur_;
    // The depth is already lowered, so being under saut_ means the skipped container itself has
    // closed. Returning here also keeps a refused element of an address list from being judged as
    // an address.
    if (saut_ != 0) {
      if (profondeur_ < saut_) saut_ = 0;
      return true;
    }
    if (profondeur_ == 2 && dans_adresses()) {
      // An address ends: judged as lire_adresse judges it.
      if (refus_email_)
        refuser(fmt::format("champ `email` : {}", *refus_email_));
      else if (!email_vu_)
        refuser("missing field `email`");
      else if (refus_nom_)
        refuser(fmt::format("champ `name` : {}", *refus_nom_));
      else if (!refus_[indice()])
        (e_.*std::get<std::vector<MailAddressDto> MailHeaderDto::*>(membre_->cible)).push_back(std::move(adresse_));
    }
    return true;
  }

  MailHeaderDto& e_;
  int profondeur_ = 0;  // objects and arrays open
  int saut_ = 0;        // when not 0, the depth of a value left unread
  const MembreEntete* membre_ = nullptr;  // the top-level member being read, when known
  std::uint32_t vus_ = 0;                // the known members met, by their bit
  std::size_t suivant_ = 0;              // the table's member after the last one met
  std::optional<std::string> refus_[NOMBRE_MEMBRES_ENTETE];
  std::optional<std::string> refus_racine_;
  // The address being read.
  MailAddressDto adresse_;
  SousMembre sous_membre_ = SousMembre::Autre;
  bool email_vu_ = false;
  std::optional<std::string> refus_email_, refus_nom_;
};

}  // namespace

Json json_adresse(const MailAddressDto& a) {
  Json j = Json::object();
  j["email"] = a.email;
  j["name"] = texte_ou_null(a.name);
  return j;
}

// The assignments follow the order of MEMBRES_ENTETE, which lets key() find each name at its first
// comparison when the text keeps that order. A new field needs both a line here and a table entry,
// or reading ignores it.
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

// The names must match the calls in lire_dossier, which has no table behind it: change the two
// together.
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

// `email` is asked for before `name`, so its fault wins when both are bad.
// LecteurEnteteTexte::fermer repeats this order and these texts by hand, so a change here has to
// be made there too.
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
  for (const auto& m : MEMBRES_ENTETE) {
    const char* nom = m.nom.data();  // a literal, NUL-terminated
    std::visit(Selon{[&](std::uint32_t MailHeaderDto::*p) { l.u32(nom, e.*p, m.requis); },
                     [&](std::string MailHeaderDto::*p) { l.texte(nom, e.*p, m.requis); },
                     [&](std::optional<std::string> MailHeaderDto::*p) { l.texte_opt(nom, e.*p, m.requis); },
                     [&](bool MailHeaderDto::*p) { l.booleen(nom, e.*p, m.requis); },
                     [&](std::vector<std::string> MailHeaderDto::*p) { l.textes(nom, e.*p, m.requis); },
                     [&](std::vector<MailAddressDto> MailHeaderDto::*p) { l.adresses(nom, e.*p, m.requis); }},
               m.cible);
  }
  if (!l.ok()) return std::unexpected(l.erreur());
  return e;
}

std::expected<MailFolderDto, std::string> lire_dossier(const Json& j) {
  MailFolderDto d;
  Lecteur l(j);
  if (!l.objet()) return std::unexpected(l.erreur());
  l.texte("path", d.path);
  l.texte_opt("delimiter", d.delimiter, false);
  // `attributes` and the members after it are required, although the struct gives them defaults;
  // only `delimiter` may be missing.
  l.textes("attributes", d.attributes);
  l.booleen("selectable", d.selectable);
  l.u32("total", d.total);
  l.u32("unseen", d.unseen);
  if (!l.ok()) return std::unexpected(l.erreur());
  return d;
}

// The parse must be complete before refus() is asked, since only then is a missing member known.
// Syntax errors thus come first, as they do in depuis_texte.
std::expected<MailHeaderDto, std::string> lire_entete_texte(std::string_view t) {
  MailHeaderDto e;
  LecteurEnteteTexte lecteur(e);
  if (auto r = lire_json_evenements(t, lecteur); !r) return std::unexpected(std::move(r.error().texte));
  if (auto refus = lecteur.refus()) return std::unexpected(std::move(*refus));
  return e;
}
std::expected<MailFolderDto, std::string> lire_dossier_texte(std::string_view t) {
  return depuis_texte<MailFolderDto>(t, [](const Json& j) { return lire_dossier(j); });
}
std::expected<MailAddressDto, std::string> lire_adresse_texte(std::string_view t) {
  return depuis_texte<MailAddressDto>(t, [](const Json& j) { return lire_adresse(j); });
}

}  // namespace velto::mail
