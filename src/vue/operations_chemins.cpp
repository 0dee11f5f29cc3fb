// The path facility: the base folders (XDG and the application's own) and the
// POSIX path rules, as plugin operations "path|…".
#include <cstdlib>

#include "commun/chemins.hpp"
#include "commun/chemins_posix.hpp"
#include "commun/texte.hpp"
#include "commun/textes_systeme.hpp"
#include "vue/application.hpp"
#include "vue/interne.hpp"

namespace velto::vue {

namespace {

using Dossier = Resultat<std::filesystem::path>;

// Two failures are told apart here: a lookup that went wrong passes its own error on, and a lookup
// that found no entry becomes a message. `cle` is the key looked up, `nom` only the name shown in
// that message.
Dossier utilisateur(const char* nom, const char* cle) {
  auto d = dossier_utilisateur(cle);
  if (!d) return std::unexpected(d.error());
  if (!*d) return std::unexpected(fmt::format("Le dossier « {} » n’est pas défini sur cet ordinateur.", nom));
  return **d;
}

// With a package, the resources are in a folder of /usr/lib named after the product. Otherwise
// they are beside the program itself: a program at /opt/x/app gives /opt/x.
Dossier ressources(const Application& app) {
  if (genre_paquet()) return std::filesystem::path("/usr/lib") / app.contexte().identite.nom_produit;
  std::error_code e;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", e);
  if (e) return std::unexpected(fmt::format("Le dossier du programme est introuvable : {}", texte_systeme(e)));
  return exe.parent_path();
}

// The base folders by number and by name, in the numbering the interface uses.
struct Base {
  int numero;
  const char* nom;
  std::function<Dossier(const Application&)> dossier;
};

// Built on first use and never freed, so the row addresses that base_demandee hands out stay valid
// until the process ends. The rows hold functions rather than paths, so a folder is looked up at
// each call.
const std::vector<Base>& bases() {
  static const auto* b = new std::vector<Base>{
      {1, "Audio", [](const Application&) { return utilisateur("Audio", "MUSIC"); }},
      {2, "Cache", [](const Application&) { return dossier_xdg("XDG_CACHE_HOME", ".cache"); }},
      {3, "Config", [](const Application&) { return dossier_xdg("XDG_CONFIG_HOME", ".config"); }},
      {4, "Data", [](const Application&) { return dossier_xdg("XDG_DATA_HOME", ".local/share"); }},
      {5, "LocalData", [](const Application&) { return dossier_xdg("XDG_DATA_HOME", ".local/share"); }},
      {6, "Document", [](const Application&) { return utilisateur("Document", "DOCUMENTS"); }},
      {7, "Download", [](const Application&) { return utilisateur("Download", "DOWNLOAD"); }},
      {8, "Picture", [](const Application&) { return utilisateur("Picture", "PICTURES"); }},
      {9, "Public", [](const Application&) { return utilisateur("Public", "PUBLICSHARE"); }},
      {10, "Video", [](const Application&) { return utilisateur("Video", "VIDEOS"); }},
      {11, "Resource", ressources},
      {12, "Temp", [](const Application&) -> Dossier {
         // Only an absolute TMPDIR counts. Unset, empty or relative, it gives way to /tmp; an
         // empty text fails the test because its first character is the closing null.
         const char* t = std::getenv("TMPDIR");
         return std::filesystem::path(t && *t == '/' ? t : "/tmp");
       }},
      {13, "AppConfig", [](const Application& a) { return a.dossier_configuration(); }},
      {14, "AppData", [](const Application& a) { return a.dossier_donnees(); }},
      {15, "AppLocalData", [](const Application& a) { return a.dossier_donnees(); }},
      {16, "AppCache", [](const Application& a) { return a.dossier_cache(); }},
      {17, "AppLog", [](const Application& a) -> Dossier {
         // The error is returned before anything is appended, since there is no path to extend.
         auto d = a.dossier_donnees();
         if (!d) return d;
         return *d / "logs";
       }},
      {18, "Desktop", [](const Application&) { return utilisateur("Desktop", "DESKTOP"); }},
      {19, "Executable", [](const Application&) { return dossier_xdg("XDG_BIN_HOME", ".local/bin"); }},
      {20, "Font", [](const Application&) -> Dossier {
         auto d = dossier_xdg("XDG_DATA_HOME", ".local/share");
         if (!d) return d;
         return *d / "fonts";
       }},
      {21, "Home", [](const Application&) { return dossier_personnel(); }},
      {22, "Runtime", [](const Application&) -> Dossier {
         const char* r = std::getenv("XDG_RUNTIME_DIR");
         // Unlike Temp, this folder has no fallback: an unset or relative value is an error.
         if (!r || *r != '/') return std::unexpected(std::string("Le dossier « Runtime » n’est pas défini sur cet ordinateur."));
         return std::filesystem::path(r);
       }},
      {23, "Template", [](const Application&) { return utilisateur("Template", "TEMPLATES"); }},
  };
  return *b;
}

// The type of "directory" decides what is compared: a text with the name, case included, an
// integer with the number. So 7 and "Download" find the same row, while "7" and "download" find
// none.
Resultat<const Base*> base_demandee(const Json& arguments) {
  const Json* v = membre(arguments, "directory");
  for (const auto& b : bases()) {
    // Without the argument no row can match, and leaving the loop leads to the same error as an
    // unknown folder.
    if (!v) break;
    if (v->is_string() && *v == b.nom) return &b;
    if (v->is_number_integer() && *v == b.numero) return &b;
  }
  return std::unexpected(std::string("« directory » est attendu (un numéro de 1 à 23 ou le nom d’un dossier de base)."));
}

socle::ReponseCommande resoudre_base(const Application& app, const Json& arguments) {
  auto b = base_demandee(arguments);
  if (!b) return std::unexpected(b.error());
  auto d = (*b)->dossier(app);
  if (!d) return std::unexpected(d.error());
  const Json* sous = membre(arguments, "path");
  // Missing, null and empty all mean the base folder itself. A value of another type goes on to
  // argument_texte.
  if (!sous || sous->is_null() || (sous->is_string() && sous->get<std::string>().empty())) return Json(d->string());
  auto chemin = argument_texte(arguments, "path");
  if (!chemin) return std::unexpected(chemin.error());
  // Parts are compared whole, so "a/../b" is refused and "a..b" passes. The check reads the text
  // as received and must stay before the normalising, which can fold ".." away and leave nothing
  // to find.
  for (auto partie : decouper(*chemin, '/'))
    if (partie == "..")
      return std::unexpected(fmt::format("Le chemin « {} » ne doit pas remonter d’un dossier (« .. »).", *chemin));
  // Joined as text, not with the path type's "/" operator, for which an absolute right side
  // replaces the left: "/tmp" and "/etc" give "/tmp//etc" before normalising, not "/etc".
  return Json(normaliser_posix(d->string() + "/" + *chemin));
}

// An operation over one text argument.
template <typename F>
OperationGreffon sur_texte(const char* cle, F f) {
  // `cle` is captured as a pointer, so it must outlive the operation, as a string literal does.
  // `f` also gets the whole arguments, from which basename reads its optional "ext".
  return [cle, f](const Appelant&, const Json& arguments) -> socle::ReponseCommande {
    auto t = argument_texte(arguments, cle);
    if (!t) return std::unexpected(t.error());
    return f(*t, arguments);
  };
}

// The counterpart for a list of texts under "paths". What `f` returns goes straight into Json, so
// the errors reported here are those of reading the list.
template <typename F>
OperationGreffon sur_textes(F f) {
  return [f](const Appelant&, const Json& arguments) -> socle::ReponseCommande {
    auto t = argument_textes(arguments, "paths");
    if (!t) return std::unexpected(t.error());
    return Json(f(*t));
  };
}

socle::ReponseCommande en_reponse(Resultat<std::string> r) {
  if (!r) return std::unexpected(r.error());
  return Json(*r);
}

}  // namespace

void installer_operations_chemins(Application& app) {
  // The handler keeps a reference, so the application must outlive its operations.
  app.enregistrer_operation("path|resolve_directory", [&app](const Appelant&, const Json& arguments) {
    return resoudre_base(app, arguments);
  });
  app.enregistrer_operation("path|resolve", sur_textes([](const std::vector<std::string>& parties) {
    std::error_code e;
    // Read at each call, so a change of working folder is followed. With the error code, a folder
    // that can't be read doesn't throw, and "/" is used instead.
    auto ici = std::filesystem::current_path(e);
    return resoudre_posix(parties, e ? "/" : ici.string());
  }));
  app.enregistrer_operation("path|join", sur_textes(joindre_posix));
  app.enregistrer_operation("path|normalize", sur_texte("path", [](const std::string& c, const Json&) {
    return socle::ReponseCommande(Json(normaliser_posix(c)));
  }));
  app.enregistrer_operation("path|dirname", sur_texte("path", [](const std::string& c, const Json&) {
    return en_reponse(dossier_posix(c));
  }));
  app.enregistrer_operation("path|extname", sur_texte("path", [](const std::string& c, const Json&) {
    return en_reponse(extension_posix(c));
  }));
  app.enregistrer_operation("path|basename", sur_texte("path", [](const std::string& c, const Json& arguments) {
    const Json* ext = membre(arguments, "ext");
    // A null "ext" counts as absent, and nom_posix then gets an empty suffix; any other value that
    // isn't a text is refused.
    if (ext && !ext->is_null() && !ext->is_string())
      return socle::ReponseCommande(std::unexpected(std::string("« ext » est attendu (un texte).")));
    return socle::ReponseCommande(Json(nom_posix(c, ext && ext->is_string() ? ext->get<std::string>() : "")));
  }));
  app.enregistrer_operation("path|is_absolute", sur_texte("path", [](const std::string& c, const Json&) {
    return socle::ReponseCommande(Json(absolu_posix(c)));
  }));
}

}  // namespace velto::vue
