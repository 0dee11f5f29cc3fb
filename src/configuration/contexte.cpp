/*
 * Builds the fixed configuration of the application and answers requests for interface files out
 * of a table of embedded files. A request path becomes a short list of candidate names; the first
 * one that can be read supplies the body, its content type and, for a page, a security policy
 * extended with script hashes. Both jobs accept a table from the caller or fall back on
 * table_integree(). The context stores only the table's address, so the table must outlive it.
 */
#include "configuration/contexte.hpp"

#include <charconv>
#include <cstdlib>

#include "configuration/origine.hpp"
#include "configuration/politique.hpp"
#include "velto/reglages.hpp"

namespace velto::configuration {
namespace {

// Feeds both the identity text and the parsed package version, so the two cannot drift apart. It
// must stay three decimal numbers: a suffix such as "-beta" would abort at start-up.
constexpr std::string_view VERSION = "1.44.0";

// "M.m.p" with plain decimal numbers; the version is a constant of the
// program, so a failure here is a fault of the build.
VersionSemantique lire_version(std::string_view texte) {
  VersionSemantique v;
  unsigned* parties[] = {&v.majeure, &v.mineure, &v.correctif};
  const char* p = texte.data();
  const char* fin = texte.data() + texte.size();
  for (std::size_t i = 0; i < 3; ++i) {
    // from_chars stops at the first character that is no digit. In "1.44.0" it reads 1, 44 and 0
    // in turn, and the loop steps over the two dots; a number too large for unsigned is reported
    // as an error.
    auto [suite, erreur] = std::from_chars(p, fin, *parties[i]);
    if (erreur != std::errc{} || suite == p) std::abort();
    p = suite;
    if (i < 2) {
      if (p == fin || *p != '.') std::abort();
      ++p;
    }
  }
  if (p != fin) std::abort();
  return v;
}

bool finit_par(std::string_view s, std::string_view fin) {
  // The length test comes first because the subtraction is unsigned and would wrap for a text
  // shorter than the ending.
  return s.size() >= fin.size() && s.substr(s.size() - fin.size()) == fin;
}

}  // namespace

Contexte generated_context(const TableInterface& table) {
  Contexte c;
  c.identite = Identite{"VeltoSuite", std::string(VERSION), "fr.veltosuite.desktop"};

  DefinitionFenetre f;
  f.label = "main";
  f.page = "index.html";
  f.titre = "VeltoSuite";
  f.largeur = 1360;
  f.hauteur = 860;
  f.largeur_min = 940;
  f.hauteur_min = 620;
  f.centree = true;
  f.visible = false;
  f.decorations = false;
  f.redimensionnable = f.maximisable = f.minimisable = f.fermable = true;
  f.focus = true;
  f.depot_fichiers = true;
  f.raccourcis_zoom = false;
  c.fenetres.push_back(std::move(f));

  c.mise_a_jour.adresses = {"https://" + std::string(reglages::hote_mises_a_jour) + "/latest.json"};
  c.mise_a_jour.cle_publique = std::string(reglages::cle_publique_mises_a_jour);
  c.mise_a_jour.mode_installation_windows = "passive";
  c.mise_a_jour.taille_max_paquet = reglages::taille_max_mise_a_jour;

  c.politique_contenu = politique_configuree();

  c.icone.largeur = 32;
  c.icone.hauteur = 32;
  c.icone.rgba = std::string(icone_fenetre_integree());

  c.paquet = InformationsPaquet{"VeltoSuite", lire_version(VERSION), "VeltoSuite",
                                "Votre espace de travail en ligne, sur votre ordinateur", "veltosuite"};
  c.table = &table;
  return c;
}

Contexte generated_context() { return generated_context(table_integree()); }

std::string type_de_contenu(std::string_view chemin, std::string_view o) {
  // substr cuts at the end of the contents, so a file shorter than the signature simply compares
  // unequal.
  auto commence = [&](std::string_view debut) { return o.substr(0, debut.size()) == debut; };
  if (commence("\x89PNG\r\n\x1a\n")) return "image/png";
  // RIFF also wraps other formats, so bytes 8 to 11 decide. The size test keeps substr(8, 4) from
  // throwing on a short file.
  if (o.size() >= 12 && commence("RIFF") && o.substr(8, 4) == "WEBP") return "image/webp";
  if (commence("\xff\xd8\xff")) return "image/jpeg";
  if (commence("GIF87a") || commence("GIF89a")) return "image/gif";
  // The explicit length is needed: this signature starts with a zero byte, and a plain literal
  // would become an empty view that matches every file.
  if (commence(std::string_view("\0\0\1\0", 4))) return "image/x-icon";

  struct Extension {
    std::string_view fin, type;
  };
  static constexpr Extension extensions[] = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".webmanifest", "application/manifest+json"},
      {".map", "application/json"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  };
  for (const auto& e : extensions)
    if (finit_par(chemin, e.fin)) return std::string(e.type);
  return "application/octet-stream";
}

ReponseServie servir_requete(const TableInterface& table, std::string_view chemin) {
  std::string_view p = chemin;
  // At most one slash goes from each end: "/aide/" becomes "aide", and "/" becomes empty and so
  // stands for "index.html".
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  std::string cle = "/" + std::string(p.empty() ? std::string_view("index.html") : p);

  // Order matters: "/aide" tries "/aide", "/aide.html", "/aide/index.html" and last the main page.
  const std::string candidats[] = {cle, cle + ".html", cle + "/index.html", "/index.html"};
  for (const auto& candidat : candidats) {
    auto octets = lire_fichier_interface(table, candidat);
    if (!octets) continue;
    ReponseServie r;
    r.statut = 200;
    // The type follows the candidate found, not the address asked for, so "/aide" served from
    // "/aide.html" is still HTML.
    r.type_contenu = type_de_contenu(candidat, *octets);
    if (finit_par(candidat, ".html")) {
      // The global script hashes, then the page's own; no style hashes.
      std::vector<std::string_view> scripts(table.hachages_scripts.begin(), table.hachages_scripts.end());
      auto propres = hachages_page(table, candidat);
      scripts.insert(scripts.end(), propres.begin(), propres.end());
      // The file's bytes are moved in here, so the body must come from the returned text, which
      // belongs with the returned policy. The scripts vector holds views, so propres has to live
      // until this call ends.
      auto page = etendre_politique(politique_configuree(), std::move(*octets), scripts, {});
      r.entetes.emplace_back("Content-Security-Policy", std::move(page.politique));
      r.corps = std::move(page.texte);
    } else {
      r.corps = std::move(*octets);
    }
    r.entetes.emplace_back("Access-Control-Allow-Origin", std::string(ORIGINE_APPLICATION));
    return r;
  }
  ReponseServie r;
  r.statut = 500;
  r.type_contenu = "text/plain";
  r.entetes.emplace_back("Access-Control-Allow-Origin", std::string(ORIGINE_APPLICATION));
  r.corps = "La page de l’interface est illisible.";
  return r;
}

ReponseServie servir_requete(std::string_view chemin) { return servir_requete(table_integree(), chemin); }

}  // namespace velto::configuration
