/*
 * Drives real GTK windows, the JSON store and the page-to-shell calls, then checks what the shell
 * leaves on screen, on disk and in the page. Tests of the fixture share one application and one
 * window-event handler held in `traces()`; a test that swaps that handler puts the fixture's back
 * at its end. Most window checks turn the main loop until a condition holds, because mapping,
 * minimizing and page events arrive later than the call that causes them. The store tests need no
 * window, except the one that goes through the bridge, and the last test checks the permission
 * rule as a plain function.
 */
#include <sys/stat.h>

#include "commun/fichiers.hpp"
#include "outils_gui.hpp"
#include "shell/gui/lancement.hpp"
#include "shell/gui/emplacements.hpp"

namespace velto::essais {
namespace {

using namespace std::chrono_literals;

// False while the window has no GdkWindow yet, that is before GTK has realized it. The iconified
// state changes only once the window system reports it, so callers poll this instead of reading it
// once after a close.
bool minimisee(vue::Fenetre& f) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(f.fenetre_gtk()));
  return w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED);
}

// Commands and the close handler are installed once for the suite, so each test starts from the
// same setup. Labels are unique in the application, so both windows are closed after each test to
// let the next one create "main" again.
class Fenetres : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app();
    socle::oublier_commandes_pour_essais();
    shell::enregistrer_commandes_shell_gui(app());
    traces().fenetres = shell::handle_close_requested;
  }
  void TearDown() override { fermer_tout({"main", "autre"}); }
};

// Follows one window from creation to the call that reveals it, then through a close that only
// minimizes it and a command that brings it back.
TEST_F(Fenetres, PrincipaleCacheeJusquaReadyToShowEtFermetureMinimise) {
  auto f = app().creer_fenetre(definition("main"));
  ASSERT_TRUE(f) << f.error();
  auto& main = **f;
  ASSERT_TRUE(charge(main));
  auto* w = GTK_WINDOW(main.fenetre_gtk());
  EXPECT_FALSE(gtk_window_get_decorated(w));
  int l = 0, h = 0;
  gtk_window_get_default_size(w, &l, &h);
  EXPECT_EQ(l, 1360);
  EXPECT_EQ(h, 860);
  // Gives an unwanted show time to happen; checked at once, the next line would prove nothing.
  laisser_tourner(500ms);
  EXPECT_FALSE(main.visible());

  auto r = js(main, R"(return await velto.invoke("ready_to_show");)");
  EXPECT_TRUE(r.ok && r.texte == "null") << r.texte;
  ASSERT_TRUE(attendre_en_tournant([&] { return main.visible() && gtk_widget_get_mapped(GTK_WIDGET(w)); }));
  int lm = 0, hm = 0;
  gtk_window_get_size(w, &lm, &hm);
  // The window manager may grant less than the default 1360 by 860, so only the lower bounds are
  // checked.
  EXPECT_GE(lm, 940);
  EXPECT_GE(hm, 620);

  // Without a tray, closing minimizes and the window stays.
  gtk_window_close(w);
  ASSERT_TRUE(attendre_en_tournant([&] { return minimisee(main); })) << "not minimized";
  EXPECT_EQ(app().fenetre("main"), &main);
  // Minimized is not hidden: the window still counts as visible here, unlike in the next test,
  // where closing hides it.
  EXPECT_TRUE(main.visible());

  r = js(main, R"(return await velto.invoke("focus_main_window");)");
  EXPECT_TRUE(r.ok) << r.texte;
  EXPECT_TRUE(attendre_en_tournant([&] { return !minimisee(main); })) << "still minimized";
}

// The callable given to the handler answers true here, and a close then hides the window and tells
// the page.
TEST_F(Fenetres, AvecZoneLaFermetureCacheEtPrevientLInterface) {
  int lectures = 0;
  traces().fenetres = [&](vue::Fenetre& f, vue::EvenementFenetre& e) {
    // Counting the questions shows that the answer is asked for again at each close, not
    // remembered from the first.
    shell::gerer_evenement_fenetre(f, e, [&] {
      ++lectures;
      return true;
    });
  };
  auto f = app().creer_fenetre(definition("main"));
  ASSERT_TRUE(f);
  auto& main = **f;
  ASSERT_TRUE(charge(main));
  // `recus` is kept on `window` so that later scripts can read it, and the listener is awaited so
  // that it is in place before the first close.
  ASSERT_TRUE(js(main, R"(window.recus = []; await velto.listen("velto://close-requested", (e) => recus.push(e));
                          return true;)").ok);
  // The second round shows that a hidden window can be shown and closed again, with one more event
  // each time: length 1, then 2.
  for (int fois = 1; fois <= 2; ++fois) {
    main.montrer();
    ASSERT_TRUE(attendre_en_tournant([&] { return gtk_widget_get_mapped(GTK_WIDGET(main.fenetre_gtk())); }));
    gtk_window_close(GTK_WINDOW(main.fenetre_gtk()));
    ASSERT_TRUE(attendre_en_tournant([&] { return !main.visible(); })) << "not hidden, close " << fois;
    EXPECT_EQ(app().fenetre("main"), &main);
    ASSERT_TRUE(attendre_en_tournant([&] { return js(main, "return recus.length;").texte == std::to_string(fois); }));
  }
  // The script returns a string that is itself JSON, and the result is encoded once more, hence
  // the escaped quotes.
  EXPECT_EQ(js(main, "return JSON.stringify(recus);").texte, R"("[{\"event\":\"velto://close-requested\",\"payload\":null},)"
                                                            R"({\"event\":\"velto://close-requested\",\"payload\":null}]")");
  EXPECT_EQ(lectures, 2);
  EXPECT_FALSE(minimisee(main));
  // The lambda refers to the local `lectures`, so it must not outlive this test.
  traces().fenetres = shell::handle_close_requested;
}

TEST_F(Fenetres, FermetureDUneAutreFenetreNonInterceptee) {
  auto f = app().creer_fenetre(definition("autre"));
  ASSERT_TRUE(f);
  ASSERT_TRUE(charge(**f));
  (*f)->montrer();
  // Drops the events of creation and showing, so that the front one below belongs to the close.
  traces().evenements.clear();
  gtk_window_close(GTK_WINDOW((*f)->fenetre_gtk()));
  EXPECT_TRUE(attendre_en_tournant([] { return app().fenetre("autre") == nullptr; }));
  ASSERT_FALSE(traces().evenements.empty());
  EXPECT_EQ(traces().evenements.front(), std::make_pair(std::string("autre"), vue::GenreEvenementFenetre::DemandeFermeture));
}

TEST_F(Fenetres, LabelUniqueEtRechercheExacte) {
  ASSERT_TRUE(app().creer_fenetre(definition("main")));
  auto deux = app().creer_fenetre(definition("main"));
  EXPECT_FALSE(deux);
  EXPECT_NE(app().fenetre("main"), nullptr);
  // Lookup takes no other case, trailing space, prefix or empty label for "main".
  for (const char* l : {"Main", "main ", "mai", ""}) EXPECT_EQ(app().fenetre(l), nullptr) << l;
}

// Both writes land in one file after the 200 ms delay. A missing file loads as an empty store, and
// saving by hand does not wait for the delay.
TEST(Magasin, EnregistreApresLeDelaiEnPrive) {
  dossier_essai();
  auto dossier = std::filesystem::path(dossier_essai()) / "magasin-delai" / "sous";
  vue::Magasin m(dossier / "m.json", 200ms);
  ASSERT_TRUE(m.charger());
  EXPECT_FALSE(m.lire("a"));
  m.ecrire("a", 1);
  m.ecrire("b", Json::parse(R"({"x":[1,"é"]})"));
  EXPECT_FALSE(std::filesystem::exists(dossier / "m.json"));
  ASSERT_TRUE(attendre_en_tournant([&] { return std::filesystem::exists(dossier / "m.json"); }));
  EXPECT_EQ(*lire_fichier(dossier / "m.json"), R"({"a":1,"b":{"x":[1,"é"]}})");
  struct stat s{};
  ASSERT_EQ(stat((dossier / "m.json").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dossier.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0700u);

  // The result tells whether the key was there, so a second removal gives false.
  EXPECT_TRUE(m.supprimer("a"));
  EXPECT_FALSE(m.supprimer("a"));
  ASSERT_TRUE(m.enregistrer());
  vue::Magasin relu(dossier / "m.json", 200ms);
  ASSERT_TRUE(relu.charger());
  EXPECT_EQ(ecrire_json(relu.tout()), R"({"b":{"x":[1,"é"]}})");
}

// The save at exit finds the change already taken by the timed save, whose
// write is still under way: it returns once that write is on disk.
TEST(Magasin, EnregistrementAttendLEcritureEnCours) {
  auto dossier = std::filesystem::path(dossier_essai()) / "magasin-en-cours";
  vue::Magasin m(dossier / "m.json", 1ms);
  ASSERT_TRUE(m.charger());
  // Large enough for its flushed write to last while the test looks.
  const std::string gros(8 << 20, 'x');
  m.ecrire("a", gros);
  // The timed save's write under way, or over already on a fast disk.
  const auto fin = std::chrono::steady_clock::now() + 60s;
  // Either file ends the wait: the one being written, or the final one if the write is already
  // over. The 60 s limit keeps a save that never starts from hanging the test.
  while (!std::filesystem::exists(chemin_ecriture(dossier / "m.json")) && !std::filesystem::exists(dossier / "m.json") &&
         std::chrono::steady_clock::now() < fin)
    std::this_thread::yield();
  ASSERT_TRUE(m.enregistrer(false));
  // The 8 extra bytes are the JSON around the text: 6 for `{"a":"` and 2 for `"}`.
  EXPECT_EQ(lire_fichier(dossier / "m.json").value_or("").size(), gros.size() + 8);
}

// A truncated file and valid JSON that is not an object are both refused, and a refused store is
// not kept as open.
TEST(Magasin, IllisibleNonOuvertEtNomsRefuses) {
  auto dossier = std::filesystem::path(dossier_essai()) / "magasin-noms";
  ASSERT_TRUE(ecrire_fichier_etat(dossier / "casse.json", "{\"a\":"));
  ASSERT_TRUE(ecrire_fichier_etat(dossier / "tableau.json", "[1]"));
  vue::Magasins ms(dossier);
  EXPECT_FALSE(ms.ouvrir("casse.json", 200ms));
  EXPECT_FALSE(ms.ouvrir("tableau.json", 200ms));
  EXPECT_EQ(ms.ouvert("casse.json"), nullptr);
  // A name must be a single file name inside the folder: empty, dot names and anything with a
  // slash are refused.
  for (const char* n : {"", ".", "..", "../x.json", "a/b.json"}) EXPECT_FALSE(ms.ouvrir(n, 200ms)) << n;
  auto un = ms.ouvrir("velto-secrets.json", 200ms);
  ASSERT_TRUE(un);
  // Opening the same name twice gives the same store, so both users see the same values.
  EXPECT_EQ(*ms.ouvrir("velto-secrets.json", 200ms), *un);
  EXPECT_EQ(ms.ouvert("velto-secrets.json"), *un);
}

TEST_F(Fenetres, MagasinDuPontSelonLaPermissionEtVeltoSecrets) {
  ASSERT_TRUE(shell::preparer_stockage(app()));
  auto f = app().creer_fenetre(definition("main"));
  ASSERT_TRUE(f);
  ASSERT_TRUE(charge(**f));
  // A refusal is turned into text, so the script gives a comparable value either way.
  const char* appel = R"(
    try { return await velto.invoke("plugin:store|get_store", {store: "velto-secrets.json"}); }
    catch (e) { return "refus: " + e; })";
  // No rule yet: refused before the store is touched.
  EXPECT_EQ(js(**f, appel).texte, "\"refus: store|get_store not allowed\"");
  std::vector<std::string> vues;
  // Allows all but `store|load` and notes who asked for what. The call made before this rule is
  // not in `vues`, so its front entry is the next call.
  app().definir_permissions([&](const vue::Appelant& a, std::string_view op, const Json&) -> Resultat<void> {
    vues.push_back(a.fenetre + " " + std::string(op));
    if (op == "store|load") return std::unexpected("store|load not allowed");
    return {};
  });
  EXPECT_EQ(js(**f, appel).texte, "true");
  auto r = js(**f, R"(
    await velto.invoke("plugin:store|set", {store: "velto-secrets.json", key: "k", value: {v: 1}});
    const v = await velto.invoke("plugin:store|get", {store: "velto-secrets.json", key: "k"});
    await velto.invoke("plugin:store|save", {store: "velto-secrets.json"});
    let charge;
    try { await velto.invoke("plugin:store|load", {store: "autre.json"}); charge = "ouvert"; } catch (e) { charge = e; }
    return [v.v, charge];)");
  EXPECT_EQ(r.texte, R"([1,"store|load not allowed"])");
  auto fichier = *app().dossier_donnees() / "velto-secrets.json";
  EXPECT_EQ(*lire_fichier(fichier), R"({"k":{"v":1}})");
  struct stat s{};
  ASSERT_EQ(stat(fichier.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(fichier.parent_path().c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0700u);
  EXPECT_EQ(vues.front(), "main store|get_store");
  // Removes the rule, which refers to the local `vues`.
  app().definir_permissions(nullptr);
}

}  // namespace
}  // namespace velto::essais

namespace velto::essais {
namespace {

TEST(PermissionOperation, StockagePermisDansMainSeulement) {
  struct Cas {
    const char* fenetre;
    const char* operation;
    bool permise;
  };
  // Beside the allowed operations stand near misses: a trailing space, a capital in the label,
  // another window, and store operations refused even to "main".
  const Cas cas[] = {
      {"main", "store|get_store", true}, {"main", "store|get", true},     {"main", "store|set", true},
      {"main", "store|delete", true},    {"main", "store|save", true},    {"main", "store|load", false},
      {"main", "store|entries", false},  {"main", "store|get ", false},   {"main", "http|preparer", false},
      {"autre", "store|get", false},     {"Main", "store|get", false},
  };
  for (const auto& c : cas) {
    auto r = shell::permission_operation({c.fenetre, vue::origine_application()}, c.operation, Json::object());
    EXPECT_EQ(r.has_value(), c.permise) << c.fenetre << " " << c.operation;
    if (!r) {
      // The refusal repeats the operation exactly as asked, trailing space included.
      EXPECT_EQ(r.error(), "L’opération « " + std::string(c.operation) + " » n’est pas permise à l’interface.");
    }
  }
}

}  // namespace
}  // namespace velto::essais
