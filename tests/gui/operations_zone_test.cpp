// Tray icons made by the page: each published as its own status-notifier item
// whose dbusmenu shows the page's menu, read back over the session bus.
#include <unistd.h>

#include <gtest/gtest.h>

#include "outils_gui.hpp"

namespace velto::essais {
namespace {

// Creates tray icons from the page of "main", then acts as a tray host would: it finds the item on
// the session bus, reads its properties and menu layout, and sends it clicks and activations.
// Calls go through one asynchronous helper that turns the main loop until the reply comes, and the
// other readers are built on it. Layouts and properties are flattened to text so that a whole
// state compares in one line. Scripts rely on the `op` function installed during set-up, which
// turns rejections into "erreur: " strings.
class OperationsZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // This is the process's shared session connection; the reference taken here is the one given
    // back in TearDown.
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr) << "the tray needs the session bus of tests/environnement/espace.sh";
    f = principale_permise();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(js(*f, R"(window.op = (nom, args) => velto.invoke("plugin:" + nom, args).catch(e => "erreur: " + e);
                        return true;)").texte, "true");
  }
  void TearDown() override {
    fermer_tout({"main"});
    app().definir_permissions(nullptr);
    // TearDown runs even when SetUp stopped early, so the connection may be null here.
    if (bus) g_object_unref(bus);
  }

  // The variant answered by a call, or nullptr.
  GVariant* appeler(const std::string& dest, const char* chemin, const char* interface, const char* methode,
                    GVariant* params) {
    GVariant* r = nullptr;
    // The item answers from its own thread; the GUI thread keeps turning meanwhile.
    bool fini = false;
    // Failures, including no reply within 5 seconds, end in nullptr. That limit is far below the
    // 60 seconds of the wait that follows, so the callback gets to write into `r` and `fini` while
    // these locals still exist.
    g_dbus_connection_call(bus, dest.c_str(), chemin, interface, methode, params, nullptr, G_DBUS_CALL_FLAGS_NONE,
                           5000, nullptr,
                           [](GObject* s, GAsyncResult* res, gpointer p) {
                             auto* e = static_cast<std::pair<GVariant**, bool*>*>(p);
                             *e->first = g_dbus_connection_call_finish(G_DBUS_CONNECTION(s), res, nullptr);
                             *e->second = true;
                             // The callback is the sole owner of the pair that carries the two
                             // addresses.
                             delete e;
                           },
                           new std::pair<GVariant**, bool*>(&r, &fini));
    attendre_en_tournant([&] { return fini; });
    return r;
  }

  // Get wraps its answer in a variant; the inner value is returned and the caller must release it.
  GVariant* propriete(const std::string& dest, const char* nom) {
    GVariant* r = appeler(dest, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.kde.StatusNotifierItem", nom));
    if (!r) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
  }

  // Values are printed in GVariant text form, so a string comes with its quotes: 'Titre'. The
  // unquoted "absente" cannot be mistaken for a string property.
  std::string texte_propriete(const std::string& dest, const char* nom) {
    GVariant* v = propriete(dest, nom);
    std::string t = v ? g_variant_print(v, FALSE) : "absente";
    if (v) g_variant_unref(v);
    return t;
  }

  // The bus name of this process's item whose Id is `id`, or "".
  std::string service(const std::string& id) {
    GVariant* r = appeler("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr);
    if (!r) return "";
    // The process number keeps out items of other programs and of test processes running at the
    // same time: for process 4321 the prefix is "org.kde.StatusNotifierItem-4321-".
    const std::string prefixe = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";
    GVariantIter* it = nullptr;
    const gchar* nom = nullptr;
    std::vector<std::string> noms;
    g_variant_get(r, "(as)", &it);
    // "&s" only borrows the text from the reply, so each name is copied before the reply is
    // released.
    while (g_variant_iter_next(it, "&s", &nom))
      if (std::string_view(nom).starts_with(prefixe)) noms.emplace_back(nom);
    g_variant_iter_free(it);
    g_variant_unref(r);
    // A bus name does not contain the icon's id, so each candidate is asked for its Id, which
    // comes back in quotes.
    for (const auto& n : noms)
      if (texte_propriete(n, "Id") == "'" + id + "'") return n;
    return "";
  }

  // The layout as "label[toggle-state]{children}" entries, and the number of each label.
  std::string disposition(const std::string& dest, std::map<std::string, int>* numeros = nullptr) {
    // Asks for the tree from the root, number 0, at any depth (-1), with an empty name list
    // standing for all properties.
    GVariant* r = appeler(dest, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!r) return "absente";
    // Child 0 of the reply is the revision; child 1 is the root node.
    GVariant* racine = g_variant_get_child_value(r, 1);
    std::string t = lire_noeud(racine, numeros);
    g_variant_unref(racine);
    g_variant_unref(r);
    return t;
  }

  // Writes a node, then calls itself for its children. A checked item "Deux" gives "Deux[1]". The
  // root has no label, so a full menu starts directly with "{" and an empty one gives "", unlike
  // the "absente" of a failed call.
  static std::string lire_noeud(GVariant* noeud, std::map<std::string, int>* numeros) {
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* enfants = nullptr;
    // "@" takes the properties and the children as whole variants with their own references,
    // released at the end.
    g_variant_get(noeud, "(i@a{sv}@av)", &id, &props, &enfants);
    std::string t;
    const gchar* libelle = nullptr;
    const gchar* type = nullptr;
    gint32 etat = -1;
    gboolean actif = TRUE;
    if (g_variant_lookup(props, "label", "&s", &libelle)) {
      t = libelle;
      // Numbers are keyed by label, so two items with the same label would leave only the later
      // one's number.
      if (numeros) (*numeros)[libelle] = id;
    } else if (g_variant_lookup(props, "type", "&s", &type)) {
      t = std::string("-") + type;
    }
    if (g_variant_lookup(props, "toggle-state", "i", &etat)) t += "[" + std::to_string(etat) + "]";
    // dbusmenu treats an item as enabled unless told otherwise, so only an explicit false is
    // marked.
    if (g_variant_lookup(props, "enabled", "b", &actif) && !actif) t += "(inactif)";
    if (g_variant_n_children(enfants) > 0) {
      std::string sous;
      for (gsize i = 0; i < g_variant_n_children(enfants); ++i) {
        GVariant* v = g_variant_get_child_value(enfants, i);
        // Children travel boxed in variants: the box has to be opened before the node can be read,
        // and both references are released.
        GVariant* e = g_variant_get_variant(v);
        sous += (i ? "," : "") + lire_noeud(e, numeros);
        g_variant_unref(e);
        g_variant_unref(v);
      }
      t += "{" + sous + "}";
    }
    g_variant_unref(props);
    g_variant_unref(enfants);
    return t;
  }

  GDBusConnection* bus = nullptr;
  vue::Fenetre* f = nullptr;
};

TEST_F(OperationsZone, MenuDeLaPageSurLeBusEtClicsVersLaPage) {
  // The array checks four things at once: the id is kept, it leads back to the same rid, an
  // unknown id gives null, and a second icon with the same id is refused.
  auto r = js(*f, R"(
    window.recus = [];
    await velto.listen("velto://menu", e => recus.push(e.payload));
    window.m = await op("menu|new", {kind: "Menu", items: [
      {kind: "MenuItem", id: "un", text: "Un"}, {kind: "Check", id: "deux", text: "Deux", checked: true},
      {kind: "Predefined"},
      {kind: "Submenu", id: "plus", text: "Plus", items: [{kind: "MenuItem", id: "trois", text: "Trois", enabled: false}]}]});
    window.z = await op("tray|new", {id: "essai", menu: m.rid, tooltip: "Bulle", title: "Titre", menuOnLeftClick: false});
    return [z.id, await op("tray|get_by_id", {id: "essai"}) === z.rid, await op("tray|get_by_id", {id: "autre"}),
            await op("tray|new", {id: "essai"})];)");
  EXPECT_EQ(r.texte, R"(["essai",true,null,"erreur: L’icône « essai » est déjà dans la zone de notification."])");
  const std::string s = service("essai");
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(texte_propriete(s, "Title"), "'Titre'");
  EXPECT_EQ(texte_propriete(s, "ToolTip"), "('', [], 'Bulle', '')");
  EXPECT_EQ(texte_propriete(s, "Status"), "'Active'");
  EXPECT_EQ(texte_propriete(s, "ItemIsMenu"), "false");

  // The menu's numbers are chosen by the item, so they must be read from the layout before a click
  // can be sent.
  std::map<std::string, int> numeros;
  EXPECT_EQ(disposition(s, &numeros), "{Un,Deux[1],-separator,Plus{Trois(inactif)}}");
  // The arguments are the item's number, the event, its data and a timestamp. A label missing from
  // the map would send 0, the number of the root.
  GVariant* clic = appeler(s, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", numeros["Deux"], "clicked", g_variant_new_int32(0), 0u));
  // A reply shows only that the item took the call; the page hears of the click later, hence the
  // wait below.
  ASSERT_NE(clic, nullptr);
  g_variant_unref(clic);
  EXPECT_TRUE(attendre_en_tournant([&] { return js(*f, "return recus").texte == R"(["deux"])"; }));
  // The check state follows the click; a changed text reaches the layout.
  EXPECT_EQ(js(*f, "const d = await op('menu|get', {rid: m.rid, id: 'deux'}); return await op('menu|is_checked', {rid: d.rid})").texte,
            "false");
  // Hosts hear of each change through LayoutUpdated, with a new revision. The
  // subscription names the item's unique name: one made with its well-known
  // name drops the signals that come before GDBus has learnt the owner.
  std::vector<guint32> revisions;
  GVariant* proprietaire = appeler("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "GetNameOwner", g_variant_new("(s)", s.c_str()));
  ASSERT_NE(proprietaire, nullptr);
  const gchar* unique = nullptr;
  g_variant_get(proprietaire, "(&s)", &unique);
  // `unique` points into the reply, so it is copied before that is released.
  const std::string emetteur = unique;
  g_variant_unref(proprietaire);
  // The callback runs from the main loop of this thread, so `revisions` grows only while the test
  // turns it. The subscription comes before the text change so that its signal is not missed.
  guint abonnement = g_dbus_connection_signal_subscribe(
      bus, emetteur.c_str(), "com.canonical.dbusmenu", "LayoutUpdated", "/MenuBar", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* p, gpointer d) {
        guint32 r = 0;
        g_variant_get(p, "(ui)", &r, nullptr);
        static_cast<std::vector<guint32>*>(d)->push_back(r);
      },
      &revisions, nullptr);
  js(*f, "const u = await op('menu|get', {rid: m.rid, id: 'un'}); await op('menu|set_text', {rid: u.rid, text: 'Un !'}); return 1");
  EXPECT_TRUE(attendre_en_tournant([&] { return disposition(s) == "{Un !,Deux[0],-separator,Plus{Trois(inactif)}}"; }))
      << disposition(s);
  // The new layout can be read before the signal has been delivered, so the signal needs a wait of
  // its own.
  EXPECT_TRUE(attendre_en_tournant([&] { return !revisions.empty(); }));
  // This must come before `revisions` goes out of scope, since the callback holds its address.
  g_dbus_connection_signal_unsubscribe(bus, abonnement);
  // Depth 0 asks for the root alone, as only the revision is wanted: it must equal the last one
  // announced.
  GVariant* rev = appeler(s, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, 0, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(rev, nullptr);
  guint32 courante = 0;
  g_variant_get(rev, "(u@(ia{sv}av))", &courante, nullptr);
  g_variant_unref(rev);
  ASSERT_FALSE(revisions.empty());
  EXPECT_EQ(revisions.back(), courante);
  EXPECT_GT(courante, 1u);

  // Each setter answers null on success. The last entry passes an image where a menu is expected
  // and must be refused with the image's rid in the message.
  EXPECT_EQ(js(*f, R"(
    const i = await op("image|new", {rgba: [1,2,3,4, 5,6,7,8], width: 2, height: 1});
    return [await op("tray|set_icon", {rid: z.rid, icon: i.rid}), await op("tray|set_visible", {rid: z.rid, visible: false}),
            await op("tray|set_show_menu_on_left_click", {rid: z.rid, show: true}),
            await op("tray|set_tooltip", {rid: z.rid, tooltip: null}), await op("tray|set_title", {rid: z.rid, title: "T2"}),
            await op("tray|set_temp_dir_path", {rid: z.rid, path: "/tmp"}),
            await op("tray|set_icon_as_template", {rid: z.rid, asTemplate: true}),
            await op("tray|set_menu", {rid: z.rid, menu: null}),
            await op("tray|set_menu", {rid: z.rid, menu: i.rid}) ===
              "erreur: La ressource " + i.rid + " n’est pas un menu ou un élément de menu."];)").texte,
            "[null,null,null,null,null,null,null,null,true]");
  // The page gives RGBA bytes and the bus carries ARGB, so alpha moves to the front of each pixel:
  // 1,2,3,4 becomes 04 01 02 03.
  EXPECT_EQ(texte_propriete(s, "IconPixmap"), "[(2, 1, [0x04, 0x01, 0x02, 0x03, 0x08, 0x05, 0x06, 0x07])]");
  EXPECT_EQ(texte_propriete(s, "Status"), "'Passive'");
  EXPECT_EQ(texte_propriete(s, "ItemIsMenu"), "true");
  EXPECT_EQ(texte_propriete(s, "Title"), "'T2'");
  // Without a menu the item still answers with an empty root, which reads as "" and not "absente".
  EXPECT_EQ(disposition(s), "");

  // With the menu on a left click, the host's activation pops the menu at the pointer.
  ASSERT_EQ(js(*f, "return await op('tray|set_menu', {rid: z.rid, menu: m.rid})").texte, "null");
  GVariant* act = appeler(s, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
  ASSERT_NE(act, nullptr);
  g_variant_unref(act);
  // Searches the application's toplevels for a mapped one whose child is a menu. The mapped test
  // matters because a closed menu can keep its toplevel. The list is freed, not the windows in it.
  auto menu_ouvert = [] {
    GtkWidget* trouve = nullptr;
    GList* l = gtk_window_list_toplevels();
    for (GList* i = l; i; i = i->next) {
      GtkWidget* enfant = gtk_bin_get_child(GTK_BIN(i->data));
      if (gtk_widget_get_mapped(GTK_WIDGET(i->data)) && enfant && GTK_IS_MENU(enfant)) trouve = enfant;
    }
    g_list_free(l);
    return trouve;
  };
  GtkWidget* ouvert = nullptr;
  ASSERT_TRUE(attendre_en_tournant([&] { return (ouvert = menu_ouvert()) != nullptr; }));
  GList* items = gtk_container_get_children(GTK_CONTAINER(ouvert));
  // Only the top level is counted: "Un !", "Deux", the separator and "Plus"; "Trois" belongs to
  // the submenu.
  EXPECT_EQ(g_list_length(items), 4u);
  g_list_free(items);
  // Closes the menu without choosing anything, so no further event goes to the page.
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(ouvert));
  EXPECT_TRUE(attendre_en_tournant([&] { return menu_ouvert() == nullptr; }));

  // Removing by id says whether there was an icon to remove, so the second call gives false. The
  // removal also ends the resource: its old rid no longer works.
  EXPECT_EQ(js(*f, R"(return [await op("tray|remove_by_id", {id: "essai"}), await op("tray|remove_by_id", {id: "essai"}),
                              await op("tray|get_by_id", {id: "essai"}), await op("tray|set_title", {rid: z.rid, title: ""}) ===
                              "erreur: La ressource " + z.rid + " n’existe pas."])").texte,
            "[true,false,null,true]");
  // The item leaves the bus some time after the reply, so its name is looked for until it is gone.
  EXPECT_TRUE(attendre_en_tournant([&] { return service("essai").empty(); }));
}

TEST_F(OperationsZone, LaFinDeMainRetireLesIcones) {
  ASSERT_EQ(js(*f, R"(return (await op("tray|new", {id: "passagere"})).id)").texte, "\"passagere\"");
  ASSERT_FALSE(service("passagere").empty());
  // Closing the window is the only step here: the page never removes its icon. TearDown closes
  // "main" again, which does nothing when the window is already gone.
  fermer_tout({"main"});
  EXPECT_TRUE(attendre_en_tournant([&] { return service("passagere").empty(); }));
}

}  // namespace
}  // namespace velto::essais
