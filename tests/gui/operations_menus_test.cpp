// Menus built by the page: popped over "main" and chosen, shown as window
// bars, and the model's operations through the bridge.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "outils_gui.hpp"

namespace velto::essais {
namespace {

// Drives the menu operations with JavaScript run in the page of "main", then checks the outcome
// from two sides: the GTK widgets that appear and the values the page gets back. What a script
// stores on `window` outlives that call, so later scripts in a test can address the same menus and
// items by their rid. The small helpers read labels and children out of the widget tree. Effects
// that reach GTK or the page after the reply are polled while the main loop turns, because nothing
// moves unless the test turns it.
class OperationsMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    f = principale_permise();
    ASSERT_NE(f, nullptr);
  }
  // "deuxieme" is opened by one test only; fermer_tout skips a label that has no window, so the
  // same list serves them all.
  void TearDown() override {
    fermer_tout({"main", "deuxieme"});
    app().definir_permissions(nullptr);
  }
  vue::Fenetre* f = nullptr;
};

// The list cells belong to the caller and are freed here, but the widgets stay owned by the
// container, so the returned pointers hold only while it keeps those children.
std::vector<GtkWidget*> enfants(GtkWidget* conteneur) {
  std::vector<GtkWidget*> r;
  GList* l = gtk_container_get_children(GTK_CONTAINER(conteneur));
  for (GList* i = l; i; i = i->next) r.push_back(GTK_WIDGET(i->data));
  g_list_free(l);
  return r;
}

// The type check is also false for a null child, so an item without any label gives nullptr
// instead of a bad cast.
GtkAccelLabel* etiquette(GtkWidget* item) {
  GtkWidget* e = gtk_bin_get_child(GTK_BIN(item));
  return GTK_IS_ACCEL_LABEL(e) ? GTK_ACCEL_LABEL(e) : nullptr;
}

std::string texte_de(GtkWidget* item) {
  auto* e = etiquette(item);
  return e ? gtk_label_get_text(GTK_LABEL(e)) : "";
}

// GTK owns the list of attached menus, so it is not freed. Only its first menu is looked at, and
// one that exists without being mapped counts as not popped up yet.
GtkWidget* menu_surgi(vue::Fenetre& f) {
  GList* l = gtk_menu_get_for_attach_widget(GTK_WIDGET(f.fenetre_gtk()));
  GtkWidget* r = l && gtk_widget_get_mapped(GTK_WIDGET(l->data)) ? GTK_WIDGET(l->data) : nullptr;
  return r;
}

TEST_F(OperationsMenus, SurgitSurMainALaPositionEtLElementChoisiAtteintLaPage) {
  // The listener is awaited before the popup opens, so the later choice cannot slip past it. `m`
  // is local to this script's function; the copy on `window` is what the last check of the test
  // uses.
  auto r = js(*f, R"(
    window.recus = [];
    await velto.listen("velto://menu", e => recus.push(e.payload));
    const m = await velto.invoke("plugin:menu|new", {kind: "Menu", items: [
      {kind: "MenuItem", id: "ouvrir", text: "Ouvrir", accelerator: "CmdOrCtrl+O"},
      {kind: "Check", id: "coche", text: "Cochée", checked: true},
      {kind: "MenuItem", id: "fermer", text: "Fermer", enabled: false}]});
    window.m = m;
    return await velto.invoke("plugin:menu|popup", {rid: m.rid, at: {x: 20, y: 30}});)");
  // When the script throws, the text holds the exception's message, which is why it is printed
  // with the failure.
  ASSERT_TRUE(r.ok) << r.texte;
  ASSERT_EQ(r.texte, "null");
  GtkWidget* menu = nullptr;
  // The reply to popup does not wait for a choice: the menu is still open after it. The condition
  // stores the menu as it tests it, so the pointer is set once the wait succeeds.
  ASSERT_TRUE(attendre_en_tournant([&] { return (menu = menu_surgi(*f)) != nullptr; }));
  GtkWidget* haut = gtk_widget_get_toplevel(menu);
  ASSERT_TRUE(GTK_IS_WINDOW(haut));
  EXPECT_EQ(gtk_window_get_window_type(GTK_WINDOW(haut)), GTK_WINDOW_POPUP);
  int mx = 0, my = 0, px = 0, py = 0;
  // Both origins are in root window coordinates, so their difference is the menu's place relative
  // to "main", wherever that window was put on the screen.
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(f->fenetre_gtk())), &mx, &my);
  gdk_window_get_origin(gtk_widget_get_window(haut), &px, &py);
  EXPECT_EQ(px - mx, 20);
  EXPECT_EQ(py - my, 30);

  auto items = enfants(menu);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(texte_de(items[0]), "Ouvrir");
  EXPECT_EQ(texte_de(items[1]), "Cochée");
  EXPECT_EQ(texte_de(items[2]), "Fermer");
  // The capital O of "CmdOrCtrl+O" names the key only: the accelerator must be the lowercase
  // keyval with Control alone, with no Shift added.
  guint touche = 0;
  GdkModifierType mods{};
  gtk_accel_label_get_accel(etiquette(items[0]), &touche, &mods);
  EXPECT_EQ(touche, guint(GDK_KEY_o));
  EXPECT_EQ(mods, GDK_CONTROL_MASK);
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[1]));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[1])));
  EXPECT_FALSE(gtk_widget_get_sensitive(items[2]));

  // The last argument forces the menu shell to deactivate after the activation, which is what
  // closes the popup awaited further down.
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), items[1], TRUE);
  // The event comes to the page asynchronously, so the array is read again on each turn. The whole
  // array is compared: a second event or another id would not match.
  EXPECT_TRUE(attendre_en_tournant([&] { return js(*f, "return recus").texte == R"(["coche"])"; }));
  // The popup goes once closed; the check state went back to the model.
  EXPECT_TRUE(attendre_en_tournant([&] { return gtk_menu_get_for_attach_widget(GTK_WIDGET(f->fenetre_gtk())) == nullptr; }));
  // The item began checked and was activated once, so the model must now say false. `get` turns
  // the id into the rid that is_checked needs.
  EXPECT_EQ(js(*f, R"(
    const c = await velto.invoke("plugin:menu|get", {rid: m.rid, id: "coche"});
    return await velto.invoke("plugin:menu|is_checked", {rid: c.rid});)").texte, "false");
}

TEST_F(OperationsMenus, BarreDeLaFenetreEtDeLApplication) {
  // The window's single child is the box that holds the bar, when there is one, and the web view.
  GtkWidget* boite = gtk_bin_get_child(GTK_BIN(f->fenetre_gtk()));
  // A menu bar counts only as the first child, so finding it also proves that it sits at the top.
  auto barre = [](GtkWidget* b) -> GtkWidget* {
    auto e = enfants(b);
    return !e.empty() && GTK_IS_MENU_BAR(e.front()) ? e.front() : nullptr;
  };
  // Without this check, a bar already there would make the later ones pass for nothing.
  EXPECT_EQ(barre(boite), nullptr);
  // The window's menu is set before the application's, so the titles checked below also show that
  // the later call does not replace the bar.
  auto r = js(*f, R"(
    const m = await velto.invoke("plugin:menu|new", {kind: "Menu", items: [
      {kind: "Submenu", id: "fichier", text: "Fichier", items: [{kind: "MenuItem", id: "n", text: "Nouveau"}]}]});
    await velto.invoke("plugin:menu|set_as_window_menu", {rid: m.rid});
    window.fichier = await velto.invoke("plugin:menu|get", {rid: m.rid, id: "fichier"});
    window.a = await velto.invoke("plugin:menu|new", {kind: "Menu", items: [{kind: "Submenu", text: "Application"}]});
    await velto.invoke("plugin:menu|set_as_app_menu", {rid: a.rid});
    return true;)");
  ASSERT_EQ(r.texte, "true");
  ASSERT_NE(barre(boite), nullptr);
  auto titres = [&](GtkWidget* b) {
    std::vector<std::string> t;
    for (auto* i : enfants(b)) t.push_back(texte_de(i));
    return t;
  };
  // The window's own menu wins over the application's in its window.
  EXPECT_EQ(titres(barre(boite)), std::vector<std::string>{"Fichier"});
  // The web view must stay the last child, below the bar.
  EXPECT_EQ(enfants(boite).back(), GTK_WIDGET(f->vue_web()));
  ASSERT_EQ(js(*f, R"(await velto.invoke("plugin:menu|set_text", {rid: fichier.rid, text: "Fichier 2"}); return 1)").texte,
            "1");
  // The bar is looked up again on each turn instead of being kept, so the check holds whether the
  // label is edited in place or the bar is rebuilt.
  EXPECT_TRUE(attendre_en_tournant([&] { return barre(boite) && titres(barre(boite)) == std::vector<std::string>{"Fichier 2"}; }));

  // This window is created after the application's menu was set and has none of its own, so it
  // must show that menu as soon as it exists, without any wait.
  auto deuxieme = app().creer_fenetre(definition("deuxieme"));
  ASSERT_TRUE(deuxieme);
  GtkWidget* b2 = barre(gtk_bin_get_child(GTK_BIN((*deuxieme)->fenetre_gtk())));
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(titres(b2), std::vector<std::string>{"Application"});
}

TEST_F(OperationsMenus, OperationsDuModele) {
  // `op` turns a rejection into an "erreur: " string, so failures compare like any other value.
  // The last line gives "b" only if the menu made without an id took its rid as id; otherwise it
  // gives false.
  ASSERT_EQ(js(*f, R"(
    window.op = (nom, args) => velto.invoke("plugin:menu|" + nom, args).catch(e => "erreur: " + e);
    window.liste = async (rid) => (await op("items", {rid})).map(i => i.id + ":" + i.kind).join(",");
    window.m = await op("new", {kind: "Menu", items: [
      {kind: "MenuItem", id: "a", text: "A"}, {kind: "Check", id: "c", text: "C", checked: true},
      {kind: "Submenu", id: "s", text: "S", items: [{kind: "MenuItem", id: "d", text: "D"}]}]});
    window.a = await op("get", {rid: m.rid, id: "a"});
    window.c = await op("get", {rid: m.rid, id: "c"});
    window.s = await op("get", {rid: m.rid, id: "s"});
    window.b = await op("new", {kind: "MenuItem", id: "b", text: "B"});
    return m.id === String(m.rid) && b.id;)").texte, "\"b\"");
  // `corps` is the script to run, and `attendu` is either the JSON text of its result or, when a
  // rid appears in the message, a JavaScript expression that builds it.
  struct Cas {
    const char* quoi;
    const char* corps;
    const char* attendu;
  };
  // The cases share one model and run in order, each starting from what the previous ones left.
  // Inserting b at 1 makes four elements, so position 9 is refused; prepending makes five;
  // remove_at 0 brings back four, numbered 0 to 3, so removing at 4 fails. Moving or dropping a
  // case that changes the model changes the lists expected after it.
  const Cas cas[] = {
      {"liste", "return await liste(m.rid)", R"("a:MenuItem,c:Check,s:Submenu")"},
      {"insérer", "await op('insert', {rid: m.rid, items: {rid: b.rid}, position: 1}); return await liste(m.rid)",
       R"("a:MenuItem,b:MenuItem,c:Check,s:Submenu")"},
      {"insérer au-delà", "return await op('insert', {rid: m.rid, items: [], position: 9})",
       R"("erreur: La position 9 est au-delà des 4 éléments du menu.")"},
      {"ajouter au début",
       "await op('prepend', {rid: m.rid, items: [{kind: 'Predefined', id: 'sep'}]}); return await liste(m.rid)",
       R"("sep:Predefined,a:MenuItem,b:MenuItem,c:Check,s:Submenu")"},
      {"ajouter à la fin", "await op('append', {rid: s.rid, items: [{kind: 'Icon', id: 'i', text: 'I'}]}); "
                           "return await liste(s.rid)",
       R"("d:MenuItem,i:Icon")"},
      {"retirer à", "await op('remove_at', {rid: m.rid, position: 0}); return await liste(m.rid)",
       R"("a:MenuItem,b:MenuItem,c:Check,s:Submenu")"},
      {"retirer à au-delà", "return await op('remove_at', {rid: m.rid, position: 4})",
       "\"erreur: Le menu \" + m.rid + \" n’a pas d’élément à la position 4.\""},
      {"retirer", "await op('remove', {rid: m.rid, item: b.rid}); return await liste(m.rid)",
       R"("a:MenuItem,c:Check,s:Submenu")"},
      {"retirer un absent", "return (await op('remove', {rid: m.rid, item: b.rid})).startsWith('erreur: L’élément')",
       "true"},
      {"trouver dans un sous-menu", "return (await op('get', {rid: m.rid, id: 'd'})).kind", R"("MenuItem")"},
      {"trouver un absent", "return await op('get', {rid: m.rid, id: 'zz'})", "null"},
      {"se contenir", "return await op('append', {rid: s.rid, items: {rid: m.rid}})",
       R"("erreur: Un menu ne peut pas être l’élément d’un autre.")"},
      {"contenir son parent", "await op('append', {rid: s.rid, items: [{kind: 'Submenu', id: 't'}]}); "
                              "const t = await op('get', {rid: s.rid, id: 't'}); "
                              "return await op('append', {rid: t.rid, items: {rid: s.rid}})",
       R"("erreur: Un menu ne peut pas se contenir lui-même.")"},
      {"ajouter à un élément", "return await op('append', {rid: a.rid, items: []})",
       "\"erreur: La ressource \" + a.rid + \" n’est pas un menu ni un sous-menu.\""},
      {"texte", "await op('set_text', {rid: a.rid, text: 'Aa'}); return await op('text', {rid: a.rid})", R"("Aa")"},
      {"actif", "await op('set_enabled', {rid: a.rid, enabled: false}); return await op('is_enabled', {rid: a.rid})",
       "false"},
      {"coché", "const avant = await op('is_checked', {rid: c.rid}); await op('set_checked', {rid: c.rid, checked: false}); "
                "return [avant, await op('is_checked', {rid: c.rid})]",
       "[true,false]"},
      {"coché d’un élément simple", "return (await op('is_checked', {rid: a.rid})).endsWith('n’est pas à cocher.')",
       "true"},
      {"raccourci", "return [await op('set_accelerator', {rid: a.rid, accelerator: 'CmdOrCtrl+Shift+K'}), "
                    "await op('set_accelerator', {rid: a.rid, accelerator: 'F5'}), "
                    "await op('set_accelerator', {rid: a.rid, accelerator: null}), "
                    "await op('set_accelerator', {rid: a.rid, accelerator: 'Ctrl+Nulle'})]",
       R"([null,null,null,"erreur: Le raccourci « Ctrl+Nulle » est illisible."])"},
      {"genre inconnu", "return await op('new', {kind: 'Radio'})", R"("erreur: Genre de menu inconnu : « Radio ».")"},
      {"icône qui n’est pas une image", "return await op('new', {kind: 'Icon', icon: a.rid})",
       "\"erreur: La ressource \" + a.rid + \" n’est pas une image.\""},
      {"menus macOS", "return [await op('set_as_windows_menu_for_nsapp', {rid: s.rid}), "
                      "await op('set_as_help_menu_for_nsapp', {rid: s.rid})]",
       "[null,null]"},
      {"menu par défaut", "const d = await op('create_default', {}); const l = await op('items', {rid: d.rid}); "
                          "const q = (await op('items', {rid: l[0].rid}))[0]; "
                          "const e = await op('items', {rid: l[1].rid}); "
                          "return [await op('text', {rid: l[0].rid}), await op('text', {rid: q.rid}), "
                          "await op('text', {rid: l[1].rid}), ...(await Promise.all(e.map(i => op('text', {rid: i.rid}))))]",
       R"(["VeltoSuite","Quitter","Édition","Couper","Copier","Coller","Tout sélectionner"])"},
  };
  for (const auto& c : cas) {
    std::string attendu = c.attendu;
    // Rids are known only at run time. An expectation containing `" + ` is therefore evaluated in
    // the page first: with a rid of 7, `"… " + a.rid + " …"` becomes one JSON string with 7 in it,
    // quoted just like the result it is compared with.
    if (attendu.find("\" + ") != std::string::npos) attendu = js(*f, std::string("return ") + c.attendu).texte;
    EXPECT_EQ(js(*f, c.corps).texte, attendu) << c.quoi;
  }
}

}  // namespace
}  // namespace velto::essais
