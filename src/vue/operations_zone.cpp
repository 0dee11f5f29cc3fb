// The "tray" operations: tray icons made by the page, each its own
// status-notifier item whose dbusmenu shows the page's menu; a click on an item
// reaches the page as the menu event.
#include <fmt/format.h>

#include "socle/zone_notification.hpp"
#include "vue/application.hpp"
#include "vue/interne.hpp"
#include "vue/menus.hpp"

namespace velto::vue {

namespace {

// Serves the page's tray icons. Each icon is a ZonePage owned by the resource table, while zones()
// keeps weak references for lookup by identifier and for refreshing menus. The page's menu tree is
// flattened into a MenuZone for the bus each time it is set or the menu observer fires. Clicks
// travel the other way: they are moved to the GUI thread, then resolved against the tree the
// ZonePage still holds. In "tray|new", the resource number comes first, then the native icon, and
// the entry in zones() last.
struct ZonePage {
  std::uint64_t rid = 0;
  std::string id;
  // Null until creer_icone_zone succeeds; a page enters zones() only after that, so the code
  // walking the list uses it untested.
  std::shared_ptr<socle::IconeZone> icone;
  // Null when the icon has no menu.
  std::shared_ptr<ElementMenu> menu;
  bool menu_clic_gauche = false;
  std::string dossier_temporaire;
};

// The page's icons by identifier; the resource table owns them.
std::vector<std::weak_ptr<ZonePage>>& zones() {
  // Allocated once and never deleted, so no destructor runs on it at process exit.
  static auto* z = new std::vector<std::weak_ptr<ZonePage>>();
  return *z;
}

// Drops the entries whose icon has been released before searching, so a freed identifier can be
// used again. The result is a strong reference: while the caller holds it, the icon stays alive.
std::shared_ptr<ZonePage> zone_par_id(std::string_view id) {
  std::erase_if(zones(), [](const auto& w) { return w.expired(); });
  for (const auto& w : zones())
    if (auto z = w.lock(); z && z->id == id) return z;
  return nullptr;
}

// Flattens the tree depth first into m.entrees, while enfants receives the numbers of this level
// alone. For a menu File (Open, Quit) then Help, the numbers are File 1, Open 2, Quit 3, Help 4;
// the root list is {1, 4} and File's children are {2, 3}.
void ajouter_entrees(socle::MenuZone& m, const ElementMenu& menu, std::vector<int>& enfants) {
  for (const auto& e : menu.enfants) {
    socle::EntreeMenuZone z;
    // An entry's number is its index plus one, which leaves 0 free: dbusmenu keeps it for the
    // root.
    z.numero = int(m.entrees.size()) + 1;
    // The key comes back with a click and finds the element again.
    z.cle = e->id;
    z.libelle = e->texte;
    z.separateur = e->genre == GenreMenu::Predefini && e->predefini == Predefini::Separateur;
    z.actif = e->actif;
    z.cochable = e->genre == GenreMenu::Coche;
    z.coche = e->coche;
    z.sous_menu = e->genre == GenreMenu::SousMenu;
    enfants.push_back(z.numero);
    m.entrees.push_back(std::move(z));
    // Kept as an index, not a reference: the recursion below appends to the same vector, which may
    // reallocate. The children are gathered in a local list for the same reason.
    const std::size_t place = m.entrees.size() - 1;
    std::vector<int> sous;
    if (e->conteneur()) ajouter_entrees(m, *e, sous);
    m.entrees[place].enfants = std::move(sous);
  }
}

socle::MenuZone menu_zone_de(const ElementMenu* menu) {
  socle::MenuZone m;
  if (menu) ajouter_entrees(m, *menu, m.racine);
  return m;
}

// A null image becomes a 0 by 0 icon without pixels.
configuration::IconeBrute pixels(const Image* i) {
  if (!i) return {0, 0, {}};
  return {i->largeur, i->hauteur, i->rgba};
}

void rafraichir_zones() {
  for (const auto& w : zones())
    if (auto z = w.lock()) z->icone->definir_menu(menu_zone_de(z->menu.get()));
}

// Events of the tray's bus thread, handed to the GUI thread.
socle::EvenementsZone evenements(std::weak_ptr<ZonePage> page) {
  // The callbacks hold the page weakly. A strong reference would form a cycle, since the page owns
  // the icon that is given these callbacks, and an event arriving after release would find it
  // still alive.
  return {[page](std::string id) {
            sur_fil_gui([page, id] {
              auto z = page.lock();
              if (!z || !z->menu) return;
              // The menu may have changed between the click and this call; an entry no longer
              // found is ignored.
              if (auto e = trouver_element(*z->menu, id)) {
                // The mark flips before activation, so whatever handles the event already sees the
                // new state.
                if (e->genre == GenreMenu::Coche) e->coche = !e->coche;
                activer_element_menu(e, std::string(PRINCIPALE));
              }
            });
          },
          [page] {
            sur_fil_gui([page] {
              auto z = page.lock();
              if (z && z->menu && z->menu_clic_gauche) surgir_menu_a_l_ecran(*z->menu);
            });
          }};
}

// Absent or null "icon" is a success holding a null pointer; an error is left for a value given
// but not resolved to an image. menu_argument follows the same rule.
Resultat<std::shared_ptr<Image>> icone_argument(const Json& a, std::string_view cle) {
  const Json* v = membre(a, cle);
  if (!v || v->is_null()) return nullptr;
  return ressources().obtenir<Image>(a, cle, "une image");
}

Resultat<std::shared_ptr<ElementMenu>> menu_argument(const Json& a) {
  const Json* v = membre(a, "menu");
  if (!v || v->is_null()) return nullptr;
  return conteneur_argument(a, "menu");
}

using OperationZone = std::function<socle::ReponseCommande(ZonePage&, const Json&)>;

// Resolves "rid" before running op, and holds the icon for the length of the call.
OperationGreffon sur_zone(OperationZone op) {
  return [op = std::move(op)](const Appelant&, const Json& a) -> socle::ReponseCommande {
    auto z = ressources().obtenir<ZonePage>(a, "rid", "une icône de la zone de notification");
    if (!z) return std::unexpected(z.error());
    return op(**z, a);
  };
}

socle::ReponseCommande definir_icone(ZonePage& z, const Json& a) {
  auto i = icone_argument(a, "icon");
  if (!i) return std::unexpected(i.error());
  z.icone->definir_icone(pixels(i->get()));
  return Json(nullptr);
}

}  // namespace

void installer_operations_zone(Application& app) {
  // Menus are sent as copies, so a change in a menu has to be sent again to the icons.
  observer_menus(rafraichir_zones);
  app.enregistrer_operation("tray|new", [](const Appelant&, const Json& a) -> socle::ReponseCommande {
    auto id = argument_texte_facultatif(a, "id");
    auto info = argument_texte_facultatif(a, "tooltip");
    auto titre = argument_texte_facultatif(a, "title");
    auto gauche = argument_booleen_facultatif(a, "menuOnLeftClick");
    auto icone = icone_argument(a, "icon");
    auto menu = menu_argument(a);
    // Every argument is checked before anything is created, so a refused call leaves no resource
    // behind.
    if (auto e = premiere_erreur(id, icone, menu, info, titre, gauche)) return std::unexpected(*e);
    if (*id && zone_par_id(**id))
      return std::unexpected(fmt::format("L’icône « {} » est déjà dans la zone de notification.", **id));

    auto page = std::make_shared<ZonePage>();
    page->menu = *menu;
    page->menu_clic_gauche = gauche->value_or(true);
    // The number must exist before the identifier, which defaults to it: resource 7 without an
    // "id" is named "7".
    page->rid = ressources().ajouter(page);
    page->id = id->value_or(std::to_string(page->rid));
    socle::OptionsZone o;
    o.id = page->id;
    o.icone = pixels(icone->get());
    o.info_bulle = info->value_or("");
    o.titre = titre->value_or("");
    o.menu = menu_zone_de(page->menu.get());
    o.menu_clic_gauche = page->menu_clic_gauche;
    auto icone_zone = socle::creer_icone_zone(std::move(o), evenements(page));
    // The table already owns the page here, so a failure has to take it out again.
    if (!icone_zone) {
      (void)ressources().liberer(page->rid);
      return std::unexpected(icone_zone.error());
    }
    page->icone = *icone_zone;
    zones().push_back(page);
    return Json{{"rid", page->rid}, {"id", page->id}};
  });
  app.enregistrer_operation("tray|get_by_id", [](const Appelant&, const Json& a) -> socle::ReponseCommande {
    auto id = argument_texte(a, "id");
    if (!id) return std::unexpected(id.error());
    auto z = zone_par_id(*id);
    return z ? Json(z->rid) : Json(nullptr);
  });
  app.enregistrer_operation("tray|remove_by_id", [](const Appelant&, const Json& a) -> socle::ReponseCommande {
    auto id = argument_texte(a, "id");
    if (!id) return std::unexpected(id.error());
    auto z = zone_par_id(*id);
    // An unknown identifier is answered with false, not an error.
    if (!z) return Json(false);
    auto rid = z->rid;
    // The number was copied first; dropping this reference leaves the release below free to
    // destroy the icon.
    z.reset();
    (void)ressources().liberer(rid);
    return Json(true);
  });
  app.enregistrer_operation("tray|set_icon", sur_zone(definir_icone));
  app.enregistrer_operation("tray|set_icon_with_as_template", sur_zone(definir_icone));
  // Changes nothing, yet an unknown "rid" is still refused by sur_zone.
  app.enregistrer_operation("tray|set_icon_as_template",
                            sur_zone([](ZonePage&, const Json&) -> socle::ReponseCommande { return Json(nullptr); }));
  app.enregistrer_operation("tray|set_menu", sur_zone([](ZonePage& z, const Json& a) -> socle::ReponseCommande {
                              auto m = menu_argument(a);
                              if (!m) return std::unexpected(m.error());
                              // The tree is kept besides the copy sent, because clicks are looked
                              // up in it; a null menu detaches the old one.
                              z.menu = *m;
                              z.icone->definir_menu(menu_zone_de(z.menu.get()));
                              return Json(nullptr);
                            }));
  app.enregistrer_operation("tray|set_tooltip", sur_zone([](ZonePage& z, const Json& a) -> socle::ReponseCommande {
                              auto t = argument_texte_facultatif(a, "tooltip");
                              if (!t) return std::unexpected(t.error());
                              z.icone->definir_info_bulle(t->value_or(""));
                              return Json(nullptr);
                            }));
  app.enregistrer_operation("tray|set_title", sur_zone([](ZonePage& z, const Json& a) -> socle::ReponseCommande {
                              auto t = argument_texte_facultatif(a, "title");
                              if (!t) return std::unexpected(t.error());
                              z.icone->definir_titre(t->value_or(""));
                              return Json(nullptr);
                            }));
  app.enregistrer_operation("tray|set_visible", sur_zone([](ZonePage& z, const Json& a) -> socle::ReponseCommande {
                              auto v = argument_booleen(a, "visible");
                              if (!v) return std::unexpected(v.error());
                              z.icone->definir_visible(*v);
                              return Json(nullptr);
                            }));
  // Pixmaps travel over the bus: no icon file is ever written there.
  app.enregistrer_operation("tray|set_temp_dir_path",
                            sur_zone([](ZonePage& z, const Json& a) -> socle::ReponseCommande {
                              auto p = argument_texte_facultatif(a, "path");
                              if (!p) return std::unexpected(p.error());
                              z.dossier_temporaire = p->value_or("");
                              return Json(nullptr);
                            }));
  app.enregistrer_operation("tray|set_show_menu_on_left_click",
                            sur_zone([](ZonePage& z, const Json& a) -> socle::ReponseCommande {
                              auto v = argument_booleen(a, "show");
                              if (!v) return std::unexpected(v.error());
                              // Both sides are updated: the page's flag is read again at each
                              // click, and the native icon holds its own setting.
                              z.menu_clic_gauche = *v;
                              z.icone->definir_menu_clic_gauche(*v);
                              return Json(nullptr);
                            }));
}

}  // namespace velto::vue
