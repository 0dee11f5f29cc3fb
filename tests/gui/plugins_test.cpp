// The shell's plugins over the window layer: the grant rule for plugin
// operations, the native dialogs awaited from a task, their filters, and
// dialogs open while the page goes on calling.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "outils_gui.hpp"
#include "socle/dialogues.hpp"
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

GtkWidget* dialogue_ouvert(GType genre = GTK_TYPE_FILE_CHOOSER_DIALOG) {
  GtkWidget* trouve = nullptr;
  GList* liste = gtk_window_list_toplevels();
  for (GList* l = liste; l; l = l->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, genre) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      trouve = GTK_WIDGET(l->data);
  g_list_free(liste);
  return trouve;
}

TEST(PluginsDialogues, AttendusDepuisUneTacheSansBloquerLeFilGui) {
  installer_dialogues_natifs(app());
  // Cancelled: no path, and told apart from a failure.
  auto annule = std::async(std::launch::async, [] { return socle::dialogues().enregistrer({"Enregistrer", {}, {}, "a.txt"}).get(); });
  ASSERT_TRUE(attendre_en_tournant([] { return dialogue_ouvert() != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(dialogue_ouvert()), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(attendre_en_tournant([&] { return annule.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto r = annule.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);

  // Accepted: the chosen local path.
  auto dossier = dossier_essai();
  auto choisi = std::async(std::launch::async, [dossier] {
    return socle::dialogues().enregistrer({"Enregistrer", {{"Textes", {"txt"}}}, dossier, "note.txt"}).get();
  });
  ASSERT_TRUE(attendre_en_tournant([] { return dialogue_ouvert() != nullptr; }));
  auto* d = dialogue_ouvert();
  // The chooser's filter is the case-folded one.
  GtkFileFilterInfo majuscules{GTK_FILE_FILTER_DISPLAY_NAME, nullptr, nullptr, "NOTE.TXT", nullptr};
  ASSERT_NE(gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(d)), nullptr);
  EXPECT_TRUE(gtk_file_filter_filter(gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(d)), &majuscules));
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), dossier.c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), "note.txt");
  laisser_tourner(std::chrono::milliseconds(100));
  gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(attendre_en_tournant([&] { return choisi.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto c = choisi.get();
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(*c);
  EXPECT_EQ(**c, dossier + "/note.txt");
}

TEST(PluginsDialogues, FiltresQuelleQueSoitLaCasse) {
  struct Cas {
    std::vector<std::string> extensions;
    const char* nom;
    bool passe;
  };
  const Cas cas[] = {
      {{"jpg", "pdf"}, "IMG_0042.JPG", true},
      {{"jpg", "pdf"}, "Facture.PDF", true},
      {{"jpg", "pdf"}, "photo.jpg", true},
      {{"jpg", "pdf"}, "scan.pDf", true},
      {{"jpg", "pdf"}, "notes.txt", false},
      {{"jpg", "pdf"}, "IMG_0042.JPG.txt", false},
      {{"jpg", "pdf"}, "jpg", false},
      {{"jpg", "pdf"}, "photo.jpgx", false},
      {{"épub"}, "Livre.ÉPUB", true},
      {{"c++"}, "main.C++", true},
      {{"[a]"}, "x.a", false},
      {{"[a]"}, "x.[A]", true},
  };
  for (const auto& c : cas) {
    GtkFileFilter* f = GTK_FILE_FILTER(g_object_ref_sink(filtre_fichiers({"Fichiers", c.extensions})));
    GtkFileFilterInfo info{GTK_FILE_FILTER_DISPLAY_NAME, nullptr, nullptr, c.nom, nullptr};
    EXPECT_EQ(gtk_file_filter_filter(f, &info), c.passe) << c.nom;
    EXPECT_STREQ(gtk_file_filter_get_name(f), "Fichiers");
    g_object_unref(f);
  }
}

// The page of "main" with the shell's plugins and a rule that grants every
// operation.
class PluginsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto g : {greffon_dialogues(), greffon_infos_systeme(), greffon_ouvreur(), greffon_http(),
                   greffon_mises_a_jour()})
      ASSERT_TRUE(g.initialiser(app()));
    app().definir_permissions([](const vue::Appelant&, std::string_view, const Json&) -> Resultat<void> { return {}; });
    socle::enregistrer_commande("platform_info", [](const socle::Appel&) -> socle::ReponseCommande { return Json("linux"); });
    auto f = app().creer_fenetre(definition("main"));
    ASSERT_TRUE(f) << f.error();
    main_ = *f;
    ASSERT_TRUE(charge(*main_));
  }
  void TearDown() override {
    app().definir_permissions(nullptr);
    fermer_tout({"main"});
  }

  // Starts a plugin call whose outcome lands in window.__issue: ["ok", value]
  // or ["erreur", text].
  void lancer(const std::string& appel) {
    ASSERT_TRUE(js(*main_, "window.__issue = undefined; " + appel +
                               ".then(v => window.__issue = ['ok', v], e => window.__issue = ['erreur', String(e)]);"
                               " return true;")
                    .ok);
  }
  std::string issue() {
    std::string r;
    attendre_en_tournant([&] { return (r = js(*main_, "return window.__issue ?? null").texte) != "null"; });
    return r;
  }
  // While a dialog is open, a named command and another plugin operation are
  // answered, and the dialog's own call still waits.
  void la_page_continue() {
    EXPECT_EQ(js(*main_, R"(return [await velto.invoke("platform_info"), typeof await velto.invoke("plugin:os|family"),
                                    window.__issue ?? "en attente"];)")
                  .texte,
              R"(["linux","string","en attente"])");
  }

  vue::Fenetre* main_ = nullptr;
};

TEST_F(PluginsPage, DialogueDeMessageOuvertSansArreterLaPage) {
  struct Cas {
    const char* fin;
    std::function<void(GtkWidget*)> repondre;
    const char* issue;
  };
  const Cas cas[] = {
      {"OK", [](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK); }, R"(["ok",true])"},
      {"Annuler", [](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); }, R"(["ok",false])"},
      {"fermé", [](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT); }, R"(["ok",false])"},
      {"détruit", [](GtkWidget* d) { gtk_widget_destroy(d); }, R"(["ok",false])"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.fin);
    lancer(R"(velto.invoke("plugin:dialog|message", {message: "Supprimer le dossier ?", genre: "question"}))");
    ASSERT_TRUE(attendre_en_tournant([] { return dialogue_ouvert(GTK_TYPE_MESSAGE_DIALOG) != nullptr; }));
    la_page_continue();
    c.repondre(dialogue_ouvert(GTK_TYPE_MESSAGE_DIALOG));
    EXPECT_EQ(issue(), c.issue);
    EXPECT_EQ(dialogue_ouvert(GTK_TYPE_MESSAGE_DIALOG), nullptr);
  }
  lancer(R"(velto.invoke("plugin:dialog|message", {genre: "question"}))");
  EXPECT_EQ(issue(), R"(["erreur","« message » est attendu (un texte)."])");
}

// The program's own dialogs name their buttons in French, whatever the
// session's language (this process runs in the C locale, where GTK's own
// names are English).
TEST_F(PluginsPage, BoutonsNommesEnFrancais) {
  auto libelle = [](GtkWidget* d, gint reponse) -> std::string {
    GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), reponse);
    return b && GTK_IS_BUTTON(b) ? gtk_button_get_label(GTK_BUTTON(b)) : "";
  };
  struct Message {
    const char* genre;
    const char* ok;
    const char* annuler;
  };
  for (const auto& m : {Message{"question", "_OK", "_Annuler"}, Message{"info", "_OK", ""}}) {
    SCOPED_TRACE(m.genre);
    lancer(std::string(R"(velto.invoke("plugin:dialog|message", {message: "Supprimer ?", genre: ")") + m.genre + "\"})");
    ASSERT_TRUE(attendre_en_tournant([] { return dialogue_ouvert(GTK_TYPE_MESSAGE_DIALOG) != nullptr; }));
    GtkWidget* d = dialogue_ouvert(GTK_TYPE_MESSAGE_DIALOG);
    EXPECT_EQ(libelle(d, GTK_RESPONSE_OK), m.ok);
    EXPECT_EQ(libelle(d, GTK_RESPONSE_CANCEL), m.annuler);
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    EXPECT_EQ(issue(), R"(["ok",true])");
  }
  const std::pair<GtkFileChooserAction, const char*> choix[] = {
      {GTK_FILE_CHOOSER_ACTION_SAVE, "_Enregistrer"},
      {GTK_FILE_CHOOSER_ACTION_OPEN, "_Ouvrir"},
      {GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choisir"},
  };
  for (auto [action, accepter] : choix) {
    SCOPED_TRACE(accepter);
    bool repondu = false;
    choisir_fichiers(app(), action, {}, [&](socle::ReponseChemins) { repondu = true; });
    ASSERT_TRUE(attendre_en_tournant([] { return dialogue_ouvert() != nullptr; }));
    GtkWidget* d = dialogue_ouvert();
    EXPECT_EQ(libelle(d, GTK_RESPONSE_ACCEPT), accepter);
    EXPECT_EQ(libelle(d, GTK_RESPONSE_CANCEL), "_Annuler");
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(attendre_en_tournant([&] { return repondu; }));
  }
}

// The operations that wait answer later, their failures as the page's errors.
TEST_F(PluginsPage, OperationsDiffereesRepondentLeursErreurs) {
  const std::pair<const char*, const char*> cas[] = {
      {R"(velto.invoke("plugin:http|fetch_send", {id: 999}))", R"(["erreur","Requête inconnue."])"},
      {R"(velto.invoke("plugin:updater|download"))", R"(["erreur","Aucune mise à jour n’est proposée."])"},
      {R"(velto.invoke("plugin:updater|install"))", R"(["erreur","Aucune mise à jour n’a été téléchargée."])"},
      {R"(velto.invoke("plugin:opener|open_url"))", R"(["erreur","« adresse » est attendu (un texte)."])"},
      {R"(velto.invoke("plugin:opener|open_path", {chemin: "/absent/x"}))",
       R"(["erreur","Le fichier « /absent/x » est introuvable."])"},
      {R"(velto.invoke("plugin:opener|reveal_item_in_dir", {chemin: "/absent/x"}))",
       R"(["erreur","Le fichier « /absent/x » est introuvable."])"},
  };
  for (auto [appel, attendu] : cas) {
    lancer(appel);
    EXPECT_EQ(issue(), attendu) << appel;
  }
}

TEST_F(PluginsPage, DialogueDEnregistrementAnnuleSansArreterLaPage) {
  installer_dialogues_natifs(app());
  lancer(R"(velto.invoke("plugin:dialog|save", {titre: "Enregistrer la pièce jointe", nom_propose: "facture.pdf"}))");
  ASSERT_TRUE(attendre_en_tournant([] { return dialogue_ouvert() != nullptr; }));
  la_page_continue();
  gtk_dialog_response(GTK_DIALOG(dialogue_ouvert()), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(issue(), R"(["ok",null])");
}

}  // namespace
}  // namespace velto::shell
