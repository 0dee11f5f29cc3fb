// The GTK side of the clipboard: closures run on the default main context at
// the default idle priority, and the text of the CLIPBOARD selection.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "shell/gui/plugin_greffons.hpp"
#include "socle/presse_papiers.hpp"

namespace velto::shell {

namespace {

struct Travail {
  std::function<void()> f;
};

// The managed state the guard lives in, one value for the application.
struct GardeEtat {
  std::shared_ptr<void> valeur;
};

GtkClipboard* presse_papiers_gtk() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

}  // namespace

void installer_presse_papiers(vue::Application& app) {
  auto* a = &app;
  const auto fil_gui = std::this_thread::get_id();
  auto& p = socle::presse_papiers();
  p.poster = [fil_gui](std::function<void()> travail) {
    if (std::this_thread::get_id() == fil_gui) return travail();
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer d) -> gboolean {
          static_cast<Travail*>(d)->f();
          return G_SOURCE_REMOVE;
        },
        new Travail{std::move(travail)}, +[](gpointer d) { delete static_cast<Travail*>(d); });
  };
  p.ecrire = [](const std::string& texte) {
    GtkClipboard* c = presse_papiers_gtk();
    if (!c) return false;
    gtk_clipboard_set_text(c, texte.data(), static_cast<gint>(texte.size()));
    return true;
  };
  p.lire = []() -> std::optional<std::string> {
    GtkClipboard* c = presse_papiers_gtk();
    if (!c) return std::nullopt;
    gchar* t = gtk_clipboard_wait_for_text(c);
    if (!t) return std::nullopt;
    std::string r(t);
    g_free(t);
    return r;
  };
  p.garder = [a](std::shared_ptr<void> valeur) { a->gerer(std::make_shared<GardeEtat>(GardeEtat{std::move(valeur)})); };
}

}  // namespace velto::shell
