// Construction of the embedded interface table, shared by the build-time
// generator and by the tests that build tables of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"
#include "configuration/table_interface.hpp"

namespace velto::generateur {

struct IndexParfait {
  std::uint64_t graine = 0;
  std::vector<configuration::Deplacement> deplacements;  // ceil(n / 5) pairs
  std::vector<std::uint32_t> positions;                  // slot of each key, in the order given
};

// A hash-and-displace perfect hash over the keys (at least one, no key twice).
// The seeds come from a fixed sequence, so equal keys give equal tables.
Resultat<IndexParfait> construire_index(std::span<const std::string> cles);

// Brotli at quality 11 with a 4 MiB window, checked by decompressing it again.
Resultat<std::string> comprimer(std::string_view octets);

// "'sha256-" + base64 of the SHA-256 digest + "'".
std::string empreinte_script(std::string_view octets);

struct FichierInterface {
  std::string chemin;   // "/" + path inside the interface folder
  std::string contenu;
};

struct TableConstruite {
  IndexParfait index;
  std::vector<std::string> chemins;  // in slot order
  std::vector<std::size_t> debuts, tailles;
  std::string flux;
  std::vector<std::string> hachages_scripts;  // one per ".js", ascending
  IndexParfait index_pages;
  std::vector<std::string> pages;  // in slot order
  std::vector<std::vector<std::string>> hachages_pages;
};

// Fails when "/index.html" is missing or a path repeats.
Resultat<TableConstruite> construire_table(std::vector<FichierInterface> fichiers);

// Views of a built table in the form the run-time lookup reads. They point
// into the construction, which must outlive them.
struct VueTable {
  std::vector<configuration::EntreeTable> entrees;
  std::vector<std::string_view> hachages;
  std::vector<std::vector<std::string_view>> hachages_pages;
  std::vector<configuration::HachagesPage> pages;
  configuration::TableInterface table;

  VueTable() = default;
  VueTable(const VueTable&) = delete;
  VueTable& operator=(const VueTable&) = delete;
  VueTable(VueTable&&) = default;
  VueTable& operator=(VueTable&&) = default;
};
VueTable vue(const TableConstruite& construite);

// Every regular file under the folder, keyed "/" + its relative path with "/"
// separators, in ascending order of the keys.
Resultat<std::vector<FichierInterface>> lire_dossier_interface(const std::filesystem::path& dossier);

// The generated C++ source (table constants, index, hashes, icon) and the
// assembly file that places the streams' file in the program.
inline constexpr std::string_view SYMBOLE_FLUX = "velto_flux_interface";
std::string source_table(const TableConstruite& table, std::string_view icone_rgba);
std::string source_assembleur(const std::filesystem::path& fichier_flux);

}  // namespace velto::generateur
