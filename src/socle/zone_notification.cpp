// Tray icons on the session bus: the status-notifier item and its dbusmenu.
#include "socle/zone_notification.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include <fmt/format.h>

namespace velto::socle {

namespace {

// Publishes tray icons on the session bus and turns the host's calls into application callbacks.
// Creating an icon starts a thread with its own main context and bus connection; that thread
// exports one object for the item and one for its menu, claims a bus name, then announces the name
// to the watcher whenever the watcher appears. Setters change the shared state under the icon's
// mutex and mostly follow with a signal, after which the host reads the new value back through the
// property and menu handlers. Clicks travel the other way, from those handlers to the callbacks
// given at creation, on the icon's thread. The shell's own icon is also kept in a process-wide
// list so that its tooltip can be changed later.
constexpr const char* XML_ELEMENT = R"XML(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)XML";

// The menu handlers must stay in step with this text: GDBus checks incoming calls against it, so a
// method or property that is not declared here does not reach them.
constexpr const char* XML_MENU = R"XML(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
 </interface>
</node>)XML";

constexpr const char* CHEMIN_ELEMENT = "/StatusNotifierItem";
constexpr const char* CHEMIN_MENU = "/MenuBar";
constexpr const char* NOM_SURVEILLANT = "org.kde.StatusNotifierWatcher";

// Menu entries as dbusmenu items: each item has its own id, and the one
// separator item (id 2) stands at both of its places.
struct ItemMenu {
  int id;
  std::string_view cle;  // the tray id, empty for the separator
  std::string_view libelle;
};
// Ids must be unique, since item() stops at the first match, and must not be 0, which the menu
// protocol reserves for the root. The keys are what a click hands to action_menu_zone.
constexpr ItemMenu ITEMS[] = {{1, "open", "Ouvrir VeltoSuite"}, {2, "", ""},
                              {3, "new_mail", "Nouveau message"}, {4, "new_task", "Nouvelle tâche"},
                              {5, "search", "Rechercher…"},       {6, "quit", "Quitter"}};
// Display order by id: six items fill seven places. Each number here must exist in ITEMS, because
// menu_zone() dereferences the lookup without testing it.
constexpr int DISPOSITION[] = {1, 2, 3, 4, 5, 2, 6};

const ItemMenu* item(int id) {
  for (const auto& i : ITEMS)
    if (i.id == id) return &i;
  return nullptr;
}

// The shell's own menu as a tray menu.
MenuZone menu_du_shell() {
  // Copies the constant table into the general menu form. An empty key marks the separator, and
  // DISPOSITION becomes the root's child list, so id 2 is stored once in the entries and listed
  // twice in the root.
  MenuZone m;
  for (const auto& i : ITEMS) {
    EntreeMenuZone e;
    e.numero = i.id;
    e.cle = i.cle;
    e.libelle = i.libelle;
    e.separateur = i.cle.empty();
    m.entrees.push_back(std::move(e));
  }
  m.racine.assign(std::begin(DISPOSITION), std::end(DISPOSITION));
  return m;
}

// Builds the dbusmenu property dictionary of one entry. The result is a floating reference, which
// the container it is put into takes over; a caller that keeps it apart has to sink and release
// it, as GetProperty does.
GVariant* proprietes_item(const EntreeMenuZone& i) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (i.separateur) {
    g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(i.libelle.c_str()));
    g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(i.actif));
    // The toggle state is sent just for checkable entries, so a plain entry does not show a check
    // box.
    if (i.cochable) {
      g_variant_builder_add(&b, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
      g_variant_builder_add(&b, "{sv}", "toggle-state", g_variant_new_int32(i.coche ? 1 : 0));
    }
    if (i.sous_menu) g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  }
  g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&b);
}

// Wraps ARGB bytes as the protocol's list of (width, height, bytes) images. With no pixels the
// list is empty, which is also how the overlay, attention and tooltip images are answered. The
// bytes are copied into the variant, so it does not depend on the caller's string.
GVariant* pixmaps(const std::string& argb, int l, int h) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  if (!argb.empty()) {
    GVariant* octets = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", l, h, octets);
  }
  return g_variant_builder_end(&b);
}

// Guards liste_zone(), which does not lock by itself: take this mutex before calling it and hold
// it while using the returned reference.
std::mutex verrou_liste;
std::vector<std::shared_ptr<IconeZone>>& liste_zone() {
  // Allocated once and not destroyed at exit, so no icon's destructor, which joins a thread, runs
  // from this list during static destruction.
  static auto* l = new std::vector<std::shared_ptr<IconeZone>>();
  return *l;
}

}  // namespace

// Linear search by number; the first match wins if a number is repeated. Returns null for an
// unknown number and for 0, the root, which has no entry of its own. The pointer is valid as long
// as the menu is neither changed nor destroyed.
const EntreeMenuZone* MenuZone::entree(int numero) const {
  for (const auto& e : entrees)
    if (e.numero == numero) return &e;
  return nullptr;
}

// State shared between the icon's thread and the callers of IconeZone. The callbacks, the id and
// the service name are filled in before the thread starts and not changed afterwards, so they are
// read without the mutex; the fields from the pixels to the revision are guarded by it. The bus
// handlers receive a raw pointer to this object, so it must outlive the thread.
struct IconeZone::Interne {
  EvenementsZone evenements;
  std::string id;
  mutable std::mutex verrou;  // what the bus thread reads, below
  std::string argb;
  int largeur = 0, hauteur = 0;
  std::string info_bulle;
  std::string titre;
  bool visible = true;
  bool menu_clic_gauche = false;
  // Replaced as a whole, never edited in place: a handler that took its own reference goes on
  // reading the old menu while a new one is installed.
  std::shared_ptr<const MenuZone> menu;
  // Grows by one with each new menu, so a host can tell whether the layout it holds is older than
  // the one announced.
  guint32 revision = 1;
  std::string nom_service;

  GMainContext* contexte = nullptr;
  GMainLoop* boucle = nullptr;
  // Set by the icon's thread before creation returns, and cleared by that thread once its loop has
  // ended.
  GDBusConnection* connexion = nullptr;
  guint surveillance = 0;
  std::thread fil;

  // A connection is safe to use from any thread; it stays open as long as the item.
  void signaler(const char* chemin, const char* interface, const char* signal, GVariant* params) {
    // The null destination broadcasts the signal to whoever listens on the bus. The emission error
    // is not collected, so a setter does not report a failed announcement.
    if (connexion) g_dbus_connection_emit_signal(connexion, nullptr, chemin, interface, signal, params, nullptr);
  }
  std::shared_ptr<const MenuZone> menu_courant() const {
    // The lock covers just the copy of the pointer; the caller then reads the menu without holding
    // the mutex.
    std::lock_guard l(verrou);
    return menu;
  }
};

namespace {

using Interne = IconeZone::Interne;

// Answers each property declared in XML_ELEMENT, so a property added there needs a branch here as
// well. The mutex is held while the variant is built, which keeps the pixels consistent with their
// width and height.
GVariant* lire_propriete_element(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nom,
                                 GError**, gpointer donnees) {
  auto* z = static_cast<Interne*>(donnees);
  std::string_view n(nom);
  std::lock_guard l(z->verrou);
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(z->id.c_str());
  if (n == "Title") return g_variant_new_string(z->titre.c_str());
  // The same two words are sent by definir_visible in its signal; keep them identical so that
  // reading the property agrees with the announcement.
  if (n == "Status") return g_variant_new_string(z->visible ? "Active" : "Passive");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconPixmap") return pixmaps(z->argb, z->largeur, z->hauteur);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps({}, 0, 0);
  if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
    return g_variant_new_string("");
  if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}, 0, 0), z->info_bulle.c_str(), "");
  if (n == "ItemIsMenu") return g_variant_new_boolean(z->menu_clic_gauche);  // whether a left click opens the menu
  if (n == "Menu") return g_variant_new_object_path(CHEMIN_MENU);
  return nullptr;
}

void appel_element(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer donnees) {
  auto* z = static_cast<Interne*>(donnees);
  // The reply goes out before the callback runs, so the host is not kept waiting by whatever the
  // application does on activation.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // The status-notifier protocol reports the primary activation; it stands
  // for the double click (or the left click that opens the menu). Single secondary clicks, scrolling and the context
  // menu request do nothing here (the host shows the menu itself).
  if (std::string_view(methode) == "Activate" && z->evenements.double_clic) z->evenements.double_clic();
}

// Fixed answers, the same for every icon, so neither the user data nor the mutex is needed.
GVariant* lire_propriete_menu(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nom, GError**,
                              gpointer) {
  std::string_view n(nom);
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

// Builds the (id, properties, children) node of the layout by recursion. A depth of 0 gives the
// node without children, and a negative depth never reaches 0, so it expands the whole tree. For
// the shell's menu, id 0 with depth 1 gives the root and seven children, each built with depth 0.
// The id must be 0 or present in the menu, and no submenu may contain itself, directly or through
// its children, or an unlimited request would not end.
GVariant* noeud(const MenuZone& menu, int id, int profondeur) {
  GVariantBuilder enfants;
  g_variant_builder_init(&enfants, G_VARIANT_TYPE("av"));
  GVariant* props;
  const std::vector<int>* sous = &menu.racine;
  // The root exists in the protocol but not in the entries, so its properties are made here, and
  // its children come from the root list.
  if (id == 0) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    props = g_variant_builder_end(&b);
  } else {
    const auto* e = menu.entree(id);
    props = proprietes_item(*e);
    sous = &e->enfants;
  }
  // Child numbers without an entry are left out, which also keeps the recursive call within its
  // precondition.
  if (profondeur != 0)
    for (int e : *sous)
      if (menu.entree(e)) g_variant_builder_add(&enfants, "v", noeud(menu, e, profondeur - 1));
  return g_variant_new("(i@a{sv}@av)", id, props, g_variant_builder_end(&enfants));
}

// Serves the whole menu interface from one snapshot of the menu taken at the start. Each branch
// must answer the invocation exactly once, and the event branches answer before they call the
// application.
void appel_menu(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode, GVariant* params,
                GDBusMethodInvocation* invocation, gpointer donnees) {
  auto* z = static_cast<Interne*>(donnees);
  guint32 revision;
  {
    // The revision is read before the menu. If a new menu arrives in between, the reply pairs the
    // newer layout with the older number, and the host still sees the coming announcement as
    // newer; the opposite order could label an old layout as current.
    std::lock_guard l(z->verrou);
    revision = z->revision;
  }
  // This reference keeps the entry pointers below valid up to the end of the call, even if a
  // callback installs another menu meanwhile.
  const auto menu_partage = z->menu_courant();
  const MenuZone& menu = *menu_partage;
  auto item = [&menu](int id) { return menu.entree(id); };
  std::string_view m(methode);
  if (m == "GetLayout") {
    gint32 parent = 0, profondeur = -1;
    // The list of wanted property names is skipped, and the nodes carry their full property set.
    g_variant_get(params, "(ii^a&s)", &parent, &profondeur, nullptr);
    if (parent != 0 && !item(parent)) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId", "id");
      return;
    }
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u@(ia{sv}av))", revision, noeud(menu, parent, profondeur)));
  } else if (m == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(params, "(ai^a&s)", &ids, nullptr);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id;
    // Unknown ids are passed over without an error, so the reply may hold fewer entries than were
    // asked for.
    while (g_variant_iter_next(ids, "i", &id))
      if (auto* i = item(id)) g_variant_builder_add(&b, "(i@a{sv})", id, proprietes_item(*i));
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
  } else if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* nom = nullptr;
    g_variant_get(params, "(i&s)", &id, &nom);
    auto* i = item(id);
    // The dictionary is built in full and then searched for one name. An unknown id and a property
    // the entry does not carry, such as "label" on a separator, both end in the same error reply.
    GVariant* props = i ? proprietes_item(*i) : nullptr;
    GVariant* v = props ? g_variant_lookup_value(props, nom, nullptr) : nullptr;
    // Sinking the floating reference and then dropping it frees the dictionary. The value found in
    // it has a reference of its own and stays usable.
    if (props) g_variant_unref(g_variant_ref_sink(props));
    if (!v) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownProperty", nom);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", v));
    g_variant_unref(v);
  } else if (m == "Event" || m == "EventGroup") {
    // The event names are copied into strings because the borrowed ones belong to the call's
    // parameters, which may go away once the invocation has been answered.
    std::vector<std::pair<gint32, std::string>> evts;
    if (m == "Event") {
      gint32 id = 0;
      const gchar* e = nullptr;
      g_variant_get(params, "(i&svu)", &id, &e, nullptr, nullptr);
      evts.emplace_back(id, e);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      GVariantIter* it = nullptr;
      g_variant_get(params, "(a(isvu))", &it);
      gint32 id;
      const gchar* e;
      GVariant* d;
      guint32 t;
      GVariantBuilder erreurs;
      g_variant_builder_init(&erreurs, G_VARIANT_TYPE("ai"));
      while (g_variant_iter_next(it, "(i&svu)", &id, &e, &d, &t)) {
        evts.emplace_back(id, e);
        // Unknown ids are returned to the host in the error list; the valid events of the same
        // group are still handled below.
        if (!item(id)) g_variant_builder_add(&erreurs, "i", id);
        g_variant_unref(d);
      }
      g_variant_iter_free(it);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&erreurs)));
    }
    for (const auto& [id, e] : evts) {
      auto* i = item(id);
      // Only "clicked" on a known entry with a key reaches the application; separators, hover and
      // open or close events end here. The callback receives the key, not the number.
      if (i && !i->cle.empty() && e == "clicked" && z->evenements.menu) z->evenements.menu(i->cle);
    }
  } else if (m == "AboutToShow") {
    // No refresh is requested before opening, because a changed menu has already been announced by
    // definir_menu.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                    g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", methode);
  }
}

// Runs on the icon's thread when the watcher's name gains an owner. The call does not wait for a
// reply or look at one, so a refusal by the watcher leaves the icon published on the bus.
void enregistrer_aupres_du_surveillant(GDBusConnection* c, const gchar*, const gchar*, gpointer donnees) {
  auto* z = static_cast<Interne*>(donnees);
  g_dbus_connection_call(c, NOM_SURVEILLANT, "/StatusNotifierWatcher", NOM_SURVEILLANT, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", z->nom_service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
}

// Opens a private connection instead of the shared one from g_bus_get, so closing it affects no
// other user of the bus. The message-bus flag makes GLib perform the initial Hello, without which
// the daemon would not route calls. Returns null on failure; otherwise the caller owns the
// reference.
GDBusConnection* nouvelle_connexion_session() {
  gchar* adresse = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!adresse) return nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      adresse,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(adresse);
  return c;
}

}  // namespace

bool detecter_zone_notification() {
  GDBusConnection* c = nouvelle_connexion_session();
  if (!c) return false;
  // G_MAXINT means no timeout in GLib, so the caller blocks until the daemon answers or the
  // connection fails.
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "NameHasOwner", g_variant_new("(s)", NOM_SURVEILLANT),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, nullptr);
  bool present = false;
  if (r) {
    gboolean b = FALSE;
    g_variant_get(r, "(b)", &b);
    present = b;
    g_variant_unref(r);
  }
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
  return present;
}

bool zone_notification_disponible() {
  static std::once_flag une_fois;
  static bool disponible = false;
  // Concurrent first callers wait for the one query. Its answer is then fixed for the process: a
  // tray host that starts later does not change it.
  std::call_once(une_fois, [] { disponible = detecter_zone_notification(); });
  return disponible;
}

// Expands DISPOSITION into seven elements, the separator appearing twice with an empty id. The
// string views point to literals in ITEMS and the vector is never freed, so the reference may be
// kept.
const std::vector<ElementMenuZone>& menu_zone() {
  static const auto* m = [] {
    auto* v = new std::vector<ElementMenuZone>();
    for (int id : DISPOSITION) v->push_back({item(id)->cle, item(id)->libelle});
    return v;
  }();
  return *m;
}

// Moves alpha from the last byte of each pixel to the first: the RGBA bytes 10, 20, 30, 40 become
// 40, 10, 20, 30. The result has the size of the input, and one to three trailing bytes that do
// not form a pixel are left as zero.
std::string pixels_argb32(const IconeBrute& icone) {
  std::string r(icone.rgba.size(), '\0');
  for (std::size_t i = 0; i + 3 < icone.rgba.size(); i += 4) {
    r[i] = icone.rgba[i + 3];
    r[i + 1] = icone.rgba[i];
    r[i + 2] = icone.rgba[i + 1];
    r[i + 3] = icone.rgba[i + 2];
  }
  return r;
}

// Stops the loop, waits for the thread, then frees the loop and context it was using; freeing them
// before the join would pull them from under the thread. The last reference must not be dropped
// from one of the icon's own callbacks, as the thread would then have to join itself.
IconeZone::~IconeZone() {
  // The inner state is empty until creer_icone_zone has allocated it.
  if (!interne_) return;
  auto& z = *interne_;
  if (z.boucle) g_main_loop_quit(z.boucle);
  if (z.fil.joinable()) z.fil.join();
  if (z.boucle) g_main_loop_unref(z.boucle);
  if (z.contexte) g_main_context_unref(z.contexte);
}

std::string IconeZone::info_bulle() const {
  // Returns a copy made under the mutex, since the text may be replaced from another thread.
  std::lock_guard l(interne_->verrou);
  return interne_->info_bulle;
}

std::string IconeZone::nom_service() const { return interne_->nom_service; }

void IconeZone::definir_info_bulle(std::string texte) {
  {
    std::lock_guard l(interne_->verrou);
    interne_->info_bulle = std::move(texte);
  }
  // The new text is stored before the signal, and the mutex is released first: NewToolTip carries
  // no value, so the host reads the property back on the icon's thread, which needs that mutex.
  interne_->signaler(CHEMIN_ELEMENT, "org.kde.StatusNotifierItem", "NewToolTip", nullptr);
}

void IconeZone::definir_icone(const IconeBrute& icone) {
  {
    // Pixels and dimensions change under one lock, so the host cannot read new pixels with the old
    // size.
    std::lock_guard l(interne_->verrou);
    interne_->argb = pixels_argb32(icone);
    interne_->largeur = icone.largeur;
    interne_->hauteur = icone.hauteur;
  }
  interne_->signaler(CHEMIN_ELEMENT, "org.kde.StatusNotifierItem", "NewIcon", nullptr);
}

void IconeZone::definir_titre(std::string titre) {
  {
    std::lock_guard l(interne_->verrou);
    interne_->titre = std::move(titre);
  }
  interne_->signaler(CHEMIN_ELEMENT, "org.kde.StatusNotifierItem", "NewTitle", nullptr);
}

void IconeZone::definir_visible(bool visible) {
  {
    std::lock_guard l(interne_->verrou);
    interne_->visible = visible;
  }
  // Unlike the other item signals used here, NewStatus carries the new value itself.
  interne_->signaler(CHEMIN_ELEMENT, "org.kde.StatusNotifierItem", "NewStatus",
                     g_variant_new("(s)", visible ? "Active" : "Passive"));
}

void IconeZone::definir_menu_clic_gauche(bool oui) {
  // Sends no signal, as XML_ELEMENT declares none for this property; a host sees the change when
  // it next reads ItemIsMenu.
  std::lock_guard l(interne_->verrou);
  interne_->menu_clic_gauche = oui;
}

void IconeZone::definir_menu(MenuZone menu) {
  guint32 revision;
  {
    std::lock_guard l(interne_->verrou);
    interne_->menu = std::make_shared<const MenuZone>(std::move(menu));
    // The number is taken under the same lock that installs the menu, so two concurrent calls
    // announce different revisions. The first replacement announces 2, since an icon starts at 1.
    revision = ++interne_->revision;
  }
  // Parent 0 tells the host that the whole tree may have changed, so it asks for the layout again
  // from the root.
  interne_->signaler(CHEMIN_MENU, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", revision, 0));
}

Resultat<std::shared_ptr<IconeZone>> construire_zone(const IconeBrute* icone, EvenementsZone evenements) {
  // The pixel buffer must match its dimensions exactly, four bytes per pixel: a 32×32 icon needs
  // 4096 bytes. An image of any other length is refused with the same message as a missing one.
  if (!icone || icone->rgba.empty() || icone->largeur <= 0 || icone->hauteur <= 0 ||
      icone->rgba.size() != std::size_t(icone->largeur) * std::size_t(icone->hauteur) * 4)
    return std::unexpected(std::string("icône par défaut"));
  OptionsZone o;
  o.id = ID_ZONE;
  o.icone = *icone;
  o.info_bulle = "VeltoSuite";
  o.menu = menu_du_shell();
  auto zone = creer_icone_zone(std::move(o), std::move(evenements));
  if (!zone) return zone;
  // Locked only after creation, which waits for the bus, so lookups in the list are not held up
  // meanwhile. The stored reference keeps the icon alive even if the caller drops its own.
  std::lock_guard l(verrou_liste);
  liste_zone().push_back(*zone);
  return zone;
}

// Fills the state, starts the icon's thread and waits until that thread reports success or an
// error, so a returned icon already owns its bus name. It blocks the caller for the connection and
// the name request. Empty pixels are accepted here and give an icon without an image.
Resultat<std::shared_ptr<IconeZone>> creer_icone_zone(OptionsZone options, EvenementsZone evenements) {
  std::shared_ptr<IconeZone> zone(new IconeZone());
  // Copied before the options' id is moved into the inner state below; the other order would leave
  // id() empty.
  zone->id_ = options.id;
  zone->interne_ = std::make_unique<Interne>();
  auto& z = *zone->interne_;
  z.evenements = std::move(evenements);
  z.id = std::move(options.id);
  z.argb = pixels_argb32(options.icone);
  z.largeur = options.icone.largeur;
  z.hauteur = options.icone.hauteur;
  z.info_bulle = std::move(options.info_bulle);
  z.titre = std::move(options.titre);
  z.menu = std::make_shared<const MenuZone>(std::move(options.menu));
  z.menu_clic_gauche = options.menu_clic_gauche;
  static std::atomic<int> numero{0};
  // The process id and a counter starting at 1 keep the names apart: in process 1234 the first
  // icon gets org.kde.StatusNotifierItem-1234-1 and the second ends in -2.
  z.nom_service = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++numero);

  // The item lives on a thread of its own with its own main context, so that it
  // answers the bus whatever the GUI thread is doing.
  std::mutex m;
  std::condition_variable cv;
  bool pret = false;
  std::string erreur;
  z.contexte = g_main_context_new();
  z.boucle = g_main_loop_new(z.contexte, FALSE);
  z.fil = std::thread([&z, &m, &cv, &pret, &erreur] {
    // GDBus delivers object calls and name-watch callbacks to the context that is the thread's
    // default at registration. This must therefore come before the connection and the
    // registrations, and each exit path pops it again.
    g_main_context_push_thread_default(z.contexte);
    auto finir = [&](std::string e) {
      // Notifies with the mutex held: the creator cannot leave its wait and destroy these locals
      // until the lock is released. After calling this, the thread must not touch the mutex,
      // condition, flag or error text again, as they live on the creator's stack.
      std::lock_guard l(m);
      erreur = std::move(e);
      pret = true;
      cv.notify_all();
    };
    z.connexion = nouvelle_connexion_session();
    if (!z.connexion) {
      finir("Le bus de session est injoignable.");
      g_main_context_pop_thread_default(z.contexte);
      return;
    }
    GDBusNodeInfo* ne = g_dbus_node_info_new_for_xml(XML_ELEMENT, nullptr);
    GDBusNodeInfo* nm = g_dbus_node_info_new_for_xml(XML_MENU, nullptr);
    static const GDBusInterfaceVTable vt_element{appel_element, lire_propriete_element, nullptr, {}};
    static const GDBusInterfaceVTable vt_menu{appel_menu, lire_propriete_menu, nullptr, {}};
    GError* e = nullptr;
    // Both objects are exported before the name is requested, so a client that finds the name also
    // finds the objects. The second registration is skipped if the first fails, so the error is
    // set at most once.
    bool ok = g_dbus_connection_register_object(z.connexion, CHEMIN_ELEMENT, ne->interfaces[0], &vt_element, &z,
                                                nullptr, &e) != 0 &&
              g_dbus_connection_register_object(z.connexion, CHEMIN_MENU, nm->interfaces[0], &vt_menu, &z, nullptr,
                                                &e) != 0;
    g_dbus_node_info_unref(ne);
    g_dbus_node_info_unref(nm);
    GVariant* r = nullptr;
    if (ok)
      r = g_dbus_connection_call_sync(z.connexion, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "RequestName",
                                      g_variant_new("(su)", z.nom_service.c_str(), 4u /* do not queue */),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &e);
    guint reponse = 0;
    if (r) {
      g_variant_get(r, "(u)", &reponse);
      g_variant_unref(r);
    }
    // Reply 1 means that this connection became the primary owner; any other answer counts as a
    // refusal. A refusal sets no GError, hence the fallback text.
    if (!ok || reponse != 1) {
      std::string t = e ? e->message : "nom de service refusé";
      if (e) g_error_free(e);
      finir(fmt::format("L’icône de la zone de notification ne peut pas être publiée : {}", t));
      g_main_context_pop_thread_default(z.contexte);
      return;
    }
    // Register now, and again whenever a watcher (re)appears.
    z.surveillance = g_bus_watch_name_on_connection(z.connexion, NOM_SURVEILLANT, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    enregistrer_aupres_du_surveillant, nullptr, &z, nullptr);
    finir({});
    g_main_loop_run(z.boucle);
    // Reached when the destructor quits the loop. The watch is removed while the connection still
    // exists, and closing the connection then makes the daemon release the name, which takes the
    // icon off the bus.
    g_bus_unwatch_name(z.surveillance);
    g_dbus_connection_close_sync(z.connexion, nullptr, nullptr);
    g_object_unref(z.connexion);
    z.connexion = nullptr;
    g_main_context_pop_thread_default(z.contexte);
  });
  {
    std::unique_lock l(m);
    // The predicate covers a thread that reports before the wait begins, as well as spurious
    // wake-ups.
    cv.wait(l, [&] { return pret; });
  }
  if (!erreur.empty()) return std::unexpected(erreur);  // the destructor joins the thread
  return zone;
}

std::shared_ptr<IconeZone> trouver_icone_zone() {
  // Returns a shared reference, so the icon stays valid after the list is unlocked. Null when
  // construire_zone has not yet succeeded.
  std::lock_guard l(verrou_liste);
  for (const auto& z : liste_zone())
    if (z->id() == ID_ZONE) return z;
  return nullptr;
}

void definir_info_bulle_zone(const std::string& texte) {
  // The list mutex is already released here, so sending the tooltip signal does not block other
  // lookups. Without an icon the text is dropped, not kept for later.
  if (auto z = trouver_icone_zone()) z->definir_info_bulle(texte);
}

// Maps a menu key to application operations. Unknown keys do nothing, and each operation is tested
// first because an empty std::function throws when called.
void action_menu_zone(const ActionsZone& actions, std::string_view id) {
  if (id == "open") {
    if (actions.afficher_fenetre_principale) actions.afficher_fenetre_principale();
  } else if (id == "quit") {
    if (actions.quitter) actions.quitter(0);
  } else if (id == "new_mail" || id == "new_task" || id == "search" || id == "settings") {
    // The window is requested before the event is emitted, so the command is sent after the
    // request to show it. The payload is the key itself, for example "new_mail" as a JSON string.
    if (actions.afficher_fenetre_principale) actions.afficher_fenetre_principale();
    if (actions.emettre) actions.emettre(EVENEMENT_ACTION_ZONE, Json(std::string(id)));
  }
}

}  // namespace velto::socle
