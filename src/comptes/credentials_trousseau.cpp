#include "comptes/credentials_trousseau.hpp"

#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "commun/chemins.hpp"
#include "commun/fichiers.hpp"
#include "commun/verrou_fichier.hpp"
#include "socle/execution_commande.hpp"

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

GenreEchecTrousseau genre_de_l_erreur(const GError* e) {
  return e ? genre_echec_trousseau(e->domain, e->code) : GenreEchecTrousseau::Refus;
}

std::string texte_muet(std::string_view raison) {
  return fmt::format(fmt::runtime(TEXTE_TROUSSEAU_MUET), raison);
}

// The Secret Service's name has no owner on the bus (its keyring has ended,
// whether or not another one has taken the name since).
bool service_parti(const GError* e) {
  return e && (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
               g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
}

// The error's text (and the error freed): a keyring that is not there or does
// not answer is named as an unreachable keyring, one that refused says so.
std::string texte_erreur(GError* e) {
  const GenreEchecTrousseau genre = genre_de_l_erreur(e);
  if (e) g_error_free(e);
  if (genre == GenreEchecTrousseau::Refus) return std::string(TEXTE_TROUSSEAU_REFUS);
  return texte_muet(raison_echec_trousseau(genre));
}

std::atomic<std::chrono::milliseconds::rep>& delai_ms() {
  static std::atomic<std::chrono::milliseconds::rep> d{std::chrono::milliseconds(DELAI_TROUSSEAU).count()};
  return d;
}

// The end of one asynchronous call. When its wait gave up, the callback frees it.
struct Fin {
  GAsyncResult* resultat = nullptr;
  bool abandonnee = false;
};

void sur_fin(GObject*, GAsyncResult* r, gpointer donnees) {
  auto* f = static_cast<Fin*>(donnees);
  if (f->abandonnee) {
    delete f;
    return;
  }
  f->resultat = G_ASYNC_RESULT(g_object_ref(r));
}

struct Minuterie {
  GCancellable* annulation;
  bool passee = false;
};

gboolean sur_delai(gpointer donnees) {
  auto* m = static_cast<Minuterie*>(donnees);
  m->passee = true;
  g_cancellable_cancel(m->annulation);
  return G_SOURCE_REMOVE;
}

thread_local int sans_boucle_gui = 0;

// The command run of this thread one of whose keyring calls passed the limit:
// its later calls answer the keyring's silence at once instead of waiting again.
thread_local std::uint64_t commande_sans_reponse = 0;

std::atomic<std::uint64_t> changements{1};
std::atomic<bool> annonces_recues{false};

void sur_annonce(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer) {
  noter_changement_trousseau();
}

// Counts a change once the store or delete is over (whatever its outcome), so
// that a value read before it never passes for one read after it.
struct ApresChangement {
  ~ApresChangement() { noter_changement_trousseau(); }
};

// The Secret Service's item announcements, heard on a thread and context of
// their own (nothing else need turn a main loop for them).
void ecouter_annonces(SecretService* service) {
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
  if (!bus) return;
  g_object_ref(bus);
  std::thread([bus] {
    GMainContext* contexte = g_main_context_new();
    g_main_context_push_thread_default(contexte);
    for (const char* signal : {"ItemCreated", "ItemChanged", "ItemDeleted"})
      g_dbus_connection_signal_subscribe(bus, nullptr, "org.freedesktop.Secret.Collection", signal, nullptr, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, sur_annonce, nullptr, nullptr);
    noter_changement_trousseau();
    annonces_recues = true;
    for (;;) g_main_context_iteration(contexte, TRUE);
  }).detach();
}

// The GUI thread owns the default context and has not pushed another one.
bool sur_fil_gui() {
  if (sans_boucle_gui > 0) return false;
  GMainContext* defaut = g_main_context_default();
  GMainContext* courant = g_main_context_get_thread_default();
  return g_main_context_is_owner(defaut) && (!courant || courant == defaut);
}

// One libsecret call: `lancer(annulation, rappel, donnees)` starts it, then a
// main context turns until it ends or the limit passes (the call is then
// cancelled and left behind). The default context on the GUI thread, so the
// windows keep drawing; a context of the call's own elsewhere. Answers the
// result to finish, or nullptr when the limit passed.
template <typename Lancer>
GAsyncResult* attendre_appel(Lancer lancer) {
  const bool gui = sur_fil_gui();
  GMainContext* contexte = gui ? g_main_context_default() : g_main_context_new();
  if (!gui) g_main_context_push_thread_default(contexte);
  Minuterie m{g_cancellable_new()};
  GSource* source = g_timeout_source_new(static_cast<guint>(delai_ms().load()));
  g_source_set_callback(source, sur_delai, &m, nullptr);
  g_source_attach(source, contexte);
  auto* fin = new Fin;
  lancer(m.annulation, sur_fin, fin);
  while (!fin->resultat && !m.passee) g_main_context_iteration(contexte, TRUE);
  g_source_destroy(source);
  g_source_unref(source);
  g_object_unref(m.annulation);
  GAsyncResult* r = fin->resultat;
  if (r)
    delete fin;
  else
    fin->abandonnee = true;
  if (!gui) {
    g_main_context_pop_thread_default(contexte);
    g_main_context_unref(contexte);
  }
  return r;
}

// The call's answer: `finir(resultat, &erreur)`, the keyring's silence, or a
// failure known by its text alone (`echec`).
template <typename T>
struct Reponse {
  T valeur{};
  GError* erreur = nullptr;
  bool muet = false;
  std::string echec;
  bool echouee() const { return muet || erreur || !echec.empty(); }
  // The error text (and the error freed).
  std::string texte() {
    if (!echec.empty()) return echec;
    return muet ? texte_muet(fmt::format("aucune réponse en {} s", secondes())) : texte_erreur(erreur);
  }
  // The same for a failed connection, always named as an unreachable keyring.
  std::string texte_connexion() {
    if (muet || !echec.empty()) return texte();
    return texte_muet(raison());
  }
  // What the keyring did, after a lead-in (and the error freed).
  std::string raison() {
    const GenreEchecTrousseau genre = genre_de_l_erreur(erreur);
    g_clear_error(&erreur);
    return std::string(raison_echec_trousseau(genre));
  }
  static long long secondes() { return (delai_ms().load() + 999) / 1000; }
};

// One call within the limit. Once a call of a command has gone unanswered,
// the command's later calls are not made: they answer the same silence.
template <typename Lancer, typename Finir>
auto appel_borne(Lancer lancer, Finir finir) {
  using T = decltype(finir(nullptr, nullptr));
  Reponse<T> rep;
  const std::uint64_t commande = socle::execution_commande();
  if (commande != 0 && commande == commande_sans_reponse) {
    rep.muet = true;
    return rep;
  }
  GAsyncResult* r = attendre_appel(lancer);
  if (!r) {
    if (commande != 0) commande_sans_reponse = commande;
    rep.muet = true;
    return rep;
  }
  rep.valeur = finir(r, &rep.erreur);
  g_object_unref(r);
  return rep;
}

constexpr const char* NOM_SERVICE_SECRETS = "org.freedesktop.secrets";
constexpr const char* CLE_PROPRIETAIRE = "velto-proprietaire";

SecretService* ouvrir_service(SecretServiceFlags options, Reponse<SecretService*>& rep) {
  rep = appel_borne(
      [options](GCancellable* c, GAsyncReadyCallback f, gpointer d) {
        secret_service_open(SECRET_TYPE_SERVICE, nullptr, options, c, f, d);
      },
      [](GAsyncResult* r, GError** e) { return secret_service_open_finish(r, e); });
  // The keyring that answers this connection, by its unique bus name: its
  // encryption session and its items' paths hold for that keyring alone.
  if (rep.valeur)
    g_object_set_data_full(G_OBJECT(rep.valeur), CLE_PROPRIETAIRE,
                           g_dbus_proxy_get_name_owner(G_DBUS_PROXY(rep.valeur)), g_free);
  return rep.valeur;
}

// Another keyring has taken the Secret Service's name since the connection
// was made (the one it spoke to ended and a new one started): the calls on
// it then fail on what belonged to the old one, such as its session.
bool service_remplace(SecretService* s) {
  const auto* connu = static_cast<const char*>(g_object_get_data(G_OBJECT(s), CLE_PROPRIETAIRE));
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(s));
  if (!connu || !bus) return false;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetNameOwner",
                                            g_variant_new("(s)", NOM_SERVICE_SECRETS), G_VARIANT_TYPE("(s)"),
                                            G_DBUS_CALL_FLAGS_NONE, static_cast<int>(delai_ms().load()), nullptr,
                                            nullptr);
  if (!r) return false;
  const gchar* actuel = nullptr;
  g_variant_get(r, "(&s)", &actuel);
  const bool autre = std::string_view(actuel) != connu;
  g_variant_unref(r);
  return autre;
}

// A secret's bytes as text; the value is let go.
std::string texte_du_secret(SecretValue* v) {
  gsize n = 0;
  const gchar* octets = secret_value_get(v, &n);
  std::string texte(octets ? octets : "", octets ? n : 0);
  secret_value_unref(v);
  return texte;
}

// The process's store: the Secret Service connection, or the reason it failed.
struct Installation {
  std::mutex verrou;
  bool faite = false;
  SecretService* service = nullptr;  // one reference; replaced when its service has left the bus
  std::string erreur;
};

struct Relacher {
  void operator()(SecretService* s) const { g_object_unref(s); }
};
// A reference to a connection, held for the length of a call.
using Service = std::unique_ptr<SecretService, Relacher>;

Service retenir(SecretService* s) { return Service(SECRET_SERVICE(g_object_ref(s))); }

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
  Service service;
};

Resultat<Entree> entree_trousseau(std::string_view nom) {
  auto ouvert = initialiser_trousseau();
  auto& i = installation();
  Service service;
  bool faite;
  {
    std::lock_guard l(i.verrou);
    if (i.service) service = retenir(i.service);
    faite = i.faite;
  }
  // A keyring silent at the connection is named as such; any other failure stays.
  if (!service) return std::unexpected(faite ? std::string(TEXTE_SANS_MAGASIN) : ouvert.error());
  if (auto v = verifier_nom_trousseau(nom); !v) return std::unexpected(v.error());
  return Entree{std::string(nom), std::move(service)};
}

// A new connection in place of `perdue`, whose service has left the bus,
// unless another call has already replaced it; the connection to use, or the
// text of the failure.
Resultat<Service> reconnecter(SecretService* perdue) {
  auto& i = installation();
  {
    std::lock_guard l(i.verrou);
    if (i.service && i.service != perdue) return retenir(i.service);
  }
  Reponse<SecretService*> rep;
  SecretService* s = ouvrir_service(SECRET_SERVICE_NONE, rep);
  if (!s) return std::unexpected(rep.texte_connexion());
  noter_changement_trousseau();  // the keyring now on the bus may hold other items
  std::lock_guard l(i.verrou);
  if (i.service == perdue) std::swap(i.service, s);
  if (s) g_object_unref(s);  // the lost connection, or the one made in vain
  return retenir(i.service);
}

// `appeler(service)` on the entry's connection. When the service has left the
// bus (its keyring ended, and maybe a new one has started since), or a call
// failed on a connection whose keyring another one has replaced, the
// connection is made again and the call repeated once on it.
template <typename Appeler>
auto sur_service(Entree& e, Appeler appeler) {
  auto rep = appeler(e.service.get());
  if (!service_parti(rep.erreur) && !(rep.erreur && service_remplace(e.service.get()))) return rep;
  g_clear_error(&rep.erreur);
  auto nouvelle = reconnecter(e.service.get());
  if (!nouvelle) {
    rep.echec = nouvelle.error();
    return rep;
  }
  e.service = std::move(*nouvelle);
  return appeler(e.service.get());
}

// A store's failure: its text, and whether the keyring left it unanswered.
struct EchecStockage {
  std::string texte;
  bool muet = false;
  // The name itself cannot be stored (it holds a NUL): no other try can help.
  bool nom_refuse = false;
};

// Another program may have written the entry again under another schema name
// (secret-tool stores the same two attributes as a generic item): the store
// then makes a second item beside that one, or the keyring writes our secret
// into that item and leaves it under the other name; a lookup may answer any
// of them. Once ours is written, the items under another schema name that hold
// another secret, or one that cannot be read, are removed. An item under our
// own schema name is never removed: it is ours, or the item of a store of
// ours that ran beside this one (its secret may be the later one). A failure
// here leaves them, as before the store.
void retirer_doubles(Entree& e, std::string_view secret) {
  GHashTable* a = attributs(e.nom);
  auto trouves = sur_service(e, [&](SecretService* s) {
    return appel_borne(
        [&](GCancellable* c, GAsyncReadyCallback f, gpointer d) {
          const auto options = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
          secret_service_search(s, schema(), a, options, c, f, d);
        },
        [&](GAsyncResult* r, GError** err) { return secret_service_search_finish(s, r, err); });
  });
  g_hash_table_unref(a);
  if (trouves.echouee()) {
    g_clear_error(&trouves.erreur);
    return;
  }
  for (GList* l = trouves.valeur; l; l = l->next) {
    SecretItem* item = SECRET_ITEM(l->data);
    GHashTable* attrs = secret_item_get_attributes(item);
    const auto* nom_schema = static_cast<const char*>(g_hash_table_lookup(attrs, "xdg:schema"));
    bool garder = nom_schema && std::string_view(nom_schema) == schema()->name;
    g_hash_table_unref(attrs);
    if (!garder)
      if (SecretValue* v = secret_item_get_secret(item)) garder = texte_du_secret(v) == secret;
    if (garder) continue;
    auto retrait = appel_borne(
        [&](GCancellable* c, GAsyncReadyCallback f, gpointer d) { secret_item_delete(item, c, f, d); },
        [&](GAsyncResult* r, GError** err) { return secret_item_delete_finish(item, r, err); });
    g_clear_error(&retrait.erreur);
    if (retrait.muet) break;
  }
  g_list_free_full(trouves.valeur, g_object_unref);
}

// The turn of one store and its clean-up among this user's stores: the
// threads of this process and the other processes of the program (the
// browser host beside the window) store one at a time, so that a clean-up
// never runs beside another store. Held as an exclusive flock on a file of
// the data folder, which nothing removes.
constexpr std::string_view NOM_VERROU_TROUSSEAU = "trousseau.verrou";
thread_local int tours_tenus = 0;

// The turn, while held.
class TourStockage {
 public:
  TourStockage() = default;
  explicit TourStockage(VerrouFichier verrou) : verrou_(std::move(verrou)) { ++tours_tenus; }
  TourStockage(const TourStockage&) = delete;
  TourStockage& operator=(const TourStockage&) = delete;
  ~TourStockage() {
    if (verrou_) --tours_tenus;
  }
  bool pris() const { return verrou_.has_value(); }

 private:
  std::optional<VerrouFichier> verrou_;
};

// Waits for the turn, at most as long as one keyring call. Not taken (the
// store then goes on without its clean-up) when the wait passes that limit,
// when this thread already holds it (a command run inside another's wait on
// the GUI thread), or when the data folder or its lock file are not to be had.
std::unique_ptr<TourStockage> attendre_tour_stockage() {
  if (tours_tenus > 0) return std::make_unique<TourStockage>();
  auto dossier = dossier_donnees();
  if (!dossier || !creer_dossier_prive(*dossier)) return std::make_unique<TourStockage>();
  const fs::path chemin = *dossier / NOM_VERROU_TROUSSEAU;
  const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(delai_ms().load());
  for (;;) {
    auto verrou = prendre_verrou_fichier(chemin);
    // Where the file system has no locks nothing keeps the other stores out:
    // the turn is not taken.
    if (verrou && !verrou->tenu()) return std::make_unique<TourStockage>();
    if (verrou) return std::make_unique<TourStockage>(std::move(*verrou));
    if (verrou.error().genre != EchecVerrouFichier::Genre::Occupe || std::chrono::steady_clock::now() >= fin)
      return std::make_unique<TourStockage>();
    // The windows keep drawing while the GUI thread waits, as in a keyring call.
    if (sur_fil_gui()) g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::expected<void, EchecStockage> poser_secret(Entree& e, std::string_view secret) {
  const auto tour = attendre_tour_stockage();
  GHashTable* a = attributs(e.nom);
  SecretValue* v = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  std::string etiquette = fmt::format("VeltoSuite : {}", e.nom);
  auto rep = sur_service(e, [&](SecretService* s) {
    return appel_borne(
        [&](GCancellable* c, GAsyncReadyCallback f, gpointer d) {
          secret_service_store(s, schema(), a, SECRET_COLLECTION_DEFAULT, etiquette.c_str(), v, c, f, d);
        },
        [&](GAsyncResult* r, GError** err) { return secret_service_store_finish(s, r, err); });
  });
  secret_value_unref(v);
  g_hash_table_unref(a);
  if (rep.echouee() || !rep.valeur) return std::unexpected(EchecStockage{rep.texte(), rep.muet});
  if (tour->pris()) retirer_doubles(e, secret);
  return {};
}

std::expected<void, EchecStockage> stocker(std::string_view nom, std::string_view secret) {
  if (auto v = verifier_nom_trousseau(nom); !v) return std::unexpected(EchecStockage{v.error(), false, true});
  auto e = entree_trousseau(nom);
  if (!e) return std::unexpected(EchecStockage{e.error()});
  return poser_secret(*e, secret);
}

// The kept reads of each command run under way, by the run's number, each
// set with the generation it was read in and each read with its time; a
// run's set goes when the run ends.
struct LecturesRetenues {
  struct Lue {
    std::optional<std::string> secret;
    std::chrono::steady_clock::time_point quand;
  };
  struct Lot {
    std::uint64_t generation = 0;
    std::map<std::string, Lue, std::less<>> lues;
  };
  std::mutex verrou;
  std::map<std::uint64_t, Lot> par_execution;
};

LecturesRetenues& lectures_retenues() {
  static auto* l = new LecturesRetenues;
  return *l;
}

void oublier_lectures_de(std::uint64_t execution) {
  auto& l = lectures_retenues();
  std::lock_guard v(l.verrou);
  l.par_execution.erase(execution);
}

// The reads of a run are dropped as it ends, from the first one kept on.
void suivre_fins_d_execution() {
  static const bool suivies = (socle::definir_fin_execution(&oublier_lectures_de), true);
  (void)suivies;
}

}  // namespace

std::optional<std::optional<std::string>> secret_retenu(std::string_view nom) {
  const std::uint64_t execution = socle::execution_commande();
  const std::uint64_t generation = generation_trousseau();
  if (execution == 0 || generation == 0) return std::nullopt;
  auto& l = lectures_retenues();
  std::lock_guard v(l.verrou);
  auto lot = l.par_execution.find(execution);
  if (lot == l.par_execution.end()) return std::nullopt;
  if (lot->second.generation != generation) {
    l.par_execution.erase(lot);
    return std::nullopt;
  }
  auto it = lot->second.lues.find(nom);
  if (it == lot->second.lues.end()) return std::nullopt;
  if (std::chrono::steady_clock::now() - it->second.quand >= AGE_MAX_RETENUE) {
    lot->second.lues.erase(it);
    return std::nullopt;
  }
  return it->second.secret;
}

Resultat<std::optional<std::string>> lire_trousseau(std::string_view nom, Lecture lecture) {
  const std::uint64_t execution = socle::execution_commande();
  if (lecture == Lecture::Directe || execution == 0) return lire_trousseau(nom);
  if (auto retenu = secret_retenu(nom)) return *retenu;
  // Taken before the reading: a change during it leaves the next call to read again.
  const std::uint64_t generation = generation_trousseau();
  const auto quand = std::chrono::steady_clock::now();
  auto lu = lire_trousseau(nom);
  if (!lu || generation == 0) return lu;
  suivre_fins_d_execution();
  auto& l = lectures_retenues();
  std::lock_guard v(l.verrou);
  auto& lot = l.par_execution[execution];
  if (lot.generation != generation) {
    if (lot.generation > generation) return lu;  // a later reading has already started a newer set
    lot.lues.clear();
    lot.generation = generation;
  }
  lot.lues.insert_or_assign(std::string(nom), LecturesRetenues::Lue{*lu, quand});
  return lu;
}

std::uint64_t generation_trousseau() {
  if (!annonces_recues.load() || magasin_remplacant()) return 0;
  return changements.load();
}

void noter_changement_trousseau() { ++changements; }

void entrer_sans_boucle_gui() { ++sans_boucle_gui; }
void sortir_sans_boucle_gui() { --sans_boucle_gui; }

Resultat<void> verifier_nom_trousseau(std::string_view nom) {
  if (nom.find('\0') != std::string_view::npos) return std::unexpected(std::string(TEXTE_NOM_NUL));
  return {};
}

Resultat<void> initialiser_trousseau() {
  auto& i = installation();
  {
    std::lock_guard l(i.verrou);
    if (i.faite) return i.service ? Resultat<void>() : std::unexpected(i.erreur);
  }
  // Not under the lock: on the GUI thread another command may come in during the wait.
  Reponse<SecretService*> rep;
  SecretService* s = ouvrir_service(SECRET_SERVICE_NONE, rep);
  std::lock_guard l(i.verrou);
  if (i.faite) {
    if (s) g_object_unref(s);
  } else if (s) {
    i.service = s;
    i.faite = true;
    ecouter_annonces(s);
  } else if (rep.muet) {
    return std::unexpected(rep.texte());  // a silent keyring is asked again next time
  } else {
    i.erreur = rep.texte();
    i.faite = true;
  }
  if (!i.service) return std::unexpected(i.erreur);
  return {};
}

GenreEchecTrousseau genre_echec_trousseau(std::uint32_t domaine, int code) {
  using G = GenreEchecTrousseau;
  if (domaine == G_DBUS_ERROR) {
    switch (static_cast<GDBusError>(code)) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY: return G::Absent;
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_LIMITS_EXCEEDED: return G::Muet;
      default: return G::Refus;
    }
  }
  // An error the keyring sent under a name GIO does not know, or a refused
  // access; otherwise the bus connection itself could not be made, or broke.
  if (domaine == G_IO_ERROR)
    return code == G_IO_ERROR_DBUS_ERROR || code == G_IO_ERROR_PERMISSION_DENIED ? G::Refus : G::Muet;
  return G::Refus;
}

std::string_view raison_echec_trousseau(GenreEchecTrousseau genre) {
  switch (genre) {
    case GenreEchecTrousseau::Absent: return "aucun trousseau n’est démarré dans cette session";
    case GenreEchecTrousseau::Muet: return "il ne répond pas";
    case GenreEchecTrousseau::Refus: break;
  }
  return "il a refusé la demande";
}

void remplacer_magasin_pour_essais(std::shared_ptr<MagasinSecrets> magasin) {
  std::lock_guard l(verrou_magasin());
  magasin_essais() = std::move(magasin);
}

void regler_delai_trousseau_pour_essais(std::chrono::milliseconds delai) { delai_ms() = delai.count(); }

Resultat<std::optional<std::string>> lire_trousseau(std::string_view nom) {
  if (auto m = magasin_remplacant()) return m->lire(nom);
  auto e = entree_trousseau(nom);
  if (!e) return std::unexpected(e.error());
  GHashTable* a = attributs(e->nom);
  auto rep = sur_service(*e, [&](SecretService* s) {
    return appel_borne(
        [&](GCancellable* c, GAsyncReadyCallback f, gpointer d) { secret_service_lookup(s, schema(), a, c, f, d); },
        [&](GAsyncResult* r, GError** err) { return secret_service_lookup_finish(s, r, err); });
  });
  g_hash_table_unref(a);
  if (rep.echouee()) return std::unexpected(rep.texte());
  if (!rep.valeur) return std::optional<std::string>();
  return std::optional<std::string>(texte_du_secret(rep.valeur));
}

Resultat<void> effacer_trousseau(std::string_view nom) {
  ApresChangement apres;
  if (auto m = magasin_remplacant()) return m->effacer(nom);
  auto e = entree_trousseau(nom);
  if (!e) return std::unexpected(e.error());
  GHashTable* a = attributs(e->nom);
  auto rep = sur_service(*e, [&](SecretService* s) {
    return appel_borne(
        [&](GCancellable* c, GAsyncReadyCallback f, gpointer d) { secret_service_clear(s, schema(), a, c, f, d); },
        [&](GAsyncResult* r, GError** err) { return secret_service_clear_finish(s, r, err); });
  });
  g_hash_table_unref(a);
  if (rep.echouee()) return std::unexpected(rep.texte());  // false without error: nothing to delete
  return {};
}

Resultat<void> enregistrer_trousseau(std::string_view nom, std::string_view secret) {
  ApresChangement apres;
  if (auto m = magasin_remplacant()) return m->enregistrer(nom, secret);
  auto premier = stocker(nom, secret);
  if (premier) return {};
  // No collection can help such a name, nor reach a keyring that does not answer.
  if (premier.error().nom_refuse || premier.error().muet) return std::unexpected(premier.error().texte);

  // A fresh desktop session may have no default collection: look, create one, retry once.
  Reponse<SecretService*> ouverture;
  SecretService* s = ouvrir_service(SECRET_SERVICE_OPEN_SESSION, ouverture);
  if (!s) return std::unexpected(ouverture.texte_connexion());

  auto alias = appel_borne(
      [s](GCancellable* c, GAsyncReadyCallback f, gpointer d) {
        secret_service_read_alias_dbus_path(s, "default", c, f, d);
      },
      [s](GAsyncResult* r, GError** err) { return secret_service_read_alias_dbus_path_finish(s, r, err); });
  if (alias.muet) {
    g_object_unref(s);
    return std::unexpected(alias.texte());
  }
  if (alias.erreur) g_clear_error(&alias.erreur);  // an unreadable alias counts as no default collection
  bool a_defaut = alias.valeur && std::string_view(alias.valeur) != "/";
  g_free(alias.valeur);
  if (a_defaut) {
    g_object_unref(s);
    return std::unexpected(premier.error().texte);
  }

  auto creation = appel_borne(
      [s](GCancellable* c, GAsyncReadyCallback f, gpointer d) {
        secret_collection_create(s, "Connexion", "default", SECRET_COLLECTION_CREATE_NONE, c, f, d);
      },
      [](GAsyncResult* r, GError** err) { return secret_collection_create_finish(r, err); });
  g_object_unref(s);
  if (creation.muet || service_parti(creation.erreur)) return std::unexpected(creation.texte());
  if (!creation.valeur)
    return std::unexpected(fmt::format("Le trousseau du système n’a pas été créé : {}", creation.raison()));
  g_object_unref(creation.valeur);

  auto second = stocker(nom, secret);
  if (!second) return std::unexpected(second.error().texte);
  return {};
}

}  // namespace velto::comptes
