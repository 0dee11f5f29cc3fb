// What the mail-copy benchmarks share: the failure exit, the milliseconds
// since a start, the session reserve given the box's password, an empty copy
// made current, and a folder's stored uids.
#pragma once

#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache_mail/copie.hpp"
#include "cache_mail/enregistrements.hpp"
#include "cache_mail/stockage.hpp"
#include "mail/imap/reserve_imap.hpp"

namespace velto::bancs {

inline int echec(const std::string& quoi) {
  std::fprintf(stderr, "%s\n", quoi.c_str());
  return 1;
}

inline double ms_depuis(std::chrono::steady_clock::time_point debut) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - debut).count();
}

// Every session of the reserve logs in with `mot_de_passe`.
inline void connecter_avec(const std::string& mot_de_passe) {
  mail::DependancesReserve d;
  d.mot_de_passe = [mot_de_passe](std::string_view) {
    return std::expected<mail::MotDePasseImap, std::string>(mail::MotDePasseImap{mot_de_passe, false});
  };
  mail::reserve().changer_dependances(d);
}

// An empty copy in `dossier` (removed first), opened with a fixed key and
// made the process's copy, its clock `horloge`.
inline std::expected<void, std::string> copie_vide(const std::filesystem::path& dossier,
                                                   Horloge& horloge = horloge_systeme()) {
  std::filesystem::remove_all(dossier);
  std::filesystem::create_directories(dossier);
  cache_mail::definir_copie_mails(
      std::make_unique<cache_mail::CopieMails>(cache_mail::Reglages{0, true}, dossier, horloge));
  auto copie = cache_mail::ouvrir_copie_avec_cle(dossier, std::string(32, 'k'));
  if (!copie) return std::unexpected(copie.error());
  cache_mail::copie_mails()->copie.prendre()->emplace(std::move(*copie));
  return {};
}

// The folder's key in the process's copy and the uids the copy holds for it.
inline std::expected<std::pair<std::string, std::vector<std::uint32_t>>, std::string> uids_en_copie(
    std::string_view boite, std::string_view dossier) {
  auto slot = cache_mail::copie_mails()->copie.prendre();
  std::string k = cache_mail::empreinte_dossier(**slot, boite, dossier);
  auto u = cache_mail::uids_dossier(**slot, k);
  if (!u) return std::unexpected(u.error());
  return std::pair{std::move(k), std::move(*u)};
}

}  // namespace velto::bancs
