// The menu model the page builds: menus and their items (plain, check,
// submenu, predefined, with an icon), found and changed by identifier; what
// shows them (popups, window bars, tray menus) hears of each change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "vue/ressources.hpp"

namespace velto::vue {

enum class GenreMenu { Menu, Element, Coche, SousMenu, Predefini, Icone };
enum class Predefini { Separateur, Couper, Copier, Coller, ToutSelectionner, Quitter };

struct ElementMenu {
  GenreMenu genre = GenreMenu::Element;
  std::uint64_t rid = 0;
  std::string id;
  std::string texte;
  bool actif = true;
  std::optional<std::string> raccourci;  // "CmdOrCtrl+Q"
  bool coche = false;
  std::shared_ptr<Image> icone;
  Predefini predefini = Predefini::Separateur;
  std::vector<std::shared_ptr<ElementMenu>> enfants;

  bool conteneur() const { return genre == GenreMenu::Menu || genre == GenreMenu::SousMenu; }
};

// An accelerator read from "Ctrl+Shift+K"-style text: GDK modifier bits and key value.
struct Raccourci {
  unsigned touche = 0;
  unsigned modificateurs = 0;
};
Resultat<Raccourci> lire_raccourci(std::string_view texte);

// Builds an item (and its nested items) from the page's options; each gets a
// resource number. The id is the number's text when none is given.
Resultat<std::shared_ptr<ElementMenu>> creer_element_menu(const Json& options);
// The items of "items": nested options, or {rid} of existing items.
Resultat<std::vector<std::shared_ptr<ElementMenu>>> elements_menu(const Json& items);
// The menu or submenu named by args[cle].
Resultat<std::shared_ptr<ElementMenu>> conteneur_argument(const Json& args, std::string_view cle);
Resultat<std::shared_ptr<ElementMenu>> element_argument(const Json& args, std::string_view cle);

// Changes of a container; a position past the end is an error.
Resultat<void> inserer_elements(ElementMenu& menu, std::vector<std::shared_ptr<ElementMenu>> items,
                                std::size_t position);
Resultat<void> retirer_element(ElementMenu& menu, const ElementMenu& item);
Resultat<void> retirer_element_a(ElementMenu& menu, std::size_t position);
// Depth first, the menu's own items before their submenus' items.
std::shared_ptr<ElementMenu> trouver_element(const ElementMenu& menu, std::string_view id);
// {rid, id, kind}.
Json decrire_element(const ElementMenu& e);

// The default menu: an application submenu with "Quitter", an edit submenu.
std::shared_ptr<ElementMenu> creer_menu_defaut(const std::string& nom_application);

// Called once on the GUI thread's next turn after any number of changes.
void menus_modifies();
void observer_menus(std::function<void()> observateur);

}  // namespace velto::vue
