// The "image" operations: images from RGBA pixels, encoded bytes or a file,
// decoded by gdk-pixbuf and kept as RGBA; their pixels and size.
#include <fmt/format.h>

#include "vue/application.hpp"
#include "vue/interne.hpp"
#include "vue/ressources.hpp"

namespace velto::vue {

namespace {

// Brings images from three sources to one form, 8-bit RGBA rows without padding, and keeps them in
// the resource table under the number the page receives as "rid". Raw pixels are checked against
// their dimensions and taken as they are, while encoded bytes and files are decoded by gdk-pixbuf
// and copied out, with an opaque alpha added where there is none. Later calls pass the number back
// to read pixels or size, and pixbuf_de goes the other way, to GTK. GLib objects are released by
// hand.
Resultat<Image> image_de_pixbuf(GdkPixbuf* pb) {
  if (gdk_pixbuf_get_colorspace(pb) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pb) != 8)
    return std::unexpected(std::string("Ce format de pixels n’est pas pris en charge."));
  Image i;
  i.largeur = gdk_pixbuf_get_width(pb);
  i.hauteur = gdk_pixbuf_get_height(pb);
  const int canaux = gdk_pixbuf_get_n_channels(pb);
  // Rows can be padded: 3 pixels of 3 channels use 9 bytes, but the stride may be 12. Each row is
  // therefore reached by the stride and only its pixels are copied.
  const int pas = gdk_pixbuf_get_rowstride(pb);
  const guchar* p = gdk_pixbuf_read_pixels(pb);
  i.rgba.reserve(std::size_t(i.largeur) * std::size_t(i.hauteur) * 4);
  for (int y = 0; y < i.hauteur; ++y) {
    const guchar* ligne = p + std::ptrdiff_t(y) * pas;
    for (int x = 0; x < i.largeur; ++x) {
      const guchar* px = ligne + std::ptrdiff_t(x) * canaux;
      i.rgba.push_back(char(px[0]));
      i.rgba.push_back(char(px[1]));
      i.rgba.push_back(char(px[2]));
      i.rgba.push_back(canaux == 4 ? char(px[3]) : '\xff');
    }
  }
  return i;
}

Resultat<std::string> octets(const Json& args, std::string_view cle) {
  const Json* v = membre(args, cle);
  std::string r;
  if (v && v->is_array()) {
    r.reserve(v->size());
    for (const auto& o : *v) {
      // Stopping at a bad element leaves `r` shorter than the array, which the size test below
      // detects: [1, 300, 2] gives 1 byte against 3. An empty array passes.
      if (!o.is_number_unsigned() || o.get<std::uint64_t>() > 255) break;
      r.push_back(char(o.get<std::uint64_t>()));
    }
    if (r.size() == v->size()) return r;
  }
  return std::unexpected(fmt::format("« {} » est attendu (un tableau d’octets).", cle));
}

Resultat<Image> decoder(const std::string& donnees) {
  GdkPixbufLoader* l = gdk_pixbuf_loader_new();
  GError* e = nullptr;
  // If the writing fails, `e` is already set, and GLib doesn't allow a second error over it; the
  // close is then given null and the first message is kept.
  bool ecrit = gdk_pixbuf_loader_write(l, reinterpret_cast<const guchar*>(donnees.data()), donnees.size(), &e);
  // The loader is closed once, whether the writing went through or not.
  bool ok = gdk_pixbuf_loader_close(l, ecrit ? &e : nullptr) && ecrit;
  // This pixbuf is borrowed from the loader, so its pixels must be copied before the loader is
  // released.
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(l) : nullptr;
  Resultat<Image> r = pb ? image_de_pixbuf(pb)
                         : std::unexpected(fmt::format("Ces octets ne sont pas une image lisible : {}",
                                                       e ? e->message : "format inconnu"));
  // Cleared only now, because the message above quotes its text.
  g_clear_error(&e);
  g_object_unref(l);
  return r;
}

// Shared ownership lets the image outlast its entry in the table, for example as the icon of a
// menu item.
Json nouvelle(Image i) { return Json{{"rid", ressources().ajouter(std::make_shared<Image>(std::move(i)))}}; }

socle::ReponseCommande repondre(Resultat<Image> i) {
  if (!i) return std::unexpected(i.error());
  return nouvelle(std::move(*i));
}

}  // namespace

Resultat<std::shared_ptr<Image>> image_argument(const Json& args, std::string_view cle) {
  return ressources().obtenir<Image>(args, cle, "une image");
}

// g_bytes_new copies the pixels, so the pixbuf doesn't depend on `i` afterwards, and it keeps its
// own reference to the bytes. The caller owns the pixbuf and must release it.
GdkPixbuf* pixbuf_de(const Image& i) {
  GBytes* b = g_bytes_new(i.rgba.data(), i.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(b, GDK_COLORSPACE_RGB, TRUE, 8, i.largeur, i.hauteur, i.largeur * 4);
  g_bytes_unref(b);
  return pb;
}

void installer_operations_images(Application& app) {
  app.enregistrer_operation("image|new", [](const Appelant&, const Json& a) -> socle::ReponseCommande {
    auto rgba = octets(a, "rgba");
    auto l = argument_entier(a, "width");
    auto h = argument_entier(a, "height");
    if (!rgba) return std::unexpected(rgba.error());
    if (!l || *l <= 0) return std::unexpected(std::string("« width » est attendu (un nombre entier positif)."));
    if (!h || *h <= 0) return std::unexpected(std::string("« height » est attendu (un nombre entier positif)."));
    // Computed in 64 bits, since 100000 × 100000 × 4 is beyond 32. The tests above come first
    // because a negative number would turn into a huge unsigned one. A 2 × 3 image needs exactly
    // 24 bytes.
    const auto attendu = std::uint64_t(*l) * std::uint64_t(*h) * 4;
    if (rgba->size() != attendu)
      return std::unexpected(fmt::format("{} × {} pixels demandent {} octets RGBA, et non {}.", *l, *h, attendu,
                                         rgba->size()));
    return nouvelle({*l, *h, std::move(*rgba)});
  });
  app.enregistrer_operation("image|from_bytes", [](const Appelant&, const Json& a) -> socle::ReponseCommande {
    auto o = octets(a, "bytes");
    if (!o) return std::unexpected(o.error());
    return repondre(decoder(*o));
  });
  app.enregistrer_operation("image|from_path", [](const Appelant&, const Json& a) -> socle::ReponseCommande {
    auto chemin = argument_texte(a, "path");
    if (!chemin) return std::unexpected(chemin.error());
    GError* e = nullptr;
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(chemin->c_str(), &e);
    if (!pb) {
      std::string t = fmt::format("L’image « {} » est illisible : {}", *chemin, e ? e->message : "?");
      g_clear_error(&e);
      return std::unexpected(t);
    }
    auto i = image_de_pixbuf(pb);
    // The pixels were copied, so the pixbuf can go whether the conversion worked or not.
    g_object_unref(pb);
    return repondre(std::move(i));
  });
  app.enregistrer_operation("image|rgba", [](const Appelant&, const Json& a) -> socle::ReponseCommande {
    auto i = image_argument(a, "rid");
    if (!i) return std::unexpected(i.error());
    return socle::Octets{(*i)->rgba};
  });
  app.enregistrer_operation("image|size", [](const Appelant&, const Json& a) -> socle::ReponseCommande {
    auto i = image_argument(a, "rid");
    if (!i) return std::unexpected(i.error());
    return Json{{"width", (*i)->largeur}, {"height", (*i)->hauteur}};
  });
}

}  // namespace velto::vue
