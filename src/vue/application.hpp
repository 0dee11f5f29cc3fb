// The window layer: an application built from the configuration, its plugins,
// its windows of web content, the application's URI scheme, the command bridge
// and the events sent to the interface. GTK and WebKit stay behind this header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "configuration/contexte.hpp"
#include "socle/commandes.hpp"

namespace velto::vue {

class Application;
class Fenetre;
struct Interne;

// "velto://localhost": the origin of the application's own content.
std::string origine_application();
// "velto-ipc://ipc.localhost/": the address of the bridge, followed by the
// percent-encoded command name.
std::string prefixe_pont();
// True for an address inside the application's own content.
bool adresse_application(std::string_view adresse);

enum class GenreEvenementFenetre {
  DemandeFermeture,  // preventable
  DepotSurvol,
  Depot,             // carries the dropped paths
  DepotAbandonne,
  Focus,
  Detruite,
};

struct EvenementFenetre {
  GenreEvenementFenetre genre;
  std::vector<std::string> chemins;
  bool empeche = false;
  void empecher() { empeche = true; }
};

enum class GenreEvenementExecution { Pret, DemandeSortie, Sortie };

struct EvenementExecution {
  GenreEvenementExecution genre;
  int code = 0;
};

// One plugin: initialised when the application is built, in registration order.
struct Greffon {
  std::string nom;
  std::function<Resultat<void>(Application&)> initialiser;
};

// Who called a plugin operation through the bridge.
struct Appelant {
  std::string fenetre;
  std::string origine;
};

// A plugin operation reachable from the interface as "plugin:{plugin}|{name}",
// called on the GUI thread. The plain form answers at once; the deferred form
// answers through its reply channel, now or later, and never waits on the GUI
// thread: what blocks goes to the runtime's blocking pool, a dialog answers
// from its response signal.
using OperationGreffon = std::function<socle::ReponseCommande(const Appelant&, const Json& arguments)>;
using OperationDifferee = std::function<void(const Appelant&, const Json& arguments, socle::Repondeur)>;
// Decides whether the interface may run a plugin operation.
using Permission =
    std::function<Resultat<void>(const Appelant&, std::string_view operation, const Json& arguments)>;

using GestionnaireCommandes = std::function<void(socle::Appel, socle::Repondeur)>;
using GestionnaireFenetres = std::function<void(Fenetre&, EvenementFenetre&)>;
using GestionnaireExecution = std::function<void(Application&, const EvenementExecution&)>;
using GestionnaireMenu = std::function<void(Application&, const std::string& id)>;
using Installation = std::function<Resultat<void>(Application&)>;
using ServirContenu = std::function<configuration::ReponseServie(std::string_view chemin)>;

// Options of a window that the configuration does not define.
struct OptionsFenetre {
  // Remote content instead of the application's page: such a window gets no
  // bridge and no events.
  std::optional<std::string> adresse_distante;
  // For remote windows: whether a navigation may go to an address, told
  // whether a user gesture caused it.
  std::function<bool(const std::string& adresse, bool geste)> politique_navigation;
  // For remote windows: a page's request for a new window, which never opens.
  std::function<void(const std::string& adresse, bool geste)> politique_nouvelle_fenetre;
  // For remote windows: a web data folder of their own (cookies kept on disk),
  // shared by every window given the same folder.
  std::optional<std::filesystem::path> dossier_donnees_web;
};

// A cookie to store before a load.
struct Cookie {
  std::string nom, valeur, domaine, chemin;
  int age_max_s = -1;
  bool securise = false;
};

class Fenetre {
 public:
  const std::string& label() const { return label_; }
  // Fire-and-forget; they do nothing once the window is gone.
  void montrer();
  void cacher();
  void minimiser();
  void deminimiser();
  void focus();
  void fermer();
  // Stores the cookie, when given, in the view's web data, then loads the
  // address as a request carrying the extra headers.
  void charger_requete(std::string adresse, std::vector<std::pair<std::string, std::string>> entetes,
                       std::optional<Cookie> cookie);
  // The launcher-entry count of the application; nullopt removes it.
  void definir_badge(std::optional<std::int64_t> nombre);

  bool visible() const;
  // Iconified by the window manager; holds the keyboard focus (GUI thread).
  bool minimisee() const;
  bool a_le_focus() const;
  bool contenu_application() const { return contenu_application_; }
  std::string adresse() const;
  // The GtkWindow and the WebKitWebView, for the GUI half of the shell and tests.
  void* fenetre_gtk() const { return fenetre_; }
  void* vue_web() const { return vue_; }

 private:
  friend class Application;
  friend struct Interne;
  std::string label_;
  void* fenetre_ = nullptr;
  void* vue_ = nullptr;
  bool contenu_application_ = true;
  std::string marque_pont_;  // carried by the requests of the window's bridge script
  bool depot_en_cours_ = false;
  void* appui_ = nullptr;  // GdkEvent*: the last primary-button press on the view
  // A drag from another program over the view, as the page is told of it: the
  // answers to our own requests for its paths still due, whether this pass
  // over the view asked for them and told the page it entered, the drops so
  // far, the last position.
  int reponses_attendues_ = 0;
  bool survol_demande_ = false;
  bool survol_annonce_ = false;
  unsigned depots_ = 0;
  int glisser_x_ = 0, glisser_y_ = 0;
  std::function<bool(const std::string&, bool)> politique_;
  std::function<void(const std::string&, bool)> nouvelle_fenetre_;
};

class Constructeur {
 public:
  Constructeur& greffon(Greffon g);
  Constructeur& gestionnaire_menu(GestionnaireMenu g);
  Constructeur& gestionnaire_commandes(GestionnaireCommandes g);
  Constructeur& installation(Installation i);
  Constructeur& gestionnaire_fenetres(GestionnaireFenetres g);
  // What the application's URI scheme serves.
  Constructeur& contenu(ServirContenu s);

  // Starts the toolkit, then initialises the plugins in registration order.
  // One application per process.
  Resultat<Application*> construire(configuration::Contexte contexte);

 private:
  std::vector<Greffon> greffons_;
  GestionnaireMenu menu_;
  GestionnaireCommandes commandes_;
  Installation installation_;
  GestionnaireFenetres fenetres_;
  ServirContenu contenu_;
};

class Application {
 public:
  // The built application, or nullptr.
  static Application* courante();

  const configuration::Contexte& contexte() const { return contexte_; }

  // GUI thread only.
  Fenetre* fenetre(std::string_view label);
  // The labels of the windows that exist, in creation order.
  std::vector<std::string> labels_fenetres() const;
  // Forgets the web data folders of remote windows once their windows are
  // gone: a later window on the same folder starts afresh. Each folder's web
  // engine first clears what it keeps of it; then `liberation` is told the
  // folder (GUI thread), and the folder's context is let go. Answers how many
  // folders are being let go.
  std::size_t oublier_donnees_web(std::function<void(const std::filesystem::path&)> liberation);
  Resultat<Fenetre*> creer_fenetre(const configuration::DefinitionFenetre& definition,
                                   OptionsFenetre options = {});

  // Sends an event to the application's own content in window "main" and to
  // native listeners. Any thread; fire-and-forget.
  void emettre(std::string_view evenement, const Json& charge);
  // A native listener; the returned function removes it.
  std::function<void()> ecouter(std::string evenement, std::function<void(const Json&)> rappel);

  // Hands a menu event to the application-wide menu handler (GUI thread).
  void evenement_menu(const std::string& id);

  // Ends the event loop with `code`. Any thread.
  void quitter(int code);

  // Creates the configured windows, runs the setup, then the event loop until
  // quitter(); returns the exit code, or the setup's error.
  Resultat<int> executer(GestionnaireExecution gestionnaire);

  // Managed state, one value per type; released after the exit event.
  template <typename T>
  bool gerer(std::shared_ptr<T> valeur) {
    std::lock_guard l(etat_m_);
    return etat_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(valeur))).second;
  }
  template <typename T>
  std::shared_ptr<T> etat() {
    std::lock_guard l(etat_m_);
    auto it = etat_.find(std::type_index(typeid(T)));
    if (it == etat_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Plugin operations and the rule that lets the interface reach them (none
  // until a rule is set). The rule is asked first, for every name: an
  // operation it refuses never runs, registered or not.
  void enregistrer_operation(std::string nom, OperationGreffon operation);
  void enregistrer_operation_differee(std::string nom, OperationDifferee operation);
  bool operation_enregistree(std::string_view nom) const;
  void definir_permissions(Permission permission);

  // Work to run after the exit event, before managed state is released.
  void a_la_sortie(std::function<void()> travail);

  // Path resolver.
  Resultat<std::filesystem::path> dossier_donnees() const;
  Resultat<std::filesystem::path> dossier_configuration() const;
  Resultat<std::filesystem::path> dossier_cache() const;

 private:
  friend class Constructeur;
  friend struct Interne;
  Application() = default;
  configuration::Contexte contexte_;
  GestionnaireMenu menu_;
  GestionnaireCommandes commandes_;
  Installation installation_;
  GestionnaireFenetres fenetres_gestionnaire_;
  ServirContenu contenu_;
  std::vector<std::unique_ptr<Fenetre>> fenetres_;
  std::map<std::string, void*> contextes_web_;  // WebKitWebContext* by web data folder
  std::mutex etat_m_;
  std::map<std::type_index, std::shared_ptr<void>> etat_;
  std::mutex ecouteurs_m_;
  std::multimap<std::string, std::pair<std::uint64_t, std::function<void(const Json&)>>> ecouteurs_;
  std::uint64_t prochain_ecouteur_ = 1;
  std::map<std::string, OperationDifferee, std::less<>> operations_;
  Permission permission_;
  std::vector<std::function<void()>> sortie_;
  void* boucle_ = nullptr;
  int code_sortie_ = 0;
  bool boucle_terminee_ = false;
  GestionnaireExecution execution_;
};

// Runs `travail` on the GUI thread (at once when called there).
void sur_fil_gui(std::function<void()> travail);

// Runs `travail` on the GUI thread and waits for its result.
template <typename F>
auto sur_fil_gui_attendu(F travail) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  auto tache = std::make_shared<std::packaged_task<R()>>(std::move(travail));
  auto resultat = tache->get_future();
  sur_fil_gui([tache] { (*tache)(); });
  return resultat.get();
}

// The single-instance plugin: the first process of the user session owns the
// name `identifiant` on the session bus; a later launch hands it its arguments
// and folder for `rappel`, then ends with status 0, or fails if it is silent.
Greffon greffon_instance_unique(std::string identifiant,
                                std::function<void(Application&, std::vector<std::string>, std::string)> rappel);

// The local paths of a text/uri-list (file: addresses only, in order).
std::vector<std::string> chemins_depuis_liste_uri(std::string_view liste);

}  // namespace velto::vue
