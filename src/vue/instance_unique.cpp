// The single-instance plugin over the session bus.
#include "vue/interne.hpp"

#include <unistd.h>

#include "commun/fichiers.hpp"

namespace velto::vue {

// ---------------------------------------------------------------------------
// Single instance.

namespace {

struct EtatInstance {
  std::string identifiant;
  std::function<void(Application&, std::vector<std::string>, std::string)> rappel;
};

void appel_instance(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode,
                    GVariant* parametres, GDBusMethodInvocation* invocation, gpointer p) {
  auto* e = static_cast<EtatInstance*>(p);
  if (g_strcmp0(methode, "Activer") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "");
    return;
  }
  std::vector<std::string> arguments;
  GVariantIter* it = nullptr;
  const gchar* dossier = nullptr;
  g_variant_get(parametres, "(as&s)", &it, &dossier);
  const gchar* a = nullptr;
  while (g_variant_iter_loop(it, "&s", &a)) arguments.emplace_back(a);
  g_variant_iter_free(it);
  std::string d = dossier ? dossier : "";
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (auto* app = Application::courante(); app && e->rappel) e->rappel(*app, std::move(arguments), std::move(d));
}

}  // namespace

Greffon greffon_instance_unique(std::string identifiant,
                                std::function<void(Application&, std::vector<std::string>, std::string)> rappel) {
  return Greffon{"single-instance", [identifiant = std::move(identifiant), rappel = std::move(rappel)](
                                        Application&) -> Resultat<void> {
                   GDBusConnection* bus = bus_session();
                   if (!bus) return {};  // no session bus: nothing to be unique in
                   std::string interface = identifiant + ".InstanceUnique";
                   std::string chemin = chemin_objet(identifiant);
                   std::string xml = "<node><interface name='" + interface +
                                     "'><method name='Activer'><arg type='as' name='arguments' direction='in'/>"
                                     "<arg type='s' name='dossier' direction='in'/></method></interface></node>";
                   GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
                   if (!info) return std::unexpected("description D-Bus invalide");
                   static const GDBusInterfaceVTable table = {appel_instance, nullptr, nullptr, {}};
                   auto* etat = new EtatInstance{identifiant, rappel};
                   guint id = g_dbus_connection_register_object(bus, chemin.c_str(), info->interfaces[0], &table,
                                                                etat, nullptr, nullptr);
                   g_dbus_node_info_unref(info);
                   if (id == 0) return std::unexpected("objet D-Bus déjà enregistré");
                   GError* err = nullptr;
                   GVariant* r = g_dbus_connection_call_sync(
                       bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                       g_variant_new("(su)", identifiant.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
                   if (!r) {
                     std::string m = err ? err->message : "RequestName";
                     g_clear_error(&err);
                     return std::unexpected(m);
                   }
                   guint32 reponse = 0;
                   g_variant_get(r, "(u)", &reponse);
                   g_variant_unref(r);
                   if (reponse == 1 || reponse == 4) return {};
                   // Another process of this session owns the name: hand over and end.
                   GVariantBuilder args;
                   g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
                   for (const auto& a : arguments_du_processus()) g_variant_builder_add(&args, "s", a.c_str());
                   gchar* cwd = g_get_current_dir();
                   GVariant* rr = g_dbus_connection_call_sync(bus, identifiant.c_str(), chemin.c_str(),
                                                              interface.c_str(), "Activer",
                                                              g_variant_new("(ass)", &args, cwd), nullptr,
                                                              G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
                   g_free(cwd);
                   if (rr) g_variant_unref(rr);
                   g_dbus_connection_flush_sync(bus, nullptr, nullptr);
                   _exit(0);
                 }};
}

}  // namespace velto::vue
