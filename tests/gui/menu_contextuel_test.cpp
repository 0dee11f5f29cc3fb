// The engine's context menu on a page: what the filter keeps of menus built
// as the engine builds them, and what a right click on the window shows.
#include <algorithm>
#include <optional>

#include "outils_gui.hpp"
#include "vue/menu_contextuel.hpp"

namespace velto::essais {
namespace {

// The same value marks separators in the tables and in what `actions_de` reads back, so whole
// menus compare as plain vectors.
constexpr auto SEPARATEUR = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;  // a separator in the tables below
using Actions = std::vector<WebKitContextMenuAction>;

// Builds a menu in the order of the table. The caller owns the one reference returned and must
// release it.
WebKitContextMenu* menu_de(const Actions& actions) {
  WebKitContextMenu* m = webkit_context_menu_new();
  for (auto a : actions) {
    WebKitContextMenuItem* item;
    if (a == SEPARATEUR) {
      item = webkit_context_menu_item_new_separator();
    } else if (a == WEBKIT_CONTEXT_MENU_ACTION_CUSTOM) {
      // A custom entry has no stock action to be built from, so it needs a GAction of its own.
      GSimpleAction* g = g_simple_action_new("essai", nullptr);
      item = webkit_context_menu_item_new_from_gaction(G_ACTION(g), "Essai", nullptr);
      // The item holds its own reference to the action; this drops the one from its creation.
      g_object_unref(g);
    } else {
      item = webkit_context_menu_item_new_from_stock_action(a);
    }
    // A new item has a floating reference, which the menu takes over here, so it is not released
    // separately.
    webkit_context_menu_append(m, item);
  }
  return m;
}

// Flattens a menu to its actions in order. The list belongs to the menu and must not be freed
// here; the copy stays valid after the menu is filtered or released.
Actions actions_de(WebKitContextMenu* m) {
  Actions r;
  for (GList* l = webkit_context_menu_get_items(m); l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    r.push_back(webkit_context_menu_item_is_separator(item) ? SEPARATEUR : webkit_context_menu_item_get_stock_action(item));
  }
  return r;
}

// One menu as the engine would build it, and what must be left of it; an empty `reste` means that
// no entry survives.
struct CasMenu {
  const char* nom;
  Actions menu, reste;
};

// Besides the choice of entries, the table checks the separators. In the selection case, dropping
// the two link entries and the inspector leaves separator, copy, three separators, select all,
// separator; the expected result is copy, one separator, select all. Leading and trailing
// separators go, and a run becomes one.
TEST(MenuContextuelFiltre, LeFiltreGardeLesEntreesQuiAgissentSurLeContenu) {
  const CasMenu cas[] = {
      {"image dans un lien",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, SEPARATEUR,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD,
        SEPARATEUR, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {"page et cadre",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, SEPARATEUR, WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_CUSTOM},
       {}},
      {"sélection dans un lien",
       {SEPARATEUR, WEBKIT_CONTEXT_MENU_ACTION_COPY, SEPARATEUR, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, SEPARATEUR, SEPARATEUR,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, SEPARATEUR, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, SEPARATEUR, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
      {"champ avec une faute",
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, SEPARATEUR,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, SEPARATEUR,
        WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE, SEPARATEUR,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, SEPARATEUR, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, SEPARATEUR,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, SEPARATEUR,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, SEPARATEUR,
        WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE, SEPARATEUR,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, SEPARATEUR, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, SEPARATEUR,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE}},
      {"vidéo",
       {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY, WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE,
        WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS, WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP,
        WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN, SEPARATEUR,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, SEPARATEUR,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK},
       {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY, WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE,
        WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS, WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP,
        WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN}},
  };
  for (const auto& c : cas) {
    WebKitContextMenu* m = menu_de(c.menu);
    // The filter changes the menu in place, so the same object is read back.
    vue::filtrer_menu_contextuel(m);
    EXPECT_EQ(actions_de(m), c.reste) << c.nom;
    g_object_unref(m);
  }
}

// What a right click on the window's page offered and showed: the menu the
// engine handed over, and the one that reached the handlers after the
// window's (none when it was not shown).
struct Clic {
  // An unset value differs from an empty menu: `offert` unset means the engine opened none, while
  // `offert` set with `montre` unset means that an earlier handler stopped the menu.
  std::optional<Actions> offert, montre;
};

// Emission hook, run before the connected handlers, so it sees the menu before the window filters
// it. Value 0 is the view and value 1 the menu. The actions are copied because the filter then
// works on that same menu. TRUE keeps the hook installed until it is removed by its id.
gboolean noter_offert(GSignalInvocationHint*, guint, const GValue* valeurs, gpointer p) {
  static_cast<Clic*>(p)->offert = actions_de(WEBKIT_CONTEXT_MENU(g_value_get_object(&valeurs[1])));
  return TRUE;
}

// Connected after the window's own handler, so it is reached only if that one lets the emission go
// on; what it notes is the menu already filtered.
gboolean noter_montre(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer p) {
  static_cast<Clic*>(p)->montre = actions_de(menu);
  return TRUE;  // no menu on the screen during the test
}

// Sends a right click at the centre of `element` and returns both views of the resulting menu. The
// event is emitted directly on the view, so neither the real pointer nor the window's place on the
// screen matters.
Clic clic_droit(vue::Fenetre& f, const std::string& element) {
  // The rectangle is relative to the page's viewport, and its centre is used as the position in
  // the view. The 120 by 120 image at the top left gives (60, 60).
  auto xy = js(f, "const r = document.getElementById('" + element + "').getBoundingClientRect();"
                  "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
  auto point = lire_json(xy.texte);
  Clic clic;
  // A missing element or a failed script gives no array: the test fails here and both fields stay
  // unset, before anything is connected.
  if (!point || !point->is_array()) {
    ADD_FAILURE() << xy.texte;
    return clic;
  }
  GtkWidget* vue = GTK_WIDGET(f.vue_web());
  guint signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
  // A hook covers every web view, not just this one, and it writes into the local `clic`, as does
  // the handler below.
  gulong crochet = g_signal_add_emission_hook(signal, 0, noter_offert, &clic, nullptr);
  gulong gestionnaire = g_signal_connect(vue, "context-menu", G_CALLBACK(noter_montre), &clic);
  GdkWindow* g = gtk_widget_get_window(vue);
  int ox = 0, oy = 0;
  gdk_window_get_origin(g, &ox, &oy);
  GdkEvent* e = gdk_event_new(GDK_BUTTON_PRESS);
  // Freeing the event releases its window, so the event needs a reference of its own.
  e->button.window = GDK_WINDOW(g_object_ref(g));
  e->button.button = 3;
  e->button.x = (*point)[0].get<double>();
  e->button.y = (*point)[1].get<double>();
  // Root coordinates add the view's origin on the screen: with an origin of (300, 50), the point
  // (60, 60) becomes (360, 110).
  e->button.x_root = ox + e->button.x;
  e->button.y_root = oy + e->button.y;
  e->button.time = GDK_CURRENT_TIME;
  // A new event carries no device; the default seat's pointer is set as it would be for a real
  // click.
  gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gboolean traite = FALSE;
  g_signal_emit_by_name(vue, "button-press-event", e, &traite);
  gdk_event_free(e);
  // The handlers run in the same emission as the hook.
  EXPECT_TRUE(attendre_en_tournant([&] { return clic.offert.has_value(); })) << "no menu from the engine on " << element;
  // Both must go before returning, since they point to `clic`; left in place, they would also run
  // on the next click.
  g_signal_handler_disconnect(vue, gestionnaire);
  g_signal_remove_emission_hook(signal, crochet);
  return clic;
}

bool contient(const Actions& a, WebKitContextMenuAction x) { return std::find(a.begin(), a.end(), x) != a.end(); }

class MenuContextuel : public ::testing::Test {
 protected:
  void TearDown() override { fermer_tout({"main"}); }
};

// Checks the filter on a live window: an image in a link ends with no menu at all, a text field
// with its editing entries.
TEST_F(MenuContextuel, UnClicDroitSurLaPageNeMontreQueLesEntreesDuContenu) {
  app();
  // The page is registered before the window is created, since creation names it as the page to
  // load.
  pages()["/menu.html"] =
      "<!doctype html><title>menu</title><style>body{margin:0}</style>"
      "<a href=\"/autre.html\"><img id=\"image\" width=\"120\" height=\"120\" src=\"data:image/png;base64,"
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==\"></a>"
      "<textarea id=\"champ\" style=\"display:block;width:200px;height:80px\">du texte</textarea>";
  auto d = definition("main");
  d.page = "menu.html";
  auto f = app().creer_fenetre(d);
  ASSERT_TRUE(f) << f.error();
  auto& main = **f;
  main.montrer();
  ASSERT_TRUE(charge(main));
  ASSERT_TRUE(attendre_en_tournant([&] { return gtk_widget_get_mapped(GTK_WIDGET(main.fenetre_gtk())); }));
  // `complete` is also true for an image that failed to load, so a width above 0 is required too.
  ASSERT_TRUE(attendre_en_tournant(
      [&] { return js(main, "const i = document.getElementById('image'); return i.complete && i.naturalWidth > 0;").texte == "true"; }));

  auto image = clic_droit(main, "image");
  ASSERT_TRUE(image.offert);
  // These two checks show that the engine did offer entries, so the missing menu below comes from
  // the window's handling and not from a click that missed.
  EXPECT_TRUE(contient(*image.offert, WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW));
  EXPECT_TRUE(contient(*image.offert, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD));
  // The message reads `montre` only when the check fails, which is when it holds a value.
  EXPECT_FALSE(image.montre) << "a menu with " << image.montre->size() << " entries";

  // The field takes the focus first, so that the click lands in an active editing field.
  js(main, "document.getElementById('champ').focus(); return true;");
  auto champ = clic_droit(main, "champ");
  ASSERT_TRUE(champ.offert);
  ASSERT_TRUE(champ.montre) << "no menu in the text field";
  EXPECT_TRUE(contient(*champ.montre, WEBKIT_CONTEXT_MENU_ACTION_PASTE));
  EXPECT_TRUE(contient(*champ.montre, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL));
}

}  // namespace
}  // namespace velto::essais
