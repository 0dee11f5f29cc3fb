// Tray icons: status-notifier items of our own on the session bus, each with
// its menu over the dbusmenu protocol. Whether a tray host exists is asked once
// per process; without one there is no tray.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"
#include "commun/icone_brute.hpp"
#include "commun/json.hpp"

namespace velto::socle {

// Whether a status-notifier watcher is on the session bus (looked up once).
bool zone_notification_disponible();

// Sets the tooltip of the tray icon, when there is one.
void definir_info_bulle_zone(const std::string& texte);

// One question to the bus daemon on a connection of its own: does the name
// "org.kde.StatusNotifierWatcher" have an owner? Any failure answers false.
bool detecter_zone_notification();

inline constexpr std::string_view ID_ZONE = "veltosuite";
inline constexpr std::string_view EVENEMENT_ACTION_ZONE = "velto://tray-action";

// The tray menu in display order; an empty id is the separator.
struct ElementMenuZone {
  std::string_view id;
  std::string_view libelle;
};
const std::vector<ElementMenuZone>& menu_zone();

// Where the tray's events go. They arrive on the tray's own bus thread; the
// window layer hands them to the GUI thread.
struct EvenementsZone {
  std::function<void(std::string id)> menu;  // an item was chosen
  std::function<void()> double_clic;         // the icon was activated
};

// A tray menu as dbusmenu items: each entry has its own number (not 0, the
// root); the root and each submenu list their children by number, and one entry
// may stand at several places.
struct EntreeMenuZone {
  int numero = 0;
  std::string cle;  // what a click reports; empty reports nothing
  std::string libelle;
  bool separateur = false;
  bool actif = true;
  bool cochable = false;
  bool coche = false;
  bool sous_menu = false;
  std::vector<int> enfants;
};
struct MenuZone {
  std::vector<EntreeMenuZone> entrees;
  std::vector<int> racine;
  const EntreeMenuZone* entree(int numero) const;
};

// What a tray icon shows when it is made. An icon without pixels shows none.
struct OptionsZone {
  std::string id;
  IconeBrute icone{0, 0, {}};
  std::string info_bulle;
  std::string titre;
  MenuZone menu;
  bool menu_clic_gauche = false;  // the host opens the menu on a left click
};

class IconeZone {
 public:
  ~IconeZone();
  const std::string& id() const { return id_; }
  std::string info_bulle() const;
  void definir_info_bulle(std::string texte);
  // The bus name under which the item is published.
  std::string nom_service() const;
  // Each change is announced to the host with its status-notifier or dbusmenu signal.
  void definir_icone(const IconeBrute& icone);
  void definir_menu(MenuZone menu);
  void definir_titre(std::string titre);
  void definir_visible(bool visible);  // Status "Active" or "Passive"
  void definir_menu_clic_gauche(bool oui);

  struct Interne;

 private:
  friend Resultat<std::shared_ptr<IconeZone>> creer_icone_zone(OptionsZone, EvenementsZone);
  IconeZone() = default;
  std::string id_;
  std::unique_ptr<Interne> interne_;
};

// Publishes one tray icon on a bus connection of its own. The caller owns it:
// it leaves the bus when the last reference goes.
Resultat<std::shared_ptr<IconeZone>> creer_icone_zone(OptionsZone options, EvenementsZone evenements);

// Builds the tray icon (id "veltosuite", tooltip "VeltoSuite", the default
// window icon as its image, the menu above) and registers it with the
// process's tray list. Fails with "icône par défaut" when there is no icon.
Resultat<std::shared_ptr<IconeZone>> construire_zone(const IconeBrute* icone, EvenementsZone evenements);

// The first tray icon whose id is "veltosuite", or nothing.
std::shared_ptr<IconeZone> trouver_icone_zone();

// The application operations the tray handlers use.
struct ActionsZone {
  std::function<void()> afficher_fenetre_principale;
  std::function<void(int)> quitter;
  std::function<void(std::string_view, const Json&)> emettre;
};

// The menu handler, by item id.
void action_menu_zone(const ActionsZone& actions, std::string_view id);

// The 32×32 RGBA icon as status-notifier pixels: ARGB32 in network byte order.
std::string pixels_argb32(const IconeBrute& icone);

}  // namespace velto::socle
