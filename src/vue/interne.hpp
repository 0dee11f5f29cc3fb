// What the window layer's files share: the application of the process, the
// GUI thread's work queue and the GTK and WebKit callbacks, kept out of the
// public header.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "configuration/contexte.hpp"
#include "socle/commandes.hpp"
#include "vue/arguments.hpp"

namespace velto::vue {

class Application;
class Fenetre;
struct Appelant;

inline constexpr std::string_view PRINCIPALE = "main";

// What an operation of the page answers.
using Reponse = socle::ReponseCommande;

// The application of this process, the GUI thread, and whether the loop ended.
extern Application* g_application;
extern std::thread::id g_fil_gui;
extern std::atomic<bool> g_boucle_terminee;

struct Travail {
  std::function<void()> f;
};
gboolean executer_travail(gpointer p);
void liberer_travail(gpointer p);

inline bool commence_par(std::string_view s, std::string_view debut) { return s.substr(0, debut.size()) == debut; }

// The session bus, connected once (nullptr without one).
GDBusConnection* bus_session();
// "/fr/veltosuite/desktop" for "fr.veltosuite.desktop".
std::string chemin_objet(std::string_view identifiant);

// The layer's facilities, installed when the application is built.
void installer_operations_fenetres(Application& app);
void installer_operations_vues(Application& app);
void installer_operations_ressources(Application& app);
void installer_operations_images(Application& app);
void installer_operations_menus(Application& app);
void installer_operations_zone(Application& app);
void installer_operations_chemins(Application& app);
void installer_operations_application(Application& app);
void installer_operations_evenements(Application& app);

// The window named by the call's "label", the calling window without one.
Resultat<Fenetre*> fenetre_visee(Application& app, const Appelant& qui, const Json& args);
// {x, y} and {width, height} in physical pixels from GTK's, at scale `echelle`.
inline Json point_json(int x, int y, int echelle) { return Json{{"x", x * echelle}, {"y", y * echelle}}; }
inline Json taille_json(int l, int h, int echelle) { return Json{{"width", l * echelle}, {"height", h * echelle}}; }
// A monitor as the interface sees it, in physical pixels (null without one).
Json ecran_json(GdkMonitor* ecran);

struct Image;
struct ElementMenu;

// A new pixbuf of the image's pixels (owned by the caller).
GdkPixbuf* pixbuf_de(const Image& image);
// Menus as GTK widgets; items act in window `fenetre`.
GtkWidget* menu_gtk(const ElementMenu& menu, const std::string& fenetre);
void activer_element_menu(const std::shared_ptr<ElementMenu>& element, const std::string& fenetre);
// Pops a menu at the pointer over the whole screen (the tray's left click).
void surgir_menu_a_l_ecran(const ElementMenu& menu);
// Shows above the web view the bar of the window's menu, or of the application's.
void poser_menu_fenetre(Fenetre& f);
// A window is going: its menu goes; with "main" every resource of the page goes.
void fenetre_detruite(Fenetre& f);

// Listeners the page registered through an operation: an event name per number.
// Removing one that is not there, or no longer, changes nothing.
class TableEcoutes {
 public:
  std::uint64_t ajouter(std::string evenement) {
    std::lock_guard l(m_);
    ecoutes_.emplace(prochaine_, std::move(evenement));
    return prochaine_++;
  }
  void retirer(const std::string& evenement, std::uint64_t id) {
    std::lock_guard l(m_);
    if (auto it = ecoutes_.find(id); it != ecoutes_.end() && it->second == evenement) ecoutes_.erase(it);
  }

 private:
  std::mutex m_;
  std::map<std::uint64_t, std::string> ecoutes_;
  std::uint64_t prochaine_ = 1;
};

// "deb" when the program runs from the Debian package's place, else nothing.
std::optional<std::string> genre_paquet();

struct Interne {
  static void finir(WebKitURISchemeRequest* req, int statut, const std::string& type, std::string corps, const std::vector<std::pair<std::string, std::string>>& entetes);
  static void servir_application(WebKitURISchemeRequest* req, gpointer);
  static Fenetre* fenetre_de_vue(WebKitWebView* vue);
  static Fenetre* appelant_admis(WebKitURISchemeRequest* req);
  static std::vector<std::pair<std::string, std::string>> entetes_cors();
  static bool entete_de_transport(const std::string& n);
  static void requete_pont(WebKitURISchemeRequest* req, gpointer);
  static void executer_operation(Application& app, Fenetre& f, socle::Appel appel, socle::Repondeur repondeur);
  static gboolean sur_fermeture(GtkWidget*, GdkEvent*, gpointer p);
  static gboolean sur_focus(GtkWidget*, GdkEvent*, gpointer p);
  static void sur_destruction(GtkWidget*, gpointer p);
  static bool liste_uri(GdkDragContext* ctx);
  static gboolean sur_depot(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint temps, gpointer p);
  static void sur_donnees_deposees(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* donnees, guint, guint temps, gpointer p);
  static gboolean sur_survol(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer p);
  static void sur_sortie_depot(GtkWidget*, GdkDragContext*, guint, gpointer p);
  static bool adresse_annexe(const std::string& a);
  static gboolean sur_decision(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer p);
  // A page's request for a new window: told to the window's policy, never opened.
  static GtkWidget* sur_creation(WebKitWebView*, WebKitNavigationAction* action, gpointer p);
  // The web context of a remote window's own data folder, made once per folder.
  static WebKitWebContext* contexte_web(Application& app, const std::filesystem::path& dossier);
  static void emettre_sur_gui(Application& app, const std::string& evenement, const Json& charge);
  // The same for the page of "main" only, without the native listeners.
  static void emettre_a_la_page(Application& app, const std::string& evenement, const Json& charge);
  // A drag-and-drop event of a drag over `f`, told to the page when `f` is
  // "main" with the application's content; an object gets the position.
  static void annoncer_glisser(Fenetre& f, const char* evenement, Json charge);
  static void appliquer_icone(const configuration::Contexte& c);
  static std::vector<Fenetre*> fenetres(Application& app);
  // Once the loop has nothing else to do, builds the windows still hidden on
  // the screen's side, unmapped, so that showing one later only maps it.
  static void realiser_fenetres_cachees(Application& app);
  // Keeps the last primary-button press on a view, for moving its window.
  static gboolean sur_appui(GtkWidget*, GdkEvent* e, gpointer p);
  // Moves the window with the pointer from its last press, only while that
  // button is still held; false when nothing started.
  static bool commencer_deplacement(Fenetre& f);
};

}  // namespace velto::vue
