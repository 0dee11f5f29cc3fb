// Events: sent to the application's own content in "main" and to native
// listeners.
#include "vue/application.hpp"
#include "vue/interne.hpp"

namespace velto::vue {

// Delivers an event on the GUI thread, first to the page in the main window, then to the native
// listeners of that name. emettre may be called from other threads and hands over through
// sur_fil_gui; the listener table has its own mutex.
void Interne::emettre_a_la_page(Application& app, const std::string& evenement, const Json& charge) {
  Json message = Json::object();
  message["event"] = evenement;
  message["payload"] = charge;
  // A page that has not defined the receiver yet skips the call, and the event is not kept for
  // later.
  std::string script = "window.__velto_recevoir && window.__velto_recevoir(" + ecrire_json(message) + ");";
  for (auto& f : app.fenetres_) {
    if (!f->vue_ || f->label_ != PRINCIPALE || !f->contenu_application_) continue;
    const char* a = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(f->vue_));
    if (!a || !adresse_application(a)) continue;
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(f->vue_), script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

void Interne::emettre_sur_gui(Application& app, const std::string& evenement, const Json& charge) {
  emettre_a_la_page(app, evenement, charge);
  std::vector<std::function<void(const Json&)>> rappels;
  {
    std::lock_guard l(app.ecouteurs_m_);
    auto [debut, fin] = app.ecouteurs_.equal_range(evenement);
    // Copied under the lock and called after it, so a listener may add or remove listeners; one
    // removed meanwhile still gets this event.
    for (auto it = debut; it != fin; ++it) rappels.push_back(it->second.second);
  }
  for (auto& r : rappels) r(charge);
}

void Application::emettre(std::string_view evenement, const Json& charge) {
  // Name and payload are copied, as the caller's may be gone when queued work runs.
  sur_fil_gui([this, e = std::string(evenement), charge] { Interne::emettre_sur_gui(*this, e, charge); });
}

std::function<void()> Application::ecouter(std::string evenement, std::function<void(const Json&)> rappel) {
  std::lock_guard l(ecouteurs_m_);
  auto id = prochain_ecouteur_++;
  ecouteurs_.emplace(std::move(evenement), std::make_pair(id, std::move(rappel)));
  return [this, id] {
    std::lock_guard l2(ecouteurs_m_);
    // Ids are not reused, so calling the remover twice does nothing more.
    std::erase_if(ecouteurs_, [id](const auto& e) { return e.second.first == id; });
  };
}

}  // namespace velto::vue
