#include "services/photos.hpp"

#include <gtest/gtest.h>


#include "aide/aide_repartiteur.hpp"
#include "socle/commandes.hpp"

namespace velto::services {
namespace {

using essais::appeler;

TEST(ServicesPhotos, RefusApresLectureDesArguments) {
  socle::oublier_commandes_pour_essais();
  enregistrer_commandes_photos();
  const std::string refus(REFUS_PHOTOS);
  struct Cas {
    std::string nom;
    Json charge;
    std::string debut_erreur;  // the refusal, or the start of an argument error
  };
  for (const auto& c : std::vector<Cas>{
           {"photos_etat", Json::object(), refus},
           {"photos_etat", Json{{"n’importe", 1}}, refus},
           {"photos_tout_oublier", Json::object(), refus},
           {"photos_sauvegarder_maintenant", Json::object(), refus},
           {"photos_reglages", Json{{"reglages", nullptr}}, refus},
           {"photos_reglages", Json::object(), "invalid args `reglages` for command `photos_reglages`"},
           {"photos_invitation", Json{{"oui", true}}, refus},
           {"photos_invitation", Json{{"oui", false}}, refus},
           {"photos_invitation", Json{{"oui", "oui"}}, "invalid args `oui` for command `photos_invitation`"},
           {"photos_menage_preparer", Json::object(), refus},
           {"photos_menage_preparer", Json{{"limite", nullptr}}, refus},
           {"photos_menage_preparer", Json{{"limite", 4294967295u}}, refus},
           {"photos_menage_preparer", Json{{"limite", -1}}, "invalid args `limite`"},
           {"photos_menage_preparer", Json{{"limite", 4294967296u}}, "invalid args `limite`"},
       }) {
    auto r = appeler(c.nom, c.charge);
    ASSERT_FALSE(r) << c.nom;
    EXPECT_TRUE(r.error().starts_with(c.debut_erreur)) << c.nom << " " << c.charge.dump() << " → " << r.error();
  }
  for (auto nom : {"photos_arreter", "photos_demander_permission", "photos_demarrer", "photos_menage_estimer",
                   "photos_menage_etat", "photos_menage_supprimer", "photos_ouvrir_reglages"})
    EXPECT_EQ(appeler(nom, Json::object()).error(), refus) << nom;
  socle::oublier_commandes_pour_essais();
}

}  // namespace
}  // namespace velto::services

#include "aide/services/aide.hpp"
#include "services/commandes_services.hpp"
#include "services/registres.hpp"

namespace velto::services {
namespace {

// Through the dispatcher: the raw-bytes reply of a piece and the other
// commands of the services wired in.
TEST(ServicesEnregistrement, CommandesBrancheesSurLeRepartiteur) {
  socle::oublier_commandes_pour_essais();
  enregistrer_commandes_services();
  essais::DossierTemporaire t;
  essais::ecrire(t / "lu.bin", std::string("\x00\x01\x02\x03", 4));
  const std::string p = (t / "lu.bin").string();
  EXPECT_EQ(appeler("read_file_chunk", Json{{"path", p}, {"offset", 1}, {"length", 2}}).error(),
            "Ce fichier n’a pas été choisi dans VeltoSuite.");
  retenir_fichiers_choisis({p});
  auto r = appeler("read_file_chunk", Json{{"path", p}, {"offset", 1}, {"length", 2}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(std::holds_alternative<socle::Octets>(*r));
  EXPECT_EQ(std::get<socle::Octets>(*r).donnees, std::string("\x01\x02", 2));
  for (auto nom : {"choisir_fichiers", "choisir_dossiers", "choisir_dossier", "open_chosen_path",
                   "afficher_dans_le_dossier", "decrire_pour_envoi", "file_info_for_upload", "http_requete",
                   "logiciel_pour", "photos_etat"}) {
    auto x = appeler(nom, Json::object());
    EXPECT_TRUE(x || x.error() != socle::texte_commande_inconnue(nom)) << nom;
  }
  auto nul = appeler("partage_en_attente", Json::object());
  ASSERT_TRUE(nul);
  EXPECT_TRUE(std::get<Json>(*nul).is_null());
  socle::oublier_commandes_pour_essais();
}

}  // namespace
}  // namespace velto::services
