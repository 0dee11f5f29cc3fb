// The dialog plugin: the message dialog and the save and open choosers, each answered from its response signal.
#include <gtk/gtk.h>

#include <memory>

#include "shell/gui/emplacements.hpp"
#include "shell/gui/outils_greffons.hpp"
#include "shell/gui/plugin_greffons.hpp"

namespace velto::shell {

using namespace greffons;

namespace {

// Shown modal to "main"; OK or Yes answers true, any other answer false, and
// so does a dialog destroyed without one (its parent closing).
void message(vue::Application& app, const Json& args, socle::Repondeur r) {
  // A missing text is answered before any widget exists, so nothing has to be undone.
  auto texte_message = texte(args, "message");
  if (!texte_message) return r.repondre(std::unexpected(texte_message.error()));
  // A missing or unknown kind is shown as plain information. "question" and "confirmation" are
  // equivalent: both get the question type and a cancel button.
  auto genre = texte_opt(args, "genre").value_or("info");
  bool question = genre == "question" || genre == "confirmation";
  // The text is passed through "%s" because GTK treats this parameter as a printf format; a
  // message such as "100 % done" must not be read as one.
  GtkWidget* d = gtk_message_dialog_new(
      parent(app), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      genre == "erreur"          ? GTK_MESSAGE_ERROR
      : genre == "avertissement" ? GTK_MESSAGE_WARNING
      : question                 ? GTK_MESSAGE_QUESTION
                                 : GTK_MESSAGE_INFO,
      GTK_BUTTONS_NONE, "%s", texte_message->c_str());
  // The buttons are named here: GTK's own names follow the session's language.
  if (question) gtk_dialog_add_button(GTK_DIALOG(d), BOUTON_ANNULER, GTK_RESPONSE_CANCEL);
  // Present for every kind, and the default response, so Enter confirms. Cancel is added before
  // it, only for questions.
  gtk_dialog_add_button(GTK_DIALOG(d), BOUTON_OK, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  if (auto t = texte_opt(args, "titre")) gtk_window_set_title(GTK_WINDOW(d), t->c_str());
  // The closure owns the heap copy of the responder. Destroying the dialog in the handler releases
  // the closure, whose notify answers false and deletes the copy. That second call also runs after
  // a normal answer, so this relies on the responder keeping its first answer.
  g_signal_connect_data(
      d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint reponse, gpointer p) {
        static_cast<socle::Repondeur*>(p)->repondre(Json(reponse == GTK_RESPONSE_OK || reponse == GTK_RESPONSE_YES));
        gtk_widget_destroy(GTK_WIDGET(dlg));
      }),
      new socle::Repondeur(std::move(r)),
      +[](gpointer p, GClosure*) {
        auto* rep = static_cast<socle::Repondeur*>(p);
        rep->repondre(Json(false));
        delete rep;
      },
      G_CONNECT_DEFAULT);
  gtk_widget_show(d);
}

// Only the title and the proposed name are read from the page; the other options keep their
// defaults.
socle::OptionsDialogue options(const Json& args) {
  socle::OptionsDialogue o;
  o.titre = texte_opt(args, "titre").value_or("");
  o.nom_propose = texte_opt(args, "nom_propose");
  return o;
}

}  // namespace

// The native choosers are installed first, at plugin setup, so other subsystems can use the dialog
// table as well as the page.
vue::Greffon greffon_dialogues() {
  return {"dialog", [](vue::Application& app) -> Resultat<void> {
            installer_dialogues_natifs(app);
            auto* a = &app;
            app.enregistrer_operation_differee("dialog|message", [a](const vue::Appelant&, const Json& args,
                                                                     socle::Repondeur r) { message(*a, args, std::move(r)); });
            app.enregistrer_operation_differee("dialog|save", [a](const vue::Appelant&, const Json& args, socle::Repondeur r) {
              // The responder is moved into shared storage so that the copyable std::function
              // given to the chooser can carry it.
              auto rep = std::make_shared<socle::Repondeur>(std::move(r));
              choisir_fichier_a_enregistrer(*a, options(args), [rep](socle::ReponseChemin c) {
                if (!c) return rep->repondre(std::unexpected(c.error()));
                // The page gets a path string, or null when the user cancelled; failures travel as
                // errors.
                rep->repondre(*c ? Json(**c) : Json(nullptr));
              });
            });
            app.enregistrer_operation_differee("dialog|open", [a](const vue::Appelant&, const Json& args, socle::Repondeur r) {
              // Only the title comes from the page here; a proposed name has no use when opening.
              socle::OptionsDialogue o;
              o.titre = texte_opt(args, "titre").value_or("");
              auto rep = std::make_shared<socle::Repondeur>(std::move(r));
              choisir_fichiers(*a, GTK_FILE_CHOOSER_ACTION_OPEN, std::move(o), [rep](socle::ReponseChemins c) {
                if (!c) return rep->repondre(std::unexpected(c.error()));
                // The answer is an array of paths even when one file is chosen, and null on
                // cancel.
                rep->repondre(*c ? Json(**c) : Json(nullptr));
              });
            });
            return {};
          }};
}

}  // namespace velto::shell
