// The shell's plugins over the window layer: the grant rule for plugin
// operations, and the native dialogs awaited from a task.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <future>

#include "outils_gui.hpp"
#include "shell/dialogues.hpp"
#include "shell/gui/emplacements.hpp"
#include "shell/gui/plugin_greffons.hpp"

namespace velto::shell {
namespace {

using namespace velto::essais;

TEST(PluginsPermissions, OperationsDesGreffons) {
  const vue::Appelant principale{"main", vue::origine_application()};
  struct Cas {
    std::string_view operation;
    Json arguments;
    bool permise;
  };
  const Cas cas[] = {
      {"store|get_store", Json::object(), true},
      {"store|get", Json::object(), true},
      {"store|set", Json::object(), true},
      {"store|delete", Json::object(), true},
      {"store|save", Json::object(), true},
      {"store|load", Json::object(), false},
      {"store|entries", Json::object(), false},
      {"dialog|message", Json::object(), true},
      {"dialog|save", Json::object(), true},
      {"dialog|open", Json::object(), false},
      {"opener|open_url", Json{{"adresse", "mailto:a@courriel.test"}}, true},
      {"opener|open_url", Json{{"adresse", "file:///etc/passwd"}}, false},
      {"opener|open_url", Json::object(), false},
      {"opener|open_path", Json{{"chemin", "/tmp"}}, false},
      {"opener|reveal_item_in_dir", Json{{"chemin", "/tmp"}}, false},
      {"http|fetch", Json{{"adresse", "https://cloud.nuage.test/a?b"}}, true},
      {"http|fetch", Json{{"adresse", "https://nuage.test/"}}, false},
      {"http|fetch", Json{{"adresse", "http://cloud.nuage.test/"}}, false},
      {"http|fetch", Json{{"adresse", "https://exemple.org/"}}, false},
      {"http|fetch_send", Json{{"id", 1}}, true},
      {"os|version", Json::object(), true},
      {"os|hostname", Json::object(), false},
      {"autostart|enable", Json::object(), true},
      {"updater|download_and_install", Json::object(), true},
      {"process|restart", Json::object(), true},
      {"global-shortcut|register", Json::object(), false},
      {"window-state|save_window_state", Json::object(), false},
      {"inconnu|rien", Json::object(), false},
      {"sans-barre", Json::object(), false},
  };
  for (const auto& c : cas) {
    auto r = permission_operation(principale, c.operation, c.arguments);
    EXPECT_EQ(r.has_value(), c.permise) << c.operation << " " << c.arguments.dump();
    if (!r && !c.permise) {
      const Json* a = membre(c.arguments, "adresse");
      // The refusal names the address when the scope refused it, else the operation.
      bool nomme = r.error().find(c.operation) != std::string::npos ||
                   (a && r.error().find(a->get<std::string>()) != std::string::npos);
      EXPECT_TRUE(nomme) << r.error();
    }
    // Another window, or a page that is not the application's own, gets nothing.
    EXPECT_FALSE(permission_operation({"veltodocs-1", vue::origine_application()}, c.operation, c.arguments));
    EXPECT_FALSE(permission_operation({"main", "https://cloud.nuage.test"}, c.operation, c.arguments));
  }
}

GtkWidget* dialogue_ouvert() {
  GtkWidget* trouve = nullptr;
  GList* liste = gtk_window_list_toplevels();
  for (GList* l = liste; l; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) trouve = GTK_WIDGET(l->data);
  g_list_free(liste);
  return trouve;
}

TEST(PluginsDialogues, AttendusDepuisUneTacheSansBloquerLeFilGui) {
  installer_dialogues_natifs(app());
  // Cancelled: no path, and told apart from a failure.
  auto annule = std::async(std::launch::async, [] { return dialogues().enregistrer({"Enregistrer", {}, {}, "a.txt"}).get(); });
  ASSERT_TRUE(attendre([] { return dialogue_ouvert() != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(dialogue_ouvert()), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(attendre([&] { return annule.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto r = annule.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);

  // Accepted: the chosen local path.
  auto dossier = dossier_essai();
  auto choisi = std::async(std::launch::async, [dossier] {
    return dialogues().enregistrer({"Enregistrer", {{"Textes", {"txt"}}}, dossier, "note.txt"}).get();
  });
  ASSERT_TRUE(attendre([] { return dialogue_ouvert() != nullptr; }));
  auto* d = dialogue_ouvert();
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), dossier.c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), "note.txt");
  laisser_tourner(std::chrono::milliseconds(100));
  gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(attendre([&] { return choisi.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto c = choisi.get();
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(*c);
  EXPECT_EQ(**c, dossier + "/note.txt");
}

}  // namespace
}  // namespace velto::shell
