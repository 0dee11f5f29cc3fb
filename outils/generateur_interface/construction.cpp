#include "construction.hpp"

#include <brotli/encode.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <set>
#include <thread>

#include "commun/base64.hpp"
#include "commun/crypto.hpp"
#include "commun/fichiers.hpp"
#include "commun/hachage.hpp"

namespace velto::generateur {

using configuration::Deplacement;

namespace {

std::uint64_t splitmix64(std::uint64_t& etat) {
  std::uint64_t z = (etat += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

constexpr int ESSAIS_GRAINES = 4096;

struct Hache {
  std::uint32_t g, f1, f2;
};

// One attempt with one seed; false when a bucket finds no free displacement.
bool placer(const std::vector<Hache>& h, std::size_t n, IndexParfait& index) {
  const std::size_t b = (n + 4) / 5;
  std::vector<std::vector<std::size_t>> seaux(b);
  for (std::size_t i = 0; i < h.size(); ++i) seaux[h[i].g % b].push_back(i);
  std::vector<std::size_t> ordre(b);
  std::iota(ordre.begin(), ordre.end(), 0);
  std::stable_sort(ordre.begin(), ordre.end(),
                   [&](std::size_t x, std::size_t y) { return seaux[x].size() > seaux[y].size(); });

  index.deplacements.assign(b, Deplacement{});
  index.positions.assign(n, 0);
  std::vector<char> occupe(n, 0);
  std::vector<std::uint32_t> essai;
  for (std::size_t s : ordre) {
    const auto& seau = seaux[s];
    if (seau.empty()) break;
    bool place = false;
    for (std::uint32_t d1 = 0; d1 < n && !place; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !place; ++d2) {
        essai.clear();
        bool libre = true;
        for (std::size_t k : seau) {
          std::uint32_t p = std::uint32_t(d2 + h[k].f1 * d1 + h[k].f2) % std::uint32_t(n);
          if (occupe[p] || std::find(essai.begin(), essai.end(), p) != essai.end()) {
            libre = false;
            break;
          }
          essai.push_back(p);
        }
        if (!libre) continue;
        for (std::size_t j = 0; j < seau.size(); ++j) {
          occupe[essai[j]] = 1;
          index.positions[seau[j]] = essai[j];
        }
        index.deplacements[s] = Deplacement{d1, d2};
        place = true;
      }
    }
    if (!place) return false;
  }
  return true;
}

}  // namespace

Resultat<IndexParfait> construire_index(std::span<const std::string> cles) {
  if (cles.empty()) return std::unexpected(std::string("aucune clé à indexer"));
  if (cles.size() > 0xffffffffULL) return std::unexpected(std::string("trop de clés"));
  std::set<std::string_view> vues;
  for (const auto& c : cles)
    if (!vues.insert(c).second) return std::unexpected(fmt::format("clé en double : {}", c));

  std::uint64_t etat = 0x56454c544f494458ULL;
  std::vector<Hache> h(cles.size());
  for (int essai = 0; essai < ESSAIS_GRAINES; ++essai) {
    IndexParfait index;
    index.graine = splitmix64(etat);
    for (std::size_t i = 0; i < cles.size(); ++i) {
      auto [h1, h2] = siphash13_128(0, index.graine, cles[i]);
      h[i] = Hache{std::uint32_t(h1 >> 32), std::uint32_t(h1), std::uint32_t(h2)};
    }
    if (!placer(h, cles.size(), index)) continue;
    // The run-time lookup must find every key where it was placed.
    for (std::size_t i = 0; i < cles.size(); ++i)
      if (configuration::position_index(index.graine, index.deplacements, cles.size(), cles[i]) !=
          index.positions[i])
        return std::unexpected(fmt::format("index incohérent pour {}", cles[i]));
    return index;
  }
  return std::unexpected(fmt::format("aucune graine ne sépare les {} clés", cles.size()));
}

Resultat<std::string> comprimer(std::string_view octets) {
  std::size_t taille = BrotliEncoderMaxCompressedSize(octets.size());
  if (taille == 0) return std::unexpected(std::string("fichier trop grand pour brotli"));
  std::string sortie(taille, '\0');
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, octets.size(),
                             reinterpret_cast<const std::uint8_t*>(octets.data()), &taille,
                             reinterpret_cast<std::uint8_t*>(sortie.data())))
    return std::unexpected(std::string("échec de la compression brotli"));
  sortie.resize(taille);
  auto relu = configuration::decomprimer_brotli(sortie);
  if (!relu || *relu != octets) return std::unexpected(std::string("le flux brotli ne redonne pas le fichier"));
  return sortie;
}

std::string empreinte_script(std::string_view octets) {
  return "'sha256-" + base64_encoder(sha256_octets(octets)) + "'";
}

Resultat<TableConstruite> construire_table(std::vector<FichierInterface> fichiers) {
  std::vector<std::string> cles;
  cles.reserve(fichiers.size());
  for (const auto& f : fichiers) {
    if (f.chemin.empty() || f.chemin.front() != '/')
      return std::unexpected(fmt::format("chemin sans « / » initial : {}", f.chemin));
    cles.push_back(f.chemin);
  }
  if (std::find(cles.begin(), cles.end(), "/index.html") == cles.end())
    return std::unexpected(std::string("l’interface n’a pas de « /index.html »"));
  auto index = construire_index(cles);
  if (!index) return std::unexpected(index.error());

  // Quality 11 is slow: the files are compressed on every core.
  std::vector<Resultat<std::string>> flux(fichiers.size(), std::unexpected(std::string()));
  std::atomic<std::size_t> suivant{0};
  auto travail = [&] {
    for (std::size_t i; (i = suivant.fetch_add(1)) < fichiers.size();) flux[i] = comprimer(fichiers[i].contenu);
  };
  std::size_t ouvriers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
  ouvriers = std::min(ouvriers, fichiers.size());
  std::vector<std::thread> fils;
  for (std::size_t i = 1; i < ouvriers; ++i) fils.emplace_back(travail);
  travail();
  for (auto& f : fils) f.join();

  TableConstruite t;
  const std::size_t n = fichiers.size();
  std::vector<std::size_t> par_position(n);
  for (std::size_t i = 0; i < n; ++i) par_position[index->positions[i]] = i;
  for (std::size_t p = 0; p < n; ++p) {
    std::size_t i = par_position[p];
    if (!flux[i]) return std::unexpected(fmt::format("{} : {}", fichiers[i].chemin, flux[i].error()));
    t.chemins.push_back(fichiers[i].chemin);
    t.debuts.push_back(t.flux.size());
    t.tailles.push_back(flux[i]->size());
    t.flux += *flux[i];
  }
  t.index = std::move(*index);

  for (const auto& f : fichiers)
    if (f.chemin.ends_with(".js")) t.hachages_scripts.push_back(empreinte_script(f.contenu));
  std::sort(t.hachages_scripts.begin(), t.hachages_scripts.end());

  // The pages with hashes of their own: only the main page, with none.
  std::vector<std::string> pages = {"/index.html"};
  auto index_pages = construire_index(pages);
  if (!index_pages) return std::unexpected(index_pages.error());
  t.pages.resize(pages.size());
  t.hachages_pages.resize(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) t.pages[index_pages->positions[i]] = pages[i];
  t.index_pages = std::move(*index_pages);
  return t;
}

VueTable vue(const TableConstruite& c) {
  VueTable v;
  for (std::size_t i = 0; i < c.chemins.size(); ++i)
    v.entrees.push_back(configuration::EntreeTable{c.chemins[i], c.debuts[i], c.tailles[i]});
  for (const auto& h : c.hachages_scripts) v.hachages.push_back(h);
  for (const auto& liste : c.hachages_pages) v.hachages_pages.emplace_back(liste.begin(), liste.end());
  for (std::size_t i = 0; i < c.pages.size(); ++i)
    v.pages.push_back(configuration::HachagesPage{c.pages[i], v.hachages_pages[i]});
  v.table = configuration::TableInterface{c.index.graine, c.index.deplacements, v.entrees,  c.flux,
                                          v.hachages,     c.index_pages.graine, c.index_pages.deplacements,
                                          v.pages};
  return v;
}

Resultat<std::vector<FichierInterface>> lire_dossier_interface(const std::filesystem::path& dossier) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(dossier, ec)) return std::unexpected(fmt::format("{} : pas un dossier", dossier.string()));
  std::vector<FichierInterface> fichiers;
  fs::recursive_directory_iterator it(dossier, ec), fin;
  if (ec) return std::unexpected(fmt::format("{} : {}", dossier.string(), ec.message()));
  for (; it != fin; it.increment(ec)) {
    if (ec) return std::unexpected(fmt::format("{} : {}", dossier.string(), ec.message()));
    if (!it->is_regular_file(ec)) continue;
    auto contenu = lire_fichier(it->path());
    if (!contenu) return std::unexpected(contenu.error());
    fichiers.push_back(FichierInterface{"/" + it->path().lexically_relative(dossier).generic_string(),
                                        std::move(*contenu)});
  }
  if (ec) return std::unexpected(fmt::format("{} : {}", dossier.string(), ec.message()));
  std::sort(fichiers.begin(), fichiers.end(),
            [](const FichierInterface& a, const FichierInterface& b) { return a.chemin < b.chemin; });
  return fichiers;
}

namespace {

// A C++ string literal of any bytes: octal escapes never run into the next character.
std::string litteral(std::string_view octets) {
  std::string s = "std::string_view(\"";
  for (unsigned char c : octets) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
        c == '-' || c == '_' || c == '+' || c == '=' || c == '\'' || c == ' ')
      s += char(c);
    else
      s += fmt::format("\\{:03o}", c);
  }
  s += fmt::format("\", {})", octets.size());
  return s;
}

std::string deplacements_cpp(std::string_view nom, const std::vector<Deplacement>& d) {
  std::string s = fmt::format("constexpr Deplacement {}[] = {{\n", nom);
  for (const auto& x : d) s += fmt::format("    {{{}u, {}u}},\n", x.d1, x.d2);
  s += "};\n";
  return s;
}

}  // namespace

std::string source_table(const TableConstruite& t, std::string_view icone) {
  std::string s =
      "// Generated from the interface folder by the interface generator; do not edit.\n"
      "#include <string_view>\n\n"
      "#include \"configuration/table_interface.hpp\"\n\n";
  s += fmt::format("extern \"C\" const char {}[];\n\n", SYMBOLE_FLUX);
  s += "namespace velto::configuration {\nnamespace {\n\n";
  s += deplacements_cpp("deplacements", t.index.deplacements);
  s += "constexpr EntreeTable entrees[] = {\n";
  for (std::size_t i = 0; i < t.chemins.size(); ++i)
    s += fmt::format("    {{{}, {}u, {}u}},\n", litteral(t.chemins[i]), t.debuts[i], t.tailles[i]);
  s += "};\n";
  std::string hachages = "std::span<const std::string_view>()";
  if (!t.hachages_scripts.empty()) {
    s += "constexpr std::string_view hachages[] = {\n";
    for (const auto& h : t.hachages_scripts) s += fmt::format("    {},\n", litteral(h));
    s += "};\n";
    hachages = "std::span<const std::string_view>(hachages)";
  }
  s += deplacements_cpp("deplacements_pages", t.index_pages.deplacements);
  std::vector<std::string> listes;
  for (std::size_t i = 0; i < t.pages.size(); ++i) {
    if (t.hachages_pages[i].empty()) {
      listes.push_back("std::span<const std::string_view>()");
      continue;
    }
    s += fmt::format("constexpr std::string_view hachages_page_{}[] = {{\n", i);
    for (const auto& h : t.hachages_pages[i]) s += fmt::format("    {},\n", litteral(h));
    s += "};\n";
    listes.push_back(fmt::format("std::span<const std::string_view>(hachages_page_{})", i));
  }
  s += "constexpr HachagesPage pages[] = {\n";
  for (std::size_t i = 0; i < t.pages.size(); ++i) s += fmt::format("    {{{}, {}}},\n", litteral(t.pages[i]), listes[i]);
  s += "};\n";
  s += fmt::format("constexpr std::string_view icone = {};\n\n", litteral(icone));
  s += "}  // namespace\n\n";
  s += fmt::format(
      "const TableInterface& table_integree() {{\n"
      "  static const TableInterface table{{\n"
      "      {:#x}ULL, deplacements, entrees, std::string_view({}, {}u), {},\n"
      "      {:#x}ULL, deplacements_pages, pages}};\n"
      "  return table;\n"
      "}}\n\n"
      "std::string_view icone_fenetre_integree() {{ return icone; }}\n\n"
      "}}  // namespace velto::configuration\n",
      t.index.graine, SYMBOLE_FLUX, t.flux.size(), hachages, t.index_pages.graine);
  return s;
}

std::string source_assembleur(const std::filesystem::path& fichier_flux) {
  std::string chemin;
  for (char c : fichier_flux.string()) {
    if (c == '"' || c == '\\') chemin += '\\';
    chemin += c;
  }
  return fmt::format(
      "# Generated by the interface generator; do not edit.\n"
      "  .section .rodata.{0},\"a\",@progbits\n"
      "  .globl {0}\n"
      "  .type {0}, @object\n"
      "  .balign 16\n"
      "{0}:\n"
      "  .incbin \"{1}\"\n"
      "  .size {0}, . - {0}\n"
      "  .byte 0\n"
      "  .section .note.GNU-stack,\"\",@progbits\n",
      SYMBOLE_FLUX, chemin);
}

}  // namespace velto::generateur
