// The document-editor commands over a keyring in memory and recorded window
// operations; the navigation rules; the profile names; the profiles eraser.
#include "shell/editeur_docs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <tuple>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../aide_commune.hpp"
#include "../aide_repartiteur.hpp"
#include "../comptes/magasin_memoire.hpp"
#include "commun/temps.hpp"

namespace velto::shell {
namespace {

namespace fs = std::filesystem;
using essais::appeler;

const comptes::StoredAccount ALICE{"https://cloud.nuage.test", "alice@courriel.test", "Alice", "u1", ""};

class EditeurDocs : public comptes::essais::AvecMagasin {
 protected:
  void SetUp() override {
    AvecMagasin::SetUp();
    racine_ = fs::temp_directory_path() / fmt::format("velto-editeur-{}", ::getpid());
    fs::remove_all(racine_);
    ancien_ = std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
    ::setenv("XDG_DATA_HOME", racine_.c_str(), 1);
    sauvegarde_ = operations_editeur();
    auto& o = operations_editeur();
    o.ramener = [this](std::string_view l) {
      journal.push_back("ramener " + std::string(l));
      return fenetres.count(std::string(l)) > 0;
    };
    o.creer = [this](const DefinitionEditeur& d) -> Resultat<void> {
      journal.push_back("creer " + d.label);
      creee = d;
      if (echec_creation) return std::unexpected(std::string("pas d’écran"));
      fenetres.insert(d.label);
      return {};
    };
    o.preparer = [this](std::string_view l, const PreparationEditeur&) -> Resultat<void> {
      journal.push_back("preparer " + std::string(l));
      return {};
    };
    o.fermer = [this](std::string_view l) { journal.push_back("fermer " + std::string(l)); };
    o.detruire_tout = [this] { journal.push_back("detruire"); };
    o.ouvrir = [this](std::string_view a) -> Resultat<void> {
      ouvertes.emplace_back(a);
      return {};
    };
    oublier_commandes_pour_essais();
    enregistrer_commandes_editeur();
  }
  void TearDown() override {
    operations_editeur() = sauvegarde_;
    oublier_commandes_pour_essais();
    if (ancien_) ::setenv("XDG_DATA_HOME", ancien_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(racine_);
    AvecMagasin::TearDown();
  }
  // The account alone: no password, so no credentials check goes out.
  void sans_mot_de_passe(const comptes::StoredAccount& c) {
    magasin->poser("account", ecrire_json(comptes::ecrire_compte_json(c)));
  }
  static Json reponse(const ReponseCommande& r) { return r ? std::get<Json>(*r) : Json(r.error()); }
  fs::path profils() const { return racine_ / "fr.veltosuite.desktop" / "veltodocs"; }
  ReponseCommande ouvrir(const std::string& id) { return appeler("veltodocs_ouvrir", Json{{"fileId", id}}); }

  fs::path racine_;
  std::optional<std::string> ancien_;
  OperationsEditeur sauvegarde_;
  std::vector<std::string> journal;
  std::set<std::string> fenetres;
  std::vector<std::string> ouvertes;
  DefinitionEditeur creee;
  bool echec_creation = false;
};

TEST_F(EditeurDocs, LesIdentifiantsDeDocumentAdmisSontUnADixChiffres) {
  sans_mot_de_passe(ALICE);
  struct Cas {
    std::string id;
    bool admis;
  };
  for (const auto& c : std::vector<Cas>{{"0", true},
                                        {std::string(20, '9'), true},
                                        {"", false},
                                        {std::string(21, '1'), false},
                                        {"+1", false},
                                        {" 1", false},
                                        {"1a", false},
                                        {"１", false}}) {
    SCOPED_TRACE(c.id);
    auto r = ouvrir(c.id);
    if (c.admis) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(creee.label, "veltodocs-" + c.id);
    } else {
      EXPECT_EQ(reponse(r), Json(std::string(TEXTE_DOCUMENT_REFUSE)));
    }
  }
}

TEST_F(EditeurDocs, SansMotDePasseLaFenetreOuvreLEditeurDirectement) {
  sans_mot_de_passe({" https://cloud.nuage.test// ", "Alice@Courriel.test", "Alice", "u1", ""});
  ASSERT_TRUE(ouvrir("123"));
  EXPECT_EQ(journal, (std::vector<std::string>{"ramener veltodocs-123", "creer veltodocs-123"}));
  EXPECT_EQ(creee.adresse, "https://cloud.nuage.test/apps/onlyoffice/123");
  EXPECT_EQ(creee.titre, "VeltoDocs");
  EXPECT_EQ(std::tuple(creee.largeur, creee.hauteur, creee.largeur_min, creee.hauteur_min),
            std::tuple(1280, 860, 820, 560));
  EXPECT_EQ(creee.dossier_donnees, profils() / nom_profil_editeur(" https://cloud.nuage.test// ", "Alice@Courriel.test"));
  struct stat st{};
  ASSERT_EQ(::stat(creee.dossier_donnees.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The window's own policy keeps the cloud and sends the rest away on a gesture.
  EXPECT_TRUE(creee.politique_navigation("https://CLOUD.nuage.test/x", false));
  EXPECT_FALSE(creee.politique_navigation("http://cloud.nuage.test/x", true));
  EXPECT_EQ(ouvertes, (std::vector<std::string>{"http://cloud.nuage.test/x"}));
}

TEST_F(EditeurDocs, UneFenetreOuverteEstRameneeSansSecondeFenetre) {
  sans_mot_de_passe(ALICE);
  fenetres.insert("veltodocs-7");
  ASSERT_TRUE(ouvrir("7"));
  EXPECT_EQ(journal, (std::vector<std::string>{"ramener veltodocs-7"}));
  EXPECT_FALSE(fs::exists(profils()));
}

TEST_F(EditeurDocs, LesRefusViennentAvantToutDossierEtToutFenetre) {
  struct Cas {
    std::string nom;
    std::optional<comptes::StoredAccount> compte;
    bool illisible;
    std::string attendu;
  };
  for (const auto& c : std::vector<Cas>{
           {"sans compte", std::nullopt, false, "Connectez-vous d’abord à votre compte."},
           {"hors des domaines", comptes::StoredAccount{"https://cloud.ailleurs.test", "a", "", "", ""}, false,
            "Adresse refusée : https://cloud.ailleurs.test"},
           {"trousseau illisible", ALICE, true, "lecture refusée : account"},
       }) {
    SCOPED_TRACE(c.nom);
    (void)magasin->effacer("account");
    magasin->echec_lecture.clear();
    if (c.compte) magasin->poser("account", ecrire_json(comptes::ecrire_compte_json(*c.compte)));
    if (c.illisible) magasin->echec_lecture.insert("account");
    journal.clear();
    EXPECT_EQ(reponse(ouvrir("1")), Json(c.attendu));
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(fs::exists(profils()));
  }
}

TEST_F(EditeurDocs, UneFenetreQuiNeSeConstruitPasDonneSonTexte) {
  sans_mot_de_passe(ALICE);
  echec_creation = true;
  EXPECT_EQ(reponse(ouvrir("5")), Json("La fenêtre d’VeltoDocs ne s’est pas ouverte : pas d’écran"));
}

TEST_F(EditeurDocs, LeProfilQuiNePeutEtreCreeEstSignale) {
  sans_mot_de_passe(ALICE);
  fs::create_directories(profils().parent_path());
  std::ofstream(profils()) << "un fichier";
  auto r = ouvrir("5");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Le profil d’VeltoDocs n’a pas pu être créé : ")) << r.error();
}

TEST_F(EditeurDocs, OublierLaSessionDetruitLesFenetresPuisEffaceLesProfils) {
  fs::create_directories(profils() / "0123456789abcdef" / "cache");
  EXPECT_EQ(reponse(appeler("veltodocs_oublier_session")), Json(nullptr));
  EXPECT_EQ(journal, (std::vector<std::string>{"detruire"}));
  velto::essais::attendre([&] { return !fs::exists(profils()); });
  EXPECT_FALSE(fs::exists(profils()));
  EXPECT_TRUE(fs::exists(profils().parent_path()));
  // With no profiles root there is nothing to erase, and the answer is the same.
  EXPECT_EQ(reponse(appeler("veltodocs_oublier_session")), Json(nullptr));
}

TEST(NomProfilEditeur, SeizeChiffresDeFnvSurLeServeurEtLUtilisateurNormalises) {
  EXPECT_EQ(nom_profil_editeur("https://cloud.nuage.test", "alice@courriel.test"), "645dc8e328084194");
  EXPECT_EQ(nom_profil_editeur("  HTTPS://Cloud.Nuage.TEST\t", " Alice@Courriel.Test "), "645dc8e328084194");
  // A trailing "/" is kept here, unlike in the editor address.
  EXPECT_NE(nom_profil_editeur("https://cloud.nuage.test/", "alice@courriel.test"), "645dc8e328084194");
}

struct CasNavigation {
  std::string adresse;
  std::string hote;
  bool admise;
  bool vers_le_bureau;  // handed to the desktop when a gesture asked for it
  bool nouvelle;        // handed to the desktop when asked for as a new window
};

TEST(NavigationEditeur, LeNuageResteLesAdressesWebEtMailVontAuBureauLeResteEstRefuse) {
  std::vector<std::string> ouvertes;
  auto sauvegarde = operations_editeur();
  operations_editeur().ouvrir = [&](std::string_view a) -> Resultat<void> {
    ouvertes.emplace_back(a);
    return {};
  };
  const std::string h = "cloud.nuage.test";
  for (const auto& c : std::vector<CasNavigation>{
           {"about:blank", h, true, false, false},
           {"https://cloud.nuage.test/apps/onlyoffice/1", h, true, false, true},
           {"https://CLOUD.NUAGE.TEST/", h, true, false, true},
           {"https://cloud.nuage.test:8443/x", h, true, false, true},
           {"https://docs.nuage.test/", h, true, false, true},
           {"https://a.b.nuage.test/", h, true, false, true},
           {"https://nuage.test/", h, false, true, true},
           {"https://evilnuage.test/", h, false, true, true},
           {"http://cloud.nuage.test/", h, false, true, true},
           {"mailto:alice@courriel.test", h, false, true, true},
           {"https://dehors.test/", h, false, true, true},
           {"data:text/html,x", h, false, false, false},
           {"blob:https://cloud.nuage.test/1", h, false, false, false},
           {"file:///etc/passwd", h, false, false, false},
           {"about:srcdoc", h, false, false, false},
           {"ftp://cloud.nuage.test/", h, false, false, false},
           {"https://user@dehors.test/", h, false, true, true},
           // A cloud host with a single dot allows only itself.
           {"https://nuage.test/", "nuage.test", true, false, true},
           {"https://docs.nuage.test/", "nuage.test", false, true, true},
           // No cloud host: only about:blank stays.
           {"https://cloud.nuage.test/", "", false, true, true},
       }) {
    SCOPED_TRACE(c.adresse + " sur " + c.hote);
    ouvertes.clear();
    EXPECT_EQ(politique_navigation_editeur(c.adresse, c.hote, false), c.admise);
    EXPECT_TRUE(ouvertes.empty());
    EXPECT_EQ(politique_navigation_editeur(c.adresse, c.hote, true), c.admise);
    EXPECT_EQ(ouvertes, c.vers_le_bureau ? std::vector<std::string>{c.adresse} : std::vector<std::string>{});
    // A new window never opens; a web or mail address goes to the desktop.
    ouvertes.clear();
    refuser_nouvelle_fenetre(c.adresse, false);
    EXPECT_TRUE(ouvertes.empty());
    refuser_nouvelle_fenetre(c.adresse, true);
    EXPECT_EQ(ouvertes, c.nouvelle ? std::vector<std::string>{c.adresse} : std::vector<std::string>{});
  }
  operations_editeur() = sauvegarde;
}

TEST(EffacementProfils, UnDossierAbsentFinitSansPause) {
  auto racine = fs::temp_directory_path() / fmt::format("velto-effacement-{}", ::getpid());
  fs::remove_all(racine);
  HorlogeManuelle horloge;
  effacer_profils_editeur(racine, horloge);
  EXPECT_EQ(horloge.maintenant_ms(), 1'700'000'000'000);
  fs::create_directories(racine / "profil" / "cache");
  effacer_profils_editeur(racine, horloge);
  EXPECT_FALSE(fs::exists(racine));
  EXPECT_EQ(horloge.maintenant_ms(), 1'700'000'000'000);
}

}  // namespace
}  // namespace velto::shell
