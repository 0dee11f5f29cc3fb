// Against a Secret Service on the session bus. The script
// tests/integration/comptes_trousseau.sh sets the bus up and names it in
// VELTO_TROUSSEAU; elsewhere these tests are skipped.
#include <gio/gio.h>
#include <glib.h>
#include <libsecret/secret.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "aide/aide_commune.hpp"
#include "aide/aide_repartiteur.hpp"
#include "comptes/boites.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "socle/commandes.hpp"

namespace velto::comptes {
namespace {

std::string mode_trousseau() {
  const char* m = std::getenv("VELTO_TROUSSEAU");
  return m ? m : "";
}

#define EXIGER_TROUSSEAU(mode)                                                       \
  if (mode_trousseau() != (mode)) GTEST_SKIP() << "needs VELTO_TROUSSEAU=" << (mode); \
  static_assert(true)

constexpr std::string_view INJOIGNABLE = "Le trousseau du système ne répond pas (GNOME Keyring ou KWallet) : ";

TEST(TrousseauGnome, CompteEcritLuEfface) {
  EXIGER_TROUSSEAU("gnome");
  EXPECT_EQ(*lire_trousseau("jamais|écrit:1"), std::nullopt);
  EXPECT_TRUE(effacer_trousseau("jamais|écrit:1"));

  StoredAccount c{"https://s.test/", "zoé", "Zoé", "zoe@courriel.test", ""};
  ASSERT_TRUE(ecrire_compte_stocke(ENTREE_COMPTE, c));
  auto lu = lire_compte_stocke(ENTREE_COMPTE);
  ASSERT_TRUE(lu) << lu.error();
  EXPECT_EQ(*lu, c);
  c.coffre_sous = "zoe.avant";
  ASSERT_TRUE(ecrire_compte_stocke(ENTREE_COMPTE, c));  // replaces, no second item
  EXPECT_EQ(**lire_compte_stocke(ENTREE_COMPTE), c);

  // Names holding "|" and ":" are plain names: a prefix or a longer name is another entry.
  ASSERT_TRUE(enregistrer_trousseau("mail|https://s.test/|zoé|b@x", "b"));
  ASSERT_TRUE(enregistrer_trousseau("coffre-cle:abc", "k"));
  EXPECT_EQ(*lire_trousseau("mail|https://s.test/|zoé"), std::nullopt);
  EXPECT_EQ(**lire_trousseau("mail|https://s.test/|zoé|b@x"), "b");
  EXPECT_EQ(**lire_trousseau("coffre-cle:abc"), "k");

  ASSERT_TRUE(effacer_trousseau(ENTREE_COMPTE));
  EXPECT_EQ(*lire_compte_stocke(ENTREE_COMPTE), std::nullopt);
  EXPECT_EQ(**lire_trousseau("coffre-cle:abc"), "k");

  // A name with a NUL inside never reaches the entry named by its first part.
  const std::string avec_nul("coffre-cle:abc\0x", 16);
  EXPECT_FALSE(enregistrer_trousseau(avec_nul, "autre"));
  EXPECT_FALSE(lire_trousseau(avec_nul));
  EXPECT_FALSE(effacer_trousseau(avec_nul));
  EXPECT_EQ(*lire_trousseau("coffre-cle:abc"), std::optional<std::string>("k"));
}

// Another program writes an entry of ours as a generic item (secret-tool
// naming the generic schema): the keyring keeps it beside ours, and a lookup
// may answer either. Our next store must leave one item, holding what we stored.
TEST(TrousseauGnome, EntreeRecriteParUnAutreProgramme) {
  EXIGER_TROUSSEAU("gnome");
  const std::string nom = "coffre-cle:recrite";
  const std::string attributs = fmt::format("service {} username '{}'", SERVICE_TROUSSEAU, nom);
  // secret-tool opens each item it lists with a line "[/path]".
  auto items = [&] {
    std::istringstream liste(velto::essais::sortie("secret-tool search --all " + attributs + " 2>&1"));
    std::size_t n = 0;
    for (std::string l; std::getline(liste, l);) n += l.starts_with("[/");
    return n;
  };
  ASSERT_TRUE(enregistrer_trousseau(nom, "le nôtre"));
  ASSERT_EQ(std::system(("printf autre | secret-tool store --label=autre xdg:schema org.freedesktop.Secret.Generic " +
                          attributs).c_str()),
            0);
  ASSERT_EQ(items(), 2u);
  ASSERT_TRUE(enregistrer_trousseau(nom, "le nouveau"));
  EXPECT_EQ(items(), 1u);
  EXPECT_EQ(**lire_trousseau(nom), "le nouveau");
  ASSERT_TRUE(effacer_trousseau(nom));
  EXPECT_EQ(items(), 0u);
}

// Stores of one entry that overlap: whatever their order, the entry is left
// holding one of the secrets stored, never nothing.
constexpr int TOURS_SIMULTANES = 50;
const std::string ENTREE_DISPUTEE = "https://s.test/|disputé@courriel.test";

TEST(TrousseauGnome, EnregistrementsSimultanesDansUnProcessus) {
  EXIGER_TROUSSEAU("gnome");
  constexpr int FILS = 4;
  for (int tour = 0; tour < TOURS_SIMULTANES; ++tour) {
    std::set<std::string> stockes;
    for (int f = 0; f < FILS; ++f) stockes.insert(fmt::format("fil {} tour {}", f, tour));
    std::vector<std::jthread> fils;
    std::vector<int> reussis(FILS, 0);
    for (int f = 0; f < FILS; ++f)
      fils.emplace_back([&, f] { reussis[f] = enregistrer_trousseau(ENTREE_DISPUTEE, fmt::format("fil {} tour {}", f, tour)) ? 1 : 0; });
    fils.clear();
    for (int f = 0; f < FILS; ++f) ASSERT_EQ(reussis[f], 1) << "tour " << tour << ", fil " << f;
    auto lu = lire_trousseau(ENTREE_DISPUTEE);
    ASSERT_TRUE(lu) << lu.error();
    ASSERT_TRUE(lu->has_value()) << "tour " << tour << " : l’entrée a disparu";
    EXPECT_TRUE(stockes.contains(**lu)) << **lu;
  }
  ASSERT_TRUE(effacer_trousseau(ENTREE_DISPUTEE));
}

// The same between two processes (the window and the browser host): this
// test program runs itself again as the second writer, which stores once
// each time it reads a byte and answers one when its store has returned.
TEST(TrousseauGnome, EnregistrementsSimultanesDeDeuxProcessus) {
  EXIGER_TROUSSEAU("gnome");
  if (const char* canaux = std::getenv("VELTO_SECOND_ECRIVAIN")) {
    int depart = -1, fin = -1;
    ASSERT_EQ(std::sscanf(canaux, "%d,%d", &depart, &fin), 2);
    char c;
    for (int tour = 0; ::read(depart, &c, 1) == 1; ++tour) {
      const char r = enregistrer_trousseau(ENTREE_DISPUTEE, fmt::format("second tour {}", tour)) ? '1' : '0';
      if (::write(fin, &r, 1) != 1) break;
    }
    std::_Exit(0);
  }
  int depart[2], fin[2];
  ASSERT_EQ(::pipe(depart), 0);
  ASSERT_EQ(::pipe(fin), 0);
  // Only the second writer's own ends reach it: its reads end when this side closes.
  ::fcntl(depart[1], F_SETFD, FD_CLOEXEC);
  ::fcntl(fin[0], F_SETFD, FD_CLOEXEC);
  velto::essais::Variable canaux("VELTO_SECOND_ECRIVAIN", fmt::format("{},{}", depart[0], fin[1]));
  const std::string filtre = "--gtest_filter=TrousseauGnome.EnregistrementsSimultanesDeDeuxProcessus";
  const char* argv[] = {"/proc/self/exe", filtre.c_str(), nullptr};
  pid_t second = -1;
  ASSERT_EQ(::posix_spawn(&second, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  ::close(depart[0]);
  ::close(fin[1]);
  for (int tour = 0; tour < TOURS_SIMULTANES; ++tour) {
    ASSERT_EQ(::write(depart[1], "x", 1), 1);
    const auto premier = enregistrer_trousseau(ENTREE_DISPUTEE, fmt::format("premier tour {}", tour));
    char r = 0;
    ASSERT_EQ(::read(fin[0], &r, 1), 1) << "le second écrivain s’est arrêté";
    ASSERT_TRUE(premier) << premier.error();
    ASSERT_EQ(r, '1') << "tour " << tour;
    auto lu = lire_trousseau(ENTREE_DISPUTEE);
    ASSERT_TRUE(lu) << lu.error();
    ASSERT_TRUE(lu->has_value()) << "tour " << tour << " : l’entrée a disparu";
    EXPECT_TRUE(**lu == fmt::format("premier tour {}", tour) || **lu == fmt::format("second tour {}", tour)) << **lu;
  }
  ::close(depart[1]);
  int etat = 0;
  ::waitpid(second, &etat, 0);
  ::close(fin[0]);
  ASSERT_TRUE(effacer_trousseau(ENTREE_DISPUTEE));
}

// "absent": a bus without any Secret Service; "sans-bus": no session bus at
// all, so the connection made once per process fails and that failure stays.
TEST(TrousseauAbsent, ToutEchoueDeLaMemeFacon) {
  std::string mode = mode_trousseau();
  if (mode != "absent" && mode != "sans-bus") GTEST_SKIP() << "needs VELTO_TROUSSEAU=absent or sans-bus";
  for (int fois = 0; fois < 2; ++fois) {
    auto e = enregistrer_trousseau("account", "{}");
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().starts_with(INJOIGNABLE)) << e.error();
    EXPECT_GT(e.error().size(), INJOIGNABLE.size()) << "the connection error follows";
    auto l = lire_trousseau("account");
    EXPECT_FALSE(l) << "a read must fail, never answer absent";
    EXPECT_FALSE(effacer_trousseau("account")) << "a delete must fail, never succeed";
  }
  EXPECT_EQ(cle_compte_courant().error(), lire_trousseau("account").error());
  if (mode == "sans-bus") {
    EXPECT_FALSE(initialiser_trousseau());
    EXPECT_EQ(lire_trousseau("account").error(),
              "Aucun magasin de secrets n’est installé : le trousseau du système n’a pas pu être ouvert.");
    EXPECT_EQ(effacer_trousseau("x").error(), lire_trousseau("account").error());
  }
}

// The fake service of tests/environnement/faux_secret_service.py, in the mode
// named after "faux-".
TEST(TrousseauFaux, Recuperation) {
  std::string mode = mode_trousseau();
  if (!mode.starts_with("faux-")) GTEST_SKIP() << "needs VELTO_TROUSSEAU=faux-…";
  auto r = enregistrer_trousseau("account", R"({"server":"s","username":"u"})");
  if (mode == "faux-sans-defaut") {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(**lire_trousseau("account"), R"({"server":"s","username":"u"})");
    ASSERT_TRUE(enregistrer_trousseau("account-veille", "x"));  // the created collection is found again
  } else if (mode == "faux-creation-echoue") {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Le trousseau du système n’a pas été créé : il a refusé la demande");
  } else if (mode == "faux-second-echoue") {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), TEXTE_TROUSSEAU_REFUS);
  } else if (mode == "faux-defaut-present") {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), TEXTE_TROUSSEAU_REFUS);
  } else {
    FAIL() << "unknown mode " << mode;
  }
}

// "faux-schema-garde": the keyring writes our store into the item another
// program made for the entry under the generic schema name, and leaves that
// name on it. The item then holds what we stored and must stay.
TEST(TrousseauSchemaGarde, NotreSecretDansLElementDUnAutreProgramme) {
  EXIGER_TROUSSEAU("faux-schema-garde");
  const std::string attributs = fmt::format("service {} username 'coffre-cle:recrite'", SERVICE_TROUSSEAU);
  ASSERT_EQ(std::system(("printf autre | secret-tool store --label=autre xdg:schema org.freedesktop.Secret.Generic " +
                          attributs).c_str()),
            0);
  ASSERT_TRUE(enregistrer_trousseau("coffre-cle:recrite", "le nôtre"));
  EXPECT_EQ(lire_trousseau("coffre-cle:recrite").value(), "le nôtre");
  EXPECT_EQ(velto::essais::sortie("secret-tool lookup " + attributs), "le nôtre");
}

// "faux-muet": the fake never answers a search. Off the GUI thread the call
// waits on its own, up to the limit, and answers the keyring's silence; the
// next call asks again.
TEST(TrousseauMuet, LaLimitePasseeLAppelRepond) {
  EXIGER_TROUSSEAU("faux-muet");
  regler_delai_trousseau_pour_essais(std::chrono::seconds(1));
  for (int fois = 0; fois < 2; ++fois) {
    auto debut = std::chrono::steady_clock::now();
    auto l = lire_trousseau("account");
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error(), std::string(INJOIGNABLE) + "aucune réponse en 1 s");
    EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(5));
  }
  regler_delai_trousseau_pour_essais(DELAI_TROUSSEAU);
}

// The searches the fake has received.
std::size_t recherches_recues() {
  const std::string journal = velto::essais::sortie(
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.DBus.Mock.GetMethodCalls SearchItems");
  std::size_t n = 0;  // each search names the entry it looks for
  for (auto i = journal.find("'username'"); i != std::string::npos; i = journal.find("'username'", i + 1)) ++n;
  return n;
}

// Within a command, the first call left unanswered is the last one sent: the
// command's later calls answer the same silence at once; the next command
// asks the keyring again.
TEST(TrousseauMuet, UneCommandeNAttendQuUneFois) {
  EXIGER_TROUSSEAU("faux-muet");
  regler_delai_trousseau_pour_essais(std::chrono::milliseconds(500));
  socle::oublier_commandes_pour_essais();
  socle::enregistrer_commande("credentials_account", [](const socle::Appel&) -> socle::ReponseCommande {
    Json erreurs = Json::array();
    for (const char* nom : {"account", "account-veille", "cache-mail"}) {
      auto l = lire_trousseau(nom);
      erreurs.push_back(l ? "lu" : l.error());
    }
    auto e = enregistrer_trousseau("account", "{}");
    erreurs.push_back(e ? "écrit" : e.error());
    return erreurs;
  });
  const std::string muet = std::string(INJOIGNABLE) + "aucune réponse en 1 s";
  const std::size_t avant = recherches_recues();
  for (std::size_t commande = 1; commande <= 2; ++commande) {
    auto r = velto::essais::appeler("credentials_account");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(std::get<Json>(*r), Json::array({muet, muet, muet, muet}));
    EXPECT_EQ(recherches_recues(), avant + commande);
  }
  socle::oublier_commandes_pour_essais();
  regler_delai_trousseau_pour_essais(DELAI_TROUSSEAU);
}

// On the thread that owns the default context, a wait turns that context, so
// other work of the window runs meanwhile; not while the box lists' lock is
// held, where another command's change to a list would be written over.
TEST(TrousseauMuet, SousLeVerrouDesListesLaBoucleNeTournePas) {
  EXIGER_TROUSSEAU("faux-muet");
  regler_delai_trousseau_pour_essais(std::chrono::milliseconds(300));
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  struct Cas {
    bool sous_verrou;
    bool autre_travail_fait;
  };
  for (const Cas c : {Cas{false, true}, Cas{true, false}}) {
    bool fait = false;
    guint source = g_idle_add(
        [](gpointer d) -> gboolean {
          *static_cast<bool*>(d) = true;
          return G_SOURCE_REMOVE;
        },
        &fait);
    if (c.sous_verrou) {
      std::lock_guard v(verrou_listes_boites());
      EXPECT_FALSE(lire_trousseau("account"));
    } else {
      EXPECT_FALSE(lire_trousseau("account"));
    }
    EXPECT_EQ(fait, c.autre_travail_fait) << "sous le verrou : " << c.sous_verrou;
    if (!fait) g_source_remove(source);
  }
  g_main_context_release(g_main_context_default());
  regler_delai_trousseau_pour_essais(DELAI_TROUSSEAU);
}

}  // namespace
}  // namespace velto::comptes
