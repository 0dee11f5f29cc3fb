// The window-state plugin: a window's recorded size, position and state applied at start, recorded at exit.
#include <gtk/gtk.h>

#include "shell/etat_fenetre.hpp"
#include "shell/gui/emplacements.hpp"
#include "shell/gui/plugin_greffons.hpp"

namespace velto::shell {

namespace {

// Reads size and position with the getters that pair with the resize and move calls of
// restaurer_etat_fenetre, so the values can be fed back as they are.
EtatFenetre lire_etat_gtk(vue::Fenetre& f) {
  EtatFenetre e;
  auto* w = GTK_WINDOW(f.fenetre_gtk());
  gtk_window_get_size(w, &e.largeur, &e.hauteur);
  gtk_window_get_position(w, &e.x, &e.y);
  e.visible = gtk_widget_get_visible(GTK_WIDGET(w));
  e.decorations = gtk_window_get_decorated(w);
  // The GdkWindow exists only once the widget is realised; before that the maximised and
  // fullscreen flags keep their defaults.
  if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w))) {
    auto etat = gdk_window_get_state(g);
    e.maximisee = etat & GDK_WINDOW_STATE_MAXIMIZED;
    e.plein_ecran = etat & GDK_WINDOW_STATE_FULLSCREEN;
  }
  return e;
}

}  // namespace

// With no recorded state, or no GTK window, the window is left as it is and is not shown from
// here.
void restaurer_etat_fenetre(vue::Fenetre& f) {
  auto e = etat_enregistre(f.label());
  if (!e || !f.fenetre_gtk()) return;
  auto* w = GTK_WINDOW(f.fenetre_gtk());
  // Normal size and position are set before maximising or going fullscreen, giving the window a
  // geometry to come back to.
  gtk_window_resize(w, e->largeur, e->hauteur);
  gtk_window_move(w, e->x, e->y);
  gtk_window_set_decorated(w, e->decorations);
  if (e->maximisee) gtk_window_maximize(w);
  if (e->plein_ecran) gtk_window_fullscreen(w);
  // Shown last, so the window appears with its restored state already requested.
  if (afficher_a_la_restauration(f.label(), *e)) f.montrer();
}

// Only "main" is recorded, and only if it still exists. A failed write is dropped so that it does
// not hold up the exit.
void enregistrer_etats_fenetres(vue::Application& app) {
  for (const char* label : {"main"})
    if (auto* f = app.fenetre(label); f && f->fenetre_gtk()) (void)enregistrer_etat_fenetre(label, lire_etat_gtk(*f));
}

vue::Greffon greffon_etat_fenetres() {
  return {"window-state", [](vue::Application& app) -> Resultat<void> {
            auto* a = &app;
            // The plugin itself only hooks the exit; restoring is a separate call, made per
            // window.
            app.a_la_sortie([a] { enregistrer_etats_fenetres(*a); });
            return {};
          }};
}

}  // namespace velto::shell
