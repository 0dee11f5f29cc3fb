// The native file choosers: case-folded filters, answers from the response signal, the dialogs other subsystems await.
#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/gui/outils_greffons.hpp"
#include "shell/gui/plugin_greffons.hpp"

namespace velto::shell {

namespace {

// One character of a glob: a bracket of both cases for a letter that has them,
// a bracket for the glob's own characters, else the character itself.
void ajouter_au_motif(std::string& motif, gunichar c) {
  // g_unichar_to_utf8 writes at most six bytes with no terminator and returns the count, so the
  // string is built from pointer and length.
  auto utf8 = [](gunichar u) {
    char b[6];
    return std::string(b, g_unichar_to_utf8(u, b));
  };
  // A letter such as "p" has two cases and becomes "[pP]"; a digit such as "7" has one and goes
  // through unchanged. A literal "*" becomes "[*]", which matches only a star.
  gunichar bas = g_unichar_tolower(c), haut = g_unichar_toupper(c);
  if (bas != haut)
    motif += "[" + utf8(bas) + utf8(haut) + "]";
  else if (c == '*' || c == '?' || c == '[' || c == '\\')
    motif += "[" + utf8(c) + "]";
  else
    motif += utf8(c);
}

}  // namespace

// Opening leaves the switch for the final return, which also serves a value outside the enum.
const char* bouton_accepter(GtkFileChooserAction action) {
  switch (action) {
    case GTK_FILE_CHOOSER_ACTION_SAVE: return "_Enregistrer";
    case GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER:
    case GTK_FILE_CHOOSER_ACTION_CREATE_FOLDER: return "_Choisir";
    case GTK_FILE_CHOOSER_ACTION_OPEN: break;
  }
  return "_Ouvrir";
}

// The extension "pdf" gives the pattern "*.[pP][dD][fF]", so "A.PDF" and "a.pdf" both match. The
// new filter carries a floating reference, which gtk_file_chooser_add_filter takes over; the
// caller does not unref it.
GtkFileFilter* filtre_fichiers(const socle::FiltreFichiers& f) {
  GtkFileFilter* ff = gtk_file_filter_new();
  gtk_file_filter_set_name(ff, f.nom.c_str());
  for (const auto& e : f.extensions) {
    std::string motif = "*.";
    // The character walk needs valid UTF-8. Other bytes are appended as they stand, with neither
    // case folding nor bracketing.
    if (g_utf8_validate(e.data(), static_cast<gssize>(e.size()), nullptr))
      for (const char* p = e.c_str(); *p; p = g_utf8_next_char(p)) ajouter_au_motif(motif, g_utf8_get_char(p));
    else
      motif += e;
    gtk_file_filter_add_pattern(ff, motif.c_str());
  }
  return ff;
}

// The outcome comes through fin, which is called once per dialog: an error, an empty optional when
// the user gives up, or the chosen paths. The application is kept by address and must outlive the
// dialog.
void choisir_fichiers(vue::Application& app, GtkFileChooserAction action, socle::OptionsDialogue o,
                      std::function<void(socle::ReponseChemins)> fin) {
  auto* a = &app;
  vue::sur_fil_gui([a, action, o = std::move(o), fin = std::move(fin)] {
    GtkFileChooserNative* d =
        gtk_file_chooser_native_new(o.titre.c_str(), greffons::parent(*a), action, bouton_accepter(action), BOUTON_ANNULER);
    auto* c = GTK_FILE_CHOOSER(d);
    // GTK does not allow multiple selection in save mode, so the option is ignored there.
    gtk_file_chooser_set_select_multiple(c, o.multiple && action != GTK_FILE_CHOOSER_ACTION_SAVE);
    gtk_file_chooser_set_local_only(c, TRUE);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(c, TRUE);
    if (o.dossier_depart) gtk_file_chooser_set_current_folder(c, o.dossier_depart->c_str());
    if (o.nom_propose) gtk_file_chooser_set_current_name(c, o.nom_propose->c_str());
    for (const auto& f : o.filtres) gtk_file_chooser_add_filter(c, filtre_fichiers(f));
    struct Suite {
      std::function<void(socle::ReponseChemins)> fin;
      bool repondu = false;
    };
    // The signal closure owns this block: its destroy notify below deletes it. The enclosing
    // lambda is not mutable, so fin is copied here rather than moved.
    auto* s = new Suite{fin};
    g_signal_connect_data(
        d, "response", G_CALLBACK(+[](GtkNativeDialog* dlg, gint reponse, gpointer p) {
          auto* s = static_cast<Suite*>(p);
          // Only the first response counts; the flag also tells the destroy notify that fin has
          // been called.
          if (s->repondu) return;
          s->repondu = true;
          if (reponse != GTK_RESPONSE_ACCEPT) {
            s->fin(std::optional<std::vector<std::string>>());
          } else {
            std::vector<std::string> chemins;
            bool distant = false;
            GSList* fichiers = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dlg));
            for (GSList* l = fichiers; l; l = l->next) {
              // g_file_get_path gives null for a file with no local path. One such file turns the
              // whole answer into an error: two local files and one remote give no paths at all.
              gchar* chemin = g_file_get_path(G_FILE(l->data));
              if (chemin) {
                chemins.emplace_back(chemin);
              } else {
                distant = true;
              }
              g_free(chemin);
            }
            // The list and the references it holds both belong to the caller.
            g_slist_free_full(fichiers, g_object_unref);
            if (distant)
              s->fin(std::unexpected(std::string("Le fichier choisi n’est pas un fichier de cet ordinateur.")));
            else
              s->fin(std::optional(std::move(chemins)));
          }
          // Drops the reference obtained at creation. Once the dialog goes, its closure goes too
          // and frees the Suite, so this stays the last step of the handler.
          g_object_unref(dlg);
        }),
        s,
        +[](gpointer p, GClosure*) {
          auto* s = static_cast<Suite*>(p);
          // Runs when the closure is released, answered or not. A dialog that vanished without a
          // response still reports an error here, so nobody waits forever on fin.
          if (!s->repondu) s->fin(std::unexpected(std::string("Le dialogue s’est fermé sans réponse.")));
          delete s;
        },
        G_CONNECT_DEFAULT);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
  });
}

// Narrows the list answer to one path: an error passes through, a cancelled or empty choice
// becomes an empty optional, otherwise the first path is taken.
void choisir_fichier_a_enregistrer(vue::Application& app, socle::OptionsDialogue o, std::function<void(socle::ReponseChemin)> fin) {
  choisir_fichiers(app, GTK_FILE_CHOOSER_ACTION_SAVE, std::move(o), [fin = std::move(fin)](socle::ReponseChemins r) {
    if (!r) return fin(std::unexpected(r.error()));
    if (!*r || (*r)->empty()) return fin(std::optional<std::string>());
    fin(std::optional<std::string>((**r)[0]));
  });
}

// Fills the shared table of dialogs with functions that return a future. The response signal is
// delivered by the GUI loop, so waiting on such a future from the GUI thread would block the very
// answer it waits for.
void installer_dialogues_natifs(vue::Application& app) {
  auto* a = &app;
  auto avec_promesse = [a](GtkFileChooserAction action) {
    return [a, action](socle::OptionsDialogue o) {
      // std::function needs a copyable callable and a promise can only be moved, hence the shared
      // pointer. set_value throws on a second call; choisir_fichiers answering once keeps that
      // from happening.
      auto p = std::make_shared<std::promise<socle::ReponseChemins>>();
      auto f = p->get_future();
      choisir_fichiers(*a, action, std::move(o), [p](socle::ReponseChemins r) { p->set_value(std::move(r)); });
      return f;
    };
  };
  socle::dialogues().ouvrir_fichiers = avec_promesse(GTK_FILE_CHOOSER_ACTION_OPEN);
  socle::dialogues().choisir_dossiers = avec_promesse(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  // Same scheme as avec_promesse, written out because the answer is a single path and not a list.
  socle::dialogues().enregistrer = [a](socle::OptionsDialogue o) {
    auto p = std::make_shared<std::promise<socle::ReponseChemin>>();
    auto f = p->get_future();
    choisir_fichier_a_enregistrer(*a, std::move(o), [p](socle::ReponseChemin r) { p->set_value(std::move(r)); });
    return f;
  };
}

}  // namespace velto::shell
