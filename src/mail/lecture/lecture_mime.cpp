/*
 * Turns raw message bytes and header values into UTF-8 text, fields, addresses, dates and MIME
 * parts, with GMime for syntax and iconv for charsets. analyser_mime parses once and returns parts
 * that borrow GMime's objects and share one owner keeping them alive. Field values stay undecoded
 * until asked for: decoder_texte_entete turns them into text, while normaliser_pour_gmime rewrites
 * them before GMime parses addresses or parameters. Both use parcourir_mots, so encoded words are
 * read alike on both routes. Text conversion ends in a UTF-8 repair, so bad bytes become
 * replacement characters rather than errors.
 */
#include "mail/lecture/lecture_mime.hpp"

#include <iconv.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include <fmt/format.h>
#include <gmime/gmime.h>

#include "commun/base64.hpp"
#include "commun/texte.hpp"
#include "commun/utf8.hpp"

namespace velto::mail {

// GMime must be initialised before its first use. call_once lets several threads arrive together:
// one does the work and the others wait for it.
void initialiser_gmime() {
  static std::once_flag fait;
  std::call_once(fait, [] { g_mime_init(); });
}

namespace {

// The blanks of header values and encoded words (no vertical tab or form feed).
constexpr std::string_view BLANCS = " \t\r\n";

bool est_blanc(char c) { return BLANCS.find(c) != std::string_view::npos; }

std::string_view sans_blancs(std::string_view s) { return rogner_octets(s, BLANCS); }

// The raw value of a header as GMime keeps it: folding removed, trimmed.
std::string deplier(const char* brut) {
  std::string r;
  if (brut == nullptr) return r;
  // Only CR and LF go; the blank that opens a continuation line stays, so "a\r\n b" becomes "a b"
  // and the words do not run together.
  for (const char* p = brut; *p != '\0'; ++p)
    if (*p != '\r' && *p != '\n') r.push_back(*p);
  return std::string(sans_blancs(r));
}

// Base64 as encoded words carry it: characters outside the alphabet skipped,
// a cut final group dropped.
std::string base64_tolerant(std::string_view s) {
  std::string r;
  // Holds up to four 6-bit values, 24 bits, and is reset after each full group, so it cannot
  // overflow. Padding signs are skipped like other foreign characters; the count n alone tells how
  // the text ends.
  std::uint32_t acc = 0;
  int n = 0;
  for (char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (++n == 4) {
      r.push_back(static_cast<char>((acc >> 16) & 0xFF));
      r.push_back(static_cast<char>((acc >> 8) & 0xFF));
      r.push_back(static_cast<char>(acc & 0xFF));
      acc = 0;
      n = 0;
    }
  }
  // Three characters hold 18 bits, of which the top 16 are two bytes: "TWE=" gives 79236, then 77
  // and 97, "Ma". Two characters hold 12 bits and give one byte: "TQ==" gives 1232, then 77, "M".
  // A single one has too few bits and is dropped.
  if (n == 3) {
    r.push_back(static_cast<char>((acc >> 10) & 0xFF));
    r.push_back(static_cast<char>((acc >> 2) & 0xFF));
  } else if (n == 2) {
    r.push_back(static_cast<char>((acc >> 4) & 0xFF));
  }
  return r;
}

// Undoes the Q encoding but not the charset: "caf=E9_x" gives the byte E9 and a space in place of
// the underscore. An equals sign without two hex digits after it is kept as it stands.
std::string q_decode(std::string_view s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      r.push_back(' ');
    } else if (s[i] == '=' && i + 2 < s.size() && valeur_hex(s[i + 1]) >= 0 && valeur_hex(s[i + 2]) >= 0) {
      r.push_back(static_cast<char>(valeur_hex(s[i + 1]) * 16 + valeur_hex(s[i + 2])));
      i += 2;
    } else {
      r.push_back(s[i]);
    }
  }
  return r;
}

// The bytes are decoded from base64 or Q but are still in charset jeu, so that the bytes of
// neighbouring words can be joined before conversion.
struct MotEncode {
  std::string jeu;
  std::string octets;
  std::size_t fin = 0;  // index after "?="
};

// An encoded word "=?charset?E?text?=" starting at `i`, when there is one.
std::optional<MotEncode> mot_encode(std::string_view s, std::size_t i) {
  if (s.substr(i, 2) != "=?") return std::nullopt;
  // In "=?utf-8?B?TQ==?=" q1 is 7, the encoding letter is at 8, its closing mark at 9 and the text
  // starts at 10. With q3 at 14, fin is 16. An empty charset is refused.
  std::size_t q1 = s.find('?', i + 2);
  if (q1 == std::string_view::npos || q1 == i + 2) return std::nullopt;
  if (q1 + 2 >= s.size() || s[q1 + 2] != '?') return std::nullopt;
  char e = s[q1 + 1];
  if (e != 'b' && e != 'B' && e != 'q' && e != 'Q') return std::nullopt;
  // The search starts after the mark that closes the encoding letter. Otherwise "=?utf-8?Q?=41?="
  // would seem to end at once, because its text begins with an equals sign.
  std::size_t q3 = s.find("?=", q1 + 3);
  if (q3 == std::string_view::npos) return std::nullopt;
  std::string_view jeu = s.substr(i + 2, q1 - i - 2);
  std::string_view texte = s.substr(q1 + 3, q3 - q1 - 3);
  // A blank in the charset or the text means this is no encoded word, and the caller keeps the
  // characters as plain text.
  for (char c : jeu)
    if (est_blanc(c)) return std::nullopt;
  for (char c : texte)
    if (est_blanc(c)) return std::nullopt;
  MotEncode m;
  std::size_t etoile = jeu.find('*');  // RFC 2231 language suffix
  // Without a star etoile is npos and the whole name is kept; "utf-8*fr" gives "utf-8".
  m.jeu = std::string(jeu.substr(0, etoile));
  m.octets = (e == 'b' || e == 'B') ? base64_tolerant(texte) : q_decode(texte);
  m.fin = q3 + 2;
  return m;
}

// Walks a raw header value: plain runs and decoded words, adjacent words of one
// charset joined before conversion, white space between two words dropped.
template <typename Ecrire>
void parcourir_mots(std::string_view s, Ecrire&& ecrire) {
  // simple holds plain characters not yet handed out, and the next two strings hold the joined
  // bytes of pending words with their charset. ecrire gets true with a charset for words, false
  // with an empty charset for plain text.
  std::string simple;
  std::string jeu_en_cours;
  std::string octets_en_cours;
  bool mot_precedent = false;
  auto vider_mots = [&] {
    if (!octets_en_cours.empty() || !jeu_en_cours.empty()) ecrire(true, jeu_en_cours, octets_en_cours);
    octets_en_cours.clear();
    jeu_en_cours.clear();
  };
  std::size_t i = 0;
  while (i < s.size()) {
    std::optional<MotEncode> m;
    if (s[i] == '=') m = mot_encode(s, i);
    if (m) {
      bool que_des_blancs = true;
      for (char c : simple)
        if (!est_blanc(c)) que_des_blancs = false;
      // Blanks after a word are held in simple until it is known what follows. Before another word
      // they are dropped; blanks at the start of the value belong to the text and are written.
      if (mot_precedent && que_des_blancs) {
        simple.clear();
      } else if (!simple.empty()) {
        vider_mots();
        ecrire(false, std::string(), simple);
        simple.clear();
      }
      // Words of one charset pile up because a character may be split between them: C3 in one word
      // and A9 in the next make "é" only once joined. A change of charset closes the pile first.
      if (!egal_sans_casse_ascii(m->jeu, jeu_en_cours)) vider_mots();
      jeu_en_cours = m->jeu;
      octets_en_cours += m->octets;
      mot_precedent = true;
      i = m->fin;
    } else {
      // Plain text after a word: the words are handed out first to keep the order. The blanks
      // already in simple stay, so the space before this character is not lost.
      if (mot_precedent && !est_blanc(s[i])) {
        vider_mots();
        mot_precedent = false;
      }
      simple.push_back(s[i]);
      ++i;
    }
  }
  // Pending words come before the remaining plain text, which may be blanks that followed the last
  // word.
  vider_mots();
  if (!simple.empty()) ecrire(false, std::string(), simple);
}

// A raw value rewritten so that GMime reads it as this program does: plain
// bytes made valid UTF-8, every encoded word re-encoded from our own decoding.
std::string normaliser_pour_gmime(std::string_view brut) {
  std::string r;
  parcourir_mots(brut, [&](bool mot, const std::string& jeu, const std::string& octets) {
    if (!mot) {
      r += utf8_avec_remplacement(octets);
      return;
    }
    // The decoded text goes back into an encoded word rather than into the open, so a comma or
    // quote inside a name is not taken for address syntax.
    std::string texte = texte_en_utf8(octets, jeu);
    r += "=?UTF-8?B?" + base64_encoder(texte) + "?=";
  });
  return r;
}

// Leaves valeur for the caller to fill. Names and values are copied, so the result outlives the
// GMime object the list belongs to.
ValeurParametree lire_parametres(GMimeParamList* liste) {
  ValeurParametree v;
  if (liste == nullptr) return v;
  int n = g_mime_param_list_length(liste);
  for (int i = 0; i < n; ++i) {
    GMimeParam* p = g_mime_param_list_get_parameter_at(liste, i);
    const char* nom = g_mime_param_get_name(p);
    const char* val = g_mime_param_get_value(p);
    v.parametres.emplace_back(nom ? nom : "", utf8_avec_remplacement(val ? val : ""));
  }
  return v;
}

// Keeps the order and the repeated fields, and leaves encoded words undecoded in the values.
ChampsEntetes lire_liste_gmime(GMimeHeaderList* liste) {
  ChampsEntetes champs;
  if (liste == nullptr) return champs;
  int n = g_mime_header_list_get_count(liste);
  for (int i = 0; i < n; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(liste, i);
    const char* nom = g_mime_header_get_name(h);
    champs.push_back({nom ? nom : "", deplier(g_mime_header_get_raw_value(h))});
  }
  return champs;
}

// A message's top-level fields: GMime keeps the Content-* ones on its root part.
ChampsEntetes champs_du_message(GMimeMessage* message) {
  ChampsEntetes champs = lire_liste_gmime(g_mime_object_get_header_list(GMIME_OBJECT(message)));
  GMimeObject* racine = g_mime_message_get_mime_part(message);
  if (racine == nullptr) return champs;
  for (Champ& c : lire_liste_gmime(g_mime_object_get_header_list(racine))) {
    bool deja = false;
    // champs grows during the loop, so this test also drops the second of two root fields with the
    // same name: the first one wins.
    for (const Champ& d : champs)
      if (egal_sans_casse_ascii(d.nom, c.nom)) deja = true;
    if (!deja) champs.push_back(std::move(c));
  }
  return champs;
}

// The caller owns the message returned, which may be null, and must unref it. The parser holds its
// own reference to the stream, so ours can be released at once; the stream has its own copy of the
// octets.
GMimeMessage* construire_message(std::string_view octets) {
  initialiser_gmime();
  GMimeStream* flux = g_mime_stream_mem_new_with_buffer(octets.data(), octets.size());
  GMimeParser* analyseur = g_mime_parser_new_with_stream(flux);
  g_object_unref(flux);
  GMimeMessage* message = g_mime_parser_construct_message(analyseur, nullptr);
  g_object_unref(analyseur);
  return message;
}

}  // namespace

// A field that is present but empty gives an empty string, not nullopt, so a_champ counts it as
// present.
std::optional<std::string> premiere_valeur(const ChampsEntetes& champs, std::string_view nom) {
  for (const Champ& c : champs)
    if (egal_sans_casse_ascii(c.nom, nom)) return c.valeur;
  return std::nullopt;
}

// Values come in the order of the fields, for names that may occur more than once.
std::vector<std::string> toutes_valeurs(const ChampsEntetes& champs, std::string_view nom) {
  std::vector<std::string> r;
  for (const Champ& c : champs)
    if (egal_sans_casse_ascii(c.nom, nom)) r.push_back(c.valeur);
  return r;
}

bool a_champ(const ChampsEntetes& champs, std::string_view nom) {
  return premiere_valeur(champs, nom).has_value();
}

namespace {

// A block made only of "Name: value" lines (folded or not) up to a blank line,
// read without a MIME parser and as GMime reads it: the Content-* fields after
// the others, the first of each such name kept. nullopt for any other line.
std::optional<ChampsEntetes> lire_bloc_simple(std::string_view bloc) {
  ChampsEntetes lus;
  while (!bloc.empty()) {
    auto fin = bloc.find('\n');
    auto ligne = bloc.substr(0, fin);
    bloc.remove_prefix(fin == std::string_view::npos ? bloc.size() : fin + 1);
    if (!ligne.empty() && ligne.back() == '\r') ligne.remove_suffix(1);
    if (ligne.empty()) break;
    // The length is given because the second character is NUL and would otherwise end the literal.
    // A stray CR or a NUL sends the block to GMime.
    if (ligne.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return std::nullopt;
    if (ligne.front() == ' ' || ligne.front() == '\t') {
      // A continuation needs a field to continue, and one made only of blanks is left to GMime.
      // Its leading blank is appended too, as deplier would keep it.
      if (lus.empty() || sans_blancs(ligne).empty()) return std::nullopt;
      lus.back().valeur.append(ligne);
      continue;
    }
    auto deux_points = ligne.find(':');
    if (deux_points == 0 || deux_points == std::string_view::npos) return std::nullopt;
    // Field names are printable ASCII without spaces. A byte above 7F is refused whether char is
    // signed, where it is negative, or unsigned, where it exceeds '~'.
    for (char c : ligne.substr(0, deux_points))
      if (c <= ' ' || c > '~') return std::nullopt;
    lus.push_back({std::string(ligne.substr(0, deux_points)), std::string(ligne.substr(deux_points + 1))});
  }
  auto de_contenu = [](const Champ& c) {
    return c.nom.size() >= 8 && egal_sans_casse_ascii(std::string_view(c.nom).substr(0, 8), "Content-");
  };
  ChampsEntetes champs;
  // Two passes give the same order as champs_du_message. Values are trimmed only now, once their
  // continuation lines have been added.
  for (const Champ& c : lus)
    if (!de_contenu(c)) champs.push_back({c.nom, std::string(sans_blancs(c.valeur))});
  // The lookup is in the growing result, so a repeated Content-* name finds its first occurrence
  // and is skipped.
  for (const Champ& c : lus)
    if (de_contenu(c) && !premiere_valeur(champs, c.nom)) champs.push_back({c.nom, std::string(sans_blancs(c.valeur))});
  return champs;
}

}  // namespace

ChampsEntetes lire_bloc_entetes(std::string_view bloc) {
  if (sans_blancs(bloc).empty()) return {};
  // Most of the cost of a parse is avoided when the block is plain; GMime is reached only if this
  // reader declines.
  if (auto simple = lire_bloc_simple(bloc)) return std::move(*simple);
  std::string texte(bloc);
  // A block cut off before its blank line is given one, so the parser sees where the fields end.
  if (texte.find("\n\n") == std::string::npos && texte.find("\r\n\r\n") == std::string::npos)
    texte += "\r\n\r\n";
  GMimeMessage* message = construire_message(texte);
  if (message == nullptr) return {};
  ChampsEntetes champs = champs_du_message(message);
  // The fields are copies, so the message can go before they are returned.
  g_object_unref(message);
  return champs;
}

std::optional<std::string> convertir_en_utf8(std::string_view octets, std::string_view jeu) {
  std::string nom = minuscules_ascii(sans_blancs(jeu));
  // No converter is needed: ASCII is a subset of UTF-8, so both are read as UTF-8 and bad bytes
  // are replaced.
  if (nom == "utf-8" || nom == "utf8" || nom == "us-ascii" || nom == "ascii")
    return utf8_avec_remplacement(octets);
  initialiser_gmime();
  const char* nom_iconv = g_mime_charset_iconv_name(nom.c_str());
  iconv_t cd = g_mime_iconv_open("UTF-8", nom_iconv);
  // An unknown charset is reported as nullopt, and texte_en_utf8 then falls back on UTF-8.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string sortie;
  std::string tampon(4096, '\0');
  char* entree = const_cast<char*>(octets.data());
  std::size_t reste = octets.size();
  while (reste > 0) {
    // The buffer is reused from its start on each round, since what it held has already been
    // appended to sortie.
    char* out = tampon.data();
    std::size_t libre = tampon.size();
    std::size_t rc = iconv(cd, &entree, &reste, &out, &libre);
    sortie.append(tampon.data(), tampon.size() - libre);
    if (rc == static_cast<std::size_t>(-1)) {
      // The buffer was full. iconv has moved entree and reste past what it converted, so the next
      // round goes on from there.
      if (errno == E2BIG) continue;
      // U+FFFD in UTF-8. After an invalid sequence one byte is skipped and conversion resumes, so
      // the loop always moves forward; a sequence cut off at the end gives a single mark and
      // stops.
      sortie += "\xEF\xBF\xBD";
      if (errno == EINVAL) break;  // cut sequence at the end
      ++entree;
      --reste;
    }
  }
  {
    // A call without input makes iconv write out what a stateful charset may still hold; without
    // it the last characters could be lost.
    char* out = tampon.data();
    std::size_t libre = tampon.size();
    iconv(cd, nullptr, nullptr, &out, &libre);
    sortie.append(tampon.data(), tampon.size() - libre);
  }
  g_mime_iconv_close(cd);
  return utf8_avec_remplacement(sortie);
}

// Always gives a text: an absent, blank or unknown charset is read as UTF-8 with replacement.
std::string texte_en_utf8(std::string_view octets, std::optional<std::string_view> jeu) {
  if (!jeu || sans_blancs(*jeu).empty()) return utf8_avec_remplacement(octets);
  if (auto t = convertir_en_utf8(octets, *jeu)) return *t;
  return utf8_avec_remplacement(octets);
}

// "=?iso-8859-1?Q?caf=E9?= !" gives "café !": the word is converted from its own charset and the
// plain run " !" is kept with its space.
std::string decoder_texte_entete(std::string_view brut) {
  std::string r;
  parcourir_mots(brut, [&](bool mot, const std::string& jeu, const std::string& octets) {
    r += mot ? texte_en_utf8(octets, jeu) : utf8_avec_remplacement(octets);
  });
  return r;
}

namespace {

// Groups are flattened: their members are added in place, at any depth, and the group's own name
// is dropped.
void ajouter_adresses(InternetAddressList* liste, std::vector<AdresseLue>& sortie) {
  if (liste == nullptr) return;
  int n = internet_address_list_length(liste);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(liste, i);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      ajouter_adresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), sortie);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
    AdresseLue lue;
    const char* nom = internet_address_get_name(a);
    // An empty name is treated like a missing one and leaves nom unset.
    if (nom != nullptr && *nom != '\0') lue.nom = utf8_avec_remplacement(nom);
    const char* email = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
    lue.email = utf8_avec_remplacement(email ? email : "");
    sortie.push_back(std::move(lue));
  }
}

}  // namespace

std::vector<AdresseLue> lire_liste_adresses(std::string_view brut) {
  std::vector<AdresseLue> r;
  if (sans_blancs(brut).empty()) return r;
  initialiser_gmime();
  // Must precede the parse, so that GMime meets only UTF-8 and words decoded by the rules above.
  std::string texte = normaliser_pour_gmime(brut);
  InternetAddressList* liste = internet_address_list_parse(nullptr, texte.c_str());
  if (liste == nullptr) return r;
  ajouter_adresses(liste, r);
  g_object_unref(liste);
  return r;
}

std::optional<std::int64_t> lire_date_entete(std::string_view brut) {
  initialiser_gmime();
  std::string texte(sans_blancs(brut));
  if (texte.empty()) return std::nullopt;
  GDateTime* d = g_mime_utils_header_decode_date(texte.c_str());
  if (d == nullptr) return std::nullopt;
  int annee = g_date_time_get_year(d);  // the year as written, in the date's own zone
  std::int64_t s = g_date_time_to_unix(d);
  g_date_time_unref(d);
  // The test is on the written year, not on the sign of the result: 31 Dec 1969 23:30 -0100 is
  // second 1800 but is refused.
  if (annee < 1970) return std::nullopt;
  return s;
}

std::string date_rfc3339(std::int64_t secondes) {
  std::time_t t = static_cast<std::time_t>(secondes);
  // gmtime_r fills a local structure, so threads do not share a buffer. tm_year counts from 1900
  // and tm_mon from 0: second 86400 has 70, 0 and 2, written 1970-01-02T00:00:00Z.
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Names are matched without regard to ASCII case, and the first match wins.
std::optional<std::string> ValeurParametree::parametre(std::string_view nom) const {
  for (const auto& [n, v] : parametres)
    if (egal_sans_casse_ascii(n, nom)) return v;
  return std::nullopt;
}

std::optional<ValeurParametree> lire_type_contenu(std::string_view brut) {
  initialiser_gmime();
  std::string texte = normaliser_pour_gmime(sans_blancs(brut));
  if (texte.empty()) return std::nullopt;
  GMimeContentType* t = g_mime_content_type_parse(nullptr, texte.c_str());
  if (t == nullptr) return std::nullopt;
  ValeurParametree v = lire_parametres(g_mime_content_type_get_parameters(t));
  char* type = g_mime_content_type_get_mime_type(t);
  // The type is lowered so callers can compare it directly. GMime allocates this string for us,
  // hence the g_free.
  v.valeur = minuscules_ascii(type ? type : "");
  g_free(type);
  g_object_unref(t);
  return v;
}

std::optional<ValeurParametree> lire_disposition(std::string_view brut) {
  initialiser_gmime();
  std::string texte = normaliser_pour_gmime(sans_blancs(brut));
  if (texte.empty()) return std::nullopt;
  GMimeContentDisposition* d = g_mime_content_disposition_parse(nullptr, texte.c_str());
  if (d == nullptr) return std::nullopt;
  ValeurParametree v = lire_parametres(g_mime_content_disposition_get_parameters(d));
  const char* type = g_mime_content_disposition_get_disposition(d);
  // Copied before the unref below, because the string belongs to d. Unlike a media type it keeps
  // its case, so comparisons must ignore case.
  v.valeur = type ? type : "";
  g_object_unref(d);
  return v;
}

// objet_ is borrowed and never released here. proprietaire_ holds the whole message, so a part
// stays usable after the MessageMime it came from is gone.
PartieMime::PartieMime(GMimeObject* objet, std::shared_ptr<void> proprietaire)
    : objet_(objet), proprietaire_(std::move(proprietaire)) {}

std::string PartieMime::type_media() const {
  // text/plain is the MIME default for a part that declares no type.
  if (objet_ == nullptr) return "text/plain";
  GMimeContentType* t = g_mime_object_get_content_type(objet_);
  if (t == nullptr) return "text/plain";
  char* type = g_mime_content_type_get_mime_type(t);
  std::string r = minuscules_ascii(type ? type : "");
  g_free(type);
  return r;
}

bool PartieMime::est_multipart() const { return objet_ != nullptr && GMIME_IS_MULTIPART(objet_); }

std::vector<PartieMime> PartieMime::enfants() const {
  std::vector<PartieMime> r;
  if (!est_multipart()) return r;
  GMimeMultipart* m = GMIME_MULTIPART(objet_);
  int n = g_mime_multipart_get_count(m);
  // Children are borrowed from the multipart and share the same owner, so each one keeps the whole
  // message alive.
  for (int i = 0; i < n; ++i) r.emplace_back(g_mime_multipart_get_part(m, i), proprietaire_);
  return r;
}

ChampsEntetes PartieMime::champs() const {
  if (objet_ == nullptr) return {};
  return lire_liste_gmime(g_mime_object_get_header_list(objet_));
}

// Parsed again from the raw field on each call, so that its parameters go through
// normaliser_pour_gmime.
std::optional<ValeurParametree> PartieMime::disposition() const {
  auto brut = premiere_valeur(champs(), "Content-Disposition");
  if (!brut) return std::nullopt;
  return lire_disposition(*brut);
}

std::optional<std::string> PartieMime::parametre_type(std::string_view nom) const {
  auto brut = premiere_valeur(champs(), "Content-Type");
  if (!brut) return std::nullopt;
  auto t = lire_type_contenu(*brut);
  if (!t) return std::nullopt;
  return t->parametre(nom);
}

std::optional<std::string> PartieMime::nom_de_fichier() const {
  // The filename of the disposition comes before the name of the content type, even when it is
  // empty.
  if (auto d = disposition())
    if (auto f = d->parametre("filename")) return f;
  return parametre_type("name");
}

std::optional<std::string> PartieMime::corps_decode() const {
  if (objet_ == nullptr) return std::string();
  GMimeStream* flux = g_mime_stream_mem_new();
  // Stays at -1 for an object that is neither a leaf part nor an enclosed message, such as a
  // multipart, and the result is then nullopt. A part without content gives 0 and an empty string.
  ssize_t n = -1;
  if (GMIME_IS_PART(objet_)) {
    GMimeDataWrapper* contenu = g_mime_part_get_content(GMIME_PART(objet_));
    // Writing the data wrapper undoes the transfer encoding, so the stream receives the decoded
    // bytes.
    n = contenu == nullptr ? 0 : g_mime_data_wrapper_write_to_stream(contenu, flux);
  } else if (GMIME_IS_MESSAGE_PART(objet_)) {
    GMimeMessage* inclus = g_mime_message_part_get_message(GMIME_MESSAGE_PART(objet_));
    // An enclosed message is written out whole, with its header fields, as message source.
    n = inclus == nullptr ? 0 : g_mime_object_write_to_stream(GMIME_OBJECT(inclus), nullptr, flux);
  }
  std::optional<std::string> r;
  if (n >= 0) {
    GByteArray* a = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(flux));
    // The array belongs to the stream, so its bytes are copied before the stream is released.
    r = std::string(reinterpret_cast<const char*>(a->data), a->len);
  }
  g_object_unref(flux);
  return r;
}

// Follows the part's charset parameter; without one the bytes are read as UTF-8.
std::optional<std::string> PartieMime::texte() const {
  auto octets = corps_decode();
  if (!octets) return std::nullopt;
  auto jeu = parametre_type("charset");
  if (jeu) return texte_en_utf8(*octets, std::string_view(*jeu));
  return texte_en_utf8(*octets, std::nullopt);
}

Resultat<MessageMime> analyser_mime(std::string_view octets) {
  GMimeMessage* message = construire_message(octets);
  if (message == nullptr) return std::unexpected(std::string("aucun message MIME n’a pu être lu"));
  // From here the message is released with its last holder, which also covers the error return
  // below.
  std::shared_ptr<void> proprietaire(message, [](void* p) { g_object_unref(p); });
  GMimeObject* racine = g_mime_message_get_mime_part(message);
  if (racine == nullptr) return std::unexpected(std::string("le message n’a pas de corps"));
  MessageMime m;
  m.champs = champs_du_message(message);
  // The root takes its copy of the owner before the next line moves it away; the other way round
  // it would hold nothing.
  m.racine = PartieMime(racine, proprietaire);
  m.proprietaire = std::move(proprietaire);
  return m;
}

}  // namespace velto::mail
