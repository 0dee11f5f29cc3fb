// The menu model: items built from the page's options, containers changed and
// searched, accelerators read, and the changes announced once per loop turn.
#include "vue/menus.hpp"

#include <gdk/gdk.h>
#include <fmt/format.h>

#include <algorithm>

#include "commun/texte.hpp"

namespace velto::vue {

namespace {

struct NomGenre {
  GenreMenu genre;
  std::string_view nom;
};
// Read in both directions: creer_element_menu turns the page's "kind" into a genre,
// decrire_element turns the genre back into the name. A new genre needs a row here, or it cannot
// be created from options and is described with an empty kind.
constexpr NomGenre GENRES[] = {{GenreMenu::Menu, "Menu"},       {GenreMenu::Element, "MenuItem"},
                               {GenreMenu::Coche, "Check"},     {GenreMenu::SousMenu, "Submenu"},
                               {GenreMenu::Predefini, "Predefined"}, {GenreMenu::Icone, "Icon"}};

struct Predefinition {
  Predefini quoi;
  std::string_view nom, texte, raccourci;
};
// `nom` is matched exactly against the page's "item"; `texte` is the default label, and an empty
// `raccourci` means no accelerator.
constexpr Predefinition PREDEFINIS[] = {{Predefini::Separateur, "Separator", "", ""},
                                        {Predefini::Couper, "Cut", "Couper", "CmdOrCtrl+X"},
                                        {Predefini::Copier, "Copy", "Copier", "CmdOrCtrl+C"},
                                        {Predefini::Coller, "Paste", "Coller", "CmdOrCtrl+V"},
                                        {Predefini::ToutSelectionner, "SelectAll", "Tout sélectionner", "CmdOrCtrl+A"},
                                        {Predefini::Quitter, "Quit", "Quitter", "CmdOrCtrl+Q"}};

// The id can only be completed after registration, since it is made from the number given there:
// an item without an id that receives rid 12 gets the id "12".
std::shared_ptr<ElementMenu> enregistrer(ElementMenu e) {
  auto p = std::make_shared<ElementMenu>(std::move(e));
  p->rid = ressources().ajouter(p);
  if (p->id.empty()) p->id = std::to_string(p->rid);
  return p;
}

std::shared_ptr<ElementMenu> predefini(Predefini quoi) {
  ElementMenu e;
  e.genre = GenreMenu::Predefini;
  e.predefini = quoi;
  for (const auto& p : PREDEFINIS)
    if (p.quoi == quoi) {
      e.texte = p.texte;
      if (!p.raccourci.empty()) e.raccourci = std::string(p.raccourci);
    }
  return enregistrer(std::move(e));
}

// Compares addresses, not ids, and counts the element itself as contained. The recursion ends
// because inserer_elements refuses cycles.
bool contient(const ElementMenu& dans, const ElementMenu* cherche) {
  if (&dans == cherche) return true;
  return std::any_of(dans.enfants.begin(), dans.enfants.end(),
                     [&](const auto& e) { return contient(*e, cherche); });
}

// Adds to `bits` without clearing it, so successive calls accumulate: "Ctrl" then "Shift" gives
// both masks. An unknown name leaves `bits` untouched.
bool est_modificateur(std::string_view m, unsigned& bits) {
  const std::string n = minuscules_ascii(m);
  if (n == "cmdorctrl" || n == "commandorcontrol" || n == "ctrl" || n == "control")
    bits |= GDK_CONTROL_MASK;
  else if (n == "cmd" || n == "command" || n == "super" || n == "meta")
    bits |= GDK_SUPER_MASK;
  else if (n == "alt" || n == "option" || n == "altgr")
    bits |= GDK_MOD1_MASK;
  else if (n == "shift")
    bits |= GDK_SHIFT_MASK;
  else
    return false;
  return true;
}

// Returns 0 for an unknown key, which lire_raccourci takes as a refusal.
unsigned touche(std::string_view nom) {
  struct Alias {
    std::string_view page, gdk;
  };
  static constexpr Alias ALIAS[] = {{"enter", "Return"}, {"esc", "Escape"},       {"space", "space"},
                                    {"plus", "plus"},    {"pageup", "Page_Up"},   {"pagedown", "Page_Down"},
                                    {"up", "Up"},        {"down", "Down"},        {"left", "Left"},
                                    {"right", "Right"}};
  if (nom.size() == 1) {
    unsigned c = static_cast<unsigned char>(nom[0]);
    // Only visible ASCII is accepted as a single character; space has to be written by name. The
    // key value is lowered, so "K" and "k" give the same key and Shift counts only when named as a
    // modifier.
    if (c < 0x21 || c > 0x7e) return 0;
    return gdk_keyval_to_lower(gdk_unicode_to_keyval(c));
  }
  std::string n = minuscules_ascii(nom);
  for (const auto& a : ALIAS)
    if (n == a.page) return gdk_keyval_from_name(std::string(a.gdk).c_str());
  // Named keys as GDK spells them: "F5", "Tab", "Delete", "Home"…
  std::string gdk(nom);
  unsigned v = gdk_keyval_from_name(gdk.c_str());
  // GDK names are case-sensitive, so the page's own spelling is tried first, then the lowercase
  // form with a capital first letter: "delete" becomes "Delete", "f5" becomes "F5".
  if (v == GDK_KEY_VoidSymbol && !gdk.empty()) {
    gdk = n;
    gdk[0] = char(gdk[0] - 'a' + 'A');
    v = gdk_keyval_from_name(gdk.c_str());
  }
  return v == GDK_KEY_VoidSymbol ? 0 : v;
}

}  // namespace

Resultat<Raccourci> lire_raccourci(std::string_view texte) {
  Raccourci r;
  auto refus = [&] { return std::unexpected(fmt::format("Le raccourci « {} » est illisible.", texte)); };
  auto parties = decouper(texte, '+');
  if (texte.empty() || parties.empty()) return refus();
  // "Ctrl++" names the plus key.
  std::string_view derniere = parties.back();
  // Splitting "Ctrl++" at each plus leaves two empty parts after "Ctrl". One is popped; the other
  // becomes the last part, which the modifier loop does not read, and the key is set to "+" by
  // hand.
  if (derniere.empty() && texte.size() >= 2 && texte.substr(texte.size() - 2) == "++") {
    parties.pop_back();
    derniere = "+";
  }
  // Every part but the last must be a modifier: "Ctrl+Shift+K" gives the Control and Shift masks
  // and the key k, while "K+Ctrl" is refused.
  for (std::size_t i = 0; i + 1 < parties.size(); ++i)
    if (!est_modificateur(parties[i], r.modificateurs)) return refus();
  r.touche = touche(derniere);
  if (r.touche == 0) return refus();
  return r;
}

// The simple options are read and checked before anything is registered. Nested items are built
// next, through elements_menu, which calls back into this function, and the item itself is
// registered after them, so new children have their numbers before their parent does.
Resultat<std::shared_ptr<ElementMenu>> creer_element_menu(const Json& o) {
  if (!o.is_object()) return std::unexpected(std::string("Les options d’un menu sont attendues (un objet)."));
  auto genre = argument_texte(o, "kind");
  if (!genre) return std::unexpected(genre.error());
  ElementMenu e;
  const auto* g = std::find_if(std::begin(GENRES), std::end(GENRES), [&](const auto& x) { return x.nom == *genre; });
  if (g == std::end(GENRES)) return std::unexpected(fmt::format("Genre de menu inconnu : « {} ».", *genre));
  e.genre = g->genre;
  auto id = argument_texte_facultatif(o, "id");
  auto texte = argument_texte_facultatif(o, "text");
  auto actif = argument_booleen_facultatif(o, "enabled");
  auto coche = argument_booleen_facultatif(o, "checked");
  auto raccourci = argument_texte_facultatif(o, "accelerator");
  // Once this passes, the five results hold values and can be dereferenced below without another
  // check.
  if (auto e = premiere_erreur(id, texte, actif, coche, raccourci)) return std::unexpected(*e);
  // Parsed only to reject unreadable text early; the element stores the text itself, not the
  // parsed key.
  if (*raccourci)
    if (auto r = lire_raccourci(**raccourci); !r) return std::unexpected(r.error());
  // Without "item" a predefined entry is a separator. The text and id given by the page replace
  // the defaults after registration; the accelerator remains the one from the table.
  if (e.genre == GenreMenu::Predefini) {
    std::string quoi = "Separator";
    if (auto q = argument_texte_facultatif(o, "item"); !q)
      return std::unexpected(q.error());
    else if (*q)
      quoi = **q;
    const auto* p =
        std::find_if(std::begin(PREDEFINIS), std::end(PREDEFINIS), [&](const auto& x) { return x.nom == quoi; });
    if (p == std::end(PREDEFINIS)) return std::unexpected(fmt::format("Élément prédéfini inconnu : « {} ».", quoi));
    auto r = predefini(p->quoi);
    if (*texte) r->texte = **texte;
    if (*id) r->id = **id;
    return r;
  }
  if (const Json* icone = membre(o, "icon"); icone && !icone->is_null()) {
    auto i = ressources().obtenir<Image>(o, "icon", "une image");
    if (!i) return std::unexpected(i.error());
    e.icone = *i;
  }
  // Left empty when the page gives none, so that enregistrer fills it from the resource number.
  if (*id) e.id = **id;
  e.texte = texte->value_or("");
  e.actif = actif->value_or(true);
  e.coche = coche->value_or(false);
  e.raccourci = *raccourci;
  std::vector<std::shared_ptr<ElementMenu>> enfants;
  if (const Json* items = membre(o, "items"); items && !items->is_null()) {
    if (!e.conteneur()) return std::unexpected(fmt::format("Un élément « {} » ne contient pas d’éléments.", *genre));
    auto l = elements_menu(*items);
    if (!l) return std::unexpected(l.error());
    enfants = std::move(*l);
  }
  // Registered before the children go in, so that inserer_elements can name this item's rid in its
  // errors; going through it applies the same checks as a later insertion.
  auto p = enregistrer(std::move(e));
  if (!enfants.empty())
    if (auto r = inserer_elements(*p, std::move(enfants), 0); !r) return std::unexpected(r.error());
  return p;
}

Resultat<std::vector<std::shared_ptr<ElementMenu>>> elements_menu(const Json& items) {
  std::vector<std::shared_ptr<ElementMenu>> r;
  // A single value is treated as a list of one, so {"kind": "MenuItem"} works like [{"kind":
  // "MenuItem"}].
  const Json liste = items.is_array() ? items : Json::array({items});
  for (const auto& i : liste) {
    // A "rid" without a "kind" refers to an existing item, and the same object is shared, not
    // copied. When "kind" is present, a new item is built and "rid" is not read.
    if (membre(i, "rid") && !membre(i, "kind")) {
      auto e = element_argument(i, "rid");
      if (!e) return std::unexpected(e.error());
      r.push_back(*e);
    } else {
      auto e = creer_element_menu(i);
      if (!e) return std::unexpected(e.error());
      r.push_back(*e);
    }
  }
  return r;
}

Resultat<std::shared_ptr<ElementMenu>> element_argument(const Json& args, std::string_view cle) {
  return ressources().obtenir<ElementMenu>(args, cle, "un menu ou un élément de menu");
}

Resultat<std::shared_ptr<ElementMenu>> conteneur_argument(const Json& args, std::string_view cle) {
  auto e = element_argument(args, cle);
  // A failed lookup passes through with its own error; only an element that was found is tested
  // for being a container.
  if (e && !(*e)->conteneur())
    return std::unexpected(fmt::format("La ressource {} n’est pas un menu ni un sous-menu.", (*e)->rid));
  return e;
}

Resultat<void> inserer_elements(ElementMenu& menu, std::vector<std::shared_ptr<ElementMenu>> items,
                                std::size_t position) {
  if (!menu.conteneur()) return std::unexpected(fmt::format("La ressource {} n’est pas un menu ni un sous-menu.", menu.rid));
  // A position equal to the size is allowed and appends: a menu of 3 items accepts 0 to 3.
  if (position > menu.enfants.size())
    return std::unexpected(fmt::format("La position {} est au-delà des {} éléments du menu.", position, menu.enfants.size()));
  // The whole list is checked before the insertion, so one refused item leaves the menu unchanged.
  for (const auto& i : items) {
    if (i->genre == GenreMenu::Menu) return std::unexpected(std::string("Un menu ne peut pas être l’élément d’un autre."));
    // If A holds submenu B, putting A into B is refused because `contient` finds B inside A. Such
    // a cycle would make the recursive searches endless.
    if (contient(*i, &menu)) return std::unexpected(std::string("Un menu ne peut pas se contenir lui-même."));
  }
  menu.enfants.insert(menu.enfants.begin() + std::ptrdiff_t(position), items.begin(), items.end());
  menus_modifies();
  return {};
}

Resultat<void> retirer_element(ElementMenu& menu, const ElementMenu& item) {
  // Matches by address, so another item with the same id is not mistaken for this one. If the item
  // was inserted twice, only its first place is removed.
  auto it = std::find_if(menu.enfants.begin(), menu.enfants.end(), [&](const auto& e) { return e.get() == &item; });
  if (it == menu.enfants.end())
    return std::unexpected(fmt::format("L’élément {} n’est pas dans le menu {}.", item.rid, menu.rid));
  // `item` must not be read after this line, since the erased pointer may have been the last one
  // holding it.
  menu.enfants.erase(it);
  menus_modifies();
  return {};
}

Resultat<void> retirer_element_a(ElementMenu& menu, std::size_t position) {
  // Stricter than insertion: with 3 items only 0 to 2 are valid, as position 3 holds nothing.
  if (position >= menu.enfants.size())
    return std::unexpected(fmt::format("Le menu {} n’a pas d’élément à la position {}.", menu.rid, position));
  menu.enfants.erase(menu.enfants.begin() + std::ptrdiff_t(position));
  menus_modifies();
  return {};
}

// The menu itself is not compared, only what it contains. With duplicate ids a direct item wins
// over a nested one, even when the submenu holding the latter comes earlier in the list.
std::shared_ptr<ElementMenu> trouver_element(const ElementMenu& menu, std::string_view id) {
  for (const auto& e : menu.enfants)
    if (e->id == id) return e;
  for (const auto& e : menu.enfants)
    if (auto t = trouver_element(*e, id)) return t;
  return nullptr;
}

Json decrire_element(const ElementMenu& e) {
  std::string_view genre;
  for (const auto& g : GENRES)
    if (g.genre == e.genre) genre = g.nom;
  return Json{{"rid", e.rid}, {"id", e.id}, {"kind", genre}};
}

// Children are placed directly in `enfants`, without inserer_elements: the elements are new and
// cannot form a cycle, and no change is announced for a menu that nobody shows yet.
std::shared_ptr<ElementMenu> creer_menu_defaut(const std::string& nom_application) {
  auto sous_menu = [](std::string texte, std::vector<std::shared_ptr<ElementMenu>> items) {
    ElementMenu s;
    s.genre = GenreMenu::SousMenu;
    s.texte = std::move(texte);
    s.enfants = std::move(items);
    return enregistrer(std::move(s));
  };
  ElementMenu m;
  m.genre = GenreMenu::Menu;
  m.enfants = {sous_menu(nom_application, {predefini(Predefini::Quitter)}),
               sous_menu("Édition", {predefini(Predefini::Couper), predefini(Predefini::Copier),
                                     predefini(Predefini::Coller), predefini(Predefini::ToutSelectionner)})};
  return enregistrer(std::move(m));
}

namespace {
std::vector<std::function<void()>>& observateurs() {
  // Allocated once and never freed, so the list stays usable while other static objects are
  // destroyed at exit.
  static auto* o = new std::vector<std::function<void()>>();
  return *o;
}
// A plain flag without a lock, so changes must be made on the GUI thread, where the idle callback
// clears it.
bool g_annonce_prevue = false;
}  // namespace

// There is no way to unregister, so whatever an observer captures must stay valid or be checked on
// each call. Do not call this from within an observer: growing the vector would invalidate the
// loop that is running it.
void observer_menus(std::function<void()> observateur) { observateurs().push_back(std::move(observateur)); }

void menus_modifies() {
  if (g_annonce_prevue) return;
  g_annonce_prevue = true;
  g_idle_add(
      [](gpointer) -> gboolean {
        // Cleared before the observers run, so that a change made by one of them schedules a new
        // announcement. Clearing it afterwards would lose that change.
        g_annonce_prevue = false;
        for (const auto& o : observateurs()) o();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace velto::vue
