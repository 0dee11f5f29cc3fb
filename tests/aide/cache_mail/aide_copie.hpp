// Helpers of the mail-copy tests: a context on a temporary folder and a manual
// clock, a copy opened under a known key, records to store, and the sqlite3
// command to tamper with rows behind the copy's back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "aide/aide_commune.hpp"
#include "aide/services/aide.hpp"
#include "cache_mail/copie.hpp"
#include "cache_mail/enregistrements.hpp"
#include "commun/temps.hpp"
#include "mail/enregistrements_mail.hpp"
#include "mail/lecture/lecture_corps.hpp"

namespace velto::cache_mail::essais {

using velto::essais::DossierTemporaire;

// 00 01 02 … 1f.
inline std::string cle_essai() {
  std::string k(32, '\0');
  for (int i = 0; i < 32; ++i) k[std::size_t(i)] = char(i);
  return k;
}

inline Copie copie_ouverte(const std::filesystem::path& dossier, std::string_view cle = cle_essai()) {
  auto c = ouvrir_copie_avec_cle(dossier, cle);
  if (!c) ADD_FAILURE() << c.error();
  return std::move(*c);
}

// A context of its own for one case (set in place of the process's, then removed).
class ContexteCopie {
 public:
  explicit ContexteCopie(Reglages r = {}, std::int64_t depart_ms = 1'700'000'000'000)
      : horloge_(depart_ms), copie_mails_(r, dossier_ / "cache-mail", horloge_) {
    remplacer_copie_mails_pour_essais(&copie_mails_);
  }
  ~ContexteCopie() { remplacer_copie_mails_pour_essais(nullptr); }
  ContexteCopie(const ContexteCopie&) = delete;
  ContexteCopie& operator=(const ContexteCopie&) = delete;

  CopieMails& contexte() { return copie_mails_; }
  HorlogeManuelle& horloge() { return horloge_; }
  const std::filesystem::path& dossier() const { return copie_mails_.dossier; }
  std::filesystem::path base() const { return copie_mails_.dossier / NOM_BASE; }
  // Opens the copy under the test key and places it in the slot.
  Copie& ouvrir() {
    auto slot = copie_mails_.copie.prendre();
    slot->emplace(copie_ouverte(dossier()));
    return **slot;
  }

 private:
  DossierTemporaire dossier_;
  HorlogeManuelle horloge_;
  CopieMails copie_mails_;
};

// What the sqlite3 command prints for `sql` on the database `base`.
inline std::string sqlite(const std::filesystem::path& base, std::string_view sql) {
  std::string sortie = velto::essais::sortie(fmt::format("sqlite3 '{}' \"{}\" 2>&1; echo \"rc=$?\"", base.string(), sql));
  EXPECT_TRUE(sortie.ends_with("rc=0\n")) << sql << " → " << sortie;
  return sortie.substr(0, sortie.rfind("rc="));
}

inline mail::MailHeaderDto entete(std::uint32_t uid, std::string date = "2025-03-05T10:00:00Z",
                                  std::string sujet = "Ordre du jour") {
  mail::MailHeaderDto e;
  e.uid = uid;
  e.folder = "INBOX";
  e.subject = std::move(sujet);
  e.from = {{"zoe@velto.test", "Zoé"}};
  e.date = std::move(date);
  return e;
}

inline mail::MailBodyDto corps(std::uint32_t uid, std::string texte = "Bonjour") {
  mail::MailBodyDto b;
  b.header = entete(uid);
  b.text = std::move(texte);
  return b;
}

inline EtatDossier etat(std::string boite = "zoe@velto.test", std::string chemin = "INBOX") {
  return {std::move(boite), std::move(chemin), 7, 42, 3, 99, "2025-03-05", 1'700'000'000'000, 2};
}

}  // namespace velto::cache_mail::essais
