// The window operations of the document-editor windows, over the window layer:
// each is posted to the GUI thread and awaited.
#include <string>

#include "shell/editeur_docs.hpp"
#include "shell/editeur_gardiens.hpp"
#include "shell/gui/lancement.hpp"
#include "vue/application.hpp"

namespace velto::shell {

namespace {

// Tells the editor windows from the others by their label, so that detruire_tout closes nothing
// else.
bool label_editeur(const std::string& label) {
  return label.size() >= PREFIXE_FENETRE_EDITEUR.size() && label.starts_with(PREFIXE_FENETRE_EDITEUR);
}

}  // namespace

// The operations keep the application by address, so it must outlive the table they are stored in.
// Labels received as views are copied into strings, which lets each posted task own its text.
void installer_fenetres_editeur(vue::Application& app) {
  auto* a = &app;
  auto& o = operations_editeur();
  o.ramener = [a](std::string_view label) {
    return vue::sur_fil_gui_attendu([a, label = std::string(label)] {
      auto* f = a->fenetre(label);
      // False tells the caller that no window carries this label, so there was nothing to bring
      // back.
      if (!f) return false;
      f->deminimiser();
      f->montrer();
      f->focus();
      return true;
    });
  };
  // The definition is copied into the task, then split in two: label, title and sizes go to the
  // window definition, while the address, the navigation policies and the web data folder go to
  // the options. A creation error is handed back unchanged.
  o.creer = [a](const DefinitionEditeur& d) {
    return vue::sur_fil_gui_attendu([a, d]() -> Resultat<void> {
      configuration::DefinitionFenetre def;
      def.label = d.label;
      def.titre = d.titre;
      def.largeur = d.largeur;
      def.hauteur = d.hauteur;
      def.largeur_min = d.largeur_min;
      def.hauteur_min = d.hauteur_min;
      def.visible = true;
      def.decorations = true;
      vue::OptionsFenetre options;
      options.adresse_distante = d.adresse;
      options.politique_navigation = d.politique_navigation;
      options.politique_nouvelle_fenetre = d.politique_nouvelle_fenetre;
      options.dossier_donnees_web = d.dossier_donnees;
      auto f = a->creer_fenetre(def, std::move(options));
      if (!f) return std::unexpected(f.error());
      return {};
    });
  };
  // Loads the prepared address in an existing window, with its authorization header and a cookie
  // for the given host. The window may have been closed since it was created, which is answered as
  // an error.
  o.preparer = [a](std::string_view label, const PreparationEditeur& p) {
    return vue::sur_fil_gui_attendu([a, label = std::string(label), p]() -> Resultat<void> {
      auto* f = a->fenetre(label);
      if (!f) return std::unexpected(std::string("la fenêtre n’existe plus"));
      f->charger_requete(p.adresse, {{"Authorization", p.autorisation}},
                         vue::Cookie{"cookie_test", "test", p.hote, "/", 3600, true});
      return {};
    });
  };
  // A label with no window is ignored, so closing twice does no harm.
  o.fermer = [a](std::string_view label) {
    vue::sur_fil_gui_attendu([a, label = std::string(label)] {
      if (auto* f = a->fenetre(label)) f->fermer();
    });
  };
  // Closes the editor windows before asking the application to forget their web data.
  o.detruire_tout = [a] {
    vue::sur_fil_gui_attendu([a] {
      for (const auto& label : a->labels_fenetres())
        if (label_editeur(label))
          if (auto* f = a->fenetre(label)) f->fermer();
      // Their engine answers on this thread, later: the count comes first.
      annoncer_liberations(a->oublier_donnees_web(noter_liberation));
    });
  };
}

}  // namespace velto::shell
