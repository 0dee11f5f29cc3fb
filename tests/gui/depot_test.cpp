// A real drag and drop from another process (a small GTK drag source driven by
// xdotool) onto window "main", handled by the shell's window-event handler:
// the dropped files, and only they, become readable through the dispatcher.
#include <fstream>

#include "services/lecture_fichiers.hpp"
#include "outils_gui.hpp"
#include "shell/gui/lancement.hpp"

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
  shell::oublier_commandes_pour_essais();
  shell::enregistrer_commande("read_file_chunk", services::commande_read_file_chunk);
  const std::string refus = "refus Ce fichier n’a pas été choisi dans VeltoSuite.";

  auto d = definition("main");
  auto r = app().creer_fenetre(d);
  ASSERT_TRUE(r);
  auto& main = **r;
  ASSERT_TRUE(charge(main));
  gtk_window_move(GTK_WINDOW(main.fenetre_gtk()), 300, 50);
  main.montrer();
  ASSERT_TRUE(attendre([&] { return gtk_widget_get_mapped(GTK_WIDGET(main.fenetre_gtk())); }));
  laisser_tourner(300ms);
  EXPECT_EQ(lire_depuis_la_page(main, autre), refus);  // not yet dropped

  gchar* echappe = g_uri_escape_string(autre.c_str(), "/", FALSE);
  std::string adresse_autre = std::string("file://") + echappe;
  g_free(echappe);
  GPid source = 0;
  ASSERT_TRUE(lancer({"/usr/bin/python3", std::string(VELTO_DOSSIER_SOURCES) + "/tests/gui/source_glisser.py",
                      "file://" + page, adresse_autre},
                     &source));
  ASSERT_TRUE(attendre([] { return fenetre_x_visible("source-glisser"); }, 10s));
  laisser_tourner(300ms);

  traces().evenements.clear();
  std::vector<std::string> recus;
  traces().fenetres = [&](vue::Fenetre& f, vue::EvenementFenetre& e) {
    if (f.label() == "main" && e.genre == vue::GenreEvenementFenetre::Depot) recus = e.chemins;
    shell::gerer_evenement_fenetre(f, e, [] { return false; });
  };
  GPid souris = 0;
  ASSERT_TRUE(lancer({"xdotool", "mousemove", "100", "100", "sleep", "0.2", "mousedown", "1", "sleep", "0.2",
                      "mousemove", "150", "120", "sleep", "0.2", "mousemove", "400", "200", "sleep", "0.3",
                      "mousemove", "700", "300", "sleep", "0.3", "mousemove", "720", "320", "sleep", "0.5",
                      "mouseup", "1"},
                     &souris));
  EXPECT_TRUE(attendre([&] { return !recus.empty(); }, 15s)) << "no drop reached the handler";
  EXPECT_EQ(recus, (std::vector<std::string>{page, autre}));
  laisser_tourner(1s);
  EXPECT_EQ(main.adresse(), vue::origine_application() + "/index.html");

  // The drop entered both files among the chosen ones; the other stays refused.
  EXPECT_EQ(lire_depuis_la_page(main, autre), "texte");
  EXPECT_EQ(lire_depuis_la_page(main, page), "<!doctype html><title>piege</title>");
  EXPECT_EQ(lire_depuis_la_page(main, non_depose), refus);

  traces().fenetres = nullptr;
  shell::oublier_commandes_pour_essais();
  kill(source, SIGTERM);
  g_spawn_close_pid(source);
  g_spawn_close_pid(souris);
  fermer_tout({"main"});
}

}  // namespace
}  // namespace velto::essais
