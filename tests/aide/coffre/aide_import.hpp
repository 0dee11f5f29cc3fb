// The fixture of the password-list import's cases: alice's local vault and a
// chooser that answers what the case asks.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <string>
#include <string_view>

#include "aide/coffre/aide_coffre.hpp"
#include "coffre/import.hpp"
#include "commun/fichiers.hpp"
#include "socle/dialogues.hpp"

namespace velto::coffre::essais {

// Alice's local vault, unlocked, with entries for example.com and a tombstone.
class ImportCoffre : public AvecCoffreLocal {
 protected:
  void SetUp() override {
    AvecCoffreLocal::SetUp();
    oublier_dernier_import_pour_essais();
    Contenu c;
    c.code = code_rapide();
    c.entrees = {{"m", "example.com", "bob", "ancien", "", 1, 1, false},
                 {"t", "banque.fr", "", "", "", 1, 1, true}};
    ecrire(c);
    noter_deverrouillage(ALICE, ModeSession::Code);
  }
  void TearDown() override {
    socle::dialogues().ouvrir_fichiers = nullptr;
    oublier_dernier_import_pour_essais();
    AvecCoffreLocal::TearDown();
  }
  Resultat<ComptesImport> importer(std::string_view texte) {
    return lire_export_csv({ALICE, K}, texte, 1'700'000'000'000);
  }
  std::string octets() { return lire_fichier(chemin_fichier_coffre(ALICE).value()).value(); }
  // The chooser answers `reponse` and keeps what it was asked.
  void choisir(socle::ReponseChemins reponse) {
    socle::dialogues().ouvrir_fichiers = [this, reponse](socle::OptionsDialogue o) {
      options = std::move(o);
      std::promise<socle::ReponseChemins> p;
      p.set_value(reponse);
      return p.get_future();
    };
  }
  fs::path fichier(const std::string& nom, std::string_view contenu) {
    fs::path p = racine / nom;
    std::ofstream(p, std::ios::binary) << contenu;
    return p;
  }
  socle::OptionsDialogue options;
};

}  // namespace velto::coffre::essais
