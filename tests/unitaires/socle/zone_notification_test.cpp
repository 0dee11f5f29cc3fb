/*
 * Checks the notification-area icon at two levels: the menu table, the action dispatch and the
 * pixel conversion run in memory, while the bus tests talk to the published item as an ordinary
 * D-Bus client would. Bus tests skip themselves when there is no session bus. The longest one
 * needs a fake watcher running before it builds the item, then reads properties and the menu
 * layout over the bus. The entry ids found in that layout are sent back as clicks, and the
 * handlers record what reaches them in locals guarded by a mutex.
 */
#include "socle/zone_notification.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "aide/bus_essai.hpp"

namespace velto::socle {
namespace {

using namespace velto::essais;

// Red carries the pixel index modulo 256 and the other channels are constant, so a swapped channel
// or shifted pixel shows up: pixel 1 is 01 20 30 ff in RGBA. Width and height are left at their
// defaults, which the bus test expects to be 32 by 32.
IconeBrute icone_essai() {
  IconeBrute i;
  for (int p = 0; p < 32 * 32; ++p) i.rgba += std::string{char(p), '\x20', '\x30', '\xff'};
  return i;
}

TEST(ZoneMenu, SeptEntreesDansLOrdre) {
  const std::vector<std::pair<std::string_view, std::string_view>> attendu{
      {"open", "Ouvrir VeltoSuite"}, {"", ""}, {"new_mail", "Nouveau message"}, {"new_task", "Nouvelle tâche"},
      {"search", "Rechercher\u2026"}, {"", ""}, {"quit", "Quitter"}};
  // Fatal on purpose: the loop indexes menu_zone() by the expected size. Separators are the
  // entries whose id and label are both empty.
  ASSERT_EQ(menu_zone().size(), attendu.size());
  for (std::size_t i = 0; i < attendu.size(); ++i) {
    EXPECT_EQ(menu_zone()[i].id, attendu[i].first);
    EXPECT_EQ(menu_zone()[i].libelle, attendu[i].second);
  }
}

TEST(ZoneMenu, ActionsParIdentifiant) {
  struct Cas {
    std::string_view id;
    std::string attendu;  // what the handler did, in order
  };
  // Showing the window comes before the event is emitted, and the trace string makes that order
  // part of the check. "settings" has an action although the menu has no such entry; an unknown id
  // and the empty id of a separator must call nothing.
  const Cas cas[] = {{"open", "afficher;"},
                     {"quit", "quitter 0;"},
                     {"new_mail", "afficher;emettre velto://tray-action \"new_mail\";"},
                     {"new_task", "afficher;emettre velto://tray-action \"new_task\";"},
                     {"search", "afficher;emettre velto://tray-action \"search\";"},
                     {"settings", "afficher;emettre velto://tray-action \"settings\";"},
                     {"autre", ""},
                     {"", ""}};
  for (const auto& c : cas) {
    std::string trace;
    // The quotes in the expected traces come from dump(), which shows that the payload is a JSON
    // string holding the id.
    ActionsZone a{[&] { trace += "afficher;"; }, [&](int code) { trace += fmt::format("quitter {};", code); },
                  [&](std::string_view nom, const Json& v) { trace += fmt::format("emettre {} {};", nom, v.dump()); }};
    action_menu_zone(a, c.id);
    EXPECT_EQ(trace, c.attendu) << c.id;
  }
}

TEST(ZoneIcone, PixelsArgbEnOrdreReseauEtIconeManquante) {
  // One pixel, R=01 G=02 B=03 A=04, must come out with alpha moved to the front: 04 01 02 03.
  IconeBrute i{1, 1, std::string("\x01\x02\x03\x04", 4)};
  EXPECT_EQ(pixels_argb32(i), std::string("\x04\x01\x02\x03", 4));
  const IconeBrute vide{32, 32, ""};
  // A null icon and one that announces 32 by 32 without any pixels give the same error. There is
  // no bus check here, so the icon has to be refused before a missing bus could be reported.
  for (const IconeBrute* icone : {static_cast<const IconeBrute*>(nullptr), &vide}) {
    auto r = construire_zone(icone, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "icône par défaut");
  }
}

// Returns a reply the caller must unref, or null after recording a non-fatal test failure. A
// floating params is consumed by the call, so callers don't release it. The wait is limited to
// 5000 ms.
GVariant* appeler_dbus(GDBusConnection* c, const std::string& dest, const char* chemin, const char* interface,
                  const char* methode, GVariant* params) {
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(c, dest.c_str(), chemin, interface, methode, params, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  if (e) {
    ADD_FAILURE() << methode << ": " << e->message;
    g_error_free(e);
  }
  return r;
}

GVariant* propriete(GDBusConnection* c, const std::string& dest, const char* chemin, const char* interface,
                    const char* nom) {
  GVariant* r = appeler_dbus(c, dest, chemin, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, nom));
  if (!r) return nullptr;
  GVariant* v = nullptr;
  // Get answers with a tuple around a variant; "(v)" takes a new reference to the inner value,
  // which therefore outlives the reply released next.
  g_variant_get(r, "(v)", &v);
  g_variant_unref(r);
  return v;
}

TEST(ZoneBus, SansSurveillantPasDeZone) {
  if (!bus_session_present()) GTEST_SKIP() << "no session bus";
  // The test only means something while nobody owns the watcher name, so it stops here on a
  // session that already has one.
  ASSERT_FALSE(nom_possede("org.kde.StatusNotifierWatcher"));
  EXPECT_FALSE(detecter_zone_notification());
}

TEST(ZoneBus, ElementEnregistreMenuEtInfoBulle) {
  if (!bus_session_present()) GTEST_SKIP() << "no session bus";
  FauxPair surveillant(modele_essai("faux_surveillant_zone.py"), "org.kde.StatusNotifierWatcher");
  ASSERT_TRUE(surveillant.pret());
  EXPECT_TRUE(detecter_zone_notification());

  // The handlers keep references to these locals. They are declared before zone and so are
  // destroyed after it.
  std::mutex m;
  std::vector<std::string> choisis;
  int activations = 0;
  const auto icone = icone_essai();
  auto zone = construire_zone(&icone, {[&](std::string id) {
                                                  std::lock_guard l(m);
                                                  choisis.push_back(id);
                                                },
                                                [&] {
                                                  std::lock_guard l(m);
                                                  ++activations;
                                                }});
  ASSERT_TRUE(zone) << zone.error();
  EXPECT_EQ(trouver_icone_zone(), *zone);
  const std::string service = (*zone)->nom_service();
  GDBusConnection* c = connexion_essai();
  ASSERT_NE(c, nullptr);

  // The watcher heard of the item.
  ASSERT_TRUE(attendre([&] {
    GVariant* v = propriete(c, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                            "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
    bool vu = false;
    if (v) {
      gsize n = 0;
      // Only the array is allocated; the strings still belong to v, hence g_free on the array and
      // the unref after the comparison.
      const gchar** noms = g_variant_get_strv(v, &n);
      for (gsize i = 0; i < n; ++i) vu = vu || service == noms[i];
      g_free(noms);
      g_variant_unref(v);
    }
    return vu;
  }));

  // Item properties: id, icon pixels, tooltip, no menu on a left click.
  GVariant* id = propriete(c, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Id");
  EXPECT_STREQ(g_variant_get_string(id, nullptr), "veltosuite");
  g_variant_unref(id);
  GVariant* estmenu = propriete(c, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ItemIsMenu");
  EXPECT_FALSE(g_variant_get_boolean(estmenu));
  g_variant_unref(estmenu);
  GVariant* px = propriete(c, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
  ASSERT_EQ(g_variant_n_children(px), 1u);
  gint32 l = 0, h = 0;
  GVariant* octets = nullptr;
  g_variant_get_child(px, 0, "(ii@ay)", &l, &h, &octets);
  EXPECT_EQ(l, 32);
  EXPECT_EQ(h, 32);
  gsize n = 0;
  auto* p = static_cast<const char*>(g_variant_get_fixed_array(octets, &n, 1));
  // 32 * 32 pixels of 4 bytes make 4096. The pointer p looks into octets, so octets is released
  // only after the comparison.
  ASSERT_EQ(n, 4096u);
  EXPECT_EQ(std::string(p + 4, 4), std::string("\xff\x01\x20\x30", 4));  // pixel 1: A R G B
  g_variant_unref(octets);
  g_variant_unref(px);

  // Asks the item again on each call, so a changed text is seen. The third member of the tooltip
  // tuple is its title; "&s" borrows it from t, which is why it is copied before the unref.
  auto info_bulle = [&] {
    GVariant* t = propriete(c, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
    const gchar* texte = nullptr;
    g_variant_get(t, "(&sa(iiay)&s&s)", nullptr, nullptr, &texte, nullptr);
    std::string r = texte;
    g_variant_unref(t);
    return r;
  };
  EXPECT_EQ(info_bulle(), "VeltoSuite");
  definir_info_bulle_zone("VeltoSuite — 3 messages non lus");
  EXPECT_EQ(info_bulle(), "VeltoSuite — 3 messages non lus");

  // The menu layout: seven entries, the same separator item twice.
  GVariant* r = appeler_dbus(c, service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(r, nullptr);
  // The reply is a revision followed by the root node; a node holds its id, its properties and its
  // children, so child 1 and then child 2 lead to the entries.
  GVariant* racine = g_variant_get_child_value(r, 1);
  GVariant* enfants = g_variant_get_child_value(racine, 2);
  ASSERT_EQ(g_variant_n_children(enfants), 7u);
  std::vector<std::pair<gint32, std::string>> vus;
  for (gsize i = 0; i < 7; ++i) {
    GVariant* v = g_variant_get_child_value(enfants, i);
    GVariant* e = g_variant_get_variant(v);
    gint32 eid = 0;
    GVariant* props = nullptr;
    g_variant_get(e, "(i@a{sv}av)", &eid, &props, nullptr);
    const gchar* libelle = nullptr;
    const gchar* type = nullptr;
    // An entry without a label is recorded by its type in brackets, which gives "[separator]".
    // Both strings are borrowed from props and are copied before it is released.
    if (!g_variant_lookup(props, "label", "&s", &libelle)) g_variant_lookup(props, "type", "&s", &type);
    vus.emplace_back(eid, libelle ? libelle : std::string("[") + (type ? type : "") + "]");
    g_variant_unref(props);
    g_variant_unref(e);
    g_variant_unref(v);
  }
  g_variant_unref(enfants);
  g_variant_unref(racine);
  g_variant_unref(r);
  std::vector<std::string> libelles;
  for (auto& [_, t] : vus) libelles.push_back(t);
  EXPECT_EQ(libelles, (std::vector<std::string>{"Ouvrir VeltoSuite", "[separator]", "Nouveau message", "Nouvelle tâche",
                                                "Rechercher…", "[separator]", "Quitter"}));
  EXPECT_EQ(vus[1].first, vus[5].first);

  // Clicks reach the handler with the item id; activation counts as the double click.
  for (std::size_t i : {2u, 6u}) {
    GVariant* ev = appeler_dbus(c, service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", vus[i].first, "clicked", g_variant_new_int32(0), 0u));
    if (ev) g_variant_unref(ev);
  }
  // A hover must not count as a choice: "open" is absent from the list expected below.
  GVariant* survol = appeler_dbus(c, service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", vus[0].first, "hovered", g_variant_new_int32(0), 0u));
  if (survol) g_variant_unref(survol);
  GVariant* act = appeler_dbus(c, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                          g_variant_new("(ii)", 0, 0));
  if (act) g_variant_unref(act);
  // The item answers a call before it hands the event on.
  attendre([&] {
    std::lock_guard lk(m);
    return choisis.size() >= 2 && activations >= 1;
  });
  std::lock_guard lk(m);
  EXPECT_EQ(choisis, (std::vector<std::string>{"new_mail", "quit"}));
  EXPECT_EQ(activations, 1);
  g_object_unref(c);
}

}  // namespace
}  // namespace velto::socle
