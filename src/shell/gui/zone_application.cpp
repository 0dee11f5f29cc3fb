// The setup step and the menu handler of the assembly: the tray built from the
// default window icon, its clicks brought to the GUI thread.
#include "comptes/credentials.hpp"
#include "socle/crochets_sortie.hpp"
#include "shell/editeur_docs.hpp"
#include "shell/gui/emplacements.hpp"
#include "shell/gui/plugin_greffons.hpp"
#include "socle/preparation.hpp"
#include "socle/zone_notification.hpp"

namespace velto::shell {

Resultat<void> setup_app(vue::Application& app) {
  // The recorded geometry of "main" applies before anything else shows it.
  if (auto* f = app.fenetre("main")) restaurer_etat_fenetre(*f);
  auto* a = &app;
  socle::Preparation p;
  p.zone_disponible = [] { return socle::zone_notification_disponible(); };
  p.construire_zone = [a]() -> Resultat<void> {
    const auto& icone = a->contexte().icone;
    socle::EvenementsZone evenements{
        [a](std::string id) { vue::sur_fil_gui([a, id] { a->evenement_menu(id); }); },
        [] { socle::afficher_fenetre_principale(); },
    };
    auto zone = socle::construire_zone(icone.rgba.empty() ? nullptr : &icone, std::move(evenements));
    if (!zone) return std::unexpected(zone.error());
    return {};
  };
  // The editor profiles go when the keyring answers that nobody is signed in;
  // an entry "account" that does not read as an account still counts as one.
  socle::definir_profils_editeur({[]() -> Resultat<bool> {
                             auto compte = comptes::lire_compte_stocke(comptes::ENTREE_COMPTE);
                             if (!compte) return std::unexpected(compte.error());
                             return compte->has_value();
                           },
                           dossier_profils_editeur});
  return socle::preparer_application(p);
}

void handle_menu_event(vue::Application& app, const std::string& id) {
  auto* a = &app;
  socle::action_menu_zone({[] { socle::afficher_fenetre_principale(); }, [a](int code) { a->quitter(code); },
                    [a](std::string_view nom, const Json& charge) { a->emettre(nom, charge); }},
                   id);
}

}  // namespace velto::shell
