// Build-time tool that writes the application icon at each size of the icon theme.
//
//   velto_icones_theme SOURCE.png SORTIE NOM TAILLE...
//
// scales the square PNG SOURCE to each TAILLE and writes it as
// SORTIE/TAILLExTAILLE/apps/NOM.png, the layout of the hicolor theme; it fails
// with a message when the source cannot be read, is not square, or is smaller
// than a size asked for.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace {

int echec(const std::string& message) {
  std::fprintf(stderr, "velto_icones_theme : %s\n", message.c_str());
  return 1;
}

std::string texte_erreur(GError* e) {
  std::string t = e ? e->message : "erreur inconnue";
  g_clear_error(&e);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return echec("usage : SOURCE.png SORTIE NOM TAILLE...");
  const fs::path source = argv[1], sortie = argv[2];
  const std::string nom = argv[3];

  GError* e = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(source.c_str(), &e);
  if (!image) return echec(fmt::format("{} : {}", source.string(), texte_erreur(e)));
  const int cote = gdk_pixbuf_get_width(image);
  if (gdk_pixbuf_get_height(image) != cote || !gdk_pixbuf_get_has_alpha(image)) {
    g_object_unref(image);
    return echec(fmt::format("{} : l’icône doit être carrée, avec transparence", source.string()));
  }

  int rc = 0;
  for (int i = 4; i < argc && rc == 0; ++i) {
    std::string_view t = argv[i];
    int taille = 0;
    auto [fin, err] = std::from_chars(t.data(), t.data() + t.size(), taille);
    if (err != std::errc() || fin != t.data() + t.size() || taille <= 0 || taille > cote) {
      rc = echec(fmt::format("taille « {} » : un entier de 1 à {} est attendu", t, cote));
      break;
    }
    const fs::path dossier = sortie / fmt::format("{}x{}", taille, taille) / "apps";
    std::error_code ec;
    fs::create_directories(dossier, ec);
    if (ec) {
      rc = echec(fmt::format("{} : {}", dossier.string(), ec.message()));
      break;
    }
    // The full size is written as it is; smaller ones are filtered down.
    GdkPixbuf* reduite = taille == cote ? GDK_PIXBUF(g_object_ref(image))
                                        : gdk_pixbuf_scale_simple(image, taille, taille, GDK_INTERP_HYPER);
    if (!reduite) {
      rc = echec(fmt::format("taille {} : mémoire insuffisante", taille));
      break;
    }
    // Written beside the target, then renamed over it: an interrupted build
    // never leaves a truncated icon that looks up to date.
    const fs::path cible = dossier / (nom + ".png");
    fs::path provisoire = cible;
    provisoire += ".tmp";
    if (!gdk_pixbuf_save(reduite, provisoire.c_str(), "png", &e, "compression", "9", nullptr)) {
      rc = echec(fmt::format("{} : {}", provisoire.string(), texte_erreur(e)));
    } else {
      fs::rename(provisoire, cible, ec);
      if (ec) rc = echec(fmt::format("{} : {}", cible.string(), ec.message()));
    }
    g_object_unref(reduite);
  }
  g_object_unref(image);
  return rc;
}
