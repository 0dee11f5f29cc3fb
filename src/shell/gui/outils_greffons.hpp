// What the shell's plugin files share: argument readers, plain replies, dialogs' parent, work answered later.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "commun/json.hpp"
#include "commun/runtime.hpp"
#include "socle/commandes.hpp"
#include "vue/application.hpp"
#include "vue/arguments.hpp"

namespace velto::shell::greffons {

// The layer's own reader, under the name the plugin files use.
inline Resultat<std::string> texte(const Json& a, const char* cle) { return vue::argument_texte(a, cle); }

inline std::optional<std::string> texte_opt(const Json& a, const char* cle) {
  const Json* v = membre(a, cle);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

inline Resultat<std::uint64_t> identifiant(const Json& a) {
  const Json* v = membre(a, "id");
  if (!v) return std::unexpected(std::string("« id » est attendu."));
  auto n = json_u64(*v);
  if (!n) return std::unexpected(n.error());
  return *n;
}

// Dialogs are transient for "main" when it exists.
inline GtkWindow* parent(vue::Application& app) {
  auto* f = app.fenetre("main");
  return f && f->fenetre_gtk() ? GTK_WINDOW(f->fenetre_gtk()) : nullptr;
}

// Runs `travail` (answering a socle::ReponseCommande) on the runtime's blocking pool
// and settles the call with what it answers; the GUI thread does not wait.
template <typename F>
void repondre_apres(socle::Repondeur r, F travail) {
  auto rep = std::make_shared<socle::Repondeur>(std::move(r));
  (void)Runtime::partage().bloquant([rep, t = std::move(travail)]() mutable { rep->repondre(t()); });
}

}  // namespace velto::shell::greffons
