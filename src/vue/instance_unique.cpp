// The single-instance plugin over the session bus.
#include "vue/application.hpp"
#include "vue/interne.hpp"

#include <unistd.h>

#include "commun/fichiers.hpp"

namespace velto::vue {

// ---------------------------------------------------------------------------
// Single instance.

namespace {

// How long the running process has to take a launch's hand-over (a live one
// answers at once; a launch beside a frozen one must fail soon), and how many
// times a launch asks for the name when its owners keep going away.
constexpr int DELAI_REPONSE_INSTANCE_MS = 5000;
constexpr int TOURS_INSTANCE_UNIQUE = 4;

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

// What a launch finds when it asks the session bus for the application's name.
enum class Place { Premiere, Prise, Erreur };

Place demander_nom(GDBusConnection* bus, const std::string& identifiant, std::string& erreur) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", identifiant.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  if (!r) {
    erreur = err ? err->message : "RequestName";
    g_clear_error(&err);
    return Place::Erreur;
  }
  guint32 reponse = 0;
  g_variant_get(r, "(u)", &reponse);
  g_variant_unref(r);
  return (reponse == 1 || reponse == 4) ? Place::Premiere : Place::Prise;
}

// The unique bus name of the process that owns `identifiant`, empty when none does.
std::string proprietaire(GDBusConnection* bus, const std::string& identifiant) {
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetNameOwner",
                                            g_variant_new("(s)", identifiant.c_str()), G_VARIANT_TYPE("(s)"),
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!r) return {};
  const gchar* nom = nullptr;
  g_variant_get(r, "(&s)", &nom);
  std::string s = nom ? nom : "";
  g_variant_unref(r);
  return s;
}

// Hands this launch's arguments and working folder to the process `destinataire`;
// true once it has answered.
bool passer_la_main(GDBusConnection* bus, const std::string& destinataire, const std::string& chemin,
                    const std::string& interface) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  for (const auto& a : arguments_du_processus()) g_variant_builder_add(&args, "s", a.c_str());
  gchar* cwd = g_get_current_dir();
  GVariant* r = g_dbus_connection_call_sync(bus, destinataire.c_str(), chemin.c_str(), interface.c_str(), "Activer",
                                            g_variant_new("(ass)", &args, cwd), nullptr,
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, DELAI_REPONSE_INSTANCE_MS, nullptr,
                                            nullptr);
  g_free(cwd);
  if (!r) return false;
  g_variant_unref(r);
  return true;
}

// Takes the name or hands over to its owner. An owner that has gone (killed, or
// ending) frees the name, which is asked for again; an owner that keeps the name
// without answering ends this launch with an error.
Resultat<void> prendre_ou_passer(Application& app, GDBusConnection* bus, const std::string& identifiant,
                                 const std::string& chemin, const std::string& interface) {
  std::string silencieux;
  for (int tour = 0; tour < TOURS_INSTANCE_UNIQUE; ++tour) {
    std::string erreur;
    Place place = demander_nom(bus, identifiant, erreur);
    if (place == Place::Erreur) return std::unexpected(erreur);
    if (place == Place::Premiere) return {};
    std::string detenteur = proprietaire(bus, identifiant);
    if (detenteur.empty()) continue;  // released between the two questions
    if (detenteur == silencieux) break;
    if (passer_la_main(bus, detenteur, chemin, interface)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      _exit(0);
    }
    silencieux = detenteur;
  }
  return std::unexpected(fmt::format("{} est déjà ouvert mais ne répond pas. Fermez-le, puis relancez-le.",
                                     app.contexte().identite.nom_produit));
}

}  // namespace

Greffon greffon_instance_unique(std::string identifiant,
                                std::function<void(Application&, std::vector<std::string>, std::string)> rappel) {
  return Greffon{"single-instance", [identifiant = std::move(identifiant), rappel = std::move(rappel)](
                                        Application& app) -> Resultat<void> {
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
                   return prendre_ou_passer(app, bus, identifiant, chemin, interface);
                 }};
}

}  // namespace velto::vue
