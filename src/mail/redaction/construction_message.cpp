// Building an outgoing message with GMime: every check first, then the MIME tree, then CR LF bytes.
#include "mail/redaction/construction_message.hpp"

#include <gmime/gmime.h>
#include <idn2.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "commun/base64.hpp"
#include "commun/crypto.hpp"
#include "commun/fichiers.hpp"
#include "commun/hachage.hpp"
#include "commun/texte.hpp"
#include "commun/utf8.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/lecture/lecture_entetes.hpp"
#include "mail/lecture/lecture_mime.hpp"
#include "mail/redaction/flux_gmime.hpp"
#include "services/registres.hpp"
#include "velto/reglages.hpp"

namespace velto::mail {

namespace {

// Both helpers return an unexpected, which converts to a Resultat of any type, so a check can
// return it directly. This one is for what the caller gave; echec_interne is for a failure of the
// building itself.
std::unexpected<std::string> refus(std::string_view phrase) {
  return std::unexpected(erreur_mail(code::requete_invalide, phrase));
}
std::unexpected<std::string> echec_interne(std::string_view phrase) {
  return std::unexpected(erreur_mail(code::interne, phrase));
}

bool a_invisible(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto p = pas_utf8(s, i);
    if (p.valeur && est_invisible(*p.valeur)) return true;
    i += p.longueur;
  }
  return false;
}

std::string sans_invisibles(std::string_view s) {
  std::string r;
  for (std::size_t i = 0; i < s.size();) {
    auto p = pas_utf8(s, i);
    if (!p.valeur || !est_invisible(*p.valeur)) r.append(s.substr(i, p.longueur));
    i += p.longueur;
  }
  return r;
}

bool est_atext(unsigned char c) {
  // strchr also matches the final NUL, so the caller must have refused control characters first,
  // as verifier_adresse does.
  return est_alnum_ascii(char(c)) || std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

// RFC 5322: a dot-atom or a quoted string, ASCII only (so headers stay 7-bit).
bool partie_locale_valide(std::string_view l) {
  for (char c : l)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  if (l.size() >= 2 && l.front() == '"' && l.back() == '"') {
    // The loop runs between the two outer quotes. A backslash takes the next character with it, so
    // "a\"b" passes, while "a\" is refused because the escape uses up the closing quote.
    for (std::size_t i = 1; i + 1 < l.size(); ++i) {
      if (l[i] == '"') return false;
      if (l[i] == '\\' && ++i + 1 >= l.size()) return false;
    }
    return true;
  }
  if (l.empty() || l.front() == '.' || l.back() == '.') return false;
  for (std::size_t i = 0; i < l.size(); ++i) {
    // Reading l[i + 1] stays in range because the last character is known not to be a dot. "a..b"
    // fails at its first dot.
    if (l[i] == '.' ? l[i + 1] == '.' : !est_atext(static_cast<unsigned char>(l[i]))) return false;
  }
  return true;
}

bool nom_hote_valide(std::string_view d) {
  // These are the DNS limits: 253 characters for the whole name and 63 for each label, with no
  // hyphen at either end of a label. A name of one label passes; an address literal in square
  // brackets does not.
  if (d.empty() || d.size() > 253) return false;
  for (auto etiquette : decouper(d, '.')) {
    if (etiquette.empty() || etiquette.size() > 63 || etiquette.front() == '-' || etiquette.back() == '-')
      return false;
    for (char c : etiquette)
      if (!est_alnum_ascii(c) && c != '-') return false;
  }
  return true;
}

std::optional<std::string> domaine_ascii(std::string_view domaine) {
  bool ascii = true;
  for (char c : domaine) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string r(domaine);
  // Only a domain with a byte above 0x7F goes through libidn2; an ASCII one keeps the case of its
  // letters. Under the non-transitional rules "straße.de" becomes "xn--strae-oqa.de", where the ß
  // stays distinct from "ss".
  if (!ascii) {
    char* sortie = nullptr;
    if (idn2_to_ascii_8z(r.c_str(), &sortie, IDN2_NONTRANSITIONAL) != IDN2_OK) {
      if (sortie) idn2_free(sortie);
      return std::nullopt;
    }
    r = sortie;
    idn2_free(sortie);
  }
  if (!nom_hote_valide(r)) return std::nullopt;
  return r;
}

bool accepte_par_gmime(const std::string& adresse) {
  initialiser_gmime();
  InternetAddressList* l = internet_address_list_parse(nullptr, ("<" + adresse + ">").c_str());
  if (!l) return false;
  // One mailbox must come out. Several addresses, or a group, would mean that GMime reads the text
  // differently from the checks made on it. The address pointer is borrowed from the list, so the
  // list alone is released.
  bool une = internet_address_list_length(l) == 1 &&
             INTERNET_ADDRESS_IS_MAILBOX(internet_address_list_get_address(l, 0));
  g_object_unref(l);
  return une;
}

// What the message will hold, every input checked. An attachment given with
// its content stays in the caller's base64, decoded while the message is written.
struct Piece {
  std::string nom;
  std::string type;                       // "type/subtype"
  // A piece read from a path fills lu and leaves base64 empty; a piece given by content does the
  // reverse. corps picks its source by testing base64.
  std::string lu;                         // a file's bytes
  // The view points into the caller's MessageRedige, which must outlive this record.
  std::optional<std::string_view> base64;  // or the content as given, checked
  std::size_t taille = 0;                 // decoded
};
struct Image {
  std::string content_id;
  std::string type;
  std::optional<std::string> nom;
  std::string contenu;
};
// The result of verifier, and the owner of the file, image and HTML bytes that the MIME streams
// read in place; it must live until ecrire_mime has returned.
struct Verifie {
  Boite de;
  std::optional<std::string> en_reponse_a;
  std::string references;
  std::vector<Boite> to, cc, bcc;
  std::vector<Piece> pieces;
  std::vector<Image> images;
  std::optional<std::string> html;
};

Resultat<std::vector<Boite>> destinataires(const std::vector<AdresseSortante>& liste) {
  std::vector<Boite> r;
  for (const auto& d : liste) {
    auto b = verifier_adresse(d.email, d.name);
    if (!b) return std::unexpected(b.error());
    // verifier_adresse copies a recipient's name as given, so a line break is refused here, before
    // it can reach a header.
    if (b->nom && contient_fin_de_ligne(*b->nom)) return refus("Le nom d’un destinataire tient sur une ligne.");
    r.push_back(std::move(*b));
  }
  return r;
}

Resultat<Piece> piece_par_chemin(const std::string& chemin) {
  // The name comes from the path as given, not from the one verifier_fichier_choisi returns, so
  // the recipient sees the name that was chosen. A path ending in a slash has an empty file name
  // and is refused.
  std::string nom = std::filesystem::path(chemin).filename().native();
  if (nom.empty() || !utf8_valide(nom) || contient_fin_de_ligne(nom))
    return refus(fmt::format("Chemin de pièce jointe illisible : {}", chemin));
  auto canon = services::verifier_fichier_choisi(chemin);
  if (!canon) return refus(canon.error());
  auto contenu = lire_fichier(*canon);
  if (!contenu) {
    // lire_fichier answers "{path} : {system error}".
    std::string_view e = contenu.error();
    // The search starts from the end because the path may itself hold " : "; the + 3 skips the
    // separator. An error without a separator is shown whole.
    auto p = e.rfind(" : ");
    return refus(fmt::format("« {} » est illisible : {}", nom, p == e.npos ? e : e.substr(p + 3)));
  }
  auto taille = contenu->size();
  return Piece{std::move(nom), "application/octet-stream", std::move(*contenu), std::nullopt, taille};
}

bool moitie_de_type(std::string_view s) {
  if (s.empty() || s.size() > 63) return false;
  for (char c : s)
    if (!est_alnum_ascii(c) && std::strchr("!#$&^_.+-", c) == nullptr) return false;
  return true;
}

std::string type_de_piece(const std::optional<std::string>& type) {
  if (type) {
    // The split is at the first slash, so in "text/html; charset=x" the second half holds a
    // semicolon and a space, and the type falls back to application/octet-stream. A type that is
    // kept is lower-cased because partie_fichier compares it with a lower-cased reading.
    auto barre = type->find('/');
    if (barre != std::string::npos && moitie_de_type(std::string_view(*type).substr(0, barre)) &&
        moitie_de_type(std::string_view(*type).substr(barre + 1)))
      return minuscules_ascii(*type);
  }
  return "application/octet-stream";
}

Resultat<Piece> piece_par_contenu(const PieceContenu& c, std::size_t& total) {
  std::string_view nom = c.filename;
  // Both separators count: "C:\docs\a.pdf" gives "a.pdf". Invisible characters go before the trim,
  // so blanks next to them are trimmed too.
  if (auto p = nom.find_last_of("/\\"); p != nom.npos) nom = nom.substr(p + 1);
  std::string propre = rogner_unicode(sans_invisibles(nom));
  if (propre.empty()) return refus("Une pièce jointe n’a pas de nom.");
  auto taille = base64_verifier(c.contentBase64);
  if (!taille) return refus(fmt::format("« {} » est illisible.", propre));
  // The total runs through the calls made by pieces, so the limit bears on the sum of the contents
  // given in base64, in decoded bytes.
  total += *taille;
  if (total > taille_max_pieces) return refus("Les pièces jointes sont trop lourdes pour un seul message.");
  return Piece{std::move(propre), type_de_piece(c.mimeType), {}, c.contentBase64, *taille};
}

Resultat<std::vector<Piece>> pieces(const std::vector<PieceSortante>& liste) {
  std::vector<Piece> r;
  std::size_t total = 0;
  for (const auto& p : liste) {
    auto x = std::holds_alternative<PieceChemin>(p) ? piece_par_chemin(std::get<PieceChemin>(p).chemin)
                                                    : piece_par_contenu(std::get<PieceContenu>(p), total);
    if (!x) return std::unexpected(x.error());
    r.push_back(std::move(*x));
  }
  return r;
}

// The id is given without angle brackets, which are not in the accepted set; GMime adds them when
// corps sets the header.
bool content_id_valide(std::string_view s) {
  if (s.empty() || s.size() > 100) return false;
  for (char c : s)
    if (!est_alnum_ascii(c) && std::strchr("@.-_", c) == nullptr) return false;
  return true;
}

// A name that fails is no error: images drops it and the image goes out unnamed. The shortest
// length, five, is that of "a.png".
bool nom_image_garde(std::string_view s) {
  if (s.size() < 5 || s.size() > 60 || s.find('.') == s.npos) return false;
  for (char c : s)
    if (!est_alnum_ascii(c) && std::strchr("-_.", c) == nullptr) return false;
  return true;
}

Resultat<std::vector<Image>> images(const std::optional<std::vector<ImageEnLigne>>& liste) {
  std::vector<Image> r;
  if (!liste) return r;
  if (liste->size() > nombre_max_images) return refus("Trois images au plus dans une signature.");
  for (const auto& i : *liste) {
    if (!content_id_valide(i.contentId)) return refus("Identifiant d’image invalide.");
    // The comparison is exact, so "image/PNG" is refused; partie_fichier needs the lower-case
    // form.
    if (i.mimeType != "image/png" && i.mimeType != "image/gif" && i.mimeType != "image/jpeg" &&
        i.mimeType != "image/webp")
      return refus("Le logo doit être une image PNG, JPEG, GIF ou WebP.");
    auto contenu = base64_decoder(i.contentBase64);
    if (!contenu) return refus("Le logo de la signature est illisible.");
    if (contenu->size() > taille_max_image) return refus("Le logo de la signature est trop lourd (512 Ko au plus).");
    std::optional<std::string> nom;
    if (i.filename && nom_image_garde(*i.filename)) nom = *i.filename;
    r.push_back(Image{i.contentId, i.mimeType, std::move(nom), std::move(*contenu)});
  }
  return r;
}

Resultat<Verifie> verifier(std::string_view expediteur, const MessageRedige& m) {
  Verifie v;
  auto de = verifier_nom_expediteur(expediteur, m.fromName);
  if (!de) return std::unexpected(de.error());
  v.de = std::move(*de);
  if (contient_fin_de_ligne(m.subject)) return refus("L’objet du message tient sur une ligne.");
  // An unreadable identifier leaves the field empty, and the header is then left out. In
  // References below it is skipped and the others stay, joined by one space.
  if (m.inReplyTo) v.en_reponse_a = identifiant_entre_chevrons(*m.inReplyTo);
  for (const auto& r : m.references.value_or(std::vector<std::string>{})) {
    auto id = identifiant_entre_chevrons(r);
    if (!id) continue;
    if (!v.references.empty()) v.references.push_back(' ');
    v.references += *id;
  }
  for (auto [liste, sortie] : {std::pair{&m.to, &v.to}, {&m.cc, &v.cc}, {&m.bcc, &v.bcc}}) {
    auto b = destinataires(*liste);
    if (!b) return std::unexpected(b.error());
    *sortie = std::move(*b);
  }
  auto p = pieces(m.attachments);
  if (!p) return std::unexpected(p.error());
  v.pieces = std::move(*p);
  auto i = images(m.inlineImages);
  if (!i) return std::unexpected(i.error());
  v.images = std::move(*i);
  // HTML made of blanks alone counts as none, so the message goes out as plain text; otherwise the
  // original is kept untrimmed.
  if (m.bodyHtml && !rogner_unicode(*m.bodyHtml).empty()) {
    if (m.bodyHtml->size() > taille_max_html)
      return refus("Le message mis en forme est trop lourd (2 Mo au plus).");
    v.html = *m.bodyHtml;
  }
  return v;
}

// ---- The MIME tree -------------------------------------------------------

struct Liberer {
  // GMime objects are GObjects: this drops one reference, and the object lives on while a
  // container holds another.
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using Ref = std::unique_ptr<T, Liberer>;

// The last guard: no header value the builder sets holds CR, LF or NUL.
Resultat<void> valeurs_sur_une_ligne(const std::vector<std::pair<std::string_view, std::string_view>>& valeurs) {
  for (const auto& [entete, valeur] : valeurs)
    if (contient_fin_de_ligne(valeur))
      return echec_interne(fmt::format("Message mal formé : fin de ligne dans {}", entete));
  return {};
}

Resultat<void> entetes_sur_une_ligne(const Verifie& v, std::string_view subject, std::string_view message_id) {
  auto ou_vide = [](const std::optional<std::string>& o) { return o ? std::string_view(*o) : std::string_view(); };
  // The views point into v, subject and message_id, so no text is copied. message_id comes
  // straight from the caller of construire_message, which has no other check on it.
  std::vector<std::pair<std::string_view, std::string_view>> valeurs{
      {"Subject", subject}, {"Message-ID", message_id}, {"In-Reply-To", ou_vide(v.en_reponse_a)},
      {"References", v.references}};
  for (const auto* liste : {&v.to, &v.cc, &v.bcc})
    for (const auto& b : *liste) valeurs.insert(valeurs.end(), {{"adresse", b.adresse}, {"nom", ou_vide(b.nom)}});
  valeurs.insert(valeurs.end(), {{"From", v.de.adresse}, {"From", ou_vide(v.de.nom)}});
  for (const auto& p : v.pieces) valeurs.insert(valeurs.end(), {{"Content-Type", p.type}, {"filename", p.nom}});
  for (const auto& i : v.images)
    valeurs.insert(valeurs.end(), {{"Content-ID", i.content_id}, {"filename", ou_vide(i.nom)}});
  return valeurs_sur_une_ligne(valeurs);
}

void ajouter_boite(InternetAddressList* liste, const Boite& b) {
  InternetAddress* a = internet_address_mailbox_new(b.nom ? b.nom->c_str() : nullptr, b.adresse.c_str());
  internet_address_set_charset(a, "utf-8");
  internet_address_list_add(liste, a);
  g_object_unref(a);
}

// The content of a part, read in place (the bytes outlive the message): the
// bytes themselves, or base64 decoded as it is read.
Ref<GMimeStream> flux_contenu(std::string_view octets, bool en_base64 = false) {
  Ref<GMimeStream> brut(flux_lecture(octets));
  if (!en_base64) return brut;
  Ref<GMimeStream> decode(g_mime_stream_filter_new(brut.get()));
  // FALSE asks the filter to decode. The filter stream takes its own references to brut and f, so
  // both may be released when this function returns.
  Ref<GMimeFilter> f(g_mime_filter_basic_new(GMIME_CONTENT_ENCODING_BASE64, FALSE));
  g_mime_stream_filter_add(GMIME_STREAM_FILTER(decode.get()), f.get());
  return decode;
}

void remplir(GMimePart* partie, Ref<GMimeStream> flux) {
  Ref<GMimeDataWrapper> contenu(g_mime_data_wrapper_new_with_stream(flux.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  // The content must be set before the best encoding is asked for, since GMime reads it to choose.
  // The 7-bit constraint makes it pick quoted-printable or base64 when there are bytes above 0x7F.
  g_mime_part_set_content(partie, contenu.get());
  g_mime_part_set_content_encoding(partie,
                                   g_mime_part_get_best_content_encoding(partie, GMIME_ENCODING_CONSTRAINT_7BIT));
}

Ref<GMimeObject> partie_texte(const char* sous_type, std::string_view texte) {
  GMimePart* p = g_mime_part_new_with_type("text", sous_type);
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(p), "charset", "utf-8");
  remplir(p, flux_contenu(texte));
  return Ref<GMimeObject>(GMIME_OBJECT(p));
}

// RFC 2231 parameters in UTF-8 rather than GMime's best-fitting charset.
void parametres_en_utf8(GMimeParamList* liste) {
  for (int i = 0; liste && i < g_mime_param_list_length(liste); ++i)
    g_mime_param_set_charset(g_mime_param_list_get_parameter_at(liste, i), "utf-8");
}

void nommer(GMimeObject* o, const std::string& nom) {
  g_mime_part_set_filename(GMIME_PART(o), nom.c_str());
  bool ascii = true;
  for (char c : nom) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return;
  // g_mime_part_set_filename writes both the filename of the disposition and the name of the
  // content type, so both lists are switched to UTF-8.
  parametres_en_utf8(g_mime_content_disposition_get_parameters(g_mime_object_get_content_disposition(o)));
  parametres_en_utf8(g_mime_content_type_get_parameters(g_mime_object_get_content_type(o)));
}

Resultat<Ref<GMimeObject>> partie_fichier(const std::string& type, const std::string& disposition,
                                          const std::optional<std::string>& nom, Ref<GMimeStream> contenu) {
  Ref<GMimeContentType> ct(g_mime_content_type_parse(nullptr, type.c_str()));
  // GMime's reading must give back the very type that was checked, or the part would be announced
  // as something else. The type must already be in lower case for the two to match.
  if (!ct || minuscules_ascii(g_mime_content_type_get_mime_type(ct.get())) != type)
    return echec_interne(fmt::format("Type de contenu refusé : {}", type));
  Ref<GMimeObject> o(GMIME_OBJECT(g_mime_part_new()));
  g_mime_object_set_content_type(o.get(), ct.get());
  // Type and disposition are set before the name because nommer adds its parameters to those two;
  // set afterwards, they would replace them and lose the name.
  g_mime_object_set_disposition(o.get(), disposition.c_str());
  if (nom) nommer(o.get(), *nom);
  remplir(GMIME_PART(o.get()), std::move(contenu));
  return o;
}

Ref<GMimeObject> multipart(const char* sous_type, std::vector<Ref<GMimeObject>> enfants) {
  GMimeMultipart* m = g_mime_multipart_new_with_subtype(sous_type);
  // The multipart takes its own reference to each child, so those held in enfants may be released
  // on return.
  for (auto& e : enfants) g_mime_multipart_add(m, e.get());
  return Ref<GMimeObject>(GMIME_OBJECT(m));
}

// With everything present the tree is mixed(alternative(plain, related(html, images)),
// attachments); a level is left out when it would have nothing to group. Without HTML, the images
// are not put in the message.
Resultat<Ref<GMimeObject>> corps(const MessageRedige& m, const Verifie& v) {
  auto texte = partie_texte("plain", m.bodyText);
  std::vector<Ref<GMimeObject>> pieces;
  for (const auto& p : v.pieces) {
    auto o = partie_fichier(p.type, "attachment", p.nom, flux_contenu(p.base64.value_or(p.lu), p.base64.has_value()));
    if (!o) return std::unexpected(o.error());
    pieces.push_back(std::move(*o));
  }
  Ref<GMimeObject> principal;
  if (!v.html) {
    principal = std::move(texte);
  } else {
    auto html = partie_texte("html", *v.html);
    if (!v.images.empty()) {
      std::vector<Ref<GMimeObject>> liees;
      liees.push_back(std::move(html));
      for (const auto& i : v.images) {
        auto o = partie_fichier(i.type, "inline", i.nom, flux_contenu(i.contenu));
        if (!o) return std::unexpected(o.error());
        g_mime_object_set_content_id(o->get(), i.content_id.c_str());
        liees.push_back(std::move(*o));
      }
      html = multipart("related", std::move(liees));
    }
    std::vector<Ref<GMimeObject>> alternatives;
    // The order matters: in multipart/alternative the last version is the preferred one, so the
    // plain text comes first and the HTML after it.
    alternatives.push_back(std::move(texte));
    alternatives.push_back(std::move(html));
    principal = multipart("alternative", std::move(alternatives));
  }
  if (pieces.empty()) return principal;
  pieces.insert(pieces.begin(), std::move(principal));
  return multipart("mixed", std::move(pieces));
}

std::string date_utc(std::chrono::system_clock::time_point date) {
  // The floor rounds down on both sides of 1970: half a second before the epoch gives -1, where a
  // plain cast would give 0.
  std::int64_t s = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
  GDateTime* d = g_date_time_new_from_unix_utc(s);
  char* t = g_mime_utils_header_format_date(d);
  std::string r(t);
  g_free(t);
  g_date_time_unref(d);
  return r;
}

// Room for the written message, taken once: the bodies at their costliest
// encoding (quoted-printable, about three bytes and a soft break for each)
// and the headers. Only what is written is touched, so an overestimate costs
// address space alone, where growing on the way would copy the message.
std::size_t place_prevue(const MessageRedige& m, const Verifie& v) {
  std::size_t corps = m.bodyText.size() + (v.html ? v.html->size() : 0);
  std::size_t entetes = m.subject.size() + v.references.size();
  for (const auto& p : v.pieces) corps += p.taille, entetes += p.nom.size();
  for (const auto& i : v.images) corps += i.contenu.size(), entetes += i.content_id.size();
  for (const auto* liste : {&v.to, &v.cc, &v.bcc})
    for (const auto& b : *liste) entetes += b.adresse.size() + (b.nom ? b.nom->size() : 0);
  // For 1000 body bytes this gives 250 * 13 = 3250. Dividing first drops at most 3 bytes from the
  // count, which the fixed 65536 absorbs.
  return corps / 4 * 13 + entetes * 4 + 65536;
}

Resultat<void> ecrire_mime(GMimeObject* o, std::string& sortie) {
  GMimeFormatOptions* f = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(f, GMIME_NEWLINE_FORMAT_DOS);
  Ref<GMimeStream> flux(flux_ecriture(sortie));
  auto n = g_mime_object_write_to_stream(o, f, flux.get());
  g_mime_format_options_free(f);
  if (n < 0) return echec_interne("Message mal formé : écriture impossible");
  return {};
}

EnveloppeMessage enveloppe(const Verifie& v, bool propre) {
  EnveloppeMessage e{v.de.adresse_ascii, {}};
  if (propre) {
    e.destinataires.push_back(v.de.adresse_ascii);
    return e;
  }
  // The envelope carries the ASCII form of each address. Bcc recipients are here even when their
  // header is left out. An address present in two lists appears twice.
  for (const auto* liste : {&v.to, &v.cc, &v.bcc})
    for (const auto& b : *liste) e.destinataires.push_back(b.adresse_ascii);
  return e;
}

}  // namespace

Resultat<Boite> verifier_adresse(std::string_view adresse, const std::optional<std::string>& nom) {
  std::string recue(adresse);
  auto invalide = [&] { return refus(fmt::format("Adresse invalide : {}", recue)); };
  std::string_view a = rogner_ascii(adresse);
  for (char c : a)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return invalide();
  // The last @ is the separator, since a quoted local part may hold one: "a@b"@example.org splits
  // after the closing quote.
  auto arobase = a.rfind('@');
  if (arobase == a.npos || !partie_locale_valide(a.substr(0, arobase))) return invalide();
  auto domaine = domaine_ascii(a.substr(arobase + 1));
  if (!domaine) return invalide();
  // adresse keeps the trimmed text as written; adresse_ascii differs from it when the domain had
  // to be converted.
  Boite b{std::string(a), std::nullopt, fmt::format("{}@{}", a.substr(0, arobase), *domaine)};
  if (!accepte_par_gmime(b.adresse_ascii)) return invalide();
  if (nom && !rogner_unicode(*nom).empty()) b.nom = *nom;
  return b;
}

Resultat<Boite> verifier_nom_expediteur(std::string_view adresse, const std::optional<std::string>& nom) {
  // The whole sender address is lower-cased, local part included; recipients keep their case.
  std::string minuscules = minuscules_ascii(rogner_ascii(adresse));
  std::optional<std::string> affiche;
  if (nom) {
    if (a_invisible(*nom)) return refus("Le nom d’expéditeur tient sur une ligne, sans caractère invisible.");
    if (nom->find_first_of("<>@") != std::string::npos)
      return refus("Le nom d’expéditeur ne peut contenir ni « < », ni « > », ni « @ ».");
    auto [resserre, longueur] = blancs_resserres(*nom);
    if (longueur > longueur_max_nom_expediteur) return refus("Le nom d’expéditeur fait 80 caractères au plus.");
    if (!resserre.empty()) affiche = std::move(resserre);
  }
  return verifier_adresse(minuscules, affiche);
}

std::string identifiant_message(std::string_view expediteur) {
  // The counter is shared by all threads, so two calls in the same nanosecond still hash different
  // input.
  static std::atomic<std::uint64_t> compteur{0};
  struct Cle {
    std::uint64_t k0 = 0, k1 = 0;
  };
  thread_local Cle cle = [] {
    Cle c;
    if (auto o = octets_aleatoires(16); o && o->size() == 16) {
      std::memcpy(&c.k0, o->data(), 8);
      std::memcpy(&c.k1, o->data() + 8, 8);
    }
    return c;
  }();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  unsigned __int128 t = ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
  std::uint64_t n = compteur.fetch_add(1);
  std::string octets;
  // The hash input is 24 bytes, low byte first: 16 for the time and 8 for the counter. It is built
  // before the decimal loop, which uses t up.
  for (int i = 0; i < 16; ++i) octets.push_back(static_cast<char>(static_cast<std::uint8_t>(t >> (8 * i))));
  for (int i = 0; i < 8; ++i) octets.push_back(static_cast<char>(static_cast<std::uint8_t>(n >> (8 * i))));
  std::uint64_t h = siphash13_64(cle.k0, cle.k1, octets);
  ++cle.k0;

  std::string decimal;
  // The digits come out last first, so each is put in front: 120 gives "0", "20", then "120". The
  // do loop makes a time of 0 give "0".
  do {
    decimal.insert(decimal.begin(), static_cast<char>('0' + static_cast<int>(t % 10)));
    t /= 10;
  } while (t != 0);

  std::string domaine;
  if (auto a = expediteur.rfind('@'); a != expediteur.npos) domaine = minuscules_ascii(rogner_ascii(expediteur.substr(a + 1)));
  // A domain that is missing, not ASCII or holds other characters is replaced by the program's
  // own, so the identifier stays plain ASCII.
  bool utilisable = !domaine.empty();
  for (char c : domaine) utilisable = utilisable && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-');
  if (!utilisable) domaine = reglages::domaine_suite;
  return fmt::format("<{}.{}@{}>", decimal, hex16(h), domaine);
}

Resultat<MessageConstruit> construire_message(std::string_view expediteur, const MessageRedige& m,
                                              std::string_view message_id, OptionsConstruction options,
                                              std::chrono::system_clock::time_point date) {
  // v is declared before message and c, so it is destroyed after them; their streams read its
  // bytes in place.
  auto v = verifier(expediteur, m);
  if (!v) return std::unexpected(v.error());
  if (auto sur = entetes_sur_une_ligne(*v, m.subject, message_id); !sur) return std::unexpected(sur.error());
  initialiser_gmime();

  // FALSE means GMime prepares no header order of its own, so the headers follow the order in
  // which they are set below.
  Ref<GMimeMessage> message(g_mime_message_new(FALSE));
  GMimeObject* o = GMIME_OBJECT(message.get());
  ajouter_boite(g_mime_message_get_from(message.get()), v->de);
  g_mime_message_set_subject(message.get(), m.subject.c_str(), "utf-8");
  g_mime_object_set_header(o, "Message-ID", std::string(message_id).c_str(), nullptr);
  g_mime_object_set_header(o, "Date", date_utc(date).c_str(), nullptr);
  if (m.requestReadReceipt) g_mime_object_set_header(o, "Disposition-Notification-To", v->de.adresse.c_str(), nullptr);
  if (m.urgent) {
    g_mime_object_set_header(o, "X-Priority", "1 (Highest)", nullptr);
    g_mime_object_set_header(o, "Importance", "high", nullptr);
  }
  if (v->en_reponse_a) g_mime_object_set_header(o, "In-Reply-To", v->en_reponse_a->c_str(), nullptr);
  if (!v->references.empty()) g_mime_object_set_header(o, "References", v->references.c_str(), nullptr);
  for (const auto& b : v->to) ajouter_boite(g_mime_message_get_to(message.get()), b);
  for (const auto& b : v->cc) ajouter_boite(g_mime_message_get_cc(message.get()), b);
  // The Bcc header is written only on request. Delivery does not depend on it: unless the envelope
  // is for the sender alone, enveloppe adds those recipients either way.
  if (options.garder_bcc)
    for (const auto& b : v->bcc) ajouter_boite(g_mime_message_get_bcc(message.get()), b);
  g_mime_object_set_header(o, "MIME-Version", "1.0", nullptr);

  auto c = corps(m, *v);
  if (!c) return std::unexpected(c.error());
  g_mime_message_set_mime_part(message.get(), c->get());

  MessageConstruit r;
  r.enveloppe = enveloppe(*v, options.enveloppe_propre);
  // verifier lets three empty recipient lists through; the message stops here, before any byte is
  // written.
  if (r.enveloppe.destinataires.empty()) return echec_interne("Message mal formé : aucun destinataire");
  r.octets.reserve(place_prevue(m, *v));
  if (auto e = ecrire_mime(o, r.octets); !e) return std::unexpected(e.error());
  return r;
}

}  // namespace velto::mail
