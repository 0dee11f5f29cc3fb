// A real drag and drop from another process (a small GTK drag source driven by
// xdotool) onto window "main", handled by the shell's window-event handler:
// the dropped files, and only they, become readable through the dispatcher,
// and the page hears the drag enter, move, drop or leave.
#include <algorithm>
#include <fstream>

#include "services/lecture_fichiers.hpp"
#include "outils_gui.hpp"
#include "shell/gui/lancement.hpp"
#include "chemins_essais.hpp"

namespace velto::essais {
namespace {

using namespace std::chrono_literals;

bool lancer(std::vector<std::string> argv, GPid* pid = nullptr) {
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  return g_spawn_async(nullptr, a.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                       nullptr, nullptr, pid, nullptr);
}

bool fenetre_x_visible(const std::string& nom) {
  gchar* sortie = nullptr;
  gint statut = 0;
  std::string cmd = "xdotool search --onlyvisible --name " + nom;
  bool ok = g_spawn_command_line_sync(cmd.c_str(), &sortie, nullptr, &statut, nullptr) && statut == 0 && sortie && *sortie;
  g_free(sortie);
  return ok;
}

// A drag with xdotool from the source (top left) through `points`, let go at the last.
bool glisser_par(const std::vector<std::pair<int, int>>& points, GPid* pid) {
  std::vector<std::string> argv{"xdotool", "mousemove", "100", "100", "sleep", "0.2", "mousedown", "1"};
  for (auto [x, y] : points)
    for (auto a : {std::string("sleep"), std::string("0.3"), std::string("mousemove"), std::to_string(x),
                   std::to_string(y)})
      argv.push_back(a);
  for (const char* a : {"sleep", "0.5", "mouseup", "1"}) argv.emplace_back(a);
  return lancer(argv, pid);
}

// The page reads up to 100 bytes of `chemin` with read_file_chunk: the text
// read, or the refusal.
std::string lire_depuis_la_page(vue::Fenetre& f, const std::string& chemin) {
  auto r = js(f, "try { const b = await velto.invoke(\"read_file_chunk\", {path: " + Json(chemin).dump() +
                     ", offset: 0, length: 100}); return new TextDecoder().decode(b); } catch (e) { return \"refus \" + e; }");
  EXPECT_TRUE(r.ok) << r.texte;
  auto j = Json::parse(r.texte, nullptr, false);
  return j.is_string() ? j.get<std::string>() : r.texte;
}

TEST(Depot, FichiersDeposesVontAuGestionnaireEtLaVueNeLesOuvrePas) {
  auto dossier = dossier_essai();
  const std::string page = dossier + "/piege.html", autre = dossier + "/deux fichiers.txt",
                    non_depose = dossier + "/pas glisse.txt";
  std::ofstream(page) << "<!doctype html><title>piege</title>";
  std::ofstream(autre) << "texte";
  std::ofstream(non_depose) << "secret";
  socle::oublier_commandes_pour_essais();
  socle::enregistrer_commande("read_file_chunk", services::commande_read_file_chunk);
  const std::string refus = "refus Ce fichier n’a pas été choisi dans VeltoSuite.";

  auto d = definition("main");
  auto r = app().creer_fenetre(d);
  ASSERT_TRUE(r);
  auto& main = **r;
  ASSERT_TRUE(charge(main));
  gtk_window_move(GTK_WINDOW(main.fenetre_gtk()), 300, 50);
  main.montrer();
  ASSERT_TRUE(attendre_en_tournant([&] { return gtk_widget_get_mapped(GTK_WIDGET(main.fenetre_gtk())); }));
  laisser_tourner(300ms);
  EXPECT_EQ(lire_depuis_la_page(main, autre), refus);  // not yet dropped

  gchar* echappe = g_uri_escape_string(autre.c_str(), "/", FALSE);
  std::string adresse_autre = std::string("file://") + echappe;
  g_free(echappe);
  GPid source = 0;
  ASSERT_TRUE(lancer({"/usr/bin/python3", velto::essais::dossier_sources() + "/tests/gui/source_glisser.py",
                      "file://" + page, adresse_autre},
                     &source));
  ASSERT_TRUE(attendre_en_tournant([] { return fenetre_x_visible("source-glisser"); }));
  laisser_tourner(300ms);

  // The page's listeners; on the drop it reads the second file at once.
  ASSERT_EQ(js(main, R"(
    window.glisser = [];
    for (const n of ["velto://drag-enter", "velto://drag-over", "velto://drag-drop", "velto://drag-leave"])
      await velto.listen(n, e => {
        glisser.push(n.slice(13));
        if (n === "velto://drag-enter") window.entree = e.payload;
        if (n !== "velto://drag-drop") return;
        window.depot = e.payload;
        velto.invoke("read_file_chunk", {path: e.payload.paths[1], offset: 0, length: 100})
          .then(b => window.lu = new TextDecoder().decode(b), err => window.lu = "refus " + err);
      });
    return 1;)").texte, "1");

  traces().evenements.clear();
  std::vector<std::string> recus;
  std::string depose_sur;
  traces().fenetres = [&](vue::Fenetre& f, vue::EvenementFenetre& e) {
    if (e.genre == vue::GenreEvenementFenetre::Depot) {
      recus = e.chemins;
      depose_sur = f.label();
    }
    shell::gerer_evenement_fenetre(f, e, [] { return false; });
  };
  GPid souris = 0;
  ASSERT_TRUE(glisser_par({{150, 120}, {400, 200}, {700, 300}, {720, 320}}, &souris));
  EXPECT_TRUE(attendre_en_tournant([&] { return !recus.empty(); })) << "no drop reached the handler";
  EXPECT_EQ(recus, (std::vector<std::string>{page, autre}));
  EXPECT_EQ(depose_sur, "main");
  laisser_tourner(1s);
  EXPECT_EQ(main.adresse(), vue::origine_application() + "/index.html");

  const Json chemins{page, autre};
  gint ox = 0, oy = 0;  // the drop's position is in the view, where the pointer was let go
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main.vue_web())), &ox, &oy);
  ASSERT_TRUE(attendre_en_tournant([&] { return js(main, "return window.lu;").texte != "undefined"; }));
  EXPECT_EQ(js(main, "return lu;").texte, "\"texte\"");  // readable from the drop event itself
  EXPECT_EQ(Json::parse(js(main, "return [depot.paths, depot.position.x, depot.position.y];").texte),
            (Json{chemins, 720 - ox, 320 - oy}));
  EXPECT_EQ(Json::parse(js(main, "return entree.paths;").texte), chemins);
  auto vus = Json::parse(js(main, "return glisser;").texte);
  ASSERT_GE(vus.size(), 3u) << vus;
  EXPECT_EQ(vus.front(), "enter") << vus;
  EXPECT_EQ(vus.back(), "drop") << vus;
  for (std::size_t i = 1; i + 1 < vus.size(); ++i) EXPECT_EQ(vus[i], "over") << vus;

  // The drop entered both files among the chosen ones; the other stays refused.
  EXPECT_EQ(lire_depuis_la_page(main, autre), "texte");
  EXPECT_EQ(lire_depuis_la_page(main, page), "<!doctype html><title>piege</title>");
  EXPECT_EQ(lire_depuis_la_page(main, non_depose), refus);

  // A drag over "main" and back to where it came from: enter, then leave, no drop.
  g_spawn_close_pid(souris);
  js(main, "glisser.length = 0; return 1;");
  recus.clear();
  ASSERT_TRUE(glisser_par({{150, 120}, {400, 200}, {700, 300}, {710, 310}, {400, 200}, {100, 100}}, &souris));
  EXPECT_TRUE(attendre_en_tournant([&] { return js(main, "return glisser.includes('leave');").texte == "true"; }))
      << js(main, "return glisser;").texte;
  vus = Json::parse(js(main, "return glisser;").texte);
  EXPECT_EQ(vus.front(), "enter") << vus;
  EXPECT_EQ(vus.back(), "leave") << vus;
  EXPECT_EQ(std::count(vus.begin(), vus.end(), "drop"), 0) << vus;
  EXPECT_TRUE(recus.empty());

  // A drop on another window is not told to the page of "main".
  g_spawn_close_pid(souris);
  js(main, "glisser.length = 0; return 1;");
  auto r2 = app().creer_fenetre(definition("autre"));
  ASSERT_TRUE(r2);
  ASSERT_TRUE(charge(**r2));
  gtk_window_move(GTK_WINDOW((*r2)->fenetre_gtk()), 300, 50);
  (*r2)->montrer();
  (*r2)->focus();
  ASSERT_TRUE(attendre_en_tournant([&] { return gtk_widget_get_mapped(GTK_WIDGET((*r2)->fenetre_gtk())); }));
  // "main" steps aside: the window manager may keep a window that did not take
  // the focus below the focused one, and the drop must land on "autre".
  gtk_window_move(GTK_WINDOW(main.fenetre_gtk()), 800, 50);
  ASSERT_TRUE(attendre_en_tournant([&] {
    gint x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(main.fenetre_gtk()), &x, &y);
    return x >= 760;
  }));
  laisser_tourner(300ms);
  // A drag to a window just mapped is now and then lost between the source and
  // the window manager: it is tried again, the page of "main" must hear none.
  for (int essai = 0; essai < 3 && depose_sur != "autre"; ++essai) {
    g_spawn_close_pid(souris);
    ASSERT_TRUE(glisser_par({{150, 120}, {400, 200}, {700, 300}, {720, 320}}, &souris));
    attendre_en_tournant([&] { return depose_sur == "autre"; }, 10s);
  }
  EXPECT_EQ(depose_sur, "autre");
  laisser_tourner(500ms);
  EXPECT_EQ(js(main, "return glisser;").texte, "[]");

  traces().fenetres = nullptr;
  socle::oublier_commandes_pour_essais();
  kill(source, SIGTERM);
  g_spawn_close_pid(source);
  g_spawn_close_pid(souris);
  fermer_tout({"main", "autre"});
}

}  // namespace
}  // namespace velto::essais
