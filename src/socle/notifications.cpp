/*
 * Sends desktop notifications over a private session-bus connection and brings each outcome back
 * to its sender. The first call builds the one Service, whose thread runs the loop that receives
 * signals for the rest of the process. envoyer blocks for the server's answer, then registers the
 * caller's callback under the server's bus name and the id; the signal handler looks up the same
 * pair. As a signal can overtake that registration, outcomes nobody claims yet are kept aside, and
 * both maps share one mutex. Callbacks run with that mutex released.
 */
#include "socle/notifications.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "commun/utf8.hpp"

namespace velto::socle {

namespace {

constexpr const char* NOM = "org.freedesktop.Notifications";
constexpr const char* CHEMIN = "/org/freedesktop/Notifications";
// The installed desktop entry (VeltoSuite.desktop) by its name without the
// suffix, as the "desktop-entry" hint wants it: the shell files the
// notifications under the application that entry launches.
constexpr const char* ENTREE_BUREAU = "VeltoSuite";
// How long a call to the server may take.
constexpr int DELAI_APPEL_MS = 10000;

// A notification as its server knows it: the server's unique bus name and the
// id it gave. A server that restarts numbers from 1 again, and any program on
// the bus may send a signal: an outcome counts only from the server that
// answered the Notify.
using CleNotification = std::pair<std::string, std::uint32_t>;

// One connection for the process, with its signals handled on a thread of its
// own so they arrive whatever the GUI thread does.
class Service {
 public:
  // Never destroyed, because the detached thread goes on using the object until the process ends.
  static Service& instance() {
    static auto* s = new Service();
    return *s;
  }

  GDBusConnection* connexion() { return connexion_; }

  // Registers the callback for an outcome still to come, or delivers one that came first. The
  // server may report a click or a closing between its answer to Notify and this call, so both
  // maps are examined under one lock: the signal handler then sees either the callback or an empty
  // place, never a gap between them.
  void attendre_suite(const CleNotification& cle, SuiteNotification suite) {
    std::optional<IssueNotification> deja;
    {
      std::lock_guard l(verrou_);
      if (auto it = orphelines_.find(cle); it != orphelines_.end()) {
        deja = it->second;
        orphelines_.erase(it);
      } else {
        suites_[cle] = std::move(suite);
      }
    }
    // The callback was moved only in the other branch, so it is still whole here. It runs on the
    // caller's thread, after the lock is released.
    if (deja) suite(*deja);
  }

  // Does nothing when the outcome was already delivered. One that arrives later finds no callback
  // and is put in orphelines_.
  void oublier_suite(const CleNotification& cle) {
    std::lock_guard l(verrou_);
    suites_.erase(cle);
  }

  std::size_t suites_en_attente() {
    std::lock_guard l(verrou_);
    return suites_.size();
  }

 private:
  // Starts the bus thread and returns once the connection attempt is over, so that connexion_ is
  // settled before a caller can read it.
  Service() {
    contexte_ = g_main_context_new();
    std::promise<void> pret;
    auto f = pret.get_future();
    fil_ = std::thread([this, &pret] {
      // GDBus delivers signals to the context that is the thread's default at the time of
      // subscribing; this must therefore come before the subscriptions below.
      g_main_context_push_thread_default(contexte_);
      GMainLoop* boucle = g_main_loop_new(contexte_, FALSE);
      gchar* adresse = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      // A connection of its own, not the shared one from g_bus_get. Without the message-bus flag
      // it would not register with the bus and would have no unique name.
      if (adresse)
        connexion_ = g_dbus_connection_new_for_address_sync(
            adresse,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
      g_free(adresse);
      if (connexion_) {
        // Subscribing by the well-known name still hands the handler the sender's unique name,
        // which is what the keys hold.
        g_dbus_connection_signal_subscribe(connexion_, nullptr, NOM, "ActionInvoked", CHEMIN, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &Service::signal, this, nullptr);
        g_dbus_connection_signal_subscribe(connexion_, nullptr, NOM, "NotificationClosed", CHEMIN, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &Service::signal, this, nullptr);
      }
      // Announced with or without a connection, or the constructor would wait forever. The promise
      // lives on the constructor's stack, so the thread must not use it after this.
      pret.set_value();
      g_main_loop_run(boucle);
    });
    fil_.detach();
    f.wait();
  }

  // Runs on the bus thread for both subscribed signals: reads the id and the outcome, then hands
  // them to the waiting callback or keeps them for a sender that has not registered yet. A
  // callback that blocks holds up the signals behind it.
  static void signal(GDBusConnection*, const gchar* emetteur, const gchar*, const gchar*, const gchar* nom,
                     GVariant* params, gpointer donnees) {
    auto* s = static_cast<Service*>(donnees);
    if (!emetteur) return;
    guint32 id = 0;
    IssueNotification issue{IssueNotification::Genre::Fermee, {}, 0};
    if (std::string_view(nom) == "ActionInvoked") {
      // g_variant_get needs a format that matches the value, so a signal of another shape is
      // dropped first.
      if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
      const gchar* action = nullptr;
      // "&s" borrows the text from params; the assignment below copies it into the outcome.
      g_variant_get(params, "(u&s)", &id, &action);
      issue = {IssueNotification::Genre::Action, action, 0};
    } else {
      if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
      g_variant_get(params, "(uu)", &id, &issue.raison);
    }
    SuiteNotification suite;
    const CleNotification cle{emetteur, id};
    {
      std::lock_guard l(s->verrou_);
      auto it = s->suites_.find(cle);
      if (it == s->suites_.end()) {
        // Perhaps our own notification, whose sender has not yet taken its id:
        // keep the latest few outcomes for it.
        if (s->orphelines_.size() >= 64) s->orphelines_.erase(s->orphelines_.begin());
        // emplace leaves an existing entry alone, so a click followed by its closing stays
        // recorded as a click.
        s->orphelines_.emplace(cle, issue);
        return;
      }
      // Taken out of the map before the call, so the closing that follows a click does not call it
      // a second time.
      suite = std::move(it->second);
      s->suites_.erase(it);
    }
    // Called outside the lock: a callback that sends or forgets a notification takes the same
    // non-recursive mutex.
    if (suite) suite(issue);
  }

  GMainContext* contexte_ = nullptr;
  // Set on the bus thread before the constructor returns and not changed afterwards; null when the
  // session bus could not be reached, and the calls then report the service as unreachable.
  GDBusConnection* connexion_ = nullptr;
  std::thread fil_;
  std::mutex verrou_;
  std::map<CleNotification, SuiteNotification> suites_;
  // Outcomes that came before their sender registered, or after it stopped waiting.
  std::map<CleNotification, IssueNotification> orphelines_;
};

// Sends the notification and answers it as its server knows it.
Resultat<CleNotification> envoyer(const Notification& n, SuiteNotification suite) {
  auto& s = Service::instance();
  if (!s.connexion()) return std::unexpected(std::string("Le service de notifications est injoignable."));
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The protocol wants one flat list, key then label: {"default", "Ouvrir"} and {"non", "Ignorer"}
  // become four strings in that order.
  for (const auto& [cle, libelle] : n.actions) {
    g_variant_builder_add(&actions, "s", cle.c_str());
    g_variant_builder_add(&actions, "s", libelle.c_str());
  }
  GVariantBuilder indices;
  g_variant_builder_init(&indices, G_VARIANT_TYPE("a{sv}"));
  // The bus carries NUL-terminated UTF-8.
  auto texte_valide = [](const std::string& t) { return utf8_valide(t) && t.find('\0') == std::string::npos; };
  bool indices_valides = true;
  if (n.indices) {
    for (const auto& [nom, valeur] : *n.indices) {
      const auto* texte = std::get_if<std::string>(&valeur);
      if (!texte_valide(nom) || (texte && !texte_valide(*texte))) {
        // An invalid hint is only noted here, so that both builders are cleared in one place
        // below.
        indices_valides = false;
        continue;
      }
      g_variant_builder_add(&indices, "{sv}", nom.c_str(),
                            texte ? g_variant_new_string(texte->c_str()) : g_variant_new_boolean(std::get<bool>(valeur)));
    }
  } else {
    g_variant_builder_add(&indices, "{sv}", "desktop-entry", g_variant_new_string(ENTREE_BUREAU));
    if (!n.son) g_variant_builder_add(&indices, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  }
  if (!indices_valides || !texte_valide(n.titre) || !texte_valide(n.corps) || !texte_valide(n.icone)) {
    // Builders that never reach g_variant_builder_end own memory that has to be released by hand.
    g_variant_builder_clear(&actions);
    g_variant_builder_clear(&indices);
    return std::unexpected(std::string("La notification n’est pas un texte valide."));
  }
  // The message itself, not a plain call: its answer names the server that gave the id.
  GDBusMessage* appel = g_dbus_message_new_method_call(NOM, CHEMIN, NOM, "Notify");
  // The 0 asks for a new notification instead of replacing an earlier one. "@" inserts the values
  // already built, and the message takes over the floating variant, so none of them is released
  // here.
  g_dbus_message_set_body(appel, g_variant_new("(susss@as@a{sv}i)", "VeltoSuite", 0u, n.icone.c_str(),
                                               n.titre.c_str(), n.corps.c_str(), g_variant_builder_end(&actions),
                                               g_variant_builder_end(&indices), n.delai_ms));
  GError* e = nullptr;
  GDBusMessage* reponse = g_dbus_connection_send_message_with_reply_sync(
      s.connexion(), appel, G_DBUS_SEND_MESSAGE_FLAGS_NONE, DELAI_APPEL_MS, nullptr, nullptr, &e);
  g_object_unref(appel);
  // An error reply is also a message: g_dbus_message_to_gerror recognises it and fills e, so only
  // a real answer enters this block.
  if (reponse && !g_dbus_message_to_gerror(reponse, &e)) {
    GVariant* corps = g_dbus_message_get_body(reponse);
    const gchar* serveur = g_dbus_message_get_sender(reponse);
    if (corps && serveur && g_variant_is_of_type(corps, G_VARIANT_TYPE("(u)"))) {
      guint32 id = 0;
      g_variant_get(corps, "(u)", &id);
      // The reply is released next, so the server's name is copied into the key first.
      CleNotification cle{serveur, id};
      g_object_unref(reponse);
      if (suite) s.attendre_suite(cle, std::move(suite));
      return cle;
    }
    // Gives the failure path below a text when the reply came without an error but has the wrong
    // shape.
    e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "réponse inattendue");
  }
  if (reponse) g_object_unref(reponse);
  std::string t = e ? e->message : "";
  g_clear_error(&e);
  return std::unexpected(fmt::format("La notification n’a pas pu être affichée : {}", t));
}

}  // namespace

// Hands back only the id; the server's name stays inside, as part of the key for the callback.
Resultat<std::uint32_t> notifier(const Notification& n, SuiteNotification suite) {
  auto cle = envoyer(n, std::move(suite));
  if (!cle) return std::unexpected(cle.error());
  return cle->second;
}

Resultat<std::optional<IssueNotification>> notifier_et_attendre(const Notification& n,
                                                                 std::chrono::milliseconds delai) {
  // Shared with the callback, which the bus thread may already have taken from the map when the
  // wait runs out; the promise must then outlive this function.
  auto promesse = std::make_shared<std::promise<IssueNotification>>();
  auto f = promesse->get_future();
  auto cle = envoyer(n, [promesse](const IssueNotification& i) { promesse->set_value(i); });
  if (!cle) return std::unexpected(cle.error());
  if (f.wait_for(delai) != std::future_status::ready) {
    // Drops the callback, so an abandoned wait no longer counts among the pending ones.
    Service::instance().oublier_suite(*cle);
    return std::optional<IssueNotification>();
  }
  try {
    return std::optional<IssueNotification>(f.get());
  } catch (const std::future_error&) {
    // The server gave this id again while it waited: the later one took its wait.
    return std::optional<IssueNotification>();
  }
}

Resultat<void> fermer_notification(std::uint32_t id) {
  auto& s = Service::instance();
  if (!s.connexion()) return std::unexpected(std::string("Le service de notifications est injoignable."));
  GError* e = nullptr;
  // Goes to the server that owns the name now. A closing it reports comes back through the signal
  // handler like any other.
  GVariant* r = g_dbus_connection_call_sync(s.connexion(), NOM, CHEMIN, NOM, "CloseNotification",
                                            g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, DELAI_APPEL_MS,
                                            nullptr, &e);
  if (!r) {
    std::string t = e ? e->message : "";
    g_clear_error(&e);
    return std::unexpected(fmt::format("La notification n’a pas pu être fermée : {}", t));
  }
  g_variant_unref(r);
  return {};
}

Resultat<std::vector<std::string>> capacites_notifications() {
  auto& s = Service::instance();
  if (!s.connexion()) return std::unexpected(std::string("Le service de notifications est injoignable."));
  GError* e = nullptr;
  // With the reply type given, GDBus turns an answer of another shape into an error, so the "(as)"
  // read below always matches.
  GVariant* r = g_dbus_connection_call_sync(s.connexion(), NOM, CHEMIN, NOM, "GetCapabilities", nullptr,
                                            G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, DELAI_APPEL_MS, nullptr,
                                            &e);
  if (!r) {
    std::string t = e ? e->message : "";
    g_clear_error(&e);
    return std::unexpected(fmt::format("Le service de notifications ne dit pas ce qu’il affiche : {}", t));
  }
  std::vector<std::string> capacites;
  GVariantIter* it = nullptr;
  // The iterator and the "&s" strings it gives point into r, so r is released only after each text
  // has been copied.
  g_variant_get(r, "(as)", &it);
  const gchar* c = nullptr;
  while (g_variant_iter_next(it, "&s", &c)) capacites.emplace_back(c);
  g_variant_iter_free(it);
  g_variant_unref(r);
  return capacites;
}

std::size_t suites_notifications_en_attente() { return Service::instance().suites_en_attente(); }

}  // namespace velto::socle
