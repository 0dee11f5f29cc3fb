#include "comptes/credentials_trousseau.hpp"

#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <mutex>

#include <fmt/format.h>

namespace velto::comptes {

namespace {

constexpr std::string_view TEXTE_SANS_MAGASIN =
    "Aucun magasin de secrets n’est installé : le trousseau du système n’a pas pu être ouvert.";
// Items are found by the two attributes alone, whatever schema name they carry.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "fr.veltosuite.desktop",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::string texte_erreur(GError* e) {
  std::string t = e && e->message ? e->message : "erreur inconnue du trousseau";
  if (e) g_error_free(e);
  return t;
}

// The process's store: the Secret Service connection, or the reason it failed.
struct Installation {
  std::once_flag une_fois;
  SecretService* service = nullptr;  // kept until exit
  std::string erreur;
};

Installation& installation() {
  static auto* i = new Installation;  // never destroyed: workers may outlive statics
  return *i;
}

std::mutex& verrou_magasin() {
  static auto* m = new std::mutex;
  return *m;
}

std::shared_ptr<MagasinSecrets>& magasin_essais() {
  static auto* m = new std::shared_ptr<MagasinSecrets>;
  return *m;
}

std::shared_ptr<MagasinSecrets> magasin_remplacant() {
  std::lock_guard l(verrou_magasin());
  return magasin_essais();
}

// The attributes of one entry; freed by the caller.
GHashTable* attributs(const std::string& nom) {
  GHashTable* a = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(a, const_cast<char*>("service"), g_strdup(std::string(SERVICE_TROUSSEAU).c_str()));
  g_hash_table_insert(a, const_cast<char*>("username"), g_strdup(nom.c_str()));
  return a;
}

// An entry handle: the entry name and the process's store.
struct Entree {
  std::string nom;
  SecretService* service;
};

Resultat<Entree> entree_trousseau(std::string_view nom) {
  (void)initialiser_trousseau();
  auto& i = installation();
  if (!i.service) return std::unexpected(std::string(TEXTE_SANS_MAGASIN));
  if (auto v = verifier_nom_trousseau(nom); !v) return std::unexpected(v.error());
  return Entree{std::string(nom), i.service};
}

Resultat<void> poser_secret(const Entree& e, std::string_view secret) {
  GHashTable* a = attributs(e.nom);
  SecretValue* v = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* err = nullptr;
  std::string etiquette = fmt::format("VeltoSuite : {}", e.nom);
  gboolean ok = secret_service_store_sync(e.service, schema(), a, SECRET_COLLECTION_DEFAULT, etiquette.c_str(), v,
                                          nullptr, &err);
  secret_value_unref(v);
  g_hash_table_unref(a);
  if (!ok) return std::unexpected(texte_erreur(err));
  return {};
}

Resultat<void> stocker(std::string_view nom, std::string_view secret) {
  auto e = entree_trousseau(nom);
  if (!e) return std::unexpected(e.error());
  return poser_secret(*e, secret);
}

}  // namespace

Resultat<void> verifier_nom_trousseau(std::string_view nom) {
  if (nom.find('\0') != std::string_view::npos) return std::unexpected(std::string(TEXTE_NOM_NUL));
  return {};
}

Resultat<void> initialiser_trousseau() {
  auto& i = installation();
  std::call_once(i.une_fois, [&i] {
    GError* err = nullptr;
    SecretService* s = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &err);
    if (s)
      i.service = s;
    else
      i.erreur = texte_erreur(err);
  });
  if (!i.service) return std::unexpected(i.erreur);
  return {};
}

void remplacer_magasin_pour_essais(std::shared_ptr<MagasinSecrets> magasin) {
  std::lock_guard l(verrou_magasin());
  magasin_essais() = std::move(magasin);
}

Resultat<std::optional<std::string>> lire_trousseau(std::string_view nom) {
  if (auto m = magasin_remplacant()) return m->lire(nom);
  auto e = entree_trousseau(nom);
  if (!e) return std::unexpected(e.error());
  GHashTable* a = attributs(e->nom);
  GError* err = nullptr;
  SecretValue* v = secret_service_lookup_sync(e->service, schema(), a, nullptr, &err);
  g_hash_table_unref(a);
  if (err) return std::unexpected(texte_erreur(err));
  if (!v) return std::optional<std::string>();
  gsize n = 0;
  const gchar* octets = secret_value_get(v, &n);
  std::string secret(octets ? octets : "", octets ? n : 0);
  secret_value_unref(v);
  return std::optional<std::string>(std::move(secret));
}

Resultat<void> effacer_trousseau(std::string_view nom) {
  if (auto m = magasin_remplacant()) return m->effacer(nom);
  auto e = entree_trousseau(nom);
  if (!e) return std::unexpected(e.error());
  GHashTable* a = attributs(e->nom);
  GError* err = nullptr;
  secret_service_clear_sync(e->service, schema(), a, nullptr, &err);  // false without error: nothing to delete
  g_hash_table_unref(a);
  if (err) return std::unexpected(texte_erreur(err));
  return {};
}

Resultat<void> enregistrer_trousseau(std::string_view nom, std::string_view secret) {
  if (auto m = magasin_remplacant()) return m->enregistrer(nom, secret);
  auto premier = stocker(nom, secret);
  if (premier) return {};
  if (premier.error() == TEXTE_NOM_NUL) return premier;  // no collection can help such a name

  // A fresh desktop session may have no default collection: look, create one, retry once.
  GError* err = nullptr;
  SecretService* s = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  if (!s)
    return std::unexpected(
        fmt::format("Le trousseau du système ne répond pas (GNOME Keyring ou KWallet) : {}", texte_erreur(err)));

  gchar* chemin = secret_service_read_alias_dbus_path_sync(s, "default", nullptr, &err);
  if (err) g_clear_error(&err);  // an unreadable alias counts as no default collection
  bool a_defaut = chemin && std::string_view(chemin) != "/";
  g_free(chemin);
  if (a_defaut) {
    g_object_unref(s);
    return std::unexpected(premier.error());
  }

  SecretCollection* c =
      secret_collection_create_sync(s, "Connexion", "default", SECRET_COLLECTION_CREATE_NONE, nullptr, &err);
  g_object_unref(s);
  if (!c) return std::unexpected(fmt::format("Le trousseau du système n’a pas été créé : {}", texte_erreur(err)));
  g_object_unref(c);

  auto second = stocker(nom, secret);
  if (!second) return std::unexpected(second.error());
  return {};
}

}  // namespace velto::comptes
