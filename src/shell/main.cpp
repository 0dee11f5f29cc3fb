/*
 * Passes the command line to entree_programme and returns its result as the exit code.
 */
#include "shell/entree.hpp"
#include "shell/gui/lancement.hpp"

int main(int argc, char** argv) {
  return velto::shell::entree_programme(argc, argv, [] { return velto::shell::run_app(); });
}
