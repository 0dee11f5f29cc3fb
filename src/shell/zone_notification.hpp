// The tray icon: a status-notifier item of our own on the session bus, with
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
#include "commun/json.hpp"
#include "configuration/contexte.hpp"

namespace velto::shell {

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

class IconeZone {
 public:
  ~IconeZone();
  const std::string& id() const { return id_; }
  std::string info_bulle() const;
  void definir_info_bulle(std::string texte);
  // The bus name under which the item is published.
  std::string nom_service() const;

  struct Interne;

 private:
  friend Resultat<std::shared_ptr<IconeZone>> construire_zone(const configuration::IconeBrute*, EvenementsZone);
  IconeZone() = default;
  std::string id_{ID_ZONE};
  std::unique_ptr<Interne> interne_;
};

// Builds the tray icon (id "veltosuite", tooltip "VeltoSuite", the default
// window icon as its image, the menu above) and registers it with the
// process's tray list. Fails with "icône par défaut" when there is no icon.
Resultat<std::shared_ptr<IconeZone>> construire_zone(const configuration::IconeBrute* icone, EvenementsZone evenements);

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
std::string pixels_argb32(const configuration::IconeBrute& icone);

}  // namespace velto::shell
