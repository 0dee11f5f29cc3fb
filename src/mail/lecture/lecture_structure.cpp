/*
 * Decides from a message's structure alone which sections to fetch, and rebuilds a shorter message
 * from them. choisir_sections and recomposer_message walk the tree the same way and name the
 * sections alike, so what the first asks for is what the second looks up. A part whose body is not
 * fetched gets a size from taille_decodee instead. trouver_partie finds one part by its position,
 * the kind of path adresse_piece_jointe reads from text.
 */
#include "mail/lecture/lecture_structure.hpp"

#include <charconv>

#include <fmt/format.h>

#include "commun/texte.hpp"

namespace velto::mail {

namespace {

std::string section_mime(const Chemin& chemin) { return chemin_en_texte(chemin) + ".MIME"; }

}  // namespace

std::string chemin_en_texte(const Chemin& chemin) {
  std::string r;
  for (std::size_t i = 0; i < chemin.size(); ++i) {
    if (i > 0) r.push_back('.');
    r += fmt::format("{}", chemin[i]);
  }
  return r;
}

std::vector<std::string> uids_en_texte(const std::vector<std::uint32_t>& uids) {
  std::vector<std::string> r;
  r.reserve(uids.size());
  for (auto u : uids) r.push_back(fmt::format("{}", u));
  return r;
}

// "2.1" gives {2, 1}; "", "1." and "1..2" hold an empty piece and are refused. A 0 passes here and
// is refused by the tree lookups.
std::optional<Chemin> adresse_piece_jointe(std::string_view texte) {
  Chemin r;
  std::size_t debut = 0;
  while (true) {
    std::size_t point = texte.find('.', debut);
    std::string_view morceau = texte.substr(debut, point == std::string_view::npos ? texte.npos : point - debut);
    if (morceau.empty()) return std::nullopt;
    for (char c : morceau)
      if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t n = 0;
    auto [p, ec] = std::from_chars(morceau.data(), morceau.data() + morceau.size(), n);
    // A number above 4294967295 fails here.
    if (ec != std::errc() || p != morceau.data() + morceau.size()) return std::nullopt;
    r.push_back(n);
    if (point == std::string_view::npos) break;
    debut = point + 1;
  }
  return r;
}

std::uint32_t taille_decodee(std::string_view encodage, std::uint32_t octets) {
  if (!egal_sans_casse_ascii(encodage, "base64")) return octets;
  // Base64 lines are taken as 76 characters plus CR LF: 780 octets make 10 lines, so 760
  // characters and 570 bytes. The 64-bit count keeps the multiplication by 3 from overflowing.
  std::uint64_t lignes = octets / 78 + (octets % 78 != 0 ? 1 : 0);
  // With a single octet the subtraction below would wrap.
  if (octets < 2 * lignes) return 0;
  return static_cast<std::uint32_t>((octets - 2 * lignes) * 3 / 4);
}

bool est_notification_mdn(std::string_view type_media) {
  return egal_sans_casse_ascii(type_media, "message/disposition-notification") ||
         egal_sans_casse_ascii(type_media, "message/global-disposition-notification");
}

void choisir_sections(const DescriptionPartie& noeud, Chemin& chemin, std::vector<std::string>& sections,
                      TaillesEstimees& tailles) {
  if (noeud.multipart) {
    for (std::size_t i = 0; i < noeud.enfants.size(); ++i) {
      chemin.push_back(static_cast<std::uint32_t>(i + 1));
      sections.push_back(section_mime(chemin));
      choisir_sections(noeud.enfants[i], chemin, sections, tailles);
      chemin.pop_back();
    }
    return;
  }
  const std::string& t = noeud.type_media;
  // Text and reports are fetched whatever their size; the limit on octets is for images.
  bool recuperer = est_notification_mdn(t) || (t.starts_with("text/") && !noeud.piece_jointe) ||
                   (t.starts_with("image/") && noeud.octets <= max_image_recuperee && noeud.a_identifiant);
  std::string ecrit = chemin.empty() ? std::string("1") : chemin_en_texte(chemin);
  if (recuperer)
    sections.push_back(chemin.empty() ? std::string("TEXT") : ecrit);
  else
    tailles[ecrit] = taille_decodee(noeud.encodage, noeud.octets);
}

bool recomposer_message(const DescriptionPartie& noeud, Chemin& chemin,
                        const std::map<std::string, std::string>& sections, std::string& sortie) {
  if (noeud.multipart) {
    if (!noeud.frontiere) return false;
    for (std::size_t i = 0; i < noeud.enfants.size(); ++i) {
      chemin.push_back(static_cast<std::uint32_t>(i + 1));
      sortie += "--" + *noeud.frontiere + "\r\n";
      auto m = sections.find(section_mime(chemin));
      // The MIME header of each part is required. On false, sortie and chemin keep what was added
      // so far.
      if (m == sections.end()) return false;
      sortie += m->second;
      if (!recomposer_message(noeud.enfants[i], chemin, sections, sortie)) return false;
      sortie += "\r\n";
      chemin.pop_back();
    }
    sortie += "--" + *noeud.frontiere + "--\r\n";
    return true;
  }
  auto c = sections.find(chemin.empty() ? std::string("TEXT") : chemin_en_texte(chemin));
  // A missing body is no failure: the part stays in the message with its header and an empty body.
  if (c != sections.end()) sortie += c->second;
  return true;
}

const DescriptionPartie* trouver_partie(const DescriptionPartie& racine, const Chemin& chemin) {
  if (!racine.multipart) return (chemin.size() == 1 && chemin[0] == 1) ? &racine : nullptr;
  const DescriptionPartie* n = &racine;
  for (std::uint32_t i : chemin) {
    if (!n->multipart || i == 0 || i > n->enfants.size()) return nullptr;
    n = &n->enfants[i - 1];
  }
  // Unlike in trouver_partie_mime, a path that ends on a multipart gives nothing.
  return n->multipart ? nullptr : n;
}

}  // namespace velto::mail
