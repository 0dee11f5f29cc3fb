// Reading the arguments of the two writing commands into one composed message.
#include "mail/redaction/redaction.hpp"

#include <fmt/format.h>

#include "mail/reponses_commandes.hpp"

namespace velto::mail {

namespace {

// One record in its object form or, when it has one, its array form (every
// field in order): the field `cle` at position `rang`.
class Record {
 public:
  // Keeps a reference to j, which must outlive the record. Nothing is thrown or returned on a bad
  // shape: the first error is stored in erreur_, later reads then do nothing, and the caller
  // learns of it from fin().
  Record(const Json& j, std::string_view nom, std::size_t champs, bool tableau) : j_(j) {
    if (j.is_object()) return;
    if (tableau && j.is_array()) {
      tableau_ = true;
      // The exact length is what makes indexing by rang valid later. An optional field still needs
      // its place: for an address, one element gives "invalid length 1, expected struct
      // AdresseSortante with 2 elements", while a null in second place is accepted.
      if (j.size() != champs)
        erreur_ = fmt::format("invalid length {}, expected {} with {} elements", j.size(), nom, champs);
      return;
    }
    erreur_ = fmt::format("invalid type: {}, expected {}", nature_json(j), nom);
  }

  void texte(std::size_t rang, std::string_view cle, std::string& v) {
    const Json* m = champ(rang, cle);
    // champ also returns null after an earlier error, so this test must come before the one for a
    // missing field, or the first error would be overwritten.
    if (!erreur_.empty()) return;
    if (!m) {
      erreur_ = fmt::format("missing field `{}`", cle);
      return;
    }
    lire(cle, *m, v);
  }
  void texte_opt(std::size_t rang, std::string_view cle, std::optional<std::string>& v) {
    const Json* m = champ(rang, cle);
    if (!erreur_.empty() || !m || m->is_null()) return;
    // emplace leaves an empty string in v even when the read fails; erreur_ is then set, so
    // callers must check fin() before using the value.
    lire(cle, *m, v.emplace());
  }

  Resultat<void> fin() const {
    if (!erreur_.empty()) return std::unexpected(erreur_);
    return {};
  }

 private:
  const Json* champ(std::size_t rang, std::string_view cle) const {
    if (!erreur_.empty()) return nullptr;
    // In the array form the key is not used, so the rang passed by each caller must match the
    // field's place in the array.
    return tableau_ ? &j_[rang] : membre(j_, cle);
  }
  void lire(std::string_view cle, const Json& m, std::string& v) {
    auto t = json_texte(m);
    if (!t) erreur_ = fmt::format("champ `{}` : {}", cle, t.error());
    else v = std::move(*t);
  }

  const Json& j_;
  bool tableau_ = false;
  std::string erreur_;
};

// Order and duplicates are kept, and an empty array gives an empty vector. The first element
// refused by lire ends the reading and its error stands for the whole list.
template <typename T, typename Lire>
Resultat<std::vector<T>> liste(const Json& j, Lire lire) {
  if (!j.is_array()) return std::unexpected(fmt::format("un tableau attendu, reçu {}", nature_json(j)));
  std::vector<T> r;
  r.reserve(j.size());
  for (const auto& e : j) {
    auto x = lire(e);
    if (!x) return std::unexpected(x.error());
    r.push_back(std::move(*x));
  }
  return r;
}

// A required array of records under `cle`.
template <typename T, typename Lire>
Resultat<std::vector<T>> arg_liste(const socle::Appel& a, std::string_view cle, Lire lire) {
  auto j = socle::arg_json(a, cle);
  if (!j) return std::unexpected(j.error());
  auto r = liste<T>(**j, lire);
  if (!r) return std::unexpected(socle::texte_argument_invalide(a, cle, r.error()));
  return r;
}

// An absent argument gives an empty optional, while an empty array gives an optional holding an
// empty vector. A malformed list is an error, not an absence.
template <typename T, typename Lire>
Resultat<std::optional<std::vector<T>>> arg_liste_opt(const socle::Appel& a, std::string_view cle, Lire lire) {
  auto j = socle::arg_json_opt(a, cle);
  if (!j) return std::unexpected(j.error());
  if (!*j) return std::optional<std::vector<T>>();
  auto r = liste<T>(**j, lire);
  if (!r) return std::unexpected(socle::texte_argument_invalide(a, cle, r.error()));
  return std::optional<std::vector<T>>(std::move(*r));
}

}  // namespace

Resultat<AdresseSortante> lire_adresse_sortante(const Json& j) {
  AdresseSortante r;
  Record rec(j, "struct AdresseSortante", 2, true);
  rec.texte(0, "email", r.email);
  rec.texte_opt(1, "name", r.name);
  if (auto f = rec.fin(); !f) return std::unexpected(f.error());
  return r;
}

// A string is taken as a path and an object as inline content; the array form is refused here,
// unlike for addresses and images. The record's own error is dropped, so an object without
// filename gets the same general message as a number would.
Resultat<PieceSortante> lire_piece_sortante(const Json& j) {
  if (j.is_string()) return PieceSortante(PieceChemin{j.get<std::string>()});
  if (j.is_object()) {
    PieceContenu c;
    Record rec(j, "struct variant PieceSortante::Contenu", 3, false);
    rec.texte(0, "filename", c.filename);
    rec.texte_opt(1, "mimeType", c.mimeType);
    rec.texte(2, "contentBase64", c.contentBase64);
    if (rec.fin()) return PieceSortante(std::move(c));
  }
  return std::unexpected(std::string("data did not match any variant of untagged enum PieceSortante"));
}

// Accepts an object or an array of exactly four elements in the order of the ranks below, with
// null allowed only for the last one when no filename is given.
Resultat<ImageEnLigne> lire_image_en_ligne(const Json& j) {
  ImageEnLigne r;
  Record rec(j, "struct ImageEnLigne", 4, true);
  rec.texte(0, "contentId", r.contentId);
  rec.texte(1, "mimeType", r.mimeType);
  rec.texte(2, "contentBase64", r.contentBase64);
  rec.texte_opt(3, "filename", r.filename);
  if (auto f = rec.fin(); !f) return std::unexpected(f.error());
  return r;
}

// Arguments are read one by one into locals and moved into the result only once all have been
// read. The locals are dereferenced without another check, which relies on VELTO_ARG leaving the
// function on an error. The order of the reads therefore decides which error is reported when
// several arguments are bad.
Resultat<ArgumentsRedaction> lire_arguments_redaction(const socle::Appel& a, CommandeRedaction commande) {
  ArgumentsRedaction r;
  MessageRedige& m = r.message;
  VELTO_ARG(username, socle::arg_texte(a, "username"));
  VELTO_ARG(to, arg_liste<AdresseSortante>(a, "to", lire_adresse_sortante));
  VELTO_ARG(cc, arg_liste<AdresseSortante>(a, "cc", lire_adresse_sortante));
  VELTO_ARG(bcc, arg_liste<AdresseSortante>(a, "bcc", lire_adresse_sortante));
  VELTO_ARG(subject, socle::arg_texte(a, "subject"));
  VELTO_ARG(body_text, socle::arg_texte(a, "bodyText"));
  VELTO_ARG(attachments, arg_liste<PieceSortante>(a, "attachments", lire_piece_sortante));
  // Sending can do without a folder, in which case no copy is stored, but the other command
  // requires draftsFolder. Each value is moved into r inside its branch because the local ends
  // there.
  if (commande == CommandeRedaction::Envoi) {
    VELTO_ARG(sent, socle::arg_texte_opt(a, "sentFolder"));
    r.sentFolder = std::move(*sent);
  } else {
    VELTO_ARG(drafts, socle::arg_texte(a, "draftsFolder"));
    r.draftsFolder = std::move(*drafts);
  }
  VELTO_ARG(in_reply_to, socle::arg_texte_opt(a, "inReplyTo"));
  VELTO_ARG(references, socle::arg_liste_textes_opt(a, "references"));
  VELTO_ARG(body_html, socle::arg_texte_opt(a, "bodyHtml"));
  VELTO_ARG(images, arg_liste_opt<ImageEnLigne>(a, "inlineImages", lire_image_en_ligne));
  // replaces is read for drafts only; when sending, the argument is ignored, even if malformed.
  if (commande == CommandeRedaction::Brouillon) {
    VELTO_ARG(replaces, socle::arg_u32_opt(a, "replaces"));
    r.replaces = *replaces;
  }
  VELTO_ARG(accuse, socle::arg_bool_opt(a, "requestReadReceipt"));
  VELTO_ARG(from_name, socle::arg_texte_opt(a, "fromName"));
  VELTO_ARG(urgent, socle::arg_bool_opt(a, "urgent"));

  r.username = std::move(*username);
  m.to = std::move(*to);
  m.cc = std::move(*cc);
  m.bcc = std::move(*bcc);
  m.subject = std::move(*subject);
  m.bodyText = std::move(*body_text);
  m.attachments = std::move(*attachments);
  m.inReplyTo = std::move(*in_reply_to);
  m.references = std::move(*references);
  m.bodyHtml = std::move(*body_html);
  m.inlineImages = std::move(*images);
  // The arrow passes through the result to the optional inside, so an absent flag becomes false; a
  // flag of the wrong type has already ended the function above.
  m.requestReadReceipt = accuse->value_or(false);
  m.fromName = std::move(*from_name);
  m.urgent = urgent->value_or(false);
  return r;
}

}  // namespace velto::mail
