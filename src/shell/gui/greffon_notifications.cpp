// The notification plugin: sends answered later, the active ones, action types, listeners and channels kept as data.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/gui/emplacements.hpp"
#include "shell/gui/outils_greffons.hpp"
#include "socle/notifications.hpp"

namespace velto::shell {

using namespace greffons;

namespace {

using Actions = std::vector<std::pair<std::string, std::string>>;

// What the plugin keeps between calls. Outcomes come on the bus thread, sends
// end on the blocking pool: everything under the lock.
struct Etat {
  // One notification still shown. The server's number is what closes it and what an outcome refers
  // to; the page's id is not checked for uniqueness, so two sends with id 5 are both hit by a
  // removal of 5.
  struct Active {
    std::int64_t id;  // the page's own, else the server's
    std::uint32_t serveur;
    std::string titre;
    std::string corps;
  };
  std::mutex verrou;
  std::vector<Active> actives;
  // Action lists by type identifier; a notification naming a type gets a copy of its actions when
  // it is read, so later registrations do not change it.
  std::map<std::string, Actions> types_actions;
  std::vector<Json> canaux;
  // Last number handed out plus one, so the first listener gets 1.
  std::uint64_t prochain_ecouteur = 1;
};

// A notification read from the page but not yet sent. Without an id from the page, the server's
// number will stand in for it.
struct Demande {
  socle::Notification n;
  std::optional<std::int64_t> id;
};

// Turns the page's object into a notification, resolving its action type against the registered
// ones. It takes the lock itself, so the caller must not hold it.
Resultat<Demande> lire_demande(const Json& args, Etat& etat) {
  if (!args.is_object()) return std::unexpected(std::string("Une notification est attendue (un objet)."));
  auto titre = texte(args, "titre");
  if (!titre) return std::unexpected(titre.error());
  // Initialised by position, so the order must follow the fields of socle::Notification. A missing
  // body or icon becomes an empty string.
  Demande d{{*titre, texte_opt(args, "corps").value_or(""), texte_opt(args, "icone").value_or(""), {}, -1, true}, {}};
  // The id may be absent, but one that is not a whole number is refused rather than ignored.
  if (const Json* v = membre(args, "id")) {
    auto id = json_i64(*v);
    if (!id) return std::unexpected(std::string("« id » est attendu (un nombre)."));
    d.id = *id;
  }
  // Malformed actions are skipped silently, unlike a bad id: [["ok","Yes"],["no"]] yields one
  // action.
  if (const Json* acts = membre(args, "actions"); acts && acts->is_array())
    for (const auto& x : *acts)
      if (x.is_array() && x.size() == 2 && x[0].is_string() && x[1].is_string())
        d.n.actions.emplace_back(x[0].get<std::string>(), x[1].get<std::string>());
  // An unregistered type refuses the whole notification, so types must be registered before they
  // are used.
  if (auto type = texte_opt(args, "actionTypeId")) {
    std::lock_guard l(etat.verrou);
    auto it = etat.types_actions.find(*type);
    if (it == etat.types_actions.end())
      return std::unexpected(fmt::format("Le type d’actions « {} » n’est pas enregistré.", *type));
    // The type's actions come after the notification's own: one of its own and two from the type
    // give three, in that order.
    d.n.actions.insert(d.n.actions.end(), it->second.begin(), it->second.end());
  }
  return d;
}

// Sends one notification (the bus call blocks) and keeps it as active until
// its outcome, which also reaches the page. The outcome may come before the
// send returns: then it is not kept.
Resultat<std::uint32_t> envoyer(const Demande& d, const std::shared_ptr<Etat>& etat, vue::Application* app) {
  // Settles which came first, the end of the send or the outcome. Both fields are read and written
  // under the lock of Etat.
  struct Suivi {
    std::optional<std::uint32_t> serveur;
    bool finie = false;
  };
  // Shared because the outcome callback usually runs after this function has returned.
  auto suivi = std::make_shared<Suivi>();
  auto serveur = socle::notifier(d.n, [etat, suivi, app](const socle::IssueNotification& i) {
    {
      std::lock_guard l(etat->verrou);
      // If the send has returned 42, the entry numbered 42 is removed. If not, there is no number
      // to look for yet, and finie tells the sender not to add the entry.
      if (suivi->serveur)
        std::erase_if(etat->actives, [s = *suivi->serveur](const Etat::Active& a) { return a.serveur == s; });
      else
        suivi->finie = true;
    }
    // Emitted once the lock is released, so delivering the event cannot hold up other operations.
    // The page receives either the chosen action or the closing reason, never both.
    app->emettre("velto://notification",
                 i.genre == socle::IssueNotification::Genre::Action ? Json{{"action", i.action}} : Json{{"fermee", i.raison}});
  });
  // A failed send adds nothing to the active list.
  if (!serveur) return serveur;
  std::lock_guard l(etat->verrou);
  // The number is published and the entry added under one lock; an outcome arriving in between
  // would otherwise find nothing to erase and leave a finished notification listed.
  suivi->serveur = *serveur;
  if (!suivi->finie) etat->actives.push_back({d.id.value_or(*serveur), *serveur, d.n.titre, d.n.corps});
  return serveur;
}

// A missing list reads as an empty one, so a caller that must tell them apart checks for "ids"
// itself. One element that is not a number refuses the whole list.
Resultat<std::vector<std::int64_t>> liste_ids(const Json& args) {
  const Json* v = membre(args, "ids");
  std::vector<std::int64_t> ids;
  if (!v) return ids;
  if (!v->is_array()) return std::unexpected(std::string("« ids » est attendu (une liste de nombres)."));
  for (const auto& x : *v) {
    auto n = json_i64(x);
    if (!n) return std::unexpected(std::string("« ids » est attendu (une liste de nombres)."));
    ids.push_back(*n);
  }
  return ids;
}

// Actions are objects with "id" and "title" here, while lire_demande expects two-element arrays.
// The first incomplete action refuses the type.
Resultat<std::pair<std::string, Actions>> lire_type_actions(const Json& t) {
  auto id = texte(t, "id");
  if (!id) return std::unexpected(id.error());
  const Json* acts = membre(t, "actions");
  if (!acts || !acts->is_array()) return std::unexpected(std::string("« actions » est attendu (une liste)."));
  Actions actions;
  for (const auto& a : *acts) {
    auto cle = texte(a, "id");
    if (!cle) return std::unexpected(cle.error());
    auto titre = texte(a, "title");
    if (!titre) return std::unexpected(titre.error());
    actions.emplace_back(*cle, *titre);
  }
  return std::pair{*id, std::move(actions)};
}

// Nothing is asked of the system: permission is reported as granted. The first two operations
// answer a boolean, the other two the string "granted".
void installer_permission(vue::Application& app) {
  for (const char* op : {"notification|is_permission_granted", "notification|check_permissions"})
    app.enregistrer_operation(op, [](const vue::Appelant&, const Json&) -> socle::ReponseCommande { return Json(true); });
  for (const char* op : {"notification|request_permission", "notification|permission_state"})
    app.enregistrer_operation(op, [](const vue::Appelant&, const Json&) -> socle::ReponseCommande { return Json("granted"); });
}

void installer_envois(vue::Application& app, const std::shared_ptr<Etat>& etat) {
  auto* a = &app;
  for (const char* op : {"notification|notify", "notification|show"})
    app.enregistrer_operation_differee(op, [etat, a](const vue::Appelant&, const Json& args, socle::Repondeur r) {
      // Read before the job is queued, so a malformed request is refused at once and never reaches
      // the pool.
      auto d = lire_demande(args, *etat);
      if (!d) return r.repondre(std::unexpected(d.error()));
      repondre_apres(std::move(r), [d = std::move(*d), etat, a]() -> socle::ReponseCommande {
        auto id = envoyer(d, etat, a);
        if (!id) return std::unexpected(id.error());
        // The answer is the server's number even when the page supplied its own id; get_active
        // gives both, as "serverId" and "id".
        return Json(*id);
      });
    });
  app.enregistrer_operation_differee(
      "notification|batch", [etat, a](const vue::Appelant&, const Json& args, socle::Repondeur r) {
        const Json* liste = membre(args, "notifications");
        if (!liste || !liste->is_array())
          return r.repondre(std::unexpected(std::string("« notifications » est attendu (une liste).")));
        // The whole batch is read before anything is sent, so one malformed entry means that no
        // notification goes out.
        std::vector<Demande> demandes;
        for (const auto& x : *liste) {
          auto d = lire_demande(x, *etat);
          if (!d) return r.repondre(std::unexpected(d.error()));
          demandes.push_back(std::move(*d));
        }
        repondre_apres(std::move(r), [demandes = std::move(demandes), etat, a]() -> socle::ReponseCommande {
          Json ids = Json::array();
          for (const auto& d : demandes) {
            auto id = envoyer(d, etat, a);
            // A failed send ends the batch with its error. Those sent before it stay shown and
            // active, and can be found through get_active.
            if (!id) return std::unexpected(id.error());
            ids.push_back(*id);
          }
          return ids;
        });
      });
}

// Linux has nothing pending: every notification is shown when sent.
void installer_actives(vue::Application& app, const std::shared_ptr<Etat>& etat) {
  app.enregistrer_operation("notification|get_pending",
                            [](const vue::Appelant&, const Json&) -> socle::ReponseCommande { return Json::array(); });
  // The list is still checked, so a malformed call gets an error, but there is nothing to withdraw
  // and the answer is null.
  app.enregistrer_operation("notification|cancel", [](const vue::Appelant&, const Json& args) -> socle::ReponseCommande {
    if (auto ids = liste_ids(args); !ids) return std::unexpected(ids.error());
    return Json(nullptr);
  });
  app.enregistrer_operation("notification|get_active", [etat](const vue::Appelant&, const Json&) -> socle::ReponseCommande {
    // Entries are copied into the answer under the lock, since an outcome on the bus thread may
    // erase one at any time.
    std::lock_guard l(etat->verrou);
    Json r = Json::array();
    for (const auto& n : etat->actives)
      r.push_back(Json{{"id", n.id}, {"serverId", n.serveur}, {"title", n.titre}, {"body", n.corps}});
    return r;
  });
  // Closed on the server; its closing signal then removes it, but it is no
  // longer active once the server said so.
  app.enregistrer_operation_differee(
      "notification|remove_active", [etat](const vue::Appelant&, const Json& args, socle::Repondeur r) {
        auto ids = liste_ids(args);
        if (!ids) return r.repondre(std::unexpected(ids.error()));
        // No "ids" at all means every active notification, while an empty list means none;
        // liste_ids returns an empty vector in both cases.
        bool toutes = !membre(args, "ids");
        // Numbers are collected first and closed later on the pool, without the lock: the outcome
        // callback needs that lock, and the closing call must not keep it waiting. Page ids with
        // no active entry are dropped here.
        std::vector<std::uint32_t> serveurs;
        {
          std::lock_guard l(etat->verrou);
          for (const auto& n : etat->actives)
            if (toutes || std::ranges::find(*ids, n.id) != ids->end()) serveurs.push_back(n.serveur);
        }
        repondre_apres(std::move(r), [serveurs, etat]() -> socle::ReponseCommande {
          for (auto s : serveurs) {
            // The first failure ends the removal; entries closed before it are already off the
            // list, the rest stay active.
            if (auto f = socle::fermer_notification(s); !f) return std::unexpected(f.error());
            std::lock_guard l(etat->verrou);
            // Finds nothing if the closing signal has already removed the entry, which is
            // harmless.
            std::erase_if(etat->actives, [s](const Etat::Active& a) { return a.serveur == s; });
          }
          return Json(nullptr);
        });
      });
}

void installer_actions(vue::Application& app, const std::shared_ptr<Etat>& etat) {
  app.enregistrer_operation("notification|register_action_types",
                            [etat](const vue::Appelant&, const Json& args) -> socle::ReponseCommande {
                              const Json* types = membre(args, "types");
                              if (!types || !types->is_array())
                                return std::unexpected(std::string("« types » est attendu (une liste)."));
                              // Types are read into a local list first, so an error in any of them
                              // leaves the registered ones untouched and the lock is taken only
                              // for the update.
                              std::vector<std::pair<std::string, Actions>> lus;
                              for (const auto& t : *types) {
                                auto lu = lire_type_actions(t);
                                if (!lu) return std::unexpected(lu.error());
                                lus.push_back(std::move(*lu));
                              }
                              std::lock_guard l(etat->verrou);
                              // A type already known is replaced, not merged; if the same id
                              // occurs twice in one call, the last one wins.
                              for (auto& [id, actions] : lus) etat->types_actions[id] = std::move(actions);
                              return Json(nullptr);
                            });
  // Actions reach the page as "velto://notification" whatever the listener.
  app.enregistrer_operation("notification|register_listener",
                            [etat](const vue::Appelant&, const Json& args) -> socle::ReponseCommande {
                              // The event name is required but not stored.
                              auto evenement = texte(args, "event");
                              if (!evenement) return std::unexpected(evenement.error());
                              std::lock_guard l(etat->verrou);
                              // Each call gets a new number, even for the same event; the lock
                              // keeps two calls from receiving the same one.
                              return Json(etat->prochain_ecouteur++);
                            });
}

// Linux has no channels: they are kept as data, in creation order.
void installer_canaux(vue::Application& app, const std::shared_ptr<Etat>& etat) {
  app.enregistrer_operation("notification|create_channel",
                            [etat](const vue::Appelant&, const Json& args) -> socle::ReponseCommande {
                              auto id = texte(args, "id");
                              if (!id) return std::unexpected(id.error());
                              // Only the presence of a name is checked; the whole argument object
                              // is stored, extra fields included, and list_channels returns it as
                              // given.
                              if (auto nom = texte(args, "name"); !nom) return std::unexpected(nom.error());
                              std::lock_guard l(etat->verrou);
                              // A channel created again replaces the old one and moves to the end:
                              // with a then b stored, creating a gives b, a. Comparing c["id"]
                              // relies on every stored channel having that key, which the check
                              // above ensures.
                              std::erase_if(etat->canaux, [&](const Json& c) { return c["id"] == *id; });
                              etat->canaux.push_back(args);
                              return Json(nullptr);
                            });
  app.enregistrer_operation("notification|delete_channel",
                            [etat](const vue::Appelant&, const Json& args) -> socle::ReponseCommande {
                              auto id = texte(args, "id");
                              if (!id) return std::unexpected(id.error());
                              std::lock_guard l(etat->verrou);
                              // An unknown id removes nothing and is still answered with null.
                              std::erase_if(etat->canaux, [&](const Json& c) { return c["id"] == *id; });
                              return Json(nullptr);
                            });
  app.enregistrer_operation("notification|list_channels", [etat](const vue::Appelant&, const Json&) -> socle::ReponseCommande {
    std::lock_guard l(etat->verrou);
    return Json(etat->canaux);
  });
}

}  // namespace

// One Etat is created per setup and shared by the handlers, pending jobs and outcome callbacks; it
// lives until the last of them is gone. The permission operations need none of it.
vue::Greffon greffon_notifications() {
  return {"notification", [](vue::Application& app) -> Resultat<void> {
            auto etat = std::make_shared<Etat>();
            installer_permission(app);
            installer_envois(app, etat);
            installer_actives(app, etat);
            installer_actions(app, etat);
            installer_canaux(app, etat);
            return {};
          }};
}

}  // namespace velto::shell
