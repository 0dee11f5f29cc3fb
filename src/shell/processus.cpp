/*
 * Rebuilds the command line of the program and runs it in place of the current process through
 * execve. On success nothing after that call runs, destructors included, so callers must finish
 * their saving first.
 */
#include "shell/processus.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "commun/fichiers.hpp"
#include "commun/textes_systeme.hpp"

extern char** environ;

namespace velto::shell {

std::vector<std::string> commande_redemarrage() {
  auto args = arguments_du_processus();
  std::string programme;
  if (const char* a = std::getenv("APPIMAGE"); a && *a && std::filesystem::path(a).is_absolute()) {
    programme = a;
  } else {
    std::error_code ec;
    // On error the path is empty, which redemarrer_processus refuses before it reaches execve.
    programme = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  }
  std::vector<std::string> r{programme};
  if (args.size() > 1) r.insert(r.end(), args.begin() + 1, args.end());
  return r;
}

Resultat<void> redemarrer_processus() {
  auto commande = commande_redemarrage();
  if (commande.front().empty()) return std::unexpected(std::string("Le programme est introuvable."));
  std::vector<char*> argv;
  // argv borrows the strings of commande, which must stay unchanged until execve; the null pointer
  // ends the array.
  for (auto& a : commande) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execve(argv[0], argv.data(), environ);
  return std::unexpected(fmt::format("Le redémarrage a échoué : {}", texte_systeme(errno)));
}

}  // namespace velto::shell
