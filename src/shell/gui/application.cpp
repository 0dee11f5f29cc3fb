/*
 * Initialises GTK, prints a message on stderr whether or not a display can be opened, and returns
 * 1 either way.
 */
#include "shell/gui/application.hpp"

#include <gtk/gtk.h>

#include <cstdio>

namespace velto::shell {

int run_app() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("VeltoSuite : impossible d’ouvrir l’affichage graphique.\n", stderr);
    return 1;
  }
  std::fputs("VeltoSuite : la fenêtre principale n’est pas encore disponible.\n", stderr);
  return 1;
}

}  // namespace velto::shell
