// The application handle of the mail alerts over the window layer: the state
// queries of "main" asked on the GUI thread, each awaited a bounded time.
#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include "alerte_mail/contexte.hpp"
#include "socle/crochets_sortie.hpp"
#include "shell/gui/lancement.hpp"

namespace velto::shell {

namespace {

// A query the GUI thread has not answered by then counts as failed.
constexpr std::chrono::seconds ATTENTE_QUESTION{2};

template <typename F>
Resultat<bool> question_principale(vue::Application* app, F lecture) {
  auto promesse = std::make_shared<std::promise<std::optional<bool>>>();
  auto reponse = promesse->get_future();
  vue::sur_fil_gui([app, promesse, lecture] {
    auto* f = app->fenetre(alerte_mail::FENETRE_PRINCIPALE);
    promesse->set_value(f ? std::optional<bool>(lecture(*f)) : std::nullopt);
  });
  if (reponse.wait_for(ATTENTE_QUESTION) != std::future_status::ready)
    return std::unexpected(std::string("La fenêtre principale ne répond pas."));
  auto v = reponse.get();
  if (!v) return std::unexpected(std::string("La fenêtre principale n’existe pas."));
  return *v;
}

}  // namespace

void installer_application_alertes_gui(vue::Application& app) {
  alerte_mail::ApplicationAlertes a;
  vue::Application* p = &app;
  a.principale_existe = [p] { return question_principale(p, [](vue::Fenetre&) { return true; }).value_or(false); };
  a.principale_visible = [p] { return question_principale(p, [](vue::Fenetre& f) { return f.visible(); }); };
  a.principale_minimisee = [p] { return question_principale(p, [](vue::Fenetre& f) { return f.minimisee(); }); };
  a.principale_focus = [p] { return question_principale(p, [](vue::Fenetre& f) { return f.a_le_focus(); }); };
  a.afficher_principale = [] { socle::afficher_fenetre_principale(); };
  a.emettre = [p](std::string_view evenement, const Json& charge) { p->emettre(evenement, charge); };
  alerte_mail::installer_application_alertes(std::move(a));
}

}  // namespace velto::shell
