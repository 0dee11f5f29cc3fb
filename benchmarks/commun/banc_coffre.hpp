// What the local vault benchmarks share: the failure exit, the timer and the
// peak resident size while it runs, the in-memory keyring holding the key entry,
// a vault of n entries, a password export whose rows partly meet it, and the
// save and the import each timed beside its baseline.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "coffre/entrees.hpp"
#include "coffre/etat_coffre.hpp"
#include "coffre/import.hpp"
#include "coffre/local/cle.hpp"
#include "coffre/local/fichier.hpp"
#include "commun/base64.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "socle/mode_hote.hpp"
#include "banc_mesures.hpp"

namespace velto::bancs {

[[noreturn]] inline void echouer(const std::string& quoi) {
  std::fprintf(stderr, "%s\n", quoi.c_str());
  std::exit(1);
}

// The milliseconds `f` takes.
template <typename F>
double chronometrer(F&& f) {
  auto debut = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - debut).count();
}

// The milliseconds `f` takes, and the process's peak resident size (KiB)
// while it ran.
template <typename F>
std::pair<double, long> chronometrer_avec_pic(F&& f) {
  remettre_pic();
  const double t = chronometrer(f);
  return {t, pic_kio()};
}

class MagasinFixe : public comptes::MagasinSecrets {
 public:
  Resultat<std::optional<std::string>> lire(std::string_view nom) override {
    auto i = entrees.find(std::string(nom));
    if (i == entrees.end()) return std::optional<std::string>();
    return std::optional<std::string>(i->second);
  }
  Resultat<void> enregistrer(std::string_view nom, std::string_view secret) override {
    entrees[std::string(nom)] = std::string(secret);
    return {};
  }
  Resultat<void> effacer(std::string_view nom) override {
    entrees.erase(std::string(nom));
    return {};
  }
  std::map<std::string, std::string> entrees;
};

// The vault files under `racine`, the keyring an in-memory store that holds
// the key of alice's vault: the times are the file's and the cipher's alone.
// The caller ends with remplacer_magasin_pour_essais(nullptr).
inline coffre::CoffreOuvert coffre_en_memoire(const std::filesystem::path& racine) {
  ::setenv("XDG_DATA_HOME", racine.c_str(), 1);
  auto magasin = std::make_shared<MagasinFixe>();
  comptes::remplacer_magasin_pour_essais(magasin);
  const comptes::StoredAccount compte{"https://cloud.nuage.test/", "alice", "", "", ""};
  const std::string cle(32, '\x2a');
  magasin->entrees[coffre::nom_entree_cle(compte)] = "v2:" + base64_encoder(cle);
  return {compte, cle};
}

// n entries, one in four with a note, one in fifty deleted.
inline coffre::Contenu contenu_de(std::size_t n) {
  coffre::Contenu contenu;
  for (std::size_t i = 0; i < n; ++i)
    contenu.entrees.push_back({fmt::format("{:032x}", i), fmt::format("https://site-{}.exemple.test/connexion", i),
                               fmt::format("utilisateur.{}@courriel.test", i), fmt::format("Mot-de-passe-{}-Zq8!x", i),
                               i % 4 ? "" : "une note de quelques mots", 1'700'000'000'000 + i, 1'700'000'500'000 + i,
                               i % 50 == 0});
  return contenu;
}

// An export of `lignes` rows for a vault made by contenu_de(entrees): one row
// in ten is a login the vault holds (half of them with its password, half
// with another), the others are new sites.
inline std::string export_csv(std::size_t lignes, std::size_t entrees) {
  std::string csv = "name,url,username,password,note\n";
  for (std::size_t i = 0; i < lignes; ++i) {
    const std::size_t j = i % 10 == 0 ? (i / 10) % entrees : entrees + i;
    csv += fmt::format("Site {},https://www.site-{}.exemple.test/connexion,Utilisateur.{}@courriel.test,{},\"note, {}\"\n",
                       j, j, j, i % 20 == 0 ? fmt::format("Mot-de-passe-{}-Zq8!x", j) : fmt::format("Autre-{}", i), i);
  }
  return csv;
}

// The entry commands run unlocked, without a stored password (the cloud is
// never asked) and as in the browser host, so that no synchronisation runs
// beside them.
inline void commandes_sans_synchro(const coffre::CoffreOuvert& ouvert) {
  if (auto r = comptes::ecrire_compte_stocke(comptes::ENTREE_COMPTE, ouvert.compte); !r) echouer(r.error());
  socle::MODE_HOTE_NATIF.store(true);
  coffre::noter_deverrouillage(ouvert.compte, coffre::ModeSession::Code);
}

// Medians of our side and the baseline, with the process's peak resident size
// while each ran (KiB).
struct Mesure {
  double nous = 0, base = 0;
  long nous_kio = 0, base_kio = 0;
};

// Per round: `avant` (untimed), our side, `entre` (untimed), the baseline.
template <typename Avant, typename Nous, typename Entre, typename Base>
Mesure mesurer(int tours, Avant&& avant, Nous&& nous, Entre&& entre, Base&& base) {
  std::vector<double> t[2], kio[2];
  for (int i = 0; i < tours; ++i) {
    avant();
    auto [a, ka] = chronometrer_avec_pic(nous);
    entre();
    auto [b, kb] = chronometrer_avec_pic(base);
    t[0].push_back(a), kio[0].push_back(double(ka)), t[1].push_back(b), kio[1].push_back(double(kb));
  }
  return {mediane(t[0]), mediane(t[1]), long(mediane(kio[0])), long(mediane(kio[1]))};
}

// coffre_enregistrer of `saisie` (an open and a write) beside ecrire_coffre of
// the content it left (after commandes_sans_synchro).
inline Mesure mesurer_enregistrement(const coffre::CoffreOuvert& ouvert, const coffre::Saisie& saisie, int tours) {
  std::optional<coffre::Contenu> actuel;
  return mesurer(
      tours, [] {},
      [&] {
        if (auto r = coffre::coffre_enregistrer(saisie); !r) echouer(r.error());
      },
      [&] { actuel = coffre::ouvrir_coffre_local(ouvert).value(); },
      [&] {
        if (auto r = coffre::ecrire_coffre(ouvert, *actuel, true); !r) echouer(r.error());
      });
}

// The export of `lignes` rows imported into `contenu` (written again before
// each round) beside reading the export plus one ecrire_coffre of the content
// the import left.
inline Mesure mesurer_import(const coffre::CoffreOuvert& ouvert, const coffre::Contenu& contenu, const std::string& csv,
                             std::size_t lignes, int tours, coffre::ComptesImport& comptes) {
  std::optional<coffre::Contenu> importe;
  return mesurer(
      tours,
      [&] {
        auto g = coffre::verrou_coffre();
        if (!g) echouer(g.error());
        if (auto r = coffre::ecrire_coffre(ouvert, contenu, false); !r) echouer(r.error());
      },
      [&] {
        auto r = coffre::lire_export_csv(ouvert, csv, 1'800'000'000'000);
        if (!r) echouer(r.error());
        comptes = *r;
      },
      [&] { importe = coffre::ouvrir_coffre_local(ouvert).value(); },
      [&] {
        if (coffre::lire_csv(csv).size() != lignes + 1) echouer("lecture du CSV manquée");
        if (auto r = coffre::ecrire_coffre(ouvert, *importe, true); !r) echouer(r.error());
      });
}

}  // namespace velto::bancs
