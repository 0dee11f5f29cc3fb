/*
 * Registers handlers that turn command calls into the window operations supplied by the caller.
 * Argument errors go back to the caller as they are, and window actions are skipped when the
 * target window does not exist. The operations that the handlers call must be filled in, since
 * none is tested before use.
 */
#include "shell/commandes_shell.hpp"

#include <memory>

#include "socle/commandes.hpp"
#include "shell/plateforme.hpp"

namespace velto::shell {

namespace {
constexpr std::string_view PRINCIPALE = "main";
}

void montrer_fenetre_principale(const OperationsShell& o) {
  if (!o.existe(PRINCIPALE)) return;
  o.montrer(PRINCIPALE);
  o.deminimiser(PRINCIPALE);
  o.focus(PRINCIPALE);
}

void enregistrer_commandes_shell(OperationsShell operations) {
  // The handlers outlive this call, so those that need the operations share ownership of one
  // immutable copy.
  auto o = std::make_shared<const OperationsShell>(std::move(operations));

  socle::enregistrer_commande("platform_info", [o](const socle::Appel&) -> socle::ReponseCommande {
    return Json(info_plateforme(o->version_os(), o->version_application, o->zone_disponible()));
  });

  socle::enregistrer_commande("set_unread_badge", [o](const socle::Appel& a) -> socle::ReponseCommande {
    auto nombre = socle::arg_u32(a, "count");
    if (!nombre) return std::unexpected(nombre.error());
    // Zero removes the badge instead of showing 0. The tooltip belongs to no window, so it is
    // updated even without the main one.
    if (o->existe(PRINCIPALE))
      o->badge(PRINCIPALE, *nombre == 0 ? std::nullopt : std::optional<std::int64_t>(*nombre));
    o->info_bulle(info_bulle_non_lus(*nombre));
    return Json(nullptr);
  });

  socle::enregistrer_commande("ready_to_show", [o](const socle::Appel& a) -> socle::ReponseCommande {
    // Acts on the window that sent the command, not necessarily the main one.
    if (o->existe(a.fenetre)) {
      o->montrer(a.fenetre);
      o->focus(a.fenetre);
    }
    return Json(nullptr);
  });

  socle::enregistrer_commande("focus_main_window", [o](const socle::Appel&) -> socle::ReponseCommande {
    montrer_fenetre_principale(*o);
    return Json(nullptr);
  });

  socle::enregistrer_commande("quitter_l_application", [o](const socle::Appel&) -> socle::ReponseCommande {
    o->quitter(0);
    return Json(nullptr);
  });

  socle::enregistrer_commande("garder_ecran_allume", [](const socle::Appel& a) -> socle::ReponseCommande {
    auto oui = arg_bool(a, "oui");
    if (!oui) return std::unexpected(oui.error());
    return Json(nullptr);
  });
}

}  // namespace velto::shell
