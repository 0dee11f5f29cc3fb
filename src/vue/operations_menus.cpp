// The "menu" operations: the model changed from the page, shown as GTK menus
// popped over a window, as the bar of a window or of every window, and item
// activations sent to the page.
#include <fmt/format.h>

#include "vue/application.hpp"
#include "vue/interne.hpp"
#include "vue/menus.hpp"

namespace velto::vue {

namespace {

// Turns the menu model into GTK widgets and carries changes and activations between the two. The
// widgets are disposable: a setter alters an ElementMenu and calls menus_modifies, and
// rafraichir_barres, registered as observer at installation, throws the bars away and builds them
// again. In the other direction a click reaches sur_activation, which records a check item's new
// state, then activer_element_menu, which sends the id to the page or carries out a predefined
// action. Popups are built for one showing and destroyed once closed.
constexpr std::string_view EVENEMENT_MENU = "velto://menu";
// The key under which a window remembers its bar. The pointer stored there owns nothing, so it has
// to be cleared whenever the bar is destroyed.
constexpr const char* CLE_BARRE = "velto-barre-menu";

// The menus shown as bars: the application's, and each window's own.
struct MenusFenetres {
  // Null until a page sets one; windows without an entry of their own then show no bar.
  std::shared_ptr<ElementMenu> application;
  // Keyed by window label. An entry here takes the place of the application's menu in that window.
  std::map<std::string, std::shared_ptr<ElementMenu>, std::less<>> par_fenetre;
};
// Never destroyed, so the menus it holds aren't released among the other statics at exit.
MenusFenetres& menus_fenetres() {
  static auto* m = new MenusFenetres();
  return *m;
}

// What an item widget activates, and in which window.
struct Lien {
  // The shared pointer keeps the item alive as long as its widget can be clicked. The window is
  // kept by label instead, so one closed in the meantime is looked up and found missing, not
  // reached through a stale pointer.
  std::shared_ptr<ElementMenu> element;
  std::string fenetre;
};

void sur_activation(GtkMenuItem* w, gpointer p) {
  auto* l = static_cast<Lien*>(p);
  // GTK flips the check before this handler runs, so the widget already has the new state. It is
  // copied to the model first, because the next call has the bars rebuilt from the model.
  if (l->element->genre == GenreMenu::Coche)
    l->element->coche = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
  activer_element_menu(l->element, l->fenetre);
}

// Declared ahead because the two functions call each other: remplir builds each child here, and a
// submenu goes back to remplir for its own children.
GtkWidget* widget_element(const std::shared_ptr<ElementMenu>& e, const std::string& fenetre);

void remplir(GtkMenuShell* shell, const ElementMenu& menu, const std::string& fenetre) {
  for (const auto& e : menu.enfants) gtk_menu_shell_append(shell, widget_element(e, fenetre));
}

// Builds one item and everything below it. A separator returns early, as it needs no label,
// shortcut or handler.
GtkWidget* widget_element(const std::shared_ptr<ElementMenu>& e, const std::string& fenetre) {
  if (e->genre == GenreMenu::Predefini && e->predefini == Predefini::Separateur) {
    GtkWidget* s = gtk_separator_menu_item_new();
    gtk_widget_show(s);
    return s;
  }
  GtkWidget* w;
  // The label is created here, not by the item, so that it can be the item's whole content or
  // follow an icon in a box, and show the shortcut in both cases.
  GtkWidget* etiquette = gtk_accel_label_new(e->texte.c_str());
  gtk_label_set_xalign(GTK_LABEL(etiquette), 0.0f);
  if (e->genre == GenreMenu::Coche) {
    w = gtk_check_menu_item_new();
    // Setting the state can itself emit "activate". The handler is connected only further down, so
    // restoring a checked item isn't taken for a click.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), e->coche);
  } else {
    w = gtk_menu_item_new();
  }
  if (e->genre == GenreMenu::Icone && e->icone) {
    GtkWidget* boite = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GdkPixbuf* pb = pixbuf_de(*e->icone);
    GtkWidget* image = gtk_image_new_from_pixbuf(pb);
    // The image widget holds its own reference, so the one received from pixbuf_de is given back.
    if (pb) g_object_unref(pb);
    gtk_box_pack_start(GTK_BOX(boite), image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(boite), etiquette, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w), boite);
  } else {
    gtk_container_add(GTK_CONTAINER(w), etiquette);
  }
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(etiquette), w);
  // The shortcut is only displayed by this label; no key is bound here. One that can't be read is
  // left out, and the item is still built.
  if (e->raccourci)
    if (auto r = lire_raccourci(*e->raccourci))
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(etiquette), r->touche, GdkModifierType(r->modificateurs));
  gtk_widget_set_sensitive(w, e->actif);
  // A submenu gets children in place of a handler, so opening it sends nothing to the page.
  if (e->genre == GenreMenu::SousMenu) {
    GtkWidget* sous = gtk_menu_new();
    remplir(GTK_MENU_SHELL(sous), *e, fenetre);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sous);
  } else {
    // The connection owns the Lien: its notifier deletes it when the handler goes away with the
    // widget, so nothing else may free it.
    g_signal_connect_data(w, "activate", G_CALLBACK(sur_activation), new Lien{e, fenetre},
                          [](gpointer p, GClosure*) { delete static_cast<Lien*>(p); }, GConnectFlags(0));
  }
  gtk_widget_show_all(w);
  return w;
}

// The popup goes once it closes, after its item had its activation.
void sur_desactivation(GtkMenuShell* m, gpointer) {
  // GTK emits "deactivate" before it activates the chosen item, so destroying the menu right here
  // would lose the click. The reference taken below keeps the menu valid until the idle call,
  // which gives it back after the destruction and runs only once.
  g_idle_add(
      [](gpointer p) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(p));
        g_object_unref(p);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(m));
}

// A bar can be placed only in a window whose child is a box. With no GTK window, no child or
// another kind of child the result is null, and poser_menu_fenetre leaves the window alone.
GtkBox* boite_de(Fenetre& f) {
  GtkWidget* enfant = f.fenetre_gtk() ? gtk_bin_get_child(GTK_BIN(f.fenetre_gtk())) : nullptr;
  return enfant && GTK_IS_BOX(enfant) ? GTK_BOX(enfant) : nullptr;
}

// Rebuilds the bars of all windows, whichever menu changed, since the observer isn't told which
// one it was.
void rafraichir_barres() {
  auto& m = menus_fenetres();
  auto* app = g_application;
  if (!app) return;
  // Labels that no longer name a window are dropped, so that the table doesn't keep their menus
  // alive.
  std::erase_if(m.par_fenetre, [app](const auto& e) { return app->fenetre(e.first) == nullptr; });
  for (Fenetre* f : Interne::fenetres(*app)) poser_menu_fenetre(*f);
}

Resultat<std::size_t> position_argument(const Json& a) {
  const Json* v = membre(a, "position");
  // A missing argument is given the shape of a failed reading, so one test covers both. Its empty
  // message is never seen, as the error below replaces it.
  auto p = v ? json_u64(*v) : std::expected<std::uint64_t, std::string>(std::unexpected(""));
  if (!p) return std::unexpected(std::string("« position » est attendu (un nombre entier)."));
  return std::size_t(*p);
}

using OperationElement = std::function<socle::ReponseCommande(ElementMenu&, const Json&)>;

// An operation on the item named by "rid".
OperationGreffon sur_element(OperationElement op) {
  // `e` holds a share of the item, which therefore stays alive while `op` works on the reference.
  return [op = std::move(op)](const Appelant&, const Json& a) -> socle::ReponseCommande {
    auto e = element_argument(a, "rid");
    if (!e) return std::unexpected(e.error());
    return op(**e, a);
  };
}
// The counterpart of sur_element for operations that need an item with children; the lookup
// through conteneur_argument makes the difference.
OperationGreffon sur_conteneur(OperationElement op) {
  return [op = std::move(op)](const Appelant&, const Json& a) -> socle::ReponseCommande {
    auto e = conteneur_argument(a, "rid");
    if (!e) return std::unexpected(e.error());
    return op(**e, a);
  };
}

// The common path of append, prepend and insert, which differ only by the position; none means the
// end. In a menu of 3 children, append inserts at 3 and prepend at 0.
socle::ReponseCommande inserer(ElementMenu& m, const Json& a, std::optional<std::size_t> position) {
  const Json* items = membre(a, "items");
  if (!items) return std::unexpected(std::string("« items » est attendu."));
  // The whole list is read before anything is inserted, so an error in one item leaves `m` as it
  // was.
  auto l = elements_menu(*items);
  if (!l) return std::unexpected(l.error());
  return socle::nul_ou_erreur(inserer_elements(m, std::move(*l), position.value_or(m.enfants.size())));
}

// Opens the menu at `position`, counted from the top left corner of `ou`. Without a position it
// opens at the pointer, and without a pointer at that corner. The menu is destroyed after closing,
// so a new one is needed for each call.
Resultat<void> surgir(GtkWidget* menu, GdkWindow* ou, std::optional<std::pair<int, int>> position) {
  GdkSeat* siege = gdk_display_get_default_seat(gdk_window_get_display(ou));
  GdkDevice* pointeur = siege ? gdk_seat_get_pointer(siege) : nullptr;
  int x = 0, y = 0;
  if (position) {
    std::tie(x, y) = *position;
  } else if (pointeur) {
    gdk_window_get_device_position(ou, pointeur, &x, &y, nullptr);
  }
  g_signal_connect(menu, "deactivate", G_CALLBACK(sur_desactivation), nullptr);
  // The menu needs a press that opened it to take the pointer; none came from the user.
  GdkEvent* appui = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free releases the window stored in the event, so the event needs a reference of its
  // own; without it, the count of `ou` would drop by one at each popup.
  appui->button.window = GDK_WINDOW(g_object_ref(ou));
  appui->button.send_event = TRUE;
  appui->button.time = GDK_CURRENT_TIME;
  appui->button.button = 3;
  if (pointeur) gdk_event_set_device(appui, pointeur);
  // A rectangle of one pixel, joined north-west to north-west, puts the menu's top left corner on
  // the point itself.
  GdkRectangle r{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), ou, &r, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, appui);
  gdk_event_free(appui);
  return {};
}

}  // namespace

// Where an activation takes effect. The test on `actif` is made here as well because a call need
// not come from a widget, whose insensitive state would have stopped the click.
void activer_element_menu(const std::shared_ptr<ElementMenu>& e, const std::string& fenetre) {
  auto* app = g_application;
  if (!app || !e->actif) return;
  // The check was changed by the caller; the observers are told so that the same item is redrawn
  // in the other windows' bars.
  if (e->genre == GenreMenu::Coche) menus_modifies();
  // Anything but a predefined item is left to the page, which receives the id alone: for a check
  // item it has to ask for the state.
  if (e->genre != GenreMenu::Predefini) {
    app->emettre(EVENEMENT_MENU, Json(e->id));
    return;
  }
  if (e->predefini == Predefini::Quitter) {
    app->quitter(0);
    return;
  }
  // Editing commands act on the web view of the window the menu was shown in. If that window has
  // closed since, there is nothing to act on.
  Fenetre* f = app->fenetre(fenetre);
  if (!f || !f->vue_web()) return;
  // Kinds without an editing command, such as the separator, give null and run nothing.
  const char* commande = e->predefini == Predefini::Couper   ? WEBKIT_EDITING_COMMAND_CUT
                         : e->predefini == Predefini::Copier ? WEBKIT_EDITING_COMMAND_COPY
                         : e->predefini == Predefini::Coller ? WEBKIT_EDITING_COMMAND_PASTE
                         : e->predefini == Predefini::ToutSelectionner ? WEBKIT_EDITING_COMMAND_SELECT_ALL
                                                                        : nullptr;
  if (commande) webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(f->vue_web()), commande);
}

// Builds new widgets at each call. A popup isn't among the bars that get rebuilt, so a change of
// the model while it is open shows only the next time.
GtkWidget* menu_gtk(const ElementMenu& menu, const std::string& fenetre) {
  GtkWidget* m = gtk_menu_new();
  remplir(GTK_MENU_SHELL(m), menu, fenetre);
  return m;
}

// Opens at the pointer on the root window, for a menu tied to no window. Its editing items act on
// the main window, whose label is passed on. Without a root window nothing opens.
void surgir_menu_a_l_ecran(const ElementMenu& menu) {
  GdkWindow* racine = gdk_get_default_root_window();
  if (racine) (void)surgir(menu_gtk(menu, std::string(PRINCIPALE)), racine, std::nullopt);
}

void poser_menu_fenetre(Fenetre& f) {
  GtkBox* boite = boite_de(f);
  if (!boite) return;
  auto* fenetre = G_OBJECT(f.fenetre_gtk());
  // The old bar goes before the new menu is looked up, so a window left without a menu ends up
  // without a bar. The key is cleared before the destruction and so never names a destroyed
  // widget.
  if (auto* ancienne = static_cast<GtkWidget*>(g_object_get_data(fenetre, CLE_BARRE))) {
    g_object_set_data(fenetre, CLE_BARRE, nullptr);
    gtk_widget_destroy(ancienne);
  }
  auto& m = menus_fenetres();
  auto it = m.par_fenetre.find(f.label());
  const auto& menu = it != m.par_fenetre.end() ? it->second : m.application;
  if (!menu) return;
  GtkWidget* barre = gtk_menu_bar_new();
  remplir(GTK_MENU_SHELL(barre), *menu, f.label());
  gtk_box_pack_start(boite, barre, FALSE, FALSE, 0);
  // Packing puts the bar after the children already in the box, so it is then moved to the front.
  gtk_box_reorder_child(boite, barre, 0);
  gtk_widget_show_all(barre);
  g_object_set_data(fenetre, CLE_BARRE, barre);
}

void installer_operations_menus(Application& app) {
  // Registered ahead of the operations, so no change made through them can miss the bars.
  observer_menus(rafraichir_barres);
  app.enregistrer_operation("menu|new", [](const Appelant&, const Json& a) -> socle::ReponseCommande {
    auto e = creer_element_menu(a);
    if (!e) return std::unexpected(e.error());
    return Json{{"rid", (*e)->rid}, {"id", (*e)->id}};
  });
  app.enregistrer_operation("menu|append", sur_conteneur([](ElementMenu& m, const Json& a) {
                              return inserer(m, a, std::nullopt);
                            }));
  app.enregistrer_operation("menu|prepend", sur_conteneur([](ElementMenu& m, const Json& a) {
                              return inserer(m, a, 0);
                            }));
  app.enregistrer_operation("menu|insert", sur_conteneur([](ElementMenu& m, const Json& a) -> socle::ReponseCommande {
                              auto p = position_argument(a);
                              // Only the form of the position is checked here; how it compares
                              // with the number of children is left to inserer_elements.
                              if (!p) return std::unexpected(p.error());
                              return inserer(m, a, *p);
                            }));
  app.enregistrer_operation("menu|remove", sur_conteneur([](ElementMenu& m, const Json& a) -> socle::ReponseCommande {
                              // Two numbers are at work: "rid" names the menu, "item" the element
                              // to take out of it.
                              auto i = element_argument(a, "item");
                              if (!i) return std::unexpected(i.error());
                              return socle::nul_ou_erreur(retirer_element(m, **i));
                            }));
  app.enregistrer_operation("menu|remove_at",
                            sur_conteneur([](ElementMenu& m, const Json& a) -> socle::ReponseCommande {
                              auto p = position_argument(a);
                              if (!p) return std::unexpected(p.error());
                              return socle::nul_ou_erreur(retirer_element_a(m, *p));
                            }));
  app.enregistrer_operation("menu|items", sur_conteneur([](ElementMenu& m, const Json&) -> socle::ReponseCommande {
                              Json r = Json::array();
                              for (const auto& e : m.enfants) r.push_back(decrire_element(*e));
                              return r;
                            }));
  app.enregistrer_operation("menu|get", sur_conteneur([](ElementMenu& m, const Json& a) -> socle::ReponseCommande {
                              auto id = argument_texte(a, "id");
                              if (!id) return std::unexpected(id.error());
                              auto e = trouver_element(m, *id);
                              // An id that isn't found is a normal answer, null, and not an error.
                              return e ? decrire_element(*e) : Json(nullptr);
                            }));
  app.enregistrer_operation("menu|popup", [](const Appelant& qui, const Json& a) -> socle::ReponseCommande {
    auto m = conteneur_argument(a, "rid");
    if (!m) return std::unexpected(m.error());
    auto f = fenetre_visee(*g_application, qui, a);
    if (!f) return std::unexpected(f.error());
    GdkWindow* ou = gtk_widget_get_window(GTK_WIDGET((*f)->fenetre_gtk()));
    // A popup needs a realized and visible window to open over, so the call is refused before any
    // widget is built.
    if (!ou || !gtk_widget_get_visible(GTK_WIDGET((*f)->fenetre_gtk())))
      return std::unexpected(fmt::format("La fenêtre « {} » n’est pas affichée.", (*f)->label()));
    std::optional<std::pair<int, int>> position;
    if (const Json* at = membre(a, "at"); at && !at->is_null()) {
      // With "at" absent or null the menu opens at the pointer; once it is given, both coordinates
      // are required.
      auto x = argument_entier(*at, "x");
      auto y = argument_entier(*at, "y");
      if (!x) return std::unexpected(x.error());
      if (!y) return std::unexpected(y.error());
      position = {*x, *y};
    }
    GtkWidget* menu = menu_gtk(**m, (*f)->label());
    // The popup is no child of the window's widgets; attaching it ties it to the window it opens
    // from.
    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET((*f)->fenetre_gtk()), nullptr);
    return socle::nul_ou_erreur(surgir(menu, ou, position));
  });
  app.enregistrer_operation("menu|create_default", [](const Appelant&, const Json&) -> socle::ReponseCommande {
    auto m = creer_menu_defaut(g_application->contexte().identite.nom_produit);
    return Json{{"rid", m->rid}, {"id", m->id}};
  });
  app.enregistrer_operation("menu|set_as_app_menu", [](const Appelant&, const Json& a) -> socle::ReponseCommande {
    auto m = conteneur_argument(a, "rid");
    if (!m) return std::unexpected(m.error());
    // Windows with a menu of their own keep it: their bars are rebuilt too, but from their own
    // entry.
    menus_fenetres().application = *m;
    rafraichir_barres();
    return Json(nullptr);
  });
  app.enregistrer_operation("menu|set_as_window_menu", [](const Appelant& qui, const Json& a) -> socle::ReponseCommande {
    auto m = conteneur_argument(a, "rid");
    if (!m) return std::unexpected(m.error());
    auto f = fenetre_visee(*g_application, qui, a);
    if (!f) return std::unexpected(f.error());
    menus_fenetres().par_fenetre[(*f)->label()] = *m;
    // Only this window depends on the entry just written, so the other bars are left as they are.
    poser_menu_fenetre(**f);
    return Json(nullptr);
  });
  // The macOS menu bar's own submenus: nothing on this system.
  for (const char* nom : {"menu|set_as_windows_menu_for_nsapp", "menu|set_as_help_menu_for_nsapp"})
    app.enregistrer_operation(nom, sur_element([](ElementMenu&, const Json&) -> socle::ReponseCommande {
                                return Json(nullptr);
                              }));
  app.enregistrer_operation("menu|text", sur_element([](ElementMenu& e, const Json&) -> socle::ReponseCommande {
                              return Json(e.texte);
                            }));
  app.enregistrer_operation("menu|set_text", sur_element([](ElementMenu& e, const Json& a) -> socle::ReponseCommande {
                              auto t = argument_texte(a, "text");
                              if (!t) return std::unexpected(t.error());
                              e.texte = *t;
                              // The model has to be changed before this call, since the bars are
                              // rebuilt from it. The setters below follow the same order.
                              menus_modifies();
                              return Json(nullptr);
                            }));
  app.enregistrer_operation("menu|is_enabled", sur_element([](ElementMenu& e, const Json&) -> socle::ReponseCommande {
                              return Json(e.actif);
                            }));
  app.enregistrer_operation("menu|set_enabled",
                            sur_element([](ElementMenu& e, const Json& a) -> socle::ReponseCommande {
                              auto b = argument_booleen(a, "enabled");
                              if (!b) return std::unexpected(b.error());
                              e.actif = *b;
                              menus_modifies();
                              return Json(nullptr);
                            }));
  app.enregistrer_operation("menu|set_accelerator",
                            sur_element([](ElementMenu& e, const Json& a) -> socle::ReponseCommande {
                              auto t = argument_texte_facultatif(a, "accelerator");
                              if (!t) return std::unexpected(t.error());
                              // The shortcut is tried before it is stored, so one that can't be
                              // read is refused and the old one stays. With no value, the shortcut
                              // is removed.
                              if (*t)
                                if (auto r = lire_raccourci(**t); !r) return std::unexpected(r.error());
                              e.raccourci = *t;
                              menus_modifies();
                              return Json(nullptr);
                            }));
  app.enregistrer_operation("menu|is_checked", sur_element([](ElementMenu& e, const Json&) -> socle::ReponseCommande {
                              if (e.genre != GenreMenu::Coche)
                                return std::unexpected(fmt::format("L’élément {} n’est pas à cocher.", e.rid));
                              return Json(e.coche);
                            }));
  app.enregistrer_operation("menu|set_checked",
                            sur_element([](ElementMenu& e, const Json& a) -> socle::ReponseCommande {
                              // The check is set in the model, not on a widget, and the rebuilt
                              // widgets get their state before their handler, so the page receives
                              // no menu event for its own change.
                              if (e.genre != GenreMenu::Coche)
                                return std::unexpected(fmt::format("L’élément {} n’est pas à cocher.", e.rid));
                              auto b = argument_booleen(a, "checked");
                              if (!b) return std::unexpected(b.error());
                              e.coche = *b;
                              menus_modifies();
                              return Json(nullptr);
                            }));
  app.enregistrer_operation("menu|set_icon", sur_element([](ElementMenu& e, const Json& a) -> socle::ReponseCommande {
                              if (e.genre != GenreMenu::Icone)
                                return std::unexpected(fmt::format("L’élément {} n’a pas d’icône.", e.rid));
                              // Stays empty when "icon" is absent or null, which removes the icon;
                              // widget_element then shows the label alone. A number that names no
                              // image returns before the item is changed.
                              std::shared_ptr<Image> i;
                              if (const Json* v = membre(a, "icon"); v && !v->is_null()) {
                                auto r = ressources().obtenir<Image>(a, "icon", "une image");
                                if (!r) return std::unexpected(r.error());
                                i = *r;
                              }
                              e.icone = i;
                              menus_modifies();
                              return Json(nullptr);
                            }));
}

void fenetre_detruite(Fenetre& f) {
  // Without this, a later window with the same label would take over the menu of the one
  // destroyed.
  menus_fenetres().par_fenetre.erase(std::string(f.label()));
  // The page's native resources go with its window.
  if (f.label() == PRINCIPALE) ressources().vider();
}

}  // namespace velto::vue
