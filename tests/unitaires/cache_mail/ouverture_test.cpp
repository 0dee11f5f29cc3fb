// The guarded opening of the mail copy: what it opens, and what it never opens
// again once the copy is switched off, erased or of another generation.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "aide/comptes/magasin_memoire.hpp"
#include "aide/cache_mail/aide_copie.hpp"
#include "cache_mail/copie.hpp"
#include "cache_mail/correspondants.hpp"
#include "cache_mail/etat_copie.hpp"
#include "cache_mail/lecture_copie.hpp"
#include "cache_mail/marques.hpp"
#include "cache_mail/services.hpp"
#include "cache_mail/stockage.hpp"

namespace velto::cache_mail {
namespace {

using namespace essais;
namespace fs = std::filesystem;

bool fichiers_presents(const fs::path& base) {
  for (std::string_view f : {"", "-wal", "-shm"})
    if (fs::exists(base.string() + std::string(f))) return true;
  return false;
}

// A keyring in memory that answers, in place of the process's while it lives:
// an opening that should not happen succeeds, with a new key and a new file.
struct MagasinEnMemoire {
  std::shared_ptr<comptes::essais::MagasinMemoire> m = std::make_shared<comptes::essais::MagasinMemoire>();
  MagasinEnMemoire() { comptes::remplacer_magasin_pour_essais(m); }
  ~MagasinEnMemoire() { comptes::remplacer_magasin_pour_essais(nullptr); }
};

TEST(CopieOuverture, SelonLesConditions) {
  struct Cas {
    const char* quoi;
    bool actif;
    bool ouverte;                // the slot holds the open copy
    std::optional<int> ecart;    // the generation asked for, from the present one; none: any
    bool si_active;
    bool donnee;                 // the copy is given
  };
  const Cas cas[] = {
      {"on, open, same generation", true, true, 0, true, true},
      {"on, open, any generation", true, true, std::nullopt, true, true},
      {"on, open, an older generation", true, true, -1, true, false},
      {"off, open", false, true, std::nullopt, true, false},
      {"off, open, whether on or not", false, true, 0, false, true},
      {"off, open, whether on or not, an older generation", false, true, -1, false, false},
      {"on, no database", true, false, 0, true, false},
      {"off, no database, whether on or not", false, false, std::nullopt, false, false},
  };
  for (const auto& c : cas) {
    ContexteCopie contexte(Reglages{12, c.actif});
    CopieMails& m = contexte.contexte();
    m.generation = 5;
    if (c.ouverte) contexte.ouvrir();
    ConditionsOuverture conditions{.si_active = c.si_active};
    if (c.ecart) conditions.generation = m.generation.load() + std::uint64_t(std::int64_t(*c.ecart));
    auto slot = m.copie.prendre();
    auto copie = ouvrir_copie_gardee(m, slot, conditions);
    ASSERT_TRUE(copie) << c.quoi << ": " << copie.error();
    EXPECT_EQ(*copie != nullptr, c.donnee) << c.quoi;
    if (*copie) {
      EXPECT_EQ(*copie, &**slot) << c.quoi;
    }
    EXPECT_EQ(slot->has_value(), c.ouverte) << c.quoi;
    EXPECT_EQ(fichiers_presents(contexte.base()), c.ouverte) << c.quoi << ": a database file appeared";
  }
}

// Readers that began before an erasure find the copy absent afterwards and
// leave no database file behind, even with the copy still on. The keyring is
// one in memory that answers: an opening after the erasure would succeed, with
// a new key and a new file, rather than fail for want of a keyring.
TEST(CopieOuverture, RienDEffaceNeRevient) {
  MagasinEnMemoire magasin;
  ContexteCopie contexte;
  CopieMails& m = contexte.contexte();
  contexte.ouvrir();
  const std::uint64_t avant = m.generation.load();
  fermer_et_effacer_copie();
  ASSERT_FALSE(fichiers_presents(contexte.base()));

  PageCopie page{"zoe@velto.test", "INBOX", "k", {1, 2}, {}, 50, 0, true, avant};
  EXPECT_FALSE(entetes_uids(page).has_value());
  EXPECT_FALSE(chercher_dans_copie(page, "ordre").has_value());
  ecrire_corps_lu("zoe@velto.test", "INBOX", 1, corps(1), avant);
  EXPECT_FALSE(liste_dossiers_copiee("zoe@velto.test").has_value());
  EXPECT_FALSE(corps_copie("zoe@velto.test", "INBOX", 1).has_value());
  {
    auto slot = m.copie.prendre();
    auto copie = ouvrir_copie_gardee(m, slot, {.generation = avant, .creer = true});
    ASSERT_TRUE(copie) << copie.error();
    EXPECT_EQ(*copie, nullptr) << "a writer of the erased generation";
  }
  EXPECT_FALSE(fichiers_presents(contexte.base()));
  EXPECT_FALSE(m.copie.prendre()->has_value());
  EXPECT_EQ(magasin.m->valeur(std::string(ENTREE_CLE_COPIE)), std::nullopt) << "a new key was made";
}

// The user deletes the copy's three files while it is open: every reader that
// must not create the database answers as when there was never a copy, and
// none makes a new one.
TEST(CopieOuverture, FichiersEffacesCommeSansCopie) {
  MagasinEnMemoire magasin;
  // Its one message is from zoe@velto.test, a correspondent.
  const std::string boite = "ana@velto.test";
  // Each reader's answer, as a text to compare.
  const std::pair<const char*, std::function<std::string()>> lecteurs[] = {
      {"folder list",
       [&] {
         auto l = liste_dossiers_copiee(boite);
         return l ? ecrire_json(mail::json_liste(*l, mail::json_dossier)) : std::string("none");
       }},
      {"stored body", [&] { return corps_copie(boite, "INBOX", 1) ? std::string("a body") : std::string("none"); }},
      {"copy state",
       [] {
         auto e = etat_copie({});
         return fmt::format("{} bytes, {} messages, {} bodies, {} boxes", e.octets, e.messages, e.corps,
                            e.boites.size());
       }},
      {"correspondents",
       [&] {
         auto r = correspondants(boite);
         return r ? ecrire_json(json_correspondants(*r)) : r.error();
       }},
      {"list page",
       [&] {
         auto p = liste_copiee({boite, "INBOX", 50});
         return !p ? std::string("from the server") : *p ? fmt::format("{} headers", (*p)->size()) : p->error();
       }},
      {"search page",
       [&] {
         auto p = liste_copiee({boite, "INBOX", 50, 0, "ordre"});
         return !p ? std::string("from the server") : *p ? fmt::format("{} headers", (*p)->size()) : p->error();
       }},
  };
  auto reponses = [&] {
    std::vector<std::string> r;
    for (const auto& [quoi, lire] : lecteurs) r.push_back(lire());
    return r;
  };

  std::vector<std::string> sans_copie;
  {
    ContexteCopie contexte;
    sans_copie = reponses();
    ASSERT_FALSE(fichiers_presents(contexte.base()));
  }

  ContexteCopie contexte;
  {
    Copie& k = contexte.ouvrir();
    const std::string cle = empreinte_dossier(k, boite, "INBOX");
    auto e = etat(boite);
    e.synchro = contexte.horloge().maintenant_ms();
    ASSERT_TRUE(ecrire_etat_dossier(k, cle, empreinte_boite(k, boite), e));
    ASSERT_TRUE(copier_liste_dossiers(k, empreinte_boite(k, boite), {{"INBOX"}}));
    ASSERT_TRUE(ecrire_entetes(k, cle, {entete(1)}));
    ASSERT_TRUE(ecrire_corps(k, cle, 1, corps(1)));
  }
  // The server silent: the list pages are served without any exchange.
  marquer_serveur_muet(boite);
  const auto avec_copie = reponses();
  for (std::size_t i = 0; i < std::size(lecteurs); ++i)
    ASSERT_NE(avec_copie[i], sans_copie[i]) << lecteurs[i].first << " does not read the copy";

  effacer_fichiers_copie(contexte.dossier());
  const auto apres = reponses();
  for (std::size_t i = 0; i < std::size(lecteurs); ++i) EXPECT_EQ(apres[i], sans_copie[i]) << lecteurs[i].first;
  EXPECT_FALSE(fichiers_presents(contexte.base())) << "a reader made a new database";
  EXPECT_EQ(magasin.m->valeur(std::string(ENTREE_CLE_COPIE)), std::nullopt) << "a new key was made";
}

}  // namespace
}  // namespace velto::cache_mail
