// The folder-sync commands over small local trees: settings, folders and the
// picker, the scan's limits, the hand-out checks, set-aside files and reports.
#include "cloud/synchro_envois.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "aide/cloud/aide_synchro.hpp"
#include "services/registres.hpp"
#include "socle/dialogues.hpp"

namespace velto::cloud {
namespace {

namespace fs = std::filesystem;
using essais_synchro::SynchroEssai;
using velto::essais::DossierTemporaire;

// The function is called through its pointer, so the name placed in the Appel selects nothing
// here.
socle::ReponseCommande appel(socle::ReponseCommande (*f)(const socle::Appel&), Json charge = Json::object()) {
  return f(socle::Appel{.nom = "essai", .charge = std::move(charge)});
}
// The check is not fatal: after a failed command the test goes on with a null Json. A reply that
// holds something other than Json makes std::get throw.
Json reussi(socle::ReponseCommande r) {
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? std::get<Json>(*r) : Json();
}

// Makes a file of the wanted size without writing its content, so that files at the size limit
// cost little time or disk space.
void creux(const fs::path& p, std::uint64_t taille) {
  fs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t(taille)), 0);
  ::close(fd);
}

// The picker answers `reponse` (nullopt: cancelled), or never answers.
struct Selecteur {
  // This copy is taken before the constructor's body replaces the picker, and the destructor puts
  // it back.
  socle::Dialogues avant = socle::dialogues();
  // The two optional levels mean different things: an empty outer one is a picker that never
  // answers, an empty inner one is a user who cancelled.
  explicit Selecteur(std::optional<std::optional<std::vector<std::string>>> reponse) {
    socle::dialogues().choisir_dossiers = [reponse](socle::OptionsDialogue o) {
      EXPECT_EQ(o.titre, "Choisir le dossier à synchroniser");
      EXPECT_FALSE(o.multiple);
      std::promise<socle::ReponseChemins> p;
      // A cancellation is still a value set on the promise. Without an answer the promise dies
      // with this call, and the future then reports a broken promise to the command.
      if (reponse) p.set_value(*reponse);
      return p.get_future();  // a promise dropped unanswered breaks
    };
  }
  ~Selecteur() { socle::dialogues() = avant; }
};

class SynchroCommandes : public SynchroEssai {
 protected:
  // Tests start with synchronisation switched on, since an inactive one hands out no files.
  void SetUp() override {
    SynchroEssai::SetUp();
    reussi(appel(commande_synchro_reglages, {{"reglages", {{"actif", true}}}}));
  }
  // Adds a folder through the real command, with a picker that answers this path. The picker is
  // put back when the call ends, so a later add needs its own.
  void ajouter(const fs::path& dossier) {
    Selecteur s(std::optional<std::vector<std::string>>({dossier.string()}));
    reussi(appel(commande_synchro_ajouter_dossier));
  }
  // Not a plain read: each call takes the files it returns out of the queue, so two calls in a row
  // give different batches.
  std::vector<std::string> prochains_relatifs() {
    std::vector<std::string> r;
    for (const auto& p : reussi(appel(commande_synchro_prochains))) r.push_back(p["relatif"]);
    return r;
  }
  DossierTemporaire arbre;
};

TEST_F(SynchroCommandes, Destinations) {
  struct Cas {
    const char* donnee;
    std::optional<std::string> gardee;
  } cas[] = {
      {" /Photos/ ", "/Photos"}, {"\u00a0/Été//\t", "/Été"}, {"/", std::nullopt},  {"///", std::nullopt},
      {"  ", std::nullopt},      {"Photos", std::nullopt},   {"", std::nullopt},
  };
  for (const auto& c : cas) {
    // Each request also asks for actif false. A refused destination must leave actif at true,
    // which shows that the settings are applied together or not at all.
    auto r = appel(commande_synchro_reglages, {{"reglages", {{"actif", false}, {"destination", c.donnee}}}});
    auto etat = reussi(appel(commande_synchro_etat));
    if (c.gardee) {
      ASSERT_TRUE(r) << c.donnee;
      EXPECT_EQ(etat["reglages"]["destination"], *c.gardee);
      EXPECT_EQ(etat["reglages"]["actif"], false);
      // Back to active, because a refused case later in the table expects to find true. A request
      // without a destination is accepted.
      reussi(appel(commande_synchro_reglages, {{"reglages", {{"actif", true}}}}));
    } else {
      ASSERT_FALSE(r) << c.donnee;
      EXPECT_EQ(r.error(), REFUS_DESTINATION);
      EXPECT_EQ(etat["reglages"]["actif"], true) << "actif changed with a refused destination";
    }
  }
}

// Switching off keeps the last error and switching on clears it. The folder added in between
// yields nothing until the switch is on again.
TEST_F(SynchroCommandes, ActifEtDerniereErreur) {
  reussi(appel(commande_synchro_signaler_erreur, {{"message", "raté"}}));
  reussi(appel(commande_synchro_reglages, {{"reglages", {{"actif", false}}}}));
  EXPECT_EQ(reussi(appel(commande_synchro_etat))["derniere_erreur"], "raté");
  essais::ecrire(arbre / "a.txt", "a");
  ajouter(arbre.chemin());
  EXPECT_EQ(reussi(appel(commande_synchro_prochains)), Json::array()) << "inactive";
  reussi(appel(commande_synchro_reglages, {{"reglages", {{"actif", true}}}}));
  EXPECT_TRUE(reussi(appel(commande_synchro_etat))["derniere_erreur"].is_null());
  EXPECT_EQ(prochains_relatifs(), std::vector<std::string>{"a.txt"});
}

// The cases share one state and their order counts: "inside" is refused because "added" has put
// "haut" in the list before it. The reverse is allowed, and "parent" is accepted although it
// contains "haut".
TEST_F(SynchroCommandes, SelecteurDeDossier) {
  fs::create_directories(arbre / "haut/bas");
  essais::ecrire(arbre / "fichier", "x");
  struct Cas {
    const char* nom;
    std::optional<std::optional<std::vector<std::string>>> reponse;
    std::optional<std::string> erreur;  // none: the summary
  } cas[] = {
      {"no answer", std::nullopt, "Le sélecteur de dossier s’est fermé sans réponse."},
      {"cancelled", std::optional<std::vector<std::string>>(), std::nullopt},
      {"not local", std::vector<std::string>{"relatif/x"}, "Dossier illisible : « relatif/x » n’est pas un chemin local"},
      {"a file", std::vector<std::string>{(arbre / "fichier").string()}, "Ce n’est pas un dossier."},
      {"missing", std::vector<std::string>{(arbre / "absent").string()}, "Ce n’est pas un dossier."},
      {"added", std::vector<std::string>{(arbre / "haut").string()}, std::nullopt},
      {"twice", std::vector<std::string>{(arbre / "haut").string()}, std::nullopt},
      {"inside", std::vector<std::string>{(arbre / "haut/bas").string()},
       "Ce dossier est déjà couvert par « haut ». Ses fichiers partiraient en double."},
      {"parent", std::vector<std::string>{arbre.chemin().string() + "/"}, std::nullopt},
  };
  for (const auto& c : cas) {
    Selecteur s(c.reponse);
    auto r = appel(commande_synchro_ajouter_dossier);
    if (c.erreur) {
      ASSERT_FALSE(r) << c.nom;
      EXPECT_EQ(r.error(), *c.erreur) << c.nom;
    } else {
      // The streamed r.error() is evaluated only if the assertion fails, so it is not reached on a
      // successful reply.
      ASSERT_TRUE(r) << c.nom << ": " << r.error();
    }
  }
  // With no picker installed at all, the command gives the same message as for a picker that never
  // answered.
  socle::dialogues().choisir_dossiers = nullptr;
  auto sans = appel(commande_synchro_ajouter_dossier);
  ASSERT_FALSE(sans);
  EXPECT_EQ(sans.error(), "Le sélecteur de dossier s’est fermé sans réponse.");
  const Json dossiers = reussi(appel(commande_synchro_etat))["dossiers"];
  // Nine cases leave two folders: the second choice of "haut" succeeds without adding an entry,
  // and a cancellation succeeds without adding one either.
  ASSERT_EQ(dossiers.size(), 2u) << dossiers.dump();
  EXPECT_EQ(dossiers[0]["nom"], "haut");
  // The path is kept with the final slash that the picker gave, yet the name must still be the
  // last component and not an empty text.
  EXPECT_EQ(dossiers[1]["chemin"], arbre.chemin().string() + "/");
  EXPECT_EQ(dossiers[1]["nom"], arbre.chemin().filename().string());
}

TEST_F(SynchroCommandes, MisDeCoteApresLesAutres) {
  // Forty files are more than one batch of 30, so the place of the files set aside shows across
  // two calls.
  for (int i = 0; i < 40; ++i) essais::ecrire(arbre / ("f" + std::to_string(i)), "x");
  // A folder's listing has no promised order, so the expected batches are cut from this list
  // instead of from sorted names.
  auto ordre = lister_dossier(arbre.chemin());  // the order the scan meets them
  ASSERT_TRUE(ordre);
  ajouter(arbre.chemin());
  Json de_cote = Json::array();
  for (int i = 0; i < 5; ++i) de_cote.push_back((arbre / (*ordre)[std::size_t(i)]).string());
  reussi(appel(commande_synchro_signaler_erreur, {{"message", "m"}, {"garderFile", true}, {"deCote", de_cote}}));
  auto premiers = prochains_relatifs();
  // With entries 0 to 4 set aside, the first batch holds entries 5 to 34.
  EXPECT_EQ(premiers, std::vector<std::string>(ordre->begin() + 5, ordre->begin() + 35));
  horloge.avancer(std::chrono::minutes(29));
  auto suivants = prochains_relatifs();
  // The second batch holds the remaining entries, 35 to 39, and then the five set aside, still
  // last after 29 minutes.
  std::vector<std::string> attendus(ordre->begin() + 35, ordre->end());
  attendus.insert(attendus.end(), ordre->begin(), ordre->begin() + 5);
  EXPECT_EQ(suivants, attendus);
}

// A backslash is an ordinary character in a Linux file name, but it becomes a slash in `relatif`:
// "a\b.txt" is handed out as "a/b.txt".
TEST_F(SynchroCommandes, FormesDeFichiers) {
  essais::ecrire(arbre / "a\\b.txt", "1");
  // Once converted, these names would hold "..", start or end with a slash, or contain "." or an
  // empty component. They are left out, because such a relative path could point outside the
  // destination or clash with another.
  for (const char* douteux : {"a\\..\\..\\x.txt", "\\y.txt", "z\\", "c\\.\\d", "e\\\\f"}) essais::ecrire(arbre / douteux, "1");
  // The same rule applies to a folder's name: the harmless file inside is left out with it.
  essais::ecrire(arbre / "bas\\..\\..\\/dedans.txt", "1");
  essais::ecrire(arbre / ".cache/x", "1");
  essais::ecrire(arbre / "node_modules/y", "1");
  essais::ecrire(arbre / "brouillon.tmp", "1");
  essais::ecrire(arbre / "sous/c.txt", "1");
  DossierTemporaire ailleurs;
  essais::ecrire(ailleurs / "cible.txt", "1");
  fs::create_directories(ailleurs / "d");
  essais::ecrire(ailleurs / "d/dedans.txt", "1");
  // Links met inside the tree are not followed, whether they lead to a file or to a folder, and
  // the named pipe below is not a regular file.
  fs::create_symlink(ailleurs / "cible.txt", arbre / "lien.txt");
  fs::create_symlink(ailleurs / "d", arbre / "lien-dossier");
  ::mkfifo((arbre / "tube").c_str(), 0600);
  ajouter(arbre.chemin());
  auto r = reussi(appel(commande_synchro_prochains));
  std::set<std::string> relatifs;
  for (const auto& p : r) {
    relatifs.insert(p["relatif"]);
    EXPECT_EQ(p["dossier"], arbre.chemin().filename().string());
  }
  EXPECT_EQ(relatifs, (std::set<std::string>{"a/b.txt", "sous/c.txt"}));
  // Files passed over for their name or kind are not listed in ecartes; the test of the limits
  // shows an oversized file that is.
  EXPECT_EQ(reussi(appel(commande_synchro_etat))["ecartes"], Json::array());

  // A synced folder that is itself a link to a folder is scanned.
  fs::create_symlink(ailleurs.chemin(), arbre / "vers-ailleurs");
  // The first folder has to go before the link is added, since a path inside a synced folder is
  // refused as already covered.
  reussi(appel(commande_synchro_retirer_dossier, {{"chemin", arbre.chemin().string()}}));
  ajouter(arbre / "vers-ailleurs");
  std::set<std::string> par_lien;
  for (const auto& p : reussi(appel(commande_synchro_prochains))) par_lien.insert(p["relatif"]);
  EXPECT_EQ(par_lien, (std::set<std::string>{"cible.txt", "d/dedans.txt"}));
}

// Depth counts from the synced folder: a file in the 24th nested folder is found, one in the 25th
// is not. A size equal to TAILLE_MAX_SYNCHRO is accepted, and one byte more is set apart in
// ecartes.
TEST_F(SynchroCommandes, Limites) {
  fs::path profond = arbre.chemin();
  for (int i = 1; i <= 25; ++i) {
    profond /= "n" + std::to_string(i);
    if (i >= 24) essais::ecrire(profond / ("niveau" + std::to_string(i)), "x");
  }
  creux(arbre / "huit", TAILLE_MAX_SYNCHRO);
  creux(arbre / "huit-plus-un", TAILLE_MAX_SYNCHRO + 1);
  ajouter(arbre.chemin());
  // Nothing is marked as sent, so each pass finds the same two files again. The oversized file
  // must still appear once in ecartes, not once per scan.
  for (int passe = 0; passe < 3; ++passe) {
    std::set<std::string> noms;
    for (const auto& p : reussi(appel(commande_synchro_prochains))) {
      noms.insert(fs::path(std::string(p["chemin"])).filename().string());
      if (p["relatif"] == "huit") {
        EXPECT_EQ(p["taille"], TAILLE_MAX_SYNCHRO);
      }
    }
    EXPECT_EQ(noms, (std::set<std::string>{"niveau24", "huit"})) << "scan " << passe;
    EXPECT_EQ(reussi(appel(commande_synchro_etat))["ecartes"], Json::array({(arbre / "huit-plus-un").string()}));
  }
}

// The first scan stops at 2000 of the 2005 files. At 30 per call, 66 calls hand out 1980 and the
// 67th the last 20, so the call after the loop finds an empty queue and scans again.
TEST_F(SynchroCommandes, DeuxMilleParScan) {
  for (int i = 0; i < 2005; ++i) essais::ecrire(arbre / ("d" + std::to_string(i % 7)) / std::to_string(i), "");
  ajouter(arbre.chemin());
  std::set<std::string> vus;
  for (int appelN = 0; appelN < 67; ++appelN)
    for (const auto& p : reussi(appel(commande_synchro_prochains))) {
      vus.insert(p["chemin"]);
      // Marking with the very size and time handed out makes the next scan pass over the file;
      // otherwise it could queue the same files again instead of the missing five.
      reussi(appel(commande_synchro_marquer_envoye, {{"chemin", p["chemin"]}, {"taille", p["taille"]}, {"modifie", p["modifie"]}}));
    }
  EXPECT_EQ(vus.size(), 2000u) << "the first scan stops at 2000";
  for (const auto& p : reussi(appel(commande_synchro_prochains))) vus.insert(p["chemin"]);
  EXPECT_EQ(vus.size(), 2005u) << "the next scan queues the rest";
}

// Queued files are checked again when handed out. One file has grown, one has been sent meanwhile
// and one has gone; two were sent earlier, with and without a tag, and have changed since. The
// sent one and the missing one must not come out.
TEST_F(SynchroCommandes, VerificationALaRemise) {
  const char* noms[] = {"change.txt", "envoye.txt", "parti.txt", "etiquete.txt", "sans-etiquette.txt"};
  for (const char* n : noms) essais::ecrire(arbre / "cas" / n, "1");
  for (int i = 0; i < 30; ++i) essais::ecrire(arbre / "remplissage" / std::to_string(i), "x");
  ajouter(arbre.chemin());
  // Records the file as sent with its real size and its modification time in milliseconds, so that
  // the record matches the file as it is now.
  auto envoyer = [&](const std::string& nom, Json extra = Json::object()) {
    struct stat st;
    ASSERT_EQ(::stat((arbre / "cas" / nom).c_str(), &st), 0);
    Json c = {{"chemin", (arbre / "cas" / nom).string()}, {"taille", st.st_size},
              {"modifie", st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000}};
    c.update(extra);
    reussi(appel(commande_synchro_marquer_envoye, c));
  };
  envoyer("etiquete.txt", {{"etag", "E"}, {"nom", "N"}});
  envoyer("sans-etiquette.txt", {{"etag", ""}, {"nom", "N"}});
  // Going from one byte to two makes the earlier record stale even if both writes fall within the
  // same millisecond.
  essais::ecrire(arbre / "cas/etiquete.txt", "22");
  essais::ecrire(arbre / "cas/sans-etiquette.txt", "22");
  // The five wait behind the thirty others, then change behind the queue's back.
  Json de_cote = Json::array();
  for (const char* n : noms) de_cote.push_back((arbre / "cas" / n).string());
  reussi(appel(commande_synchro_signaler_erreur, {{"message", "m"}, {"garderFile", true}, {"deCote", de_cote}}));
  // The thirty filler files make up exactly one batch, so the five under test are still waiting in
  // the queue when they change below.
  for (const auto& r : prochains_relatifs()) EXPECT_TRUE(r.starts_with("remplissage/")) << r;
  essais::ecrire(arbre / "cas/change.txt", "333");
  envoyer("envoye.txt");
  fs::remove(arbre / "cas/parti.txt");
  horloge.avancer(std::chrono::minutes(31));

  std::map<std::string, Json> par_nom;
  for (const auto& p : reussi(appel(commande_synchro_prochains)))
    par_nom[fs::path(std::string(p["chemin"])).filename().string()] = p;
  ASSERT_EQ(par_nom.size(), 3u) << ecrire_json(Json(par_nom));
  // The size was 1 when the file was queued; 3 shows that it is read again at hand-out.
  EXPECT_EQ(par_nom["change.txt"]["taille"], 3);
  // The tag and name of the earlier sending come along with the changed file. With an empty tag,
  // `precedent` is absent altogether.
  EXPECT_EQ(par_nom["etiquete.txt"]["precedent"], (Json{{"etag", "E"}, {"nom", "N"}}));
  EXPECT_EQ(par_nom["etiquete.txt"]["taille"], 2);
  EXPECT_FALSE(par_nom["sans-etiquette.txt"].contains("precedent")) << "sent without a tag";
  for (const auto& [nom, p] : par_nom) {
    // Handing a file out also registers it as chosen; cloud_envoyer_morceau refuses a path that is
    // not registered.
    auto choisi = services::verifier_fichier_choisi(std::string(p["chemin"]));
    EXPECT_TRUE(choisi) << nom << ": " << (choisi ? "" : choisi.error());
  }
}

TEST_F(SynchroCommandes, RetirerOublierEtFile) {
  fs::create_directories(arbre / "a");
  essais::ecrire(arbre / "a/x", "1");
  essais::ecrire(arbre / "b/y", "1");
  ajouter(arbre / "a");
  ajouter(arbre / "b");
  // The time 1 does not match the real file, which makes no difference here: the totals count
  // records without comparing them to the disk.
  reussi(appel(commande_synchro_marquer_envoye, {{"chemin", (arbre / "a/x").string()}, {"taille", 1}, {"modifie", 1}}));
  reussi(appel(commande_synchro_marquer_envoye, {{"chemin", (arbre / "b/y").string()}, {"taille", 1}, {"modifie", 1}}));
  auto etat = reussi(appel(commande_synchro_etat));
  EXPECT_EQ(etat["total_envoyes"], 2);
  EXPECT_EQ(etat["dernier_passage"], horloge.maintenant_ms());
  // Removing a folder drops the records of the files below it, so the total goes from 2 to 1.
  auto resume = reussi(appel(commande_synchro_retirer_dossier, {{"chemin", (arbre / "a").string()}}));
  EXPECT_EQ(resume["dossiers"].size(), 1u);
  EXPECT_EQ(resume["total_envoyes"], 1);
  // Forgetting clears the records but keeps the time of the last pass and the settings.
  auto oubli = reussi(appel(commande_synchro_oublier));
  EXPECT_EQ(oubli["total_envoyes"], 0);
  EXPECT_EQ(oubli["dernier_passage"], horloge.maintenant_ms()) << "kept";
  EXPECT_EQ(oubli["reglages"]["actif"], true);
}

// A report is recorded only for a path below a synced folder, the file itself
// not looked at; anything else leaves the state as it was.
TEST_F(SynchroCommandes, RapportsHorsDesDossiers) {
  fs::create_directories(arbre / "a");
  ajouter(arbre / "a");
  const std::string a = (arbre / "a").string();
  // The folder itself is refused, as is a neighbour whose name merely begins with the same text.
  // The last path is over a million characters long and must not enter the state.
  struct Cas {
    std::string chemin;
    bool garde;
  } cas[] = {
      {a + "/jamais/vu.txt", true},
      {a, false},
      {a + "-voisin/x", false},
      {"/hors/de/tout", false},
      {"/" + std::string(1 << 20, 'x'), false},
  };
  for (const auto& c : cas) {
    const Json avant = reussi(appel(commande_synchro_etat));
    auto r = appel(commande_synchro_marquer_envoye, {{"chemin", c.chemin}, {"taille", 1}, {"modifie", 1}});
    const Json apres = reussi(appel(commande_synchro_etat));
    if (c.garde) {
      EXPECT_TRUE(r) << c.chemin;
      EXPECT_EQ(apres["total_envoyes"], avant["total_envoyes"].get<int>() + 1) << c.chemin;
    } else {
      // The path is cut to 80 characters so that a failure on the huge one stays readable.
      ASSERT_FALSE(r) << c.chemin.substr(0, 80);
      EXPECT_EQ(r.error(), REFUS_HORS_DOSSIERS);
      EXPECT_EQ(apres, avant) << c.chemin.substr(0, 80);
    }
  }
}

// Of 31 files, 30 go out and one stays queued. With garderFile the next call returns that one; had
// the queue been lost, a new scan would have returned 30. None is marked as sent, so the last scan
// finds all 31 again.
TEST_F(SynchroCommandes, GarderLaFile) {
  for (int i = 0; i < 31; ++i) essais::ecrire(arbre / ("f" + std::to_string(i)), "x");
  ajouter(arbre.chemin());
  EXPECT_EQ(prochains_relatifs().size(), 30u);
  reussi(appel(commande_synchro_signaler_erreur, {{"message", "m"}, {"garderFile", true}}));
  EXPECT_EQ(prochains_relatifs().size(), 1u) << "the queue stayed";
  reussi(appel(commande_synchro_signaler_erreur, {{"message", "m"}}));
  EXPECT_EQ(prochains_relatifs().size(), 30u) << "emptied: scanned again";
}

}  // namespace
}  // namespace velto::cloud
