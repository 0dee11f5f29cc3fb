#include "services/lecture_fichiers.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <thread>

#include "aide/services/aide.hpp"
#include "services/registres.hpp"

namespace velto::services {
namespace {

using essais::dater;
using essais::DossierTemporaire;
using essais::ecrire;
namespace fs = std::filesystem;

const std::string CHOISI = "Ce fichier n’a pas été choisi dans VeltoSuite.";

socle::ReponseCommande morceau(const std::string& chemin, std::uint64_t position, std::uint64_t longueur) {
  socle::Appel a{.nom = "read_file_chunk",
                 .charge = Json{{"path", chemin}, {"offset", position}, {"length", longueur}}};
  return commande_read_file_chunk(a);
}

std::string octets(const socle::ReponseCommande& r) {
  if (!r) return "erreur: " + r.error();
  if (!std::holds_alternative<socle::Octets>(*r)) return "pas des octets";
  return std::get<socle::Octets>(*r).donnees;
}

TEST(ServicesRegistres, CheminsCanoniquesLiensEtDeplacements) {
  DossierTemporaire t;
  ecrire(t / "vrai.txt", "v");
  fs::create_symlink(t / "vrai.txt", t / "lien.txt");
  retenir_fichiers_choisis({(t / "lien.txt").string(), (t / "absent.txt").string()});
  // Through the link or the target, the target's path comes back.
  for (auto p : {t / "lien.txt", t / "vrai.txt", t / "." / "vrai.txt"}) {
    auto r = verifier_fichier_choisi(p.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, fs::canonical(t / "vrai.txt"));
  }
  // Moved away: not found; created again at the registered path: passes.
  fs::rename(t / "vrai.txt", t / "ailleurs.txt");
  EXPECT_EQ(verifier_fichier_choisi((t / "vrai.txt").string()).error(),
            "Fichier introuvable : aucun fichier ou dossier de ce nom");
  EXPECT_EQ(verifier_fichier_choisi((t / "ailleurs.txt").string()).error(), CHOISI);
  ecrire(t / "vrai.txt", "w");
  EXPECT_TRUE(verifier_fichier_choisi((t / "vrai.txt").string()));
  // A path that never resolved was not registered.
  ecrire(t / "absent.txt", "");
  EXPECT_EQ(verifier_fichier_choisi((t / "absent.txt").string()).error(), CHOISI);
}

TEST(ServicesRegistres, OuvrablesTelsQueRecusEtCanoniques) {
  DossierTemporaire t;
  ecrire(t / "a.txt", "a");
  ecrire(t / "b.txt", "b");
  fs::create_symlink(t / "a.txt", t / "lien");
  EXPECT_FALSE(verifier_fichier_ouvrable((t / "lien").string()));
  retenir_fichier_ouvrable(t / "lien");
  EXPECT_TRUE(verifier_fichier_ouvrable((t / "lien").string()));
  EXPECT_TRUE(verifier_fichier_ouvrable((t / "a.txt").string()));
  EXPECT_FALSE(verifier_fichier_ouvrable((t / "b.txt").string()));
  // Chosen for reading is not openable.
  retenir_fichiers_choisis({(t / "b.txt").string()});
  EXPECT_FALSE(verifier_fichier_ouvrable((t / "b.txt").string()));
}

TEST(ServicesLecture, MorceauxExactsEtRefus) {
  DossierTemporaire t;
  std::string contenu;
  for (int i = 0; i < 100000; ++i) contenu += char(i * 7 + i / 251);
  ecrire(t / "donnees.bin", contenu);
  const std::string chemin = (t / "donnees.bin").string();

  // Too long: refused before the registry is asked, even for a path that does not exist.
  EXPECT_EQ(morceau((t / "rien").string(), 0, LIMITE_MORCEAU + 1).error(),
            "Morceau de 67108865 octets demandé : au-delà de la limite.");
  EXPECT_EQ(morceau(chemin, 0, LIMITE_MORCEAU).error(), CHOISI);
  EXPECT_EQ(morceau((t / "rien").string(), 0, 10).error(), "Fichier introuvable : aucun fichier ou dossier de ce nom");

  retenir_fichiers_choisis({chemin});
  std::string relu;
  for (std::uint64_t pos = 0; pos < contenu.size(); pos += 30000) relu += octets(morceau(chemin, pos, 30000));
  EXPECT_EQ(relu, contenu);
  EXPECT_EQ(octets(morceau(chemin, 99990, 100)), contenu.substr(99990));
  EXPECT_EQ(octets(morceau(chemin, 100000, 10)), "");
  EXPECT_EQ(octets(morceau(chemin, 1u << 30, 10)), "");
  EXPECT_EQ(octets(morceau(chemin, 5, 0)), "");
  EXPECT_EQ(lire_morceau(chemin, UINT64_MAX, 10).error(), "Positionnement impossible : argument invalide");
  EXPECT_EQ(octets(morceau(chemin, 0, LIMITE_MORCEAU)), contenu);

  // Into an earlier chunk's larger buffer: only this chunk's bytes come back.
  struct {
    std::uint64_t position, longueur;
  } reprises[] = {{0, 30000}, {99990, 100}, {100000, 10}};
  for (const auto& r : reprises) {
    TamponAligne ancien(200000);
    std::memset(ancien.data(), 'x', ancien.size());
    auto lu = lire_morceau(chemin, r.position, r.longueur, std::move(ancien));
    ASSERT_TRUE(lu) << lu.error();
    EXPECT_EQ(lu->vue(), contenu.substr(std::min<std::uint64_t>(r.position, contenu.size()), r.longueur)) << r.position;
  }

  // Pieces of one file read in parallel.
  std::vector<std::string> parts(4);
  std::vector<std::thread> fils;
  for (std::size_t i = 0; i < parts.size(); ++i)
    fils.emplace_back([&, i] { parts[i] = octets(morceau(chemin, i * 25000, 25000)); });
  for (auto& f : fils) f.join();
  EXPECT_EQ(parts[0] + parts[1] + parts[2] + parts[3], contenu);

  // Argument errors come from the dispatcher's readers.
  socle::Appel a{.nom = "read_file_chunk", .charge = Json{{"path", chemin}, {"offset", -1}, {"length", 1}}};
  EXPECT_TRUE(commande_read_file_chunk(a).error().starts_with("invalid args `offset` for command `read_file_chunk`"));
}

TEST(ServicesLecture, TubeSansPositionnement) {
  DossierTemporaire t;
  ASSERT_EQ(::mkfifo((t / "tube").c_str(), 0600), 0);
  std::thread ecrivain([&] { ecrire(t / "tube", "0123456789abcdef"); });
  auto r = lire_morceau(t / "tube", 10, 4);
  ecrivain.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "abcd");
  std::thread court([&] { ecrire(t / "tube", "0123"); });
  auto vide = lire_morceau(t / "tube", 10, 4);
  court.join();
  ASSERT_TRUE(vide);
  EXPECT_EQ(*vide, "");
  // An offset too large to seek to is still skipped on a pipe: its end comes first.
  std::thread loin([&] { ecrire(t / "tube", "0123"); });
  auto au_dela = lire_morceau(t / "tube", UINT64_MAX, 4);
  loin.join();
  ASSERT_TRUE(au_dela) << au_dela.error();
  EXPECT_EQ(*au_dela, "");
  // More than the first buffer holds: it grows and the bytes stay exact.
  std::string gros;
  for (int i = 0; i < 300000; ++i) gros += char('a' + i % 23);
  std::thread long_ecrivain([&] { ecrire(t / "tube", gros); });
  auto beaucoup = lire_morceau(t / "tube", 1000, 400000);
  long_ecrivain.join();
  ASSERT_TRUE(beaucoup);
  EXPECT_EQ(*beaucoup, gros.substr(1000));
  EXPECT_EQ(lire_morceau(t / "absent", 0, 1).error(), "Lecture impossible : aucun fichier ou dossier de ce nom");
}

TEST(ServicesLecture, InfoPourEnvoi) {
  DossierTemporaire t;
  ecrire(t / "photo.jpg", "12345");
  dater(t / "photo.jpg", 1'700'000'000, 123'456'789);
  fs::create_directories(t / "Dossier");
  const std::string p = (t / "photo.jpg").string();
  EXPECT_EQ(file_info_for_upload(p).error(), CHOISI);
  EXPECT_FALSE(verifier_fichier_ouvrable(p));
  retenir_fichiers_choisis({p, (t / "Dossier").string()});
  auto r = file_info_for_upload(p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(ecrire_json(*r), R"({"name":"photo.jpg","size":5,"modified_at":1700000000123})");
  EXPECT_TRUE(verifier_fichier_ouvrable(p));
  EXPECT_EQ(file_info_for_upload((t / "Dossier").string()).error(),
            "« Dossier » est un dossier. Déposez des fichiers, pas des dossiers.");
  // Before 1970: no time.
  ecrire(t / "ancien.txt", "");
  dater(t / "ancien.txt", -10);
  retenir_fichiers_choisis({(t / "ancien.txt").string()});
  EXPECT_EQ((*file_info_for_upload((t / "ancien.txt").string()))["modified_at"], Json(nullptr));
}

TEST(ServicesLecture, DescriptionDUnDossierChoisi) {
  DossierTemporaire t;
  auto racine = t / "Photos";
  ecrire(racine / "b.txt", "bb");
  ecrire(racine / "a/2.txt", "2");
  ecrire(racine / "a/1.txt", "1");
  ecrire(racine / "Z.txt", "z");
  ecrire(racine / "ab.txt", "ab");
  ecrire(racine / ".DS_Store", "x");
  ecrire(racine / "film.crdownload", "x");
  ecrire(racine / "node_modules/m.js", "x");
  ecrire(t / "dehors.txt", "secret");
  fs::create_symlink(t / "dehors.txt", racine / "lien.txt");
  fs::create_directory_symlink(t.chemin(), racine / "boucle");
  ecrire(racine / "Été/x.txt", "x");
  const std::string chemin = racine.string();

  // A chosen folder registers the folder, not its files.
  retenir_fichiers_choisis({chemin});
  EXPECT_EQ(verifier_fichier_choisi((racine / "b.txt").string()).error(), CHOISI);

  auto d = decrire_pour_envoi(chemin);
  ASSERT_TRUE(d) << d.error();
  std::vector<std::string> noms, dossiers;
  for (const auto& f : d->files) noms.push_back(f.folder + "|" + f.name);
  EXPECT_EQ(noms, (std::vector<std::string>{"Photos|Z.txt", "Photos/a|1.txt", "Photos/a|2.txt", "Photos|ab.txt",
                                            "Photos|b.txt", "Photos/Été|x.txt"}));
  EXPECT_EQ(d->folders, (std::vector<std::string>{"Photos", "Photos/a", "Photos/Été"}));
  EXPECT_TRUE(d->unreadable.empty());
  EXPECT_EQ(d->files[4].path, (racine / "b.txt").string());
  EXPECT_EQ(d->files[4].size, 2u);
  // Described files may now be read; the link and what it points to may not.
  EXPECT_TRUE(verifier_fichier_choisi((racine / "a/2.txt").string()));
  EXPECT_EQ(verifier_fichier_choisi((t / "dehors.txt").string()).error(), CHOISI);
  EXPECT_FALSE(verifier_fichier_ouvrable((racine / "b.txt").string()));

  auto j = en_json(*d);
  EXPECT_EQ(ecrire_json(j["files"][0]).substr(0, 9), R"({"path":")");
  EXPECT_EQ(j.begin().key(), "files");
}

TEST(ServicesLecture, ProfondeurEtDossiersIllisibles) {
  DossierTemporaire t;
  fs::path p = t / "R";
  for (int i = 1; i <= 40; ++i) p /= "n" + std::to_string(i);
  ecrire(p / "fond.txt", "x");
  ecrire(t / "R/n1/ferme/x.txt", "x");
  ::chmod((t / "R/n1/ferme").c_str(), 0);
  retenir_fichiers_choisis({(t / "R").string()});
  auto d = decrire_pour_envoi((t / "R").string());
  ASSERT_TRUE(d) << d.error();
  for (const auto& f : d->files) EXPECT_NE(f.name, "fond.txt");
  // The chosen folder and 33 levels below it are listed; the 33rd is unreadable.
  std::string niveau33 = "R";
  for (int i = 1; i <= 33; ++i) niveau33 += "/n" + std::to_string(i);
  EXPECT_EQ(d->folders.size(), 1u + 33u + 1u);
  EXPECT_EQ(d->folders.back(), niveau33);
  if (::geteuid() == 0) {
    // root reads a folder with no permission bits: only the depth limit shows.
    EXPECT_EQ(d->unreadable, (std::vector<std::string>{niveau33}));
  } else {
    EXPECT_EQ(d->unreadable, (std::vector<std::string>{niveau33, "R/n1/ferme"}));
  }
}

TEST(ServicesLecture, TropDeFichiersRienNEstRetenu) {
  DossierTemporaire t;
  for (std::size_t i = 0; i < FICHIERS_MAX_ENVOI; ++i) ecrire(t / "Gros" / ("f" + std::to_string(i)), "");
  const std::string chemin = (t / "Gros").string();
  retenir_fichiers_choisis({chemin});
  auto d = decrire_pour_envoi(chemin);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->files.size(), FICHIERS_MAX_ENVOI);
  ecrire(t / "Gros/zz/en-trop", "");
  ecrire(t / "Gros2/seul", "");
  ecrire(t / "Gros2/sous/un", "");
  auto trop = decrire_pour_envoi(chemin);
  ASSERT_FALSE(trop);
  EXPECT_EQ(trop.error(),
            "Ce dossier contient plus de 20000 fichiers. Pour un tel volume, utilisez « Synchroniser », qui envoie "
            "par lots et reprend après une coupure.");
  EXPECT_EQ(verifier_fichier_choisi((t / "Gros/zz/en-trop").string()).error(), CHOISI);
}

TEST(ServicesLecture, DescriptionDUnFichierEtAutresRefus) {
  DossierTemporaire t;
  ecrire(t / "vrai.pdf", "pdf!");
  fs::create_symlink(t / "vrai.pdf", t / "raccourci.pdf");
  ASSERT_EQ(::mkfifo((t / "tube").c_str(), 0600), 0);
  retenir_fichiers_choisis({(t / "raccourci.pdf").string(), (t / "tube").string()});
  auto d = decrire_pour_envoi((t / "raccourci.pdf").string());
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(ecrire_json(en_json(*d)).find(R"("folders":[],"unreadable":[])") != std::string::npos, true);
  ASSERT_EQ(d->files.size(), 1u);
  EXPECT_EQ(d->files[0].path, (t / "raccourci.pdf").string());
  EXPECT_EQ(d->files[0].name, "raccourci.pdf");
  EXPECT_EQ(d->files[0].size, 4u);
  EXPECT_EQ(d->files[0].folder, "");
  EXPECT_TRUE(verifier_fichier_ouvrable((t / "raccourci.pdf").string()));
  EXPECT_EQ(decrire_pour_envoi((t / "tube").string()).error(), "« tube » n’est ni un fichier ni un dossier.");
  EXPECT_EQ(decrire_pour_envoi((t / "jamais").string()).error(), "Fichier introuvable : aucun fichier ou dossier de ce nom");
  auto nul = commande_partage_en_attente({.nom = "partage_en_attente"});
  ASSERT_TRUE(nul && std::holds_alternative<Json>(*nul));
  EXPECT_TRUE(std::get<Json>(*nul).is_null());
}

}  // namespace
}  // namespace velto::services
