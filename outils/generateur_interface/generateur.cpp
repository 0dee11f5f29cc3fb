// Build-time generator of the embedded interface table.
//
//   velto_generateur_interface --interface DIR --icone FILE.rgba --sortie DIR
//
// writes table_interface.cpp, flux_interface.bin and flux_interface.S into
// the output folder, or fails with a message when the interface has no
// "/index.html", a path repeats or the icon is not 32 × 32 RGBA.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "commun/fichiers.hpp"
#include "construction.hpp"

namespace fs = std::filesystem;
using namespace velto::generateur;

namespace {

int echec(std::string_view message) {
  std::fprintf(stderr, "velto_generateur_interface : %.*s\n", int(message.size()), message.data());
  return 1;
}

// Writes beside the target, then renames over it.
bool ecrire(const fs::path& chemin, std::string_view contenu) {
  fs::path tmp = chemin;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t fait = 0;
  while (fait < contenu.size()) {
    ssize_t n = ::write(fd, contenu.data() + fait, contenu.size() - fait);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    fait += std::size_t(n);
  }
  if (::close(fd) != 0) return false;
  return ::rename(tmp.c_str(), chemin.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path interface, icone, sortie;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view option = argv[i];
    if (option == "--interface")
      interface = argv[i + 1];
    else if (option == "--icone")
      icone = argv[i + 1];
    else if (option == "--sortie")
      sortie = argv[i + 1];
    else
      return echec(std::string("option inconnue : ") + argv[i]);
  }
  if (argc % 2 == 0 || interface.empty() || icone.empty() || sortie.empty())
    return echec("usage : --interface DOSSIER --icone FICHIER.rgba --sortie DOSSIER");

  auto rgba = velto::lire_fichier(icone);
  if (!rgba) return echec(rgba.error());
  if (rgba->size() != 32 * 32 * 4) return echec(icone.string() + " : l’icône doit faire 4096 octets (32 × 32 RGBA)");

  auto fichiers = lire_dossier_interface(interface);
  if (!fichiers) return echec(fichiers.error());
  auto table = construire_table(std::move(*fichiers));
  if (!table) return echec(interface.string() + " : " + table.error());

  std::error_code ec;
  fs::create_directories(sortie, ec);
  if (ec) return echec(sortie.string() + " : " + ec.message());
  fs::path flux = fs::absolute(sortie / "flux_interface.bin");
  if (!ecrire(flux, table->flux) || !ecrire(sortie / "flux_interface.S", source_assembleur(flux)) ||
      !ecrire(sortie / "table_interface.cpp", source_table(*table, *rgba)))
    return echec(sortie.string() + " : " + std::strerror(errno));
  return 0;
}
