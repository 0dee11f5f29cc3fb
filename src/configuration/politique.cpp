/*
 * Builds the interface's base content security policy and adapts it to each page that is served.
 * etendre_politique cuts the policy text into directives, swaps the page's nonce placeholders for
 * random numbers, adds those nonces and the page's hashes to script-src and style-src, then joins
 * everything back into one header value. The header and the page text it answers belong together:
 * the nonces in one match the nonces in the other, so neither can be reused with another call's
 * result. No state is kept between calls.
 */
#include "configuration/politique.hpp"

#include "commun/texte.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "commun/crypto.hpp"
#include "configuration/origine.hpp"
#include "velto/reglages.hpp"

namespace velto::configuration {

// The numbers in braces are positions in the argument list, and {0} is used twice, so a host
// inserted in the middle shifts all those after it. There is no script-src here: scripts fall
// under default-src until etendre adds one.
std::string politique_configuree() {
  namespace r = velto::reglages;
  // The bridge origin follows the scheme that carries the bridge's calls.
  return fmt::format(
      "default-src 'self'; "
      "img-src 'self' data: blob: asset: http://{0} https:; "
      "media-src 'self' blob: asset: http://{0}; "
      "style-src 'self' 'unsafe-inline'; "
      "font-src 'self' data:; "
      "connect-src 'self' ipc: {1}://{2} https://{3} https://{4} https://{5} https://{6}; "
      "frame-src 'none'; "
      "object-src 'none'",
      r::hote_actifs, SCHEME_PONT, r::hote_ipc, r::hote_cloud, r::hote_api, r::site_suite, r::hote_support);
}

namespace {

struct Directive {
  std::string nom;
  std::vector<std::string> sources;
};

// ASCII white space as content security policies know it (no vertical tab).
constexpr std::string_view BLANCS_POLITIQUE = " \t\r\n\f";

// Directives keep the order in which their names first appear. For example "a x; b y; ; a z" gives
// a with z, then b with y: the empty piece is skipped and the second a takes the place of the
// first.
std::vector<Directive> decouper(std::string_view politique) {
  std::vector<Directive> directives;
  while (!politique.empty()) {
    auto fin = politique.find(';');
    std::string_view morceau = rogner_octets(politique.substr(0, fin), BLANCS_POLITIQUE);
    // Without the npos case, fin + 1 would wrap to 0 and the loop would read the last piece
    // forever.
    politique = fin == std::string_view::npos ? std::string_view{} : politique.substr(fin + 1);
    if (morceau.empty()) continue;
    Directive d;
    bool premier = true;
    while (!morceau.empty()) {
      auto espace = morceau.find(' ');
      std::string_view mot = morceau.substr(0, espace);
      morceau = espace == std::string_view::npos ? std::string_view{} : morceau.substr(espace + 1);
      // Two spaces in a row give an empty word, which must not become the directive's name or a
      // source.
      if (mot.empty()) continue;
      if (premier) {
        d.nom = std::string(mot);
        premier = false;
      } else {
        d.sources.emplace_back(mot);
      }
    }
    // A later directive of the same name replaces the earlier one, as in a map.
    auto meme = std::find_if(directives.begin(), directives.end(), [&](const Directive& x) { return x.nom == d.nom; });
    if (meme != directives.end())
      *meme = std::move(d);
    else
      directives.push_back(std::move(d));
  }
  return directives;
}

// Replaces every occurrence of the placeholder by a fresh nonce; answers the
// nonces in the order of their occurrences.
std::vector<std::string> remplacer_nonces(std::string& texte, std::string_view marque) {
  std::vector<std::string> nonces;
  std::string resultat;
  std::size_t depuis = 0;
  for (;;) {
    auto trouve = texte.find(marque, depuis);
    if (trouve == std::string::npos) break;
    resultat.append(texte, depuis, trouve - depuis);
    nonces.push_back(fmt::format("{}", u64_aleatoire()));
    resultat += nonces.back();
    // The search resumes after the placeholder in the source text, so an inserted nonce is never
    // searched itself.
    depuis = trouve + marque.size();
  }
  // Without a placeholder the text is left as it was, and the partial copy is dropped.
  if (nonces.empty()) return nonces;
  resultat.append(texte, depuis);
  texte = std::move(resultat);
  return nonces;
}

void etendre(std::vector<Directive>& directives, std::string_view nom, const std::vector<std::string>& nonces,
             std::span<const std::string_view> hachages) {
  // With nothing to add, no directive is created and the default-src fallback stays in force.
  if (nonces.empty() && hachages.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.nom == nom; });
  if (it == directives.end()) {
    directives.push_back(Directive{std::string(nom), {}});
    // push_back may move the elements, so the iterator is taken again.
    it = directives.end() - 1;
  }
  auto& sources = it->sources;
  // A new script-src replaces default-src for scripts, so 'self' has to be restated or the page's
  // own script files would be refused.
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
  for (const auto& n : nonces) sources.push_back(fmt::format("'nonce-{}'", n));
  for (auto h : hachages) sources.emplace_back(h);
}

}  // namespace

PageProtegee etendre_politique(std::string_view politique, std::string texte,
                               std::span<const std::string_view> hachages_script,
                               std::span<const std::string_view> hachages_style) {
  std::vector<Directive> directives = decouper(politique);
  auto nonces_script = remplacer_nonces(texte, NONCE_SCRIPT);
  etendre(directives, "script-src", nonces_script, hachages_script);
  auto nonces_style = remplacer_nonces(texte, NONCE_STYLE);
  // Browsers ignore 'unsafe-inline' in a directive that holds a nonce or a hash, so a style nonce
  // here also changes how the page's other inline styles are treated.
  etendre(directives, "style-src", nonces_style, hachages_style);

  std::string sortie;
  for (const auto& d : directives) {
    if (!sortie.empty()) sortie += "; ";
    sortie += d.nom;
    for (const auto& s : d.sources) {
      sortie += ' ';
      sortie += s;
    }
  }
  return PageProtegee{std::move(sortie), std::move(texte)};
}

}  // namespace velto::configuration
