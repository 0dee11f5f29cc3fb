// The keyring's failures told apart by their error's domain and code.
#include <gio/gio.h>
#include <glib.h>
#include <libsecret/secret.h>
#include <gtest/gtest.h>

#include "comptes/credentials_trousseau.hpp"

namespace velto::comptes {
namespace {

// A failed call is told by its error's domain and code, never by its message.
TEST(TrousseauEchecs, GenreParDomaineEtCode) {
  using G = GenreEchecTrousseau;
  struct Cas {
    GQuark domaine;
    int code;
    G genre;
  } cas[] = {
      {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, G::Absent},
      {G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER, G::Absent},
      {G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED, G::Absent},
      {G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND, G::Absent},
      {G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY, G::Muet},
      {G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT, G::Muet},
      {G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED, G::Muet},
      {G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER, G::Muet},
      {G_IO_ERROR, G_IO_ERROR_FAILED, G::Muet},
      {G_IO_ERROR, G_IO_ERROR_CLOSED, G::Muet},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, G::Muet},
      {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, G::Refus},
      {G_IO_ERROR, G_IO_ERROR_DBUS_ERROR, G::Refus},  // a remote error of a name GIO does not know
      {G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, G::Refus},
      {G_DBUS_ERROR, G_DBUS_ERROR_FAILED, G::Refus},
      {G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, G::Refus},
      {SECRET_ERROR, SECRET_ERROR_IS_LOCKED, G::Refus},
  };
  for (const auto& c : cas)
    EXPECT_EQ(genre_echec_trousseau(c.domaine, c.code), c.genre) << g_quark_to_string(c.domaine) << " " << c.code;
  EXPECT_EQ(raison_echec_trousseau(G::Absent), "aucun trousseau n’est démarré dans cette session");
  EXPECT_EQ(raison_echec_trousseau(G::Muet), "il ne répond pas");
  EXPECT_EQ(raison_echec_trousseau(G::Refus), "il a refusé la demande");
}

}  // namespace
}  // namespace velto::comptes
