// Editing cloud files and handing out synced files against real peers: the
// cloud double and Apache mod_dav (run by tests/integration/cloud_transferts.sh
// with gnome-keyring and a stand-in gio).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "aide/aide_commune.hpp"
#include "aide/services/aide.hpp"
#include "aide_cloud.hpp"
#include "aide/cloud/aide_synchro.hpp"
#include "cloud/adresse.hpp"
#include "cloud/envoi.hpp"
#include "cloud/modification.hpp"
#include "commun/hachage.hpp"
#include "services/copies.hpp"

namespace velto::cloud {
namespace {

using namespace essais_nuage;
using velto::essais::DossierTemporaire;
using namespace std::chrono_literals;

socle::ReponseCommande modifier(const std::string& adresse, const std::string& nom) {
  return commande_cloud_modifier_sur_le_poste(socle::Appel{.nom = "essai", .charge = Json{{"adresse", adresse}, {"nom", nom}}});
}

std::string journal_gio() {
  std::ifstream f(espace() / "gio.log");
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// A save of the working copy, with a modification time that no earlier save had.
void enregistrer(const fs::path& p, std::string_view contenu) {
  static std::int64_t n = 0;
  velto::essais::ecrire(p, contenu);
  velto::essais::dater(p, 1'800'000'000 + ++n, 123456789);
}

void tronquer(const fs::path& p, std::uint64_t taille) {
  ASSERT_EQ(::truncate(p.c_str(), off_t(taille)), 0);
  velto::essais::dater(p, 1'900'000'000 + std::int64_t(taille % 1000), 5);
}

fs::path copie_attendue(const std::string& adresse, const std::string& nom) {
  auto cache = services::dossier_fichiers();
  EXPECT_TRUE(cache);
  return *cache / "modifier" / cle_copie_de_travail(adresse) / nom;
}

// Waits up to `limite` for `n` events.
std::vector<Json> attendre_evenements(Enregistreur& ev, std::size_t n, std::chrono::milliseconds limite = 20s) {
  auto fin = std::chrono::steady_clock::now() + limite;
  while (ev.copie().size() < n && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(20ms);
  std::vector<Json> r;
  for (const auto& e : ev.copie()) r.push_back(e.charge);
  return r;
}

// A hand-moved clock that counts its monotonic readings: the watcher reads it
// once at the start of each poll, so a test knows when a poll has looked.
class HorlogeSondee final : public Horloge {
 public:
  explicit HorlogeSondee(std::int64_t depart_ms) : h_(depart_ms) {}
  std::int64_t maintenant_ms() const override { return h_.maintenant_ms(); }
  std::chrono::steady_clock::time_point monotone() const override {
    ++lectures_;
    return h_.monotone();
  }
  void avancer(std::chrono::milliseconds d) { h_.avancer(d); }
  int lectures() const { return lectures_; }

 private:
  HorlogeManuelle h_;
  mutable std::atomic<int> lectures_{0};
};

// One case of editing: the account on `serveur`, short waits, a clock of its
// own (5 March 2026, 14:07 UTC), and every watcher of the case ended with it.
class EditionPairs : public ::testing::Test {
 protected:
  void preparer(const std::string& serveur) {
    ASSERT_FALSE(espace().empty()) << "run by tests/integration/cloud_transferts.sh";
    serveur_ = serveur;
    connecter(serveur);
    regler_delais_modification_pour_essais({.sondage = 300ms, .apres_echec = 600ms, .sans_essai = 43200s, .sans_fichier = 120s});
    utiliser_horloge_modification(&horloge);
  }
  void TearDown() override {
    for (const auto& c : copies) fs::remove(c);
    horloge.avancer(43201s);
    for (const auto& a : adresses) EXPECT_TRUE(fin_de_veille(a)) << a;
    utiliser_horloge_modification(nullptr);
    regler_delais_modification_pour_essais({});
  }
  std::string url(const std::string& chemin) { return serveur_ + "/remote.php/dav/files/alice/" + chemin; }
  fs::path ouvrir(const std::string& chemin) {
    auto r = modifier(url(chemin), fs::path(chemin).filename().string());
    EXPECT_TRUE(r) << r.error();
    adresses.push_back(url(chemin));
    copies.push_back(copie_attendue(url(chemin), fs::path(chemin).filename().string()));
    return copies.back();
  }

  // Until the watchers have begun two more polls: the first of them began
  // after the call, the second after that one ended.
  void sondages() {
    const int avant = horloge.lectures();
    EXPECT_TRUE(velto::essais::attendre([&] { return horloge.lectures() >= avant + 2; })) << "no poll";
  }
  // Until the watch of `adresse` has ended.
  static bool fin_de_veille(const std::string& adresse) {
    return velto::essais::attendre([&] { return copie_de_travail(adresse) == std::nullopt; });
  }

  HorlogeSondee horloge{1772719620000};
  std::vector<std::string> adresses;  // watched, perhaps under a conflict copy's address
  std::vector<fs::path> copies;
  std::string serveur_;
};

class CloudModificationNuage : public EditionPairs {
 protected:
  void SetUp() override {
    preparer(NUAGE);
    controle("reinitialiser");
  }
  void semer(const std::string& chemin, const std::string& contenu, const std::string& etag = "abc",
             const std::string& forme = "fort") {
    controle("fichier", {{"utilisateur", "alice"}, {"chemin", chemin}, {"contenu", contenu}, {"etag", etag}, {"forme", forme}});
  }
  std::vector<Json> requetes(const std::string& methode) {
    std::vector<Json> r;
    for (const auto& q : requetes_dav())
      if (q["methode"] == methode) r.push_back(q);
    return r;
  }
};

TEST_F(CloudModificationNuage, UneSauvegardeUnEnvoi) {
  semer("doc.txt", "v0");
  Enregistreur ev(EVENEMENT_MODIFICATION);
  auto copie = ouvrir("doc.txt");
  EXPECT_TRUE(std::regex_match(copie.parent_path().filename().string(), std::regex("[0-9a-f]{16}")));
  EXPECT_EQ(copie.parent_path().parent_path().filename(), "modifier");
  EXPECT_EQ(lire_fichier(copie).value_or(""), "v0");
  EXPECT_NE(journal_gio().find(copie.string()), std::string::npos) << journal_gio();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(ev.copie().empty()) << "sent without a save";

  enregistrer(copie, "v1");
  auto e = attendre_evenements(ev, 1);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(ecrire_json(e[0]), R"({"nom":"doc.txt","etat":"enregistre","message":null})");
  auto puts = requetes("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["entetes"]["if-match"], "\"abc\"");
  EXPECT_EQ(puts[0]["statut"], 204);

  // Two saves close together: one PUT, of the second, with the tag the first PUT answered.
  controle("journal/vider");
  enregistrer(copie, "v2");
  enregistrer(copie, "v3");
  e = attendre_evenements(ev, 2);
  std::this_thread::sleep_for(1s);
  puts = requetes("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_NE(puts[0]["entetes"]["if-match"], "\"abc\"");
  auto fichier = lire_json(http("GET", std::string(NUAGE) + "/_controle/fichier?utilisateur=alice&chemin=doc.txt").corps);
  ASSERT_TRUE(fichier);
  EXPECT_EQ((*fichier)["contenu_b64"], "djM=");  // "v3"

  // A second command opens the same copy again: no GET, no second watcher.
  controle("journal/vider");
  auto gio_avant = journal_gio().size();
  ASSERT_TRUE(modifier(url("doc.txt"), "doc.txt"));
  EXPECT_TRUE(requetes("GET").empty());
  EXPECT_GT(journal_gio().size(), gio_avant);
  enregistrer(copie, "v4");
  attendre_evenements(ev, 3);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(requetes("PUT").size(), 1u);
}

TEST_F(CloudModificationNuage, EnvoyeQuandLeFichierNeBougePlus) {
  regler_delais_modification_pour_essais({.sondage = 600ms, .apres_echec = 600ms, .sans_essai = 43200s, .sans_fichier = 120s});
  semer("vivant.txt", "v0");
  Enregistreur ev(EVENEMENT_MODIFICATION);
  auto copie = ouvrir("vivant.txt");
  // Saved more often than polled for several polls: nothing goes meanwhile.
  for (int i = 0; i < 30; ++i) {
    enregistrer(copie, "v" + std::to_string(i));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(requetes("PUT").empty()) << "sent while still changing";
  attendre_evenements(ev, 1);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(requetes("PUT").size(), 1u);
  auto fichier = lire_json(http("GET", std::string(NUAGE) + "/_controle/fichier?utilisateur=alice&chemin=vivant.txt").corps);
  ASSERT_TRUE(fichier);
  EXPECT_EQ((*fichier)["contenu_b64"], "djI5");  // "v29"
}

TEST_F(CloudModificationNuage, ConflitPuisCopieSuivie) {
  semer("rapport.final.docx", "original");
  Enregistreur ev(EVENEMENT_MODIFICATION);
  auto copie = ouvrir("rapport.final.docx");
  semer("rapport.final.docx", "changé ailleurs", "autre");
  enregistrer(copie, "ma version");
  auto e = attendre_evenements(ev, 1);
  ASSERT_EQ(e.size(), 1u);
  const std::string nom = "rapport.final (modifié sur le poste 05-03 14h07).docx";
  EXPECT_EQ(e[0], (Json{{"nom", "rapport.final.docx"}, {"etat", "conflit"},
                       {"message", "Le document avait été modifié ailleurs pendant ce temps : votre version est rangée "
                                   "à côté, sous « " + nom + " »."}}));
  auto puts = requetes("PUT");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0]["statut"], 412);
  EXPECT_EQ(puts[1]["chemin"],
            "/remote.php/dav/files/alice/rapport.final%20(modifi%C3%A9%20sur%20le%20poste%2005-03%2014h07).docx");
  EXPECT_EQ(puts[1]["entetes"]["if-none-match"], "*");
  EXPECT_FALSE(puts[1]["entetes"].contains("if-match"));
  EXPECT_EQ(puts[1]["statut"], 201);
  auto arbre = controle("arbre", {{"utilisateur", "alice"}});
  ASSERT_TRUE(arbre.contains(nom)) << arbre.dump();
  const std::string tag = arbre[nom]["etag"];

  // The next save goes to the conflict copy, with its tag.
  controle("journal/vider");
  enregistrer(copie, "ma version 2");
  e = attendre_evenements(ev, 2);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1]["etat"], "enregistre");
  puts = requetes("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_TRUE(std::string(puts[0]["chemin"]).ends_with("05-03%2014h07).docx"));
  EXPECT_EQ(puts[0]["entetes"]["if-match"], "\"" + tag + "\"");
  EXPECT_EQ(copie_de_travail(url("rapport.final.docx")), std::nullopt);
  adresses.push_back(url("rapport.final%20(modifi%C3%A9%20sur%20le%20poste%2005-03%2014h07).docx"));
  EXPECT_EQ(copie_de_travail(adresses.back()), copie);
}

TEST_F(CloudModificationNuage, EtiquetteIllisibleEtEnvoiSansReponse) {
  semer("oc.txt", "v0", "abc", "oc_illisible");
  Enregistreur ev(EVENEMENT_MODIFICATION);
  auto copie = ouvrir("oc.txt");
  // The PUT is cut once its answer has begun (libcurl sends again a request whose
  // kept connection closed before any answer), then goes through after the pause.
  controle("panne", {{"methode", "PUT"}, {"chemin", "/remote.php/dav/files/alice/oc.txt"}, {"coupure", "debut"}, {"fois", 1}});
  enregistrer(copie, "v1");
  auto e = attendre_evenements(ev, 2);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0]["etat"], "erreur");
  EXPECT_TRUE(std::string(e[0]["message"]).starts_with("La connexion au Cloud s’est interrompue pendant l’envoi : ")) << e[0];
  EXPECT_EQ(e[1]["etat"], "enregistre");
  auto puts = requetes("PUT");
  ASSERT_GE(puts.size(), 1u);
  for (const auto& p : puts) EXPECT_FALSE(p["entetes"].contains("if-match")) << "a tag came from a bad oc-etag";
  EXPECT_GE(ev.copie()[1].quand - ev.copie()[0].quand, 600ms) << "no pause after the failed send";
}

TEST_F(CloudModificationNuage, TelechargementsQuiEchouent) {
  semer("coupe.txt", std::string(200000, 'n'));
  const auto copie = copie_attendue(url("coupe.txt"), "coupe.txt");
  velto::essais::ecrire(copie, "copie d’avant");  // left by an earlier run of the program
  controle("panne", {{"methode", "GET"}, {"chemin", "/remote.php/dav/files/alice/coupe.txt"}, {"coupure", "corps"}});
  struct Cas {
    std::string adresse, nom, erreur;
  } cas[] = {
      {url("coupe.txt"), "coupe.txt", "Le téléchargement s’est interrompu : "},
      {url("absent.txt"), "absent.txt", "Le Cloud a refusé le document (404)."},
      {url("x.exe"), "x.exe", "« x.exe » est un programme (.exe) : il ne s’ouvre pas ainsi."},
      {"https://ailleurs.test/remote.php/dav/files/alice/a", "a", std::string(REFUS_TELECHARGEMENT)},
  };
  for (const auto& c : cas) {
    auto r = modifier(c.adresse, c.nom);
    ASSERT_FALSE(r) << c.nom;
    EXPECT_TRUE(r.error().starts_with(c.erreur)) << r.error();
  }
  EXPECT_EQ(lire_fichier(copie).value_or(""), "copie d’avant");
  for (const auto& f : fs::directory_iterator(copie.parent_path())) EXPECT_EQ(f.path(), copie);
  EXPECT_EQ(copie_de_travail(url("coupe.txt")), std::nullopt);

  // Downloaded again once the cloud answers: the copy is replaced.
  controle("pannes/vider");
  ASSERT_TRUE(ouvrir("coupe.txt") == copie);
  EXPECT_EQ(fs::file_size(copie), 200000u);
}

TEST_F(CloudModificationNuage, AbsenceEtNouveauTelechargement) {
  semer("a.txt", "v0");
  Enregistreur ev(EVENEMENT_MODIFICATION);
  auto copie = ouvrir("a.txt");
  // Away and back within 120 s: still watched.
  fs::rename(copie, copie.string() + ".ailleurs");
  sondages();
  horloge.avancer(100s);
  sondages();
  fs::rename(copie.string() + ".ailleurs", copie);
  sondages();
  horloge.avancer(100s);
  sondages();
  EXPECT_EQ(copie_de_travail(url("a.txt")), copie);

  // Removed, then downloaded anew while the first watcher still runs: one PUT per save.
  fs::remove(copie);
  sondages();
  ASSERT_TRUE(ouvrir("a.txt") == copie);
  controle("journal/vider");
  enregistrer(copie, "v1");
  attendre_evenements(ev, 1);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(requetes("PUT").size(), 1u);

  // Missing for more than 120 s: the watch ends and the address is forgotten.
  fs::remove(copie);
  sondages();
  horloge.avancer(121s);
  EXPECT_TRUE(fin_de_veille(url("a.txt")));
}

TEST_F(CloudModificationNuage, DouzeHeuresSansEssai) {
  semer("long.txt", "v0");
  Enregistreur ev(EVENEMENT_MODIFICATION);
  auto copie = ouvrir("long.txt");
  horloge.avancer(43201s);
  EXPECT_TRUE(fin_de_veille(url("long.txt")));
  enregistrer(copie, "trop tard");
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(ev.copie().empty());
  EXPECT_TRUE(requetes("PUT").empty());
}

// ---------------------------------------------------------------------------
// The send queue's hand-out, read back by the chunked upload.

class CloudSynchroNuage : public essais_synchro::SynchroEssai {
 protected:
  void SetUp() override {
    essais_synchro::SynchroEssai::SetUp();
    ASSERT_FALSE(espace().empty()) << "run by tests/integration/cloud_transferts.sh";
    connecter(NUAGE);
    controle("reinitialiser");
  }
};

TEST_F(CloudSynchroNuage, FichiersRemisLisiblesParMorceaux) {
  DossierTemporaire arbre;
  velto::essais::ecrire(arbre / "a\\b.txt", "contenu b");
  velto::essais::ecrire(arbre / "sous/c.txt", "contenu c");
  velto::essais::ecrire(arbre / "a\\..\\..\\x.txt", "jamais");
  controle("dossier", {{"utilisateur", "alice"}, {"chemin", "a"}});
  controle("dossier", {{"utilisateur", "alice"}, {"chemin", "sous"}});
  {
    std::lock_guard l(verrou_etat_synchro());
    auto& e = etat_synchro(l);
    e.reglages.actif = true;
    e.dossiers = {{arbre.chemin().string(), "arbre"}};
  }
  auto remis = synchro_prochains();
  ASSERT_EQ(remis.size(), 2u);
  for (const auto& p : remis) {
    const std::string cible = std::string(NUAGE) + "/remote.php/dav/files/alice/" + p.relatif;
    auto r = commande_cloud_envoyer_morceau(socle::Appel{
        .nom = "essai", .charge = Json{{"path", p.chemin}, {"offset", 0}, {"length", p.taille}, {"url", cible}}});
    ASSERT_TRUE(r) << p.relatif << ": " << r.error();
    EXPECT_EQ(std::get<Json>(*r), 201) << p.relatif;
  }
  auto arbre_nuage = controle("arbre", {{"utilisateur", "alice"}});
  EXPECT_TRUE(arbre_nuage.contains("a/b.txt")) << arbre_nuage.dump();
  EXPECT_TRUE(arbre_nuage.contains("sous/c.txt"));
  EXPECT_FALSE(arbre_nuage.contains("x.txt"));
}

// ---------------------------------------------------------------------------
// Apache: real 412s, no ETag on PUT answers, the size bound.

class CloudModificationApache : public EditionPairs {
 protected:
  void SetUp() override { preparer(APACHE); }
  fs::path donnees(const std::string& nom) { return espace() / "apache" / "donnees" / "alice" / nom; }
};

TEST_F(CloudModificationApache, SansEtiquetteAuPutLaSuiteDevientConflit) {
  ASSERT_EQ(http("PUT", url("edition.txt"), "v0", "alice:secret-alice").statut, 201);
  std::this_thread::sleep_for(1100ms);  // Apache tags a file changed within the second as weak
  Enregistreur ev(EVENEMENT_MODIFICATION);
  auto copie = ouvrir("edition.txt");
  const std::string conflit = "edition (modifié sur le poste 05-03 14h07).txt";
  // Apache's PUT answers carry no ETag: the second save still names the first
  // tag and conflicts; the conflict copy has no tag, so the third replaces it.
  struct Sauvegarde {
    const char* contenu;
    const char* etat;
    std::string original, copie_a_cote;  // what Apache then holds ("" = absent)
  } sauvegardes[] = {
      {"v1", "enregistre", "v1", ""},
      {"v2", "conflit", "v1", "v2"},
      {"v3", "enregistre", "v1", "v3"},
  };
  std::size_t n = 0;
  for (const auto& x : sauvegardes) {
    enregistrer(copie, x.contenu);
    auto e = attendre_evenements(ev, ++n);
    ASSERT_EQ(e.size(), n) << x.contenu;
    EXPECT_EQ(e.back()["etat"], x.etat) << x.contenu;
    EXPECT_EQ(lire_fichier(donnees("edition.txt")).value_or(""), x.original) << x.contenu;
    EXPECT_EQ(lire_fichier(donnees(conflit)).value_or(""), x.copie_a_cote) << x.contenu;
  }
}

TEST_F(CloudModificationApache, BorneDeTaille) {
  ASSERT_EQ(http("PUT", url("borne.bin"), "petit", "alice:secret-alice").statut, 201);
  std::this_thread::sleep_for(1100ms);
  Enregistreur ev(EVENEMENT_MODIFICATION);
  auto copie = ouvrir("borne.bin");
  tronquer(copie, TAILLE_MAX_RENVOI + 1);
  auto e = attendre_evenements(ev, 1);
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(ev.copie().size(), 1u) << "once per change";
  EXPECT_EQ(ecrire_json(e[0]), ecrire_json(charge_modification("borne.bin", "erreur", TROP_GROS_POUR_RENVOI)));
  EXPECT_EQ(fs::file_size(donnees("borne.bin")), 5u);
  tronquer(copie, TAILLE_MAX_RENVOI);
  e = attendre_evenements(ev, 2, 300s);  // 512 MiB in chunks, on a busy machine
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1]["etat"], "enregistre");
  EXPECT_EQ(fs::file_size(donnees("borne.bin")), TAILLE_MAX_RENVOI);
  fs::remove(donnees("borne.bin"));
}

}  // namespace
}  // namespace velto::cloud
