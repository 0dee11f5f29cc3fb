// What the mail commands ask of the mail cache (and of its new-mail watcher).
// The cache fills these slots once at setup; until then every slot answers
// "no cache": nothing is muted or copied, changes are not recorded, and the
// commands go to the server.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"
#include "mail/enregistrements_mail.hpp"
#include "mail/lecture/lecture_corps.hpp"
#include "mail/lecture/lecture_liste.hpp"

namespace velto::mail {

// One page of a folder's list, as the list command asks for it.
struct DemandeListe {
  std::string boite;
  std::string dossier;
  std::uint32_t taille_page = 1;
  std::uint32_t decalage = 0;
  std::optional<std::string> recherche;  // cleaned
  Periode periode;
};

struct CrochetsCacheMail {
  // The box's server is marked unresponsive.
  std::function<bool(std::string_view boite)> serveur_muet = [](std::string_view) { return false; };
  std::function<void(std::string_view boite)> marquer_serveur_muet = [](std::string_view) {};
  // The folder list the cache holds for the box, if any.
  std::function<std::optional<std::vector<MailFolderDto>>(std::string_view boite)> liste_dossiers_copiee =
      [](std::string_view) { return std::optional<std::vector<MailFolderDto>>(); };
  // A folder list was read from the server: the cache clears the box's
  // unresponsive mark, adds the box to its boxes to copy, stores the list when
  // it is switched on (waking its worker for a new box), and the watcher adds
  // the box to its watched boxes.
  // `generation` is what `generation` answered before the listing was read.
  std::function<void(std::string_view boite, const std::vector<MailFolderDto>& dossiers,
                     std::uint64_t generation)>
      dossiers_lus = [](std::string_view, const std::vector<MailFolderDto>&, std::uint64_t) {};
  // The copy's generation, read before a network exchange whose result the
  // copy may store: the store is dropped when the copy was erased meanwhile.
  std::function<std::uint64_t()> generation = [] { return std::uint64_t(0); };
  // A user change of the box (folders created, renamed, deleted…).
  std::function<void(std::string_view boite)> noter_changement = [](std::string_view) {};

  // The page from the local copy (its answer or its error), or nullopt when the
  // copy does not hold the folder: the server is then asked.
  std::function<std::optional<Resultat<std::vector<MailHeaderDto>>>(const DemandeListe&)> liste_copiee =
      [](const DemandeListe&) { return std::optional<Resultat<std::vector<MailHeaderDto>>>(); };
  // The body stored for (box, folder, uid), or nullopt.
  std::function<std::optional<MailBodyDto>(std::string_view boite, std::string_view dossier,
                                                 std::uint32_t uid)>
      corps_copie = [](std::string_view, std::string_view, std::uint32_t) {
        return std::optional<MailBodyDto>();
      };
  // Stores a body read from the server (failures are the cache's own).
  std::function<void(std::string_view boite, std::string_view dossier, std::uint32_t uid, const MailBodyDto&,
                     std::uint64_t generation)>
      ecrire_corps = [](std::string_view, std::string_view, std::uint32_t, const MailBodyDto&, std::uint64_t) {};
};

// The process-wide slots (set at setup, before any command runs).
CrochetsCacheMail& crochets_cache_mail();

}  // namespace velto::mail
