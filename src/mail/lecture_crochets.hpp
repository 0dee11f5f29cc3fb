// What mail reading asks of the mail cache. The cache fills these slots when
// it is set up; until then every slot answers "no cache", and the reading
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
#include "mail/lecture_corps.hpp"
#include "mail/lecture_liste.hpp"

namespace velto::mail {

struct DemandeListe {
  std::string boite;
  std::string dossier;
  std::uint32_t taille_page = 1;
  std::uint32_t decalage = 0;
  std::optional<std::string> recherche;  // cleaned
  Periode periode;
};

struct CrochetsLecture {
  // The page from the local copy (its answer or its error), or nullopt when the
  // copy does not hold the folder: the server is then asked.
  std::function<std::optional<Resultat<std::vector<MailHeaderDto>>>(const DemandeListe&)> liste_copiee =
      [](const DemandeListe&) { return std::optional<Resultat<std::vector<MailHeaderDto>>>(); };
  // The body stored for (box, folder, uid), or nullopt.
  std::function<std::optional<MailBodyDto>(std::string_view boite, std::string_view dossier, std::uint32_t uid)>
      corps_copie = [](std::string_view, std::string_view, std::uint32_t) { return std::optional<MailBodyDto>(); };
  // Stores a body read from the server (failures are the cache's own).
  std::function<void(std::string_view boite, std::string_view dossier, std::uint32_t uid, const MailBodyDto&)>
      ecrire_corps = [](std::string_view, std::string_view, std::uint32_t, const MailBodyDto&) {};
};

// The process-wide slots (set at setup, before any command runs).
CrochetsLecture& crochets_lecture();

}  // namespace velto::mail
