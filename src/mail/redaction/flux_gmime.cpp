// The two GMime streams over caller-kept bytes: a GMimeStream subclass whose
// reads come from a view and whose writes go to the end of a string.
#include "mail/redaction/flux_gmime.hpp"

#include <algorithm>
#include <cstring>

namespace velto::mail {

namespace {

// GObject code sees this object as a GMimeStream, so the parent has to stay the first member for
// the casts to hold. The two factories at the end of the file set either lu or ecrit, and the
// methods tell the direction by which one is not null. Position and bounds live in the parent.
struct FluxTexte {
  GMimeStream parent;
  const char* lu;       // the bytes read, or null for a stream written to
  std::string* ecrit;   // the string written to, or null for a stream read
};
struct FluxTexteClass {
  GMimeStreamClass parent_class;
};

G_DEFINE_TYPE(FluxTexte, flux_texte, GMIME_TYPE_STREAM)

FluxTexte* flux(GMimeStream* s) { return reinterpret_cast<FluxTexte*>(s); }

// Position is an absolute offset into lu, not one counted from bound_start. With bound_end 10,
// position 8 and n 4, two bytes are copied and position becomes 10; the next call returns 0, the
// end of the stream.
ssize_t lire(GMimeStream* s, char* tampon, size_t n) {
  if (!flux(s)->lu) return -1;
  gint64 reste = s->bound_end - s->position;
  if (reste <= 0) return 0;
  auto k = static_cast<std::size_t>(std::min<gint64>(reste, static_cast<gint64>(n)));
  std::memcpy(tampon, flux(s)->lu + s->position, k);
  s->position += static_cast<gint64>(k);
  return static_cast<ssize_t>(k);
}

ssize_t ecrire(GMimeStream* s, const char* tampon, size_t n) {
  if (!flux(s)->ecrit) return -1;
  // Bytes go to the end of the string whatever it already held; position only counts what this
  // stream has written.
  flux(s)->ecrit->append(tampon, n);
  s->position += static_cast<gint64>(n);
  return static_cast<ssize_t>(n);
}

int rien(GMimeStream*) { return 0; }

gboolean fini(GMimeStream* s) { return flux(s)->lu && s->position >= s->bound_end; }

// Only says whether a reset is allowed: on 0, g_mime_stream_reset itself moves position back to
// bound_start.
int remettre(GMimeStream* s) { return flux(s)->lu ? 0 : -1; }

gint64 chercher(GMimeStream* s, gint64 decalage, GMimeSeekWhence depuis) {
  if (!flux(s)->lu) return -1;
  gint64 base = depuis == GMIME_STREAM_SEEK_SET ? s->bound_start
                : depuis == GMIME_STREAM_SEEK_CUR ? s->position
                                                  : s->bound_end;
  gint64 p = base + decalage;
  // On a stream bounded 100 to 150, SET with 10 gives 110 and END with -10 gives 140, while SET
  // with 51 gives 151 and fails, leaving position as it was. Landing exactly on bound_end is
  // allowed.
  if (p < s->bound_start || p > s->bound_end) return -1;
  s->position = p;
  return p;
}

gint64 position(GMimeStream* s) { return s->position; }

// A written stream has -1 as its end bound, so its length comes from the bytes counted in
// position.
gint64 longueur(GMimeStream* s) { return flux(s)->lu ? s->bound_end - s->bound_start : s->position; }

GMimeStream* sous_flux(GMimeStream* s, gint64 debut, gint64 fin) {
  if (!flux(s)->lu) return nullptr;
  auto* f = static_cast<FluxTexte*>(g_object_new(flux_texte_get_type(), nullptr));
  // The same bytes are shared, not copied, so they must outlive the substream as well; debut and
  // fin are absolute offsets in them.
  f->lu = flux(s)->lu;
  g_mime_stream_construct(GMIME_STREAM(f), debut, fin);
  return GMIME_STREAM(f);
}

void flux_texte_class_init(FluxTexteClass* k) {
  GMimeStreamClass* c = GMIME_STREAM_CLASS(k);
  c->read = lire;
  c->write = ecrire;
  c->flush = rien;
  c->close = rien;
  c->eos = fini;
  c->reset = remettre;
  c->seek = chercher;
  c->tell = position;
  c->length = longueur;
  c->substream = sous_flux;
}

void flux_texte_init(FluxTexte* f) {
  f->lu = nullptr;
  f->ecrit = nullptr;
}

}  // namespace

GMimeStream* flux_lecture(std::string_view octets) {
  auto* f = static_cast<FluxTexte*>(g_object_new(flux_texte_get_type(), nullptr));
  // A default-constructed view has a null pointer, and a null lu would make reads fail with -1;
  // the empty literal makes them return 0 instead.
  f->lu = octets.data() ? octets.data() : "";
  g_mime_stream_construct(GMIME_STREAM(f), 0, static_cast<gint64>(octets.size()));
  return GMIME_STREAM(f);
}

GMimeStream* flux_ecriture(std::string& cible) {
  auto* f = static_cast<FluxTexte*>(g_object_new(flux_texte_get_type(), nullptr));
  f->ecrit = &cible;
  // An end of -1 means unbounded to GMime.
  g_mime_stream_construct(GMIME_STREAM(f), 0, -1);
  return GMIME_STREAM(f);
}

}  // namespace velto::mail
