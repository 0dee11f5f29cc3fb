// The reader of WebDAV multistatus answers and of the HTTP dates they carry.
#include <array>
#include <charconv>
#include <chrono>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "commun/pourcent.hpp"
#include "commun/texte.hpp"
#include "commun/utf8.hpp"
#include "webdav/chemins.hpp"
#include "webdav/multistatus.hpp"

namespace velto::webdav {

namespace {

// Turns a multistatus body into one record per response, and HTTP dates into Unix seconds.
// `lire_multistatus` asks `lire_reponses_multistatus` for four properties; that function checks
// the encoding, lets pugixml build the tree with references left raw, and has a `Lecteur` walk it.
// The raw texts then become typed fields through `lire_taille`, `lire_date_http` and the trimming
// helpers. Elements are matched by the part of their name after the last colon, so "D:href" and
// "href" are the same whatever prefix the server chose.
std::string_view nom_local(std::string_view nom) {
  auto i = nom.rfind(':');
  return i == std::string_view::npos ? nom : nom.substr(i + 1);
}

// Text with its references resolved: the five named ones and numeric ones
// give their character, any other reference nothing.
Resultat<void> ajouter_texte(std::string& tampon, std::string_view t) {
  // The loop has no step of its own: a plain character advances `i` by one, and a reference moves
  // it past its semicolon.
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] != '&') {
      tampon += t[i++];
      continue;
    }
    auto fin = t.find(';', i);
    if (fin == std::string_view::npos) return std::unexpected("référence sans « ; »");
    std::string_view ref = t.substr(i + 1, fin - i - 1);
    i = fin + 1;
    if (ref == "lt") tampon += '<';
    else if (ref == "gt") tampon += '>';
    else if (ref == "amp") tampon += '&';
    else if (ref == "apos") tampon += '\'';
    else if (ref == "quot") tampon += '"';
    else if (ref.starts_with('#')) {
      // "&#x41;" gives `ref` "#x41", so two characters are skipped and "41" is read in base 16 as
      // 65, the letter A. "&#65;" skips one and reads base 10.
      const bool hexa = ref.size() > 1 && (ref[1] == 'x' || ref[1] == 'X');
      std::string_view chiffres = ref.substr(hexa ? 2 : 1);
      std::uint32_t v = 0;
      auto [p, ec] = std::from_chars(chiffres.data(), chiffres.data() + chiffres.size(), v, hexa ? 16 : 10);
      // The whole text must be digits, hence the test on `p`. Zero, surrogates and values above
      // 0x10FFFF are refused, the last two because they have no valid UTF-8 form.
      if (chiffres.empty() || ec != std::errc() || p != chiffres.data() + chiffres.size() || v == 0 || v > 0x10FFFF ||
          (v >= 0xD800 && v <= 0xDFFF))
        return std::unexpected(fmt::format("référence de caractère invalide « &{}; »", ref));
      ajouter_utf8(tampon, char32_t(v));
    }
  }
  return {};
}

// `from_chars` accepts no leading "+", so one is removed first. "+12" gives 12, while "12 Ko",
// "-5" and a number too large for 64 bits all give 0.
std::uint64_t lire_taille(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  std::uint64_t v = 0;
  if (s.empty()) return 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

// State of one depth-first walk. `reponse` is set only between the opening and closing of a
// response element, `dans_type` only inside a resourcetype, and `tampon` holds the text read since
// the last opening or closing tag.
struct Lecteur {
  std::initializer_list<std::string_view> noms;
  std::optional<ReponseMultistatus> reponse;
  bool dans_type = false;
  std::string tampon;
  std::vector<ReponseMultistatus> resultat;
  std::string erreur;

  void fin_de_balise(std::string_view nom) {
    if (nom == "resourcetype") {
      dans_type = false;
    } else if (nom == "response") {
      if (reponse) resultat.push_back(std::move(*reponse));
      // Moving from an optional leaves it engaged, so the reset is what makes properties found
      // outside a response be ignored.
      reponse.reset();
    } else if (reponse) {
      for (std::string_view voulu : noms)
        if (nom == voulu) {
          // The name stored is `voulu`, from the caller's list, and not `nom`, which points into
          // the pugixml document and would dangle once that is destroyed.
          reponse->proprietes.emplace_back(voulu, rogner_ascii(tampon));
          break;
        }
    }
    // Text before a nested element is lost with it: "a<b>x</b>c" leaves "c" for the outer element,
    // whereas an empty child does not come through here and "a<b/>c" leaves "ac".
    tampon.clear();
  }

  // Returns false only on an invalid reference, with `erreur` set, and the failure then climbs
  // through all the recursive calls.
  bool visiter(const pugi::xml_node& n) {
    for (pugi::xml_node x = n.first_child(); x; x = x.next_sibling()) {
      switch (x.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata:
          // References have no meaning inside CDATA, so its text is added as it stands: "&amp;"
          // there stays five characters.
          if (x.type() == pugi::node_cdata) {
            tampon += x.value();
          } else if (auto r = ajouter_texte(tampon, x.value()); !r) {
            erreur = r.error();
            return false;
          }
          break;
        case pugi::node_element: {
          const std::string_view nom = nom_local(x.name());
          // An element without children does not reach `fin_de_balise`. Setting `dans_type` for an
          // empty resourcetype would therefore leave it on for the elements that follow, and an
          // empty property is not recorded at all.
          if (!x.first_child()) {  // self-closing
            if (nom == "collection" && dans_type && reponse) reponse->collection = true;
            break;
          }
          tampon.clear();
          if (nom == "resourcetype") dans_type = true;
          else if (nom == "collection" && dans_type && reponse) reponse->collection = true;
          else if (nom == "response") reponse = ReponseMultistatus{};
          if (!visiter(x)) return false;
          fin_de_balise(nom);
          break;
        }
        default:
          break;
      }
    }
    return true;
  }
};

}  // namespace

// Consumes `s` from the front, one field after another, so the order of the calls is the grammar.
// "Sun, 06 Nov 1994 08:49:37 GMT" is day 9075 since 1970, and 9075 * 86400 + 8 * 3600 + 49 * 60 +
// 37 gives 784111777.
std::optional<std::int64_t> lire_date_http(std::string_view s) {
  s = rogner_ascii(s);
  static constexpr std::array<std::string_view, 7> jours = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> mois = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto blancs = [&] {
    std::size_t n = 0;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1), ++n;
    return n;
  };
  // Reads at most `max_chiffres` digits and leaves the others in `s`. A five-digit year is thus
  // refused by the blank expected after it, and four digits at most cannot overflow an int.
  auto nombre = [&](int min_chiffres, int max_chiffres) -> std::optional<int> {
    int v = 0, n = 0;
    while (!s.empty() && s.front() >= '0' && s.front() <= '9' && n < max_chiffres) v = v * 10 + (s.front() - '0'), s.remove_prefix(1), ++n;
    if (n < min_chiffres) return std::nullopt;
    return v;
  };
  // The day name is optional, but once present it must be followed by a comma.
  for (auto j : jours)
    if (s.starts_with(j)) {
      s.remove_prefix(3);
      blancs();
      if (!s.starts_with(',')) return std::nullopt;
      s.remove_prefix(1);
      break;
    }
  blancs();
  auto jour = nombre(1, 2);
  if (!jour || blancs() == 0) return std::nullopt;
  int m = -1;
  for (int i = 0; i < 12; ++i)
    if (s.starts_with(mois[std::size_t(i)])) m = i;
  if (m < 0) return std::nullopt;
  s.remove_prefix(3);
  if (blancs() == 0) return std::nullopt;
  auto annee = nombre(4, 4);
  if (!annee || blancs() == 0) return std::nullopt;
  auto h = nombre(2, 2);
  if (!h || !s.starts_with(':')) return std::nullopt;
  s.remove_prefix(1);
  auto mi = nombre(2, 2);
  if (!mi) return std::nullopt;
  int se = 0;
  if (s.starts_with(':')) {
    s.remove_prefix(1);
    auto x = nombre(2, 2);
    if (!x) return std::nullopt;
    se = *x;
  }
  if (blancs() == 0) return std::nullopt;
  int decalage = 0;
  // The zone must be all that remains of the text, so anything after it makes the date unreadable.
  if (s == "GMT" || s == "UT" || s == "UTC" || s == "Z") {
  } else if (s.size() == 5 && (s[0] == '+' || s[0] == '-')) {
    const int signe = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
    auto hh = nombre(2, 2);
    auto mm = nombre(2, 2);
    if (!hh || !mm || *mm > 59) return std::nullopt;
    // The offset is local time minus UTC, in minutes, and is subtracted at the end: "+0200" gives
    // 120, so 10:49 there becomes 08:49 UTC.
    decalage = (*hh * 60 + *mm) * signe;
  } else {
    return std::nullopt;
  }
  // Second 60 is allowed for leap seconds and counts as the first second of the next minute.
  if (*h > 23 || *mi > 59 || se > 60) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{year(*annee), month(unsigned(m + 1)), day(unsigned(*jour))};
  // Refuses days the month does not have, such as 31 April or 29 February 1995.
  if (!ymd.ok()) return std::nullopt;
  const auto jours_epoque = sys_days(ymd).time_since_epoch().count();
  return std::int64_t(jours_epoque) * 86400 + *h * 3600 + *mi * 60 + se - decalage * 60;
}

// Searched from the end so that the last of repeated properties wins. The pointer leads into
// `proprietes` and holds only while that vector is unchanged.
const std::string* ReponseMultistatus::propriete(std::string_view nom) const {
  for (auto p = proprietes.rbegin(); p != proprietes.rend(); ++p)
    if (p->first == nom) return &p->second;
  return nullptr;
}

Resultat<std::vector<ReponseMultistatus>> lire_reponses_multistatus(std::string_view octets,
                                                                    std::initializer_list<std::string_view> noms) {
  auto illisible = [](std::string_view pourquoi) {
    return std::unexpected(fmt::format("Réponse du Cloud illisible : {}", pourquoi));
  };
  // Checked first because pugixml is only told the encoding and does not verify it.
  if (!utf8_valide(octets)) return illisible("le texte n’est pas de l’UTF-8");
  pugi::xml_document doc;
  // No DTD and no entity expansion; references are resolved by the reader.
  auto r = doc.load_buffer(octets.data(), octets.size(), pugi::parse_cdata | pugi::parse_eol, pugi::encoding_utf8);
  if (!r) return illisible(r.description());
  Lecteur l{.noms = noms};
  if (!l.visiter(doc)) return illisible(l.erreur);
  // The explicit move is needed because a member of a local is not moved on return by itself.
  return std::move(l.resultat);
}

Resultat<std::vector<EntreeMultistatus>> lire_multistatus(std::string_view octets) {
  auto reponses = lire_reponses_multistatus(octets, {"href", "getetag", "getlastmodified", "getcontentlength"});
  if (!reponses) return std::unexpected(reponses.error());
  std::vector<EntreeMultistatus> r;
  r.reserve(reponses->size());
  for (const auto& rep : *reponses) {
    EntreeMultistatus e;
    e.dossier = rep.collection;
    // A repeated property overwrites the earlier value. The last branch stands for
    // getcontentlength, the one requested name not tested above it, so adding a name to the list
    // needs a branch of its own here.
    for (const auto& [nom, valeur] : rep.proprietes) {
      // Decoding comes before trimming, so an encoded final slash goes as well: "/a/b%2F/" becomes
      // "/a/b//", then "/a/b". The root "/" becomes empty.
      if (nom == "href") e.href = std::string(rogner_barres_finales(decoder_pourcent(valeur)));
      else if (nom == "getetag") e.etag = std::string(rogner_octets(valeur, "\""));
      else if (nom == "getlastmodified") e.modifie = lire_date_http(valeur);
      else e.taille = lire_taille(valeur);
    }
    r.push_back(std::move(e));
  }
  return r;
}

}  // namespace velto::webdav
