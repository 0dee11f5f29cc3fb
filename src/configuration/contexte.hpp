// The application context: the fixed configuration the application is built
// from. Built once at start-up, read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/icone_brute.hpp"
#include "configuration/table_interface.hpp"

namespace velto::configuration {

struct DefinitionFenetre {
  std::string label;          // "main"
  std::string page;           // "index.html", inside the application's own content
  std::string titre;          // "VeltoSuite"
  int largeur = 0, hauteur = 0;
  int largeur_min = 0, hauteur_min = 0;
  bool centree = true;
  bool visible = false;       // created hidden, shown when the interface is ready
  bool decorations = false;
  bool redimensionnable = true, maximisable = true, minimisable = true, fermable = true;
  bool focus = true;
  bool depot_fichiers = true;   // drops go to the shell's window-event handler
  bool raccourcis_zoom = false;
};

struct ReglagesMiseAJour {
  std::vector<std::string> adresses;  // manifest addresses, https only
  std::string cle_publique;           // base64 of a minisign public-key file
  std::string mode_installation_windows;  // "passive"
  std::uint64_t taille_max_paquet = 0;    // bytes; a larger download is refused
};

struct Identite {
  std::string nom_produit;   // "VeltoSuite"
  std::string version;       // "1.44.0"
  std::string identifiant;   // "fr.veltosuite.desktop"
};

using IconeBrute = velto::IconeBrute;

struct VersionSemantique {
  unsigned majeure = 0, mineure = 0, correctif = 0;
};

struct InformationsPaquet {
  std::string nom;          // "VeltoSuite"
  VersionSemantique version;  // parsed from the identity's version
  std::string auteurs;      // "VeltoSuite"
  std::string description;  // the one-line French tagline
  std::string nom_paquet;   // "veltosuite"
};

struct Contexte {
  Identite identite;
  std::vector<DefinitionFenetre> fenetres;
  ReglagesMiseAJour mise_a_jour;
  std::string politique_contenu;  // the configured content security policy
  IconeBrute icone;
  InformationsPaquet paquet;
  const TableInterface* table = nullptr;  // the embedded interface files
};

// Builds the context (cheap; the shell runs it on a thread with an 8 MiB stack).
// The first form keeps the table compiled into the program.
Contexte generated_context();
Contexte generated_context(const TableInterface& table);

// One response of the application's URI scheme.
struct ReponseServie {
  int statut = 200;
  std::string type_contenu;
  std::vector<std::pair<std::string, std::string>> entetes;  // CSP, CORS…
  std::string corps;
};

// Serves the path of a request address under the application's URI scheme
// (the part after scheme and host, e.g. "/index.html" or "/"), from the
// embedded table. Every address yields the file, its page variant or
// "/index.html" (status 200); only a damaged "/index.html" gives 500.
ReponseServie servir_requete(std::string_view chemin);
ReponseServie servir_requete(const TableInterface& table, std::string_view chemin);

// The content type of a served file: from its first bytes for images, else
// from the extension of its path.
std::string type_de_contenu(std::string_view chemin, std::string_view octets);

}  // namespace velto::configuration
