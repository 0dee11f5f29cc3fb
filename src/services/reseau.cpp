/*
 * Parses and checks addresses, then carries HTTP exchanges over libcurl. analyser_url turns text
 * into a normalised UrlAnalysee, and hote_autorise accepts it when it is https, without
 * credentials and on a service domain. ClientHttp sends requests on a fresh handle per hop, with
 * connections, DNS answers and TLS sessions kept in a locked share, and follows redirects itself
 * so that each target is parsed or checked first. transferer runs a single exchange driven by the
 * caller's callbacks, with cookies optionally shared through CookiesPartages. Both routes start
 * libcurl through demarrer_bibliotheque before they create a handle.
 */
#include "services/reseau.hpp"

#include "commun/curl_descripteurs.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <idn2.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <memory>
#include <atomic>
#include <cstring>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "commun/racines.hpp"
#include "commun/texte.hpp"
#include "commun/utf8.hpp"
#include "services/reseau_echecs.hpp"
#include "velto/reglages.hpp"

namespace velto::services {
namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool chiffre(char c) { return c >= '0' && c <= '9'; }
// The schemes without a default port, "file" among them, are also those whose origine is "null".
std::optional<std::uint16_t> port_par_defaut(std::string_view schema) {
  if (schema == "http" || schema == "ws") return 80;
  if (schema == "https" || schema == "wss") return 443;
  if (schema == "ftp") return 21;
  return std::nullopt;
}

bool est_special(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Sets of characters to percent-encode, one for each place in an address. Several build on
// another: Segment and Utilisateur extend Chemin, which extends Requete.
enum class Jeu { C0, Fragment, Requete, RequeteSpeciale, Chemin, Utilisateur, Segment };

bool a_encoder(unsigned char c, Jeu jeu) {
  // Control and non-ASCII bytes are encoded in every set, so the switch deals with printable ASCII
  // alone.
  if (c < 0x20 || c > 0x7E) return true;
  switch (jeu) {
    case Jeu::C0: return false;
    case Jeu::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Jeu::Requete: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Jeu::RequeteSpeciale: return a_encoder(c, Jeu::Requete) || c == '\'';
    case Jeu::Chemin:
      return a_encoder(c, Jeu::Requete) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    // Segment is the one set that encodes '%'. An existing "%20" therefore stays as it is in a
    // path but becomes "%2520" in a segment, which is treated as raw text.
    case Jeu::Segment: return a_encoder(c, Jeu::Chemin) || c == '/' || c == '%';
    case Jeu::Utilisateur:
      return a_encoder(c, Jeu::Chemin) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= ']') || c == '|';
  }
  return true;
}

std::string encoder(std::string_view s, Jeu jeu) {
  std::string r;
  // Works byte by byte, so a UTF-8 character gives one escape per byte: "é" becomes "%C3%A9".
  for (unsigned char c : s) {
    if (a_encoder(c, jeu))
      r += fmt::format("%{:02X}", c);
    else
      r += char(c);
  }
  return r;
}

// One IPv4 number (decimal, 0x hexadecimal, 0 octal).
std::optional<std::uint64_t> nombre_ipv4(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    // The prefix is removed before the digits are read: "010" is 8, while a lone "0" is too short
    // for this case and stays decimal.
    base = 8;
  }
  // Reached by a bare "0x", which counts as zero.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (base == 16 && valeur_hex(c) >= 0)
      d = valeur_hex(c);
    else if (base == 10 && chiffre(c))
      d = c - '0';
    else if (base == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    v = v * std::uint64_t(base) + std::uint64_t(d);
    // The cap is above any limit analyser_ipv4 accepts, so the number is still refused there, and
    // it keeps v small enough that further digits cannot overflow 64 bits.
    if (v > 0xFFFFFFFFull * 256) v = 0xFFFFFFFFull * 256;  // already too large
  }
  return v;
}

bool finit_par_un_nombre(std::string_view domaine) {
  auto parts = decouper(domaine, '.');
  // One trailing dot is ignored, so "1.2.3.4." is judged by its "4".
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto d = parts.back();
  // Digits alone are enough, even where nombre_ipv4 fails: "09" is not valid octal, but the host
  // must go to analyser_ipv4 and be refused there instead of passing as a name.
  if (!d.empty() && std::all_of(d.begin(), d.end(), chiffre)) return true;
  return nombre_ipv4(d).has_value();
}

// Accepts one to four parts, where the last one fills all the bytes the others leave. For "127.1"
// the last part may go up to 256^3 - 1, and the sum 127 * 256^3 + 1 is written as 127.0.0.1.
Resultat<std::string> analyser_ipv4(std::string_view domaine) {
  auto parts = decouper(domaine, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected("adresse IPv4 de plus de quatre parties");
  std::vector<std::uint64_t> n;
  for (auto p : parts) {
    auto v = nombre_ipv4(p);
    // An empty part in the middle, as in "1..2", ends here, because nombre_ipv4 has no value for
    // it.
    if (!v) return std::unexpected("adresse IPv4 illisible");
    n.push_back(*v);
  }
  for (std::size_t i = 0; i + 1 < n.size(); ++i)
    if (n[i] > 255) return std::unexpected("adresse IPv4 hors limites");
  std::uint64_t limite = 1;
  // Between one and four parts remain at this point, so the loop runs one to four times: four
  // parts leave 256 for the last, a single part leaves 256^4.
  for (std::size_t i = 0; i < 5 - n.size(); ++i) limite *= 256;
  if (n.back() >= limite) return std::unexpected("adresse IPv4 hors limites");
  std::uint64_t ip = n.back();
  for (std::size_t i = 0; i + 1 < n.size(); ++i) {
    std::uint64_t f = 1;
    for (std::size_t k = 0; k < 3 - i; ++k) f *= 256;
    ip += n[i] * f;
  }
  return fmt::format("{}.{}.{}.{}", (ip >> 24) & 255, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
}

// Lets inet_pton validate the text, then rewrites the address in one canonical spelling, so that
// equal addresses compare equal as strings.
Resultat<std::string> analyser_ipv6(std::string_view dedans) {
  std::string s(dedans);
  unsigned char o[16];
  if (inet_pton(AF_INET6, s.c_str(), o) != 1) return std::unexpected("adresse IPv6 illisible");
  std::array<unsigned, 8> m;
  // Joins two network-order bytes into each of the eight groups.
  for (int i = 0; i < 8; ++i) m[std::size_t(i)] = unsigned(o[2 * i]) << 8 | o[2 * i + 1];
  int debut = -1, longueur = 0;
  for (int i = 0; i < 8;) {
    if (m[std::size_t(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && m[std::size_t(j)] == 0) ++j;
    // The strict comparison keeps the first of two equally long runs, and a single zero group is
    // not shortened.
    if (j - i > longueur && j - i >= 2) {
      debut = i;
      longueur = j - i;
    }
    i = j;
  }
  std::string r = "[";
  bool ignorer = false;
  for (int i = 0; i < 8; ++i) {
    // Skips the rest of the shortened run. The flag falls at the first non-zero group, so zeros
    // after that are written out.
    if (ignorer && m[std::size_t(i)] == 0) continue;
    ignorer = false;
    if (i == debut) {
      // The group before the run has already written its colon, so one more makes the "::". At the
      // very start there is none, hence both. 2001:db8:0:0:0:0:0:1 becomes "2001:db8:", then ":",
      // then "1".
      r += i == 0 ? "::" : ":";
      ignorer = true;
      continue;
    }
    r += fmt::format("{:x}", m[std::size_t(i)]);
    if (i != 7) r += ':';
  }
  return r + "]";
}

bool code_interdit_hote(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
         c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' ||
         c == '|';
}

// Stricter than the set for opaque hosts: a domain has already been percent-decoded, so a '%'
// still there is refused, along with control characters.
bool code_interdit_domaine(unsigned char c) {
  return code_interdit_hote(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The host of a special URL, serialised.
Resultat<std::string> analyser_hote(std::string_view entree) {
  if (entree.starts_with('[')) {
    if (!entree.ends_with(']') || entree.size() < 2) return std::unexpected("adresse IPv6 non fermée");
    return analyser_ipv6(entree.substr(1, entree.size() - 2));
  }
  // Decoding comes before the checks, so an escaped character such as "%2F" is tested as the '/'
  // it stands for.
  std::string domaine = utf8_avec_remplacement(decoder_pourcents(entree));
  bool ascii = std::all_of(domaine.begin(), domaine.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool xn = false;
  // A label that is already in its "xn--" form is plain ASCII but still goes through the IDNA
  // library, which can reject it.
  for (auto l : decouper(domaine, '.'))
    if (l.size() >= 4 && minuscules_ascii(l.substr(0, 4)) == "xn--") xn = true;
  std::string ascii_domaine;
  if (ascii && !xn) {
    ascii_domaine = minuscules_ascii(domaine);
  } else {
    char* sortie = nullptr;
    int rc = idn2_to_ascii_8z(domaine.c_str(), &sortie, IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK || !sortie) {
      // libcurl is not involved here: the text belongs to libidn2 and must go back through
      // idn2_free on the failing path as well as the normal one.
      if (sortie) idn2_free(sortie);
      return std::unexpected(fmt::format("nom de domaine illisible (erreur IDNA {})", rc));
    }
    ascii_domaine = minuscules_ascii(sortie);
    idn2_free(sortie);
  }
  if (ascii_domaine.empty()) return std::unexpected("hôte vide");
  // Runs on the converted text, so characters that appear only after decoding or conversion are
  // tested too.
  for (unsigned char c : ascii_domaine)
    if (code_interdit_domaine(c)) return std::unexpected("caractère interdit dans l’hôte");
  if (finit_par_un_nombre(ascii_domaine)) return analyser_ipv4(ascii_domaine);
  return ascii_domaine;
}

Resultat<std::string> analyser_hote_opaque(std::string_view entree) {
  if (entree.starts_with('[')) {
    if (!entree.ends_with(']') || entree.size() < 2) return std::unexpected("adresse IPv6 non fermée");
    return analyser_ipv6(entree.substr(1, entree.size() - 2));
  }
  for (unsigned char c : entree)
    if (code_interdit_hote(c)) return std::unexpected("caractère interdit dans l’hôte");
  return encoder(entree, Jeu::C0);
}

bool point_simple(std::string_view s) { return s == "." || minuscules_ascii(s) == "%2e"; }
// The escaped spellings count as well, so "%2e%2E" climbs one level exactly as ".." does.
bool point_double(std::string_view s) {
  auto m = minuscules_ascii(s);
  return m == ".." || m == ".%2e" || m == "%2e." || m == "%2e%2e";
}

}  // namespace

// Reads an absolute address from left to right: scheme, authority, then path, query and fragment.
// There is no base address, so a relative one fails with a missing scheme. The steps cut views out
// of `s`, and what goes into the result is copied or encoded into strings of its own.
Resultat<UrlAnalysee> analyser_url(std::string_view texte) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines inside too.
  while (!texte.empty() && static_cast<unsigned char>(texte.front()) <= 0x20) texte.remove_prefix(1);
  while (!texte.empty() && static_cast<unsigned char>(texte.back()) <= 0x20) texte.remove_suffix(1);
  std::string s;
  for (char c : texte)
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  std::string_view v = s;

  UrlAnalysee u;
  if (v.empty() || !alpha(v[0])) return std::unexpected("schéma absent");
  std::size_t i = 1;
  while (i < v.size() && (alpha(v[i]) || chiffre(v[i]) || v[i] == '+' || v[i] == '-' || v[i] == '.')) ++i;
  if (i >= v.size() || v[i] != ':') return std::unexpected("schéma absent");
  u.schema = minuscules_ascii(v.substr(0, i));
  u.special = est_special(u.schema);
  std::string_view reste = v.substr(i + 1);

  auto fin_autorite = [&](std::string_view r) {
    for (std::size_t k = 0; k < r.size(); ++k)
      if (r[k] == '/' || r[k] == '?' || r[k] == '#' || (u.special && r[k] == '\\')) return k;
    return r.size();
  };

  bool avec_autorite = false;
  if (u.special && u.schema != "file") {
    while (!reste.empty() && (reste.front() == '/' || reste.front() == '\\')) reste.remove_prefix(1);
    avec_autorite = true;
  } else if (u.schema == "file") {
    // Local files: the origin is opaque; only the shape is checked.
    if (reste.starts_with("//") || reste.starts_with("\\\\")) {
      reste.remove_prefix(2);
      auto f = fin_autorite(reste);
      auto h = reste.substr(0, f);
      if (!h.empty()) {
        auto r = analyser_hote(h);
        if (!r) return std::unexpected(r.error());
        // "localhost" is the same as no host for a local file, so the field is left for the empty
        // string set below.
        if (*r != "localhost") u.hote = *r;
      }
      reste.remove_prefix(f);
    }
    // An empty host differs from an absent one: pour_envoi still writes the "//" for it.
    if (!u.hote) u.hote = std::string();
  } else if (reste.starts_with("//")) {
    reste.remove_prefix(2);
    avec_autorite = true;
  }

  if (avec_autorite) {
    auto f = fin_autorite(reste);
    std::string_view autorite = reste.substr(0, f);
    reste.remove_prefix(f);
    std::string_view hote_port = autorite;
    // The last '@' separates the credentials from the host. In "a@b@c" the user is "a@b", stored
    // as "a%40b", and the host is "c".
    if (auto at = autorite.rfind('@'); at != std::string_view::npos) {
      std::string_view info = autorite.substr(0, at);
      hote_port = autorite.substr(at + 1);
      auto deux_points = info.find(':');
      u.utilisateur = encoder(info.substr(0, deux_points), Jeu::Utilisateur);
      if (deux_points != std::string_view::npos) {
        std::string mdp = encoder(info.substr(deux_points + 1), Jeu::Utilisateur);
        // "u:@h" gives the same result as "u@h": an empty password is not recorded.
        if (!mdp.empty()) u.mot_de_passe = mdp;
      }
      if (hote_port.empty()) return std::unexpected("hôte absent après les informations d’utilisateur");
    }
    // Looks for the first colon outside brackets, so that in "[::1]:8443" the colons of the
    // address are not taken for the port separator.
    std::size_t sep = std::string_view::npos;
    bool crochets = false;
    for (std::size_t k = 0; k < hote_port.size(); ++k) {
      if (hote_port[k] == '[') crochets = true;
      if (hote_port[k] == ']') crochets = false;
      if (hote_port[k] == ':' && !crochets) {
        sep = k;
        break;
      }
    }
    std::string_view hote = hote_port.substr(0, sep);
    if (sep != std::string_view::npos) {
      std::string_view port = hote_port.substr(sep + 1);
      if (!std::all_of(port.begin(), port.end(), chiffre)) return std::unexpected("port illisible");
      // A colon with nothing after it is accepted and means the default port.
      if (!port.empty()) {
        std::uint64_t n = 0;
        for (char c : port) {
          n = n * 10 + std::uint64_t(c - '0');
          // Tested after each digit, so a long run of digits stops here before `n` can overflow.
          if (n > 65535) return std::unexpected("port hors limites");
        }
        if (port_par_defaut(u.schema) != std::uint16_t(n)) u.port = std::uint16_t(n);
      }
      if (hote.empty()) return std::unexpected("hôte absent");
    }
    if (u.special) {
      if (hote.empty()) return std::unexpected("hôte absent");
      auto h = analyser_hote(hote);
      if (!h) return std::unexpected(h.error());
      u.hote = *h;
    } else {
      auto h = analyser_hote_opaque(hote);
      if (!h) return std::unexpected(h.error());
      u.hote = *h;
    }
  }

  // Path, query, fragment.
  std::string_view fragment, requete;
  bool a_fragment = false, a_requete = false;
  // The fragment is cut off before the query is looked for, since a '?' after '#' belongs to the
  // fragment: "/a#b?c" has no query.
  if (auto p = reste.find('#'); p != std::string_view::npos) {
    fragment = reste.substr(p + 1);
    a_fragment = true;
    reste = reste.substr(0, p);
  }
  if (auto p = reste.find('?'); p != std::string_view::npos) {
    requete = reste.substr(p + 1);
    a_requete = true;
    reste = reste.substr(0, p);
  }
  // Splits the path on both kinds of slash and resolves the dot segments now, so the path that was
  // checked is the path that is sent.
  if (u.special) {
    std::string_view p = reste;
    if (!p.empty() && (p.front() == '/' || p.front() == '\\')) p.remove_prefix(1);
    std::vector<std::string_view> bruts;
    std::size_t debut = 0;
    // The extra turn at p.size() closes the last segment. An empty path thus gives one empty
    // segment and comes out as "/".
    for (std::size_t k = 0; k <= p.size(); ++k)
      if (k == p.size() || p[k] == '/' || p[k] == '\\') {
        bruts.push_back(p.substr(debut, k - debut));
        debut = k + 1;
      }
    std::vector<std::string> segments;
    for (std::size_t k = 0; k < bruts.size(); ++k) {
      bool dernier = k + 1 == bruts.size();
      // Climbing above the root has no effect. A dot segment at the end leaves an empty one for
      // the trailing slash: "/a/b/.." becomes "/a/".
      if (point_double(bruts[k])) {
        if (!segments.empty()) segments.pop_back();
        if (dernier) segments.emplace_back();
      } else if (point_simple(bruts[k])) {
        if (dernier) segments.emplace_back();
      } else {
        segments.push_back(encoder(bruts[k], Jeu::Chemin));
      }
    }
    for (const auto& seg : segments) u.chemin += "/" + seg;
  } else if (u.hote) {
    // Paths of other schemes keep their dot segments and backslashes, because those have no agreed
    // meaning there.
    u.chemin = encoder(reste, Jeu::Chemin);
  } else {
    u.chemin = encoder(reste, Jeu::C0);
  }
  // The flag, not the text, decides: "/a?" keeps an empty query and so its '?'.
  if (a_requete) u.requete = encoder(requete, u.special ? Jeu::RequeteSpeciale : Jeu::Requete);
  if (a_fragment) u.fragment = encoder(fragment, Jeu::Fragment);
  return u;
}

// Leaves out the user name, the password and the fragment, so none of them reaches the request
// line through the address.
std::string UrlAnalysee::pour_envoi() const {
  std::string r = schema + ":";
  if (hote) {
    r += "//" + *hote;
    if (port) r += fmt::format(":{}", *port);
  }
  r += chemin;
  if (requete) r += "?" + *requete;
  return r;
}

// Origins are compared as strings by the redirect handling, which relies on the host already being
// normalised and the default port dropped.
std::string UrlAnalysee::origine() const {
  if (!port_par_defaut(schema) || !hote) return "null";
  std::string r = schema + "://" + *hote;
  if (port) r += fmt::format(":{}", *port);
  return r;
}

const std::vector<std::string>& domaines_de_service() {
  static const auto* d = new std::vector<std::string>{std::string(reglages::domaine_cloud),
                                                      std::string(reglages::domaine_suite),
                                                      std::string(reglages::domaine_mail)};
  return *d;
}

// For a raw name that must stay one path segment: "a/b%" becomes "a%2Fb%25".
std::string encoder_segment_chemin(std::string_view segment) { return encoder(segment, Jeu::Segment); }

Resultat<UrlAnalysee> hote_autorise(std::string_view url) {
  auto u = analyser_url(url);
  if (!u) return std::unexpected(fmt::format("Adresse illisible : {}", url));
  std::string hote = minuscules_ascii(u->hote.value_or(""));
  bool connu = false;
  // A host matches when it equals a domain or ends with a dot and that domain. Without the dot, a
  // longer name that merely ends in the same letters would match.
  for (const auto& d : domaines_de_service())
    if (hote == d || (hote.size() > d.size() && std::string_view(hote).ends_with("." + d))) {
      connu = true;
      break;
    }
  // The refusal shows the origin instead of the address, which keeps credentials and query text
  // out of the message.
  if (u->schema != "https" || !u->utilisateur.empty() || u->mot_de_passe || !connu)
    return std::unexpected(fmt::format("Adresse refusée : {}", u->origine()));
  return u;
}

// Reads the last response on the handle (request -1), without trailers or interim headers.
// Repeated names stay separate entries. It must run before the handle is cleaned up, because
// libcurl owns the texts copied here.
std::vector<std::pair<std::string, std::string>> entetes_reponse(void* easy) {
  std::vector<std::pair<std::string, std::string>> r;
  curl_header* prec = nullptr;
  while (curl_header* x = curl_easy_nextheader(static_cast<CURL*>(easy), CURLH_HEADER, -1, prec)) {
    // libcurl hands an empty value back as a lone carriage return.
    std::string_view valeur = x->value ? x->value : "";
    while (!valeur.empty() && (valeur.back() == '\r' || valeur.back() == '\n')) valeur.remove_suffix(1);
    r.emplace_back(minuscules_ascii(x->name), std::string(valeur));
    prec = x;
  }
  return r;
}

bool est_jeton_http(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = est_alnum_ascii(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The shared client.

bool est_valeur_entete_http(std::string_view v) {
  // Carriage return and line feed are refused, so a value cannot start another header line. Bytes
  // from 0x80 up pass, unlike in the check applied to the interface's own headers.
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

namespace {

// One lock for each kind of data a share holds.
using VerrousPartage = std::array<std::mutex, CURL_LOCK_DATA_LAST>;

// Takes the exclusive lock for shared reads too, one mutex for each kind of data, so a DNS lookup
// does not wait for cookie work.
void verrouiller(CURL*, curl_lock_data d, curl_lock_access, void* p) {
  (*static_cast<VerrousPartage*>(p))[std::size_t(d)].lock();
}
void deverrouiller(CURL*, curl_lock_data d, void* p) {
  (*static_cast<VerrousPartage*>(p))[std::size_t(d)].unlock();
}

// A share guarded by `verrous`, which must outlive it; null when none could be made.
CURLSH* nouveau_partage(VerrousPartage& verrous) {
  CURLSH* sh = curl_share_init();
  if (!sh) return nullptr;
  curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, verrouiller);
  curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, deverrouiller);
  // libcurl keeps this address, so the array must not move while the share exists.
  curl_share_setopt(sh, CURLSHOPT_USERDATA, &verrous);
  return sh;
}

// libcurl's global state, set up once per process; a failure is tried again
// by the next caller.
CURLcode demarrer_bibliotheque() {
  static std::mutex verrou;
  static bool prete = false;
  // Held during the initialisation itself, so concurrent first callers wait for its result instead
  // of running it twice.
  std::lock_guard l(verrou);
  if (prete) return CURLE_OK;
  CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  prete = rc == CURLE_OK;
  return rc;
}

}  // namespace

struct ClientHttp::Interne {
  CURLSH* partage = nullptr;
  // The share points into this array, which makes the structure's address fixed for the client's
  // lifetime.
  VerrousPartage verrous;
};

namespace {

struct Collecte {
  std::string corps;
  // Set once a head with a status of 200 or more has ended; it tells an interrupted reply from a
  // request that got no answer.
  bool tete_finale_recue = false;
  bool dans_tete = false;
  long statut_ligne = 0;
};

// Returning the full count tells libcurl to go on; any other count would abort the transfer.
std::size_t ecrire(char* p, std::size_t t, std::size_t n, void* u) {
  static_cast<Collecte*>(u)->corps.append(p, t * n);
  return t * n;
}

// libcurl calls this once per header line. A status line opens a head and an empty line closes it,
// and one exchange can contain several, for example a 103 before the 200.
std::size_t entete(char* p, std::size_t t, std::size_t n, void* u) {
  auto* c = static_cast<Collecte*>(u);
  std::string_view l(p, t * n);
  if (l.starts_with("HTTP/")) {
    c->dans_tete = true;
    auto sp = l.find(' ');
    // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404. A line
    // without a space gives 0, which does not count as final.
    c->statut_ligne = sp == std::string_view::npos ? 0 : std::atol(std::string(l.substr(sp + 1, 3)).c_str());
  } else if (l == "\r\n" || l == "\n") {
    if (c->statut_ligne >= 200) c->tete_finale_recue = true;
    c->dans_tete = false;
  }
  return t * n;
}

bool valeur_valide(std::string_view v) { return est_valeur_entete_http(v); }

}  // namespace

// Progress callback that ends a silent transfer. Bytes in either direction restart the clock, so a
// long upload is not cut off while it advances. libcurl calls it even when nothing moves, which is
// how the silence gets noticed; a non-zero return aborts.
static int surveiller(void* p, curl_off_t, curl_off_t recu, curl_off_t, curl_off_t envoye) {
  auto* v = static_cast<VeilleHttp*>(p);
  const auto maintenant = std::chrono::steady_clock::now();
  if (recu + envoye != v->vus) {
    v->vus = recu + envoye;
    v->derniere = maintenant;
    return 0;
  }
  if (maintenant - v->derniere > std::chrono::seconds(DELAI_SANS_DONNEES_S)) {
    // Lets envoyer report the silence in its own words, since libcurl only knows that a callback
    // aborted.
    v->expiree = true;
    return 1;
  }
  return 0;
}

// Applies the settings common to the client's requests. `veille` is written during the transfer
// through the pointer given to libcurl, so it must outlive it.
void ClientHttp::preparer(void* easy, VeilleHttp& veille) const {
  CURL* e = static_cast<CURL*>(easy);
  preparer_poignee(e, {.racines = {.pem = racines_integrees_pem()}, .delai_connexion_ms = DELAI_CONNEXION_S * 1000});
  curl_easy_setopt(e, CURLOPT_SHARE, d_->partage);
  // Keeps libcurl from rewriting the path that analyser_url has normalised.
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, DUREE_INACTIVITE_S);
  curl_easy_setopt(e, CURLOPT_MAXCONNECTS, CONNEXIONS_GARDEES);
  // The silence is counted from here, so connecting with no data exchanged uses up the same
  // allowance.
  veille.derniere = std::chrono::steady_clock::now();
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, surveiller);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &veille);
  // Redirects are left to envoyer, which checks each target and drops credentials where needed.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip,br");
}

// The caller owns the result and gives it back through liberer. On each failing path what was made
// so far is released first.
Resultat<ClientHttp*> ClientHttp::construire() {
  if (CURLcode rc_init = demarrer_bibliotheque(); rc_init != CURLE_OK)
    return std::unexpected(
        fmt::format("Connexion impossible : la bibliothèque HTTP n’a pas pu démarrer (erreur {})", int(rc_init)));
  auto* d = new Interne();
  d->partage = nouveau_partage(d->verrous);
  if (!d->partage) {
    delete d;
    return std::unexpected("Connexion impossible : le partage des connexions n’a pas pu être créé");
  }
  // These three are set before any handle uses the share. They let a new handle for each hop reuse
  // open connections, DNS answers and TLS sessions.
  for (auto donnee : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    CURLSHcode rc = curl_share_setopt(d->partage, CURLSHOPT_SHARE, donnee);
    if (rc != CURLSHE_OK) {
      curl_share_cleanup(d->partage);
      delete d;
      return std::unexpected(
          fmt::format("Connexion impossible : le partage des connexions n’a pas pu être réglé (erreur {})", int(rc)));
    }
  }
  auto* c = new ClientHttp();
  c->d_ = d;
  return c;
}

// The share goes before the structure that holds its locks, since its clean-up calls them. No
// transfer may still be using the client.
void ClientHttp::liberer(ClientHttp* client) {
  if (!client) return;
  if (client->d_) {
    curl_share_cleanup(client->d_->partage);
    delete client->d_;
  }
  delete client;
}

// Returns one client for the whole process, made on first use. A failed construction is not
// stored, so the next call tries again.
Resultat<ClientHttp*> client_http() {
  static std::atomic<ClientHttp*> client{nullptr};
  if (auto* c = client.load(std::memory_order_acquire)) return c;
  auto nouveau = ClientHttp::construire();
  if (!nouveau) return nouveau;
  ClientHttp* attendu = nullptr;
  // On failure compare_exchange_strong writes the client already stored into `attendu`, which is
  // what the last line returns.
  if (client.compare_exchange_strong(attendu, *nouveau, std::memory_order_acq_rel)) return *nouveau;
  // Another caller stored its client first; this one is never used. Its share
  // handle holds no connection yet, so leaking the small object is harmless
  // and avoids tearing down a handle another thread might still reach.
  return attendu;
}

// Runs one request with its redirects, blocking until the final reply. Each turn of the loop is
// one hop with its own handle, and address, method, body flag and headers are copies that a
// redirect may change for the next turn. A 4xx or 5xx status is a normal reply, not a failure.
std::expected<ReponseHttp, EchecHttp> ClientHttp::envoyer(const RequeteHttp& requete) const {
  using G = EchecHttp::Genre;
  // Every header from the caller is checked before it reaches libcurl.
  for (const auto& [nom, valeur] : requete.entetes) {
    if (!est_jeton_http(nom))
      return std::unexpected(EchecHttp{G::Envoi, fmt::format("nom d’en-tête invalide « {} »", utf8_avec_remplacement(nom))});
    if (!valeur_valide(valeur))
      return std::unexpected(EchecHttp{G::Envoi, fmt::format("valeur d’en-tête invalide pour « {} »", nom)});
  }
  if (!est_jeton_http(requete.methode)) return std::unexpected(EchecHttp{G::Envoi, "méthode invalide"});

  UrlAnalysee url = requete.url;
  std::string methode = requete.methode;
  bool avec_corps = requete.avec_corps;
  auto entetes_envoyes = requete.entetes;
  auto retirer = [&](std::initializer_list<std::string_view> noms) {
    std::erase_if(entetes_envoyes, [&](const auto& p) {
      auto n = minuscules_ascii(p.first);
      return std::find(noms.begin(), noms.end(), n) != noms.end();
    });
  };
  // Taken before the loop, so the total delay covers all hops together.
  const auto debut = std::chrono::steady_clock::now();
  for (long sauts = 0;; ++sauts) {
    std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h) return std::unexpected(EchecHttp{G::Envoi, "curl_easy_init a échoué"});
    std::unique_ptr<CURLU, void (*)(CURLU*)> cu(curl_url(), curl_url_cleanup);
    const std::string cible = url.pour_envoi();
    if (!cu || curl_url_set(cu.get(), CURLUPART_URL, cible.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
      return std::unexpected(EchecHttp{G::Envoi, "adresse refusée par la bibliothèque HTTP"});
    // The host that was checked is the host libcurl connects to.
    char* hote = nullptr;
    // Compares libcurl's own reading of the address with the parsed host, so a difference between
    // the two parsers stops the request before any connection.
    bool meme_hote = curl_url_get(cu.get(), CURLUPART_HOST, &hote, 0) == CURLUE_OK && hote &&
                     minuscules_ascii(hote) == url.hote.value_or("");
    curl_free(hote);
    if (!meme_hote) return std::unexpected(EchecHttp{G::Envoi, "adresse comprise autrement par la bibliothèque HTTP"});

    Collecte col;
    CURL* e = h.get();
    VeilleHttp veille;
    preparer(e, veille);
    curl_easy_setopt(e, CURLOPT_CURLU, cu.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, ecrire);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &col);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, entete);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &col);

    ListeCurl entetes;
    bool type_donne = false;
    for (const auto& [nom, valeur] : entetes_envoyes) {
      if (minuscules_ascii(nom) == "content-type") type_donne = true;
      // "Name;" is libcurl's form for a header with an empty value.
      if (!entetes.ajouter(valeur.empty() ? nom + ";" : nom + ": " + valeur))
        return std::unexpected(EchecHttp{G::Envoi, "mémoire insuffisante"});
    }
    // A name with nothing after the colon makes libcurl drop the form content type it would
    // otherwise add to a body.
    if ((avec_corps || methode == "POST") && !type_donne) entetes.ajouter("Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, entetes.l);
    // A caller that names its encoding gets the body as the server sent it.
    if (std::any_of(entetes_envoyes.begin(), entetes_envoyes.end(),
                    [](const auto& p) { return minuscules_ascii(p.first) == "accept-encoding"; }))
      curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, nullptr);

    // A GET with a body does not come through here; it goes to the last branch, where its method
    // name is set by hand.
    if (methode == "GET" && !avec_corps) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (methode == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (methode == "POST")
        curl_easy_setopt(e, CURLOPT_POST, 1L);
      else
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, methode.c_str());
      if (avec_corps) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(requete.corps.size()));
        // libcurl reads the text in place, without copying it, so `requete` must last until the
        // transfer ends. With the size given, zero bytes in the body are sent like any others.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, requete.corps.data());
      } else if (methode == "POST") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
        // Without an explicit empty body, libcurl would ask its read callback for the POST data,
        // which is standard input by default.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
      }
    }

    if (requete.delai_total.count() > 0) {
      auto reste = requete.delai_total - std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - debut);
      // Needed also because libcurl takes a timeout of 0 as no limit. With 30 s in total and 12 s
      // already spent, the next hop gets 18 s.
      if (reste.count() <= 0) return std::unexpected(EchecHttp{G::Envoi, "délai dépassé"});
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(reste.count()));
    }
    CURLcode rc = curl_easy_perform(e);
    if (rc != CURLE_OK) {
      std::string texte = veille.expiree ? fmt::format("aucune donnée depuis {} s", DELAI_SANS_DONNEES_S)
                                         : texte_echec_curl(e, rc);
      // Tells a reply cut off after its final head from a request that was never answered.
      return std::unexpected(EchecHttp{col.tete_finale_recue ? G::Corps : G::Envoi, texte});
    }
    long statut = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &statut);
    char* suivante = nullptr;
    if ((statut == 301 || statut == 302 || statut == 303 || statut == 307 || statut == 308) &&
        curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &suivante) == CURLE_OK && suivante) {
      // `sauts` counts the redirects already followed, so exactly REDIRECTIONS_MAX of them are
      // allowed and the next one fails.
      if (sauts + 1 > REDIRECTIONS_MAX)
        return std::unexpected(EchecHttp{G::Envoi, fmt::format("plus de {} redirections", REDIRECTIONS_MAX)});
      // The caller's check, when there is one, replaces plain parsing and can refuse the target.
      // The address text belongs to the handle, which is freed at the end of this turn, so it is
      // parsed into `prochaine` now.
      auto prochaine = requete.verifier_redirection ? requete.verifier_redirection(suivante)
                                                    : analyser_url(suivante);
      if (!prochaine) return std::unexpected(EchecHttp{G::Redirection, prochaine.error()});
      // Credentials do not follow a redirect to another origin.
      if (prochaine->origine() != url.origine()) retirer({"authorization", "cookie", "proxy-authorization"});
      url = *prochaine;
      // A 303 turns every method but HEAD into GET; 301 and 302 do so for POST only. With 307 and
      // 308 the method and body are sent again unchanged.
      if ((statut == 303 && methode != "HEAD") || ((statut == 301 || statut == 302) && methode == "POST")) {
        methode = "GET";
        avec_corps = false;
        // These describe a body that is no longer sent.
        retirer({"content-type", "content-encoding", "content-language", "content-location"});
      }
      continue;
    }
    ReponseHttp r;
    r.statut = statut;
    r.corps = std::move(col.corps);
    // Copied while the handle still exists; it is cleaned up on return.
    r.entetes = entetes_reponse(e);
    return r;
  }
}

// ---------------------------------------------------------------------------
// Transfers on a handle of their own.

struct CookiesPartages::Interne {
  std::string fichier;
  VerrousPartage verrous;
  CURLSH* partage = nullptr;
  CURL* gardien = nullptr;  // the handle that reads and writes the file
  // The guardian handle must not be used by two threads at once; this mutex serialises the writes
  // of the file.
  std::mutex verrou_fichier;
};

// Sets up a share that holds cookies and one handle that ties it to the file. The share must be
// attached before the file is loaded, so that the cookies land in it and not in the handle alone.
CookiesPartages::CookiesPartages(const std::filesystem::path& fichier) : d_(new Interne()) {
  d_->fichier = fichier.string();
  (void)demarrer_bibliotheque();
  d_->partage = nouveau_partage(d_->verrous);
  if (d_->partage) curl_share_setopt(d_->partage, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  d_->gardien = curl_easy_init();
  if (!d_->gardien) return;
  curl_easy_setopt(d_->gardien, CURLOPT_SHARE, d_->partage);
  curl_easy_setopt(d_->gardien, CURLOPT_COOKIEFILE, d_->fichier.c_str());
  curl_easy_setopt(d_->gardien, CURLOPT_COOKIEJAR, d_->fichier.c_str());
  // Reads the file at once; otherwise libcurl would wait for a transfer, and this handle makes
  // none.
  curl_easy_setopt(d_->gardien, CURLOPT_COOKIELIST, "RELOAD");
}

CookiesPartages::~CookiesPartages() {
  if (d_->gardien) {
    ecrire();
    // Written above; the clean-up must not write the file a second time.
    curl_easy_setopt(d_->gardien, CURLOPT_COOKIEJAR, nullptr);
    curl_easy_cleanup(d_->gardien);
  }
  // Released after the guardian, because a share cannot be cleaned up while a handle is attached,
  // and before `d_`, whose mutexes it uses.
  if (d_->partage) curl_share_cleanup(d_->partage);
  delete d_;
}

void CookiesPartages::ecrire() {
  if (!d_->gardien) return;
  std::lock_guard l(d_->verrou_fichier);
  // Writes the shared cookies to the jar file now, without waiting for the handle's clean-up.
  curl_easy_setopt(d_->gardien, CURLOPT_COOKIELIST, "FLUSH");
}

namespace {

std::size_t transfert_recevoir(char* p, std::size_t t, std::size_t n, void* u) {
  const auto& recevoir = *static_cast<const std::function<bool(std::string_view)>*>(u);
  if (!recevoir) return t * n;
  // A count different from the one received makes libcurl stop with a write error, which is how
  // the caller's `false` ends the transfer. Without a callback the body is discarded.
  return recevoir(std::string_view(p, t * n)) ? t * n : 0;
}

std::size_t transfert_entete(char* p, std::size_t t, std::size_t n, void* u) {
  (*static_cast<const std::function<void(std::string_view)>*>(u))(std::string_view(p, t * n));
  return t * n;
}

int transfert_annule(void* u, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Read at each progress call, so another thread can cancel, with a short delay when no data is
  // moving.
  return static_cast<const std::atomic<bool>*>(u)->load() ? 1 : 0;
}

}  // namespace

// Performs one transfer and blocks until it ends. The body goes piece by piece to `recevoir`
// instead of being collected, and the result holds the status, a redirect not followed and the
// announced size. libcurl receives pointers into `t`, so `t` must stay unchanged until the return.
std::expected<IssueTransfert, EchecTransfert> transferer(const Transfert& t) {
  using G = EchecTransfert::Genre;
  if (demarrer_bibliotheque() != CURLE_OK)
    return std::unexpected(EchecTransfert{G::Demarrage, "la bibliothèque HTTP n’a pas pu démarrer"});
  std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return std::unexpected(EchecTransfert{G::Demarrage, "curl_easy_init a échoué"});
  CURL* e = h.get();

  // Alive as long as the handle: libcurl keeps pointers to its texts.
  MagasinCertificats magasin;
  RacinesCurl racines;
  if (t.confiance == ConfianceTransfert::Systeme) {
    magasin = magasin_systeme();
    // These pointers lead into `magasin`, which is why it is declared outside the branch.
    racines.fichier = magasin.fichier ? magasin.fichier->c_str() : nullptr;
    racines.dossier = magasin.dossier ? magasin.dossier->c_str() : nullptr;
  } else {
    racines.pem = racines_integrees_pem();
    racines.fichier_de_libcurl = true;
  }
  preparer_poignee(e, {.racines = racines,
                       .delai_connexion_ms = static_cast<long>(t.delai_connexion.count()),
                       .sans_donnees_s = t.sans_donnees_s});
  curl_easy_setopt(e, CURLOPT_URL, t.adresse.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  if (t.chemin_tel_quel) curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  if (t.redirections_suivies > 0) {
    // Set apart from the first address, so a redirect cannot leave https either.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, t.redirections_suivies);
  } else {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  }
  if (t.cookies) {
    curl_easy_setopt(e, CURLOPT_SHARE, t.cookies->d_->partage);
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // the cookie engine on, its jar the share's
  }
  // The empty text asks for every encoding this libcurl supports and has the body decompressed
  // before `recevoir` sees it.
  if (t.decompresser) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  if (t.delai_total.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(t.delai_total.count()));

  ListeCurl entetes;
  for (const auto& ligne : t.entetes)
    if (!entetes.ajouter(ligne)) return std::unexpected(EchecTransfert{G::Demarrage, "mémoire insuffisante"});
  if (entetes.l) curl_easy_setopt(e, CURLOPT_HTTPHEADER, entetes.l);
  if (t.methode) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.methode->c_str());
    // The line above changes only the word sent. Without NOBODY, libcurl would wait for the body
    // that a HEAD reply announces but does not carry.
    if (*t.methode == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  }
  if (t.corps) {
    // With a method given, its name replaces POST on the request line while the body is sent the
    // same way.
    if (!t.methode) curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.corps->data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.corps->size()));
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, transfert_recevoir);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t.recevoir);
  if (t.ligne_entete) {
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, transfert_entete);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t.ligne_entete);
  }
  if (t.annulee) {
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, transfert_annule);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.annulee);
  }

  CURLcode rc = curl_easy_perform(e);
  // The header lines may carry a secret.
  for (auto* l = entetes.l; l; l = l->next) OPENSSL_cleanse(l->data, std::char_traits<char>::length(l->data));
  // Tested after the header lines are wiped, so they are cleared on failure as well.
  if (rc != CURLE_OK) return std::unexpected(EchecTransfert{G::Echange, texte_echec_curl(e, rc)});
  IssueTransfert r;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &r.statut);
  char* suivante = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &suivante) == CURLE_OK && suivante) r.redirection = suivante;
  curl_off_t annoncee = -1;
  // libcurl gives -1 for an unknown size, which leaves the field unset; an announced size of 0 is
  // recorded.
  if (curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &annoncee) == CURLE_OK && annoncee >= 0)
    r.taille_annoncee = static_cast<std::uint64_t>(annoncee);
  return r;
}

}  // namespace velto::services
