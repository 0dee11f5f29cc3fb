// Runs the application's event loop to its end; kept in the last file of the
// window tests because the loop of a process runs once.
#include <thread>

#include "commun/fichiers.hpp"
#include "outils_gui.hpp"

namespace velto::essais {
namespace {

using namespace std::chrono_literals;

TEST(Execution, QuitterDepuisUnAutreFilPuisEvenementDeSortie) {
  fermer_tout({"main", "autre"});
  auto magasins = app().etat<vue::Magasins>();
  ASSERT_TRUE(magasins);
  auto m = magasins->ouvrir("sortie.json", 200ms);
  ASSERT_TRUE(m);
  magasins.reset();

  std::vector<vue::GenreEvenementExecution> vus;
  int code_vu = -1;
  bool main_cachee = false;
  bool etat_encore_la = false;
  app().a_la_sortie([&] { etat_encore_la = app().etat<vue::Magasins>() != nullptr; });
  std::thread quitteur;
  auto r = app().executer([&](vue::Application& a, const vue::EvenementExecution& e) {
    vus.push_back(e.genre);
    if (e.genre == vue::GenreEvenementExecution::Pret) {
      auto* main = a.fenetre("main");
      main_cachee = main && !main->visible();
      // A change just before quitting, well inside the store's delay.
      (*m)->ecrire("derniere", "valeur");
      quitteur = std::thread([] {
        std::this_thread::sleep_for(50ms);
        app().quitter(3);
      });
    }
    if (e.genre == vue::GenreEvenementExecution::Sortie) code_vu = e.code;
  });
  quitteur.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 3);
  EXPECT_EQ(code_vu, 3);
  EXPECT_EQ(vus, (std::vector<vue::GenreEvenementExecution>{vue::GenreEvenementExecution::Pret,
                                                             vue::GenreEvenementExecution::DemandeSortie,
                                                             vue::GenreEvenementExecution::Sortie}));
  EXPECT_TRUE(main_cachee);
  // The pending change is written at exit; managed state goes after the exit work.
  EXPECT_EQ(*lire_fichier((*m)->chemin()), R"({"derniere":"valeur"})");
  EXPECT_TRUE(etat_encore_la);
  EXPECT_EQ(app().etat<vue::Magasins>(), nullptr);
}

}  // namespace
}  // namespace velto::essais
