// The interface's names of the window layer's operations and their entries in
// the grant table.
#include "configuration/noms_operations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace velto::configuration {

namespace {

// One facility under its two names: greffon is the prefix the interface writes, facilite the
// prefix the grant table uses. Both prefixes apply to each pair in operations, so an operation
// that needs another prefix on either side belongs in another entry.
struct Famille {
  std::string_view greffon, facilite;
  // The order inside a pair matters and the compiler cannot check it, since both halves have the
  // same type. {"minimize", "minimiser"} under "window" and "fenetres" links "window|minimize"
  // with "fenetres:minimiser"; swapped, it would produce two names that nobody asks for.
  std::vector<std::pair<std::string_view, std::string_view>> operations;  // interface name, table name
};

// The one list from which both lookup directions are built. The second name of a pair must equal,
// letter for letter, the name used in the grant data of permissions.cpp, because only the joined
// text "facility:operation" connects the two lists. Being listed here grants nothing:
// "fenetres:creer" has an entry here and is refused there. Within one facility each name should
// appear once on its side; across facilities repeats do no harm, as "version" under both "app" and
// "os" shows, because the prefix keeps them apart.
const std::vector<Famille>& familles() {
  // Built on the first call and never deleted, so references to it stay valid even while other
  // static objects are being destroyed at exit. The views inside point to string literals, which
  // last as long as the program.
  static const auto* f = new std::vector<Famille>{
      {"app", "application",
       {{"version", "version"}, {"name", "nom"}, {"framework_version", "version_cadre"},
        {"identifier", "identifiant"}, {"bundle_type", "genre_paquet"}, {"register_listener", "ecouter"},
        {"remove_listener", "cesser_ecoute"}, {"supports_multiple_windows", "fenetres_multiples"},
        {"app_show", "afficher"}, {"app_hide", "masquer"}, {"default_window_icon", "icone_par_defaut"},
        {"exit", "quitter"}, {"fetch_data_store_identifiers", "lister_donnees_web"},
        {"remove_data_store", "supprimer_donnees_web"}, {"set_app_theme", "definir_theme"},
        {"set_dock_visibility", "visibilite_dock"}}},
      {"autostart", "demarrage", {{"enable", "activer"}, {"disable", "desactiver"}, {"is_enabled", "est_active"}}},
      {"dialog", "dialogues", {{"message", "message"}, {"save", "enregistrer"}, {"open", "ouvrir"}}},
      {"event", "evenements",
       {{"listen", "ecouter"}, {"unlisten", "cesser"}, {"emit", "emettre"}, {"emit_to", "emettre_vers"}}},
      {"http", "http",
       {{"fetch", "preparer"}, {"fetch_send", "envoyer"}, {"fetch_read_body", "lire_corps"},
        {"fetch_cancel", "annuler"}, {"fetch_cancel_body", "annuler_corps"}}},
      {"image", "images",
       {{"new", "depuis_rgba"}, {"from_bytes", "depuis_octets"}, {"from_path", "depuis_chemin"},
        {"rgba", "rgba"}, {"size", "taille"}}},
      {"menu", "menus",
       {{"new", "creer"}, {"append", "ajouter"}, {"prepend", "ajouter_debut"}, {"insert", "inserer"},
        {"remove", "retirer"}, {"remove_at", "retirer_a"}, {"items", "elements"}, {"get", "element"},
        {"popup", "surgir"}, {"create_default", "defaut"}, {"set_as_app_menu", "menu_application"},
        {"set_as_window_menu", "menu_fenetre"}, {"set_as_windows_menu_for_nsapp", "menu_fenetres_macos"},
        {"set_as_help_menu_for_nsapp", "menu_aide_macos"}, {"text", "texte"}, {"set_text", "definir_texte"},
        {"is_enabled", "est_actif"}, {"set_enabled", "definir_actif"}, {"set_accelerator", "definir_raccourci"},
        {"is_checked", "est_coche"}, {"set_checked", "definir_coche"}, {"set_icon", "definir_icone"}}},
      {"notification", "notifications",
       {{"is_permission_granted", "est_permise"}, {"request_permission", "demander_permission"},
        {"permission_state", "etat_permission"}, {"check_permissions", "verifier_permissions"},
        {"notify", "notifier"}, {"show", "afficher"}, {"batch", "afficher_lot"}, {"cancel", "annuler_en_attente"},
        {"get_pending", "en_attente"}, {"get_active", "actives"}, {"remove_active", "retirer_actives"},
        {"register_action_types", "types_actions"}, {"register_listener", "ecouter_actions"},
        {"create_channel", "creer_canal"}, {"delete_channel", "supprimer_canal"}, {"list_channels", "canaux"}}},
      {"opener", "ouvreur",
       {{"open_url", "ouvrir_adresse"}, {"open_path", "ouvrir_chemin"}, {"reveal_item_in_dir", "reveler"}}},
      {"os", "systeme",
       {{"arch", "architecture"}, {"exe_extension", "extension_executables"}, {"family", "famille"},
        {"locale", "langue"}, {"os_type", "type"}, {"platform", "plateforme"}, {"version", "version"},
        {"hostname", "nom_hote"}}},
      {"path", "chemins",
       {{"resolve_directory", "resoudre_base"}, {"resolve", "resoudre"}, {"normalize", "normaliser"},
        {"join", "joindre"}, {"dirname", "dossier"}, {"extname", "extension"}, {"basename", "nom"},
        {"is_absolute", "est_absolu"}}},
      {"process", "processus", {{"exit", "quitter"}, {"restart", "redemarrer"}}},
      {"resources", "ressources", {{"close", "liberer"}}},
      {"store", "stockage",
       {{"get_store", "obtenir"}, {"get", "lire"}, {"set", "ecrire"}, {"delete", "supprimer"},
        {"save", "enregistrer"}, {"load", "charger"}, {"has", "contient"}, {"keys", "cles"},
        {"values", "valeurs"}, {"entries", "entrees"}, {"length", "taille"}, {"clear", "vider"},
        {"reset", "reinitialiser"}, {"reload", "recharger"}}},
      {"tray", "zone",
       {{"new", "creer"}, {"get_by_id", "obtenir"}, {"remove_by_id", "retirer"}, {"set_icon", "definir_icone"},
        {"set_menu", "definir_menu"}, {"set_tooltip", "definir_info_bulle"}, {"set_title", "definir_titre"},
        {"set_visible", "definir_visible"}, {"set_temp_dir_path", "dossier_icones"},
        {"set_icon_as_template", "icone_modele"}, {"set_icon_with_as_template", "icone_et_modele"},
        {"set_show_menu_on_left_click", "menu_clic_gauche"}}},
      {"updater", "mise_a_jour",
       {{"check", "verifier"}, {"download", "telecharger"}, {"install", "installer"},
        {"download_and_install", "telecharger_installer"}}},
      {"webview", "vues",
       {{"get_all_webviews", "lister"}, {"webview_position", "position"}, {"webview_size", "taille"},
        {"internal_toggle_devtools", "outils_developpement"}, {"create_webview", "creer"},
        {"create_webview_window", "creer_fenetre"}, {"webview_close", "fermer"}, {"webview_hide", "masquer"},
        {"webview_show", "afficher"}, {"set_webview_position", "deplacer"}, {"set_webview_size", "redimensionner"},
        {"set_webview_focus", "focus"}, {"set_webview_zoom", "zoom"},
        {"set_webview_background_color", "couleur_fond"}, {"set_webview_auto_resize", "redimensionnement_auto"},
        {"reparent", "changer_fenetre"}, {"print", "imprimer"}, {"clear_all_browsing_data", "effacer_donnees"}}},
      {"window", "fenetres",
       {// queries
        {"get_all_windows", "lister"}, {"scale_factor", "facteur_echelle"}, {"inner_position", "position_interieure"},
        {"outer_position", "position_exterieure"}, {"inner_size", "taille_interieure"},
        {"outer_size", "taille_exterieure"}, {"is_fullscreen", "est_plein_ecran"}, {"is_minimized", "est_minimisee"},
        {"is_maximized", "est_maximisee"}, {"is_focused", "a_le_focus"}, {"is_decorated", "est_decoree"},
        {"is_resizable", "est_redimensionnable"}, {"is_maximizable", "est_maximisable"},
        {"is_minimizable", "est_minimisable"}, {"is_closable", "est_fermable"}, {"is_visible", "est_visible"},
        {"is_enabled", "est_active"}, {"is_always_on_top", "est_au_premier_plan"}, {"title", "titre"},
        {"current_monitor", "ecran_courant"}, {"primary_monitor", "ecran_principal"},
        {"monitor_from_point", "ecran_au_point"}, {"available_monitors", "ecrans"},
        {"cursor_position", "position_curseur"}, {"theme", "theme"}, {"activity_name", "activite_mobile"},
        {"scene_identifier", "scene_mobile"},
        // actions
        {"show", "afficher"}, {"hide", "masquer"}, {"close", "fermer"}, {"minimize", "minimiser"},
        {"maximize", "maximiser"}, {"unmaximize", "restaurer"}, {"toggle_maximize", "basculer_maximisation"},
        {"internal_toggle_maximize", "basculer_maximisation_glisser"}, {"set_focus", "donner_focus"},
        {"set_title", "definir_titre"}, {"start_dragging", "commencer_deplacement"},
        // not granted
        {"create", "creer"}, {"destroy", "detruire"}, {"set_position", "definir_position"},
        {"set_size", "definir_taille"}, {"set_min_size", "definir_taille_min"}, {"set_max_size", "definir_taille_max"},
        {"set_size_constraints", "limites_taille"}, {"center", "centrer"}, {"unminimize", "deminimiser"},
        {"set_decorations", "definir_decorations"}, {"set_shadow", "ombre"}, {"set_effects", "effets"},
        {"set_background_color", "couleur_fond"}, {"set_icon", "icone"}, {"set_theme", "definir_theme"},
        {"set_title_bar_style", "style_barre_titre"}, {"set_always_on_top", "toujours_devant"},
        {"set_always_on_bottom", "toujours_derriere"}, {"set_visible_on_all_workspaces", "tous_bureaux"},
        {"set_skip_taskbar", "cacher_barre_taches"}, {"set_fullscreen", "plein_ecran"},
        {"set_simple_fullscreen", "plein_ecran_simple"}, {"set_resizable", "definir_redimensionnable"},
        {"set_maximizable", "definir_maximisable"}, {"set_minimizable", "definir_minimisable"},
        {"set_closable", "definir_fermable"}, {"set_enabled", "definir_active"}, {"set_focusable", "definir_focusable"},
        {"set_cursor_grab", "capturer_curseur"}, {"set_cursor_icon", "icone_curseur"},
        {"set_cursor_position", "placer_curseur"}, {"set_cursor_visible", "visibilite_curseur"},
        {"set_ignore_cursor_events", "ignorer_curseur"}, {"set_content_protected", "protection_contenu"},
        {"set_badge_count", "badge"}, {"set_badge_label", "etiquette_badge"}, {"set_overlay_icon", "icone_superposee"},
        {"set_progress_bar", "progression"}, {"request_user_attention", "demander_attention"},
        {"start_resize_dragging", "redimensionner_glisser"}}},
      {"global-shortcut", "raccourcis",
       {{"register", "enregistrer"}, {"unregister", "desenregistrer"}, {"unregister_all", "tout_desenregistrer"},
        {"is_registered", "est_enregistre"}}},
      {"window-state", "etat_fenetres",
       {{"save_window_state", "enregistrer"}, {"restore_state", "restaurer"}, {"filename", "nom_fichier"}}},
      {"log", "journal", {{"log", "ecrire"}}},
  };
  return *f;
}

// The lookup form of the list: the same entries once in sequence and once in each direction of
// translation. All three members are filled together and must describe the same operations.
struct Index {
  std::vector<NomOperation> tous;
  // std::less<> lets find() compare a string_view with the stored keys directly, without building
  // a std::string for each lookup.
  std::map<std::string, std::string, std::less<>> vers_table, vers_greffon;
};

// Builds the index on the first call from any of the public functions and hands out the same
// object afterwards. The initialisation of a local static runs once even when several threads
// arrive together, and the index is constant from then on, so readers need no lock.
const Index& index() {
  static const Index* i = [] {
    auto* i = new Index();
    // Walking the facilities in their written order is what gives the full list its grouping by
    // facility; the maps sort by key and do not keep that order.
    for (const auto& f : familles())
      for (const auto& [op, nom] : f.operations) {
        // The four values are placed by position and must follow the field order of NomOperation:
        // the interface's prefix and name, then the table's prefix and name. Only views are
        // copied, and they refer to the literals in familles().
        i->tous.push_back({f.greffon, op, f.facilite, nom});
        // For the pair {"get", "lire"} of "store" this gives a = "store|get" and b =
        // "stockage:lire". The separators differ on purpose of form: an interface name looked up
        // in the table's direction finds nothing instead of matching by chance.
        auto a = fmt::format("{}|{}", f.greffon, op), b = fmt::format("{}:{}", f.facilite, nom);
        // emplace keeps the first entry for a key and drops a later one silently. A duplicated
        // interface name would therefore still appear twice in tous but translate only to its
        // first table name.
        i->vers_table.emplace(a, b);
        // The way back is exact only while no two interface names of a facility share a table
        // name; otherwise the second would translate forwards but come back as the first.
        i->vers_greffon.emplace(b, a);
      }
    return i;
  }();
  return *i;
}

}  // namespace

// Returns a reference to the shared index, not a copy; it stays valid for the life of the program.
const std::vector<NomOperation>& noms_operations() { return index().tous; }

// Matches the whole name exactly, with case and separator: "window|minimize" gives
// "fenetres:minimiser", while "window|Minimize" gives an empty string. Empty cannot be mistaken
// for a real result, since each stored name contains a colon. For the same reason
// verifier_operation refuses an empty name if a caller passes the result straight on.
std::string operation_de_greffon(std::string_view operation) {
  auto it = index().vers_table.find(operation);
  return it == index().vers_table.end() ? std::string() : it->second;
}

// The mirror lookup: "fenetres:minimiser" gives "window|minimize". The result says only that the
// name exists, not that the operation is granted, and it is a copy the caller may keep or change.
std::string greffon_de_operation(std::string_view operation) {
  auto it = index().vers_greffon.find(operation);
  return it == index().vers_greffon.end() ? std::string() : it->second;
}

}  // namespace velto::configuration
