// The browser extension's requests on a local vault with the keyring in
// memory: the site rule, the save decision, the origin check and each request
// type with its preconditions and what it leaves in the vault file.
#include <gtest/gtest.h>

#include "aide/coffre/aide_coffre.hpp"
#include "coffre/entrees.hpp"
#include "coffre/hote_natif.hpp"
#include "coffre/manifestes.hpp"
#include "commun/fichiers.hpp"
#include "shell/entree.hpp"

namespace velto::coffre::essais {
namespace {

using G = DecisionSaisie::Genre;

TEST(SiteCorrespond, Table) {
  struct Cas {
    const char *stocke, *visite;
    bool attendu;
  };
  const Cas cas[] = {
      {"http://example.com", "https://example.com", true},
      {"http://example.com", "http://www.example.com", true},
      {"http://example.com", "https://login.example.com", true},
      {"https://example.com", "http://example.com", false},
      {"example.com:8443", "https://example.com:8443/", true},
      {"example.com:8443", "http://example.com:8443/", false},
      {"example.com:8443", "https://example.com/", false},
      {"www.example.com", "https://example.com", true},
      {"www.example.com", "https://login.example.com", false},
      {"http://example.com", "https://example.com:80/", true},
      {"https://example.com", "https://example.com:80/", false},
      {"https://example.com", "https://example.com:8443/", false},
      {"example.com", "https://notexample.com", false},
      {"example.com", "https://example.com.evil.fr", false},
      {"login.example.com", "https://example.com", false},
      {"http://192.168.1.20", "http://192.168.1.20/", true},
      {"http://192.168.1.20", "http://a.192.168.1.20/", false},
      {"http://[::1]:8080", "http://[::1]:8080/x", true},
      {"Banque", "https://banque.fr", false},
      {"example.com", "", false},
  };
  for (const auto& c : cas) EXPECT_EQ(site_correspond(c.stocke, c.visite), c.attendu) << c.stocke << " / " << c.visite;
}

TEST(DecisionProposee, PremiereEntreeDuSiteEtDeLIdentifiant) {
  Contenu c;
  c.entrees = {{"mort", "example.com", "moi", "ancien", "", 1, 1, true},
               {"autre", "https://autre.fr", "moi", "x", "", 1, 1, false},
               {"un", "http://example.com", "  Moi ", "secret", "", 1, 1, false},
               {"deux", "example.com", "moi", "autre", "", 1, 1, false}};
  c.jamais = {"jamais.fr"};
  struct Cas {
    const char *site, *identifiant, *mot_de_passe;
    DecisionSaisie attendu;
  };
  const Cas cas[] = {
      {"https://www.example.com/connexion", "MOI", "secret", {G::Identique, ""}},
      {"https://example.com", " moi\u00A0", "Secret", {G::Modifie, "un"}},
      {"https://example.com", "toi", "secret", {G::Nouveau, ""}},
      {"https://nouveau.fr", "moi", "x", {G::Nouveau, ""}},
      {"https://www.jamais.fr/", "moi", "x", {G::Jamais, ""}},
  };
  for (const auto& k : cas)
    EXPECT_EQ(decision_proposee(c, k.site, k.identifiant, k.mot_de_passe), k.attendu) << k.site << " " << k.identifiant;
}

class RequetesExtension : public AvecCoffreLocal {
 protected:
  static inline const std::string ORIGINE = origine_extension(IDENTIFIANTS_EXTENSION[0]);
  static Resultat<Json> demander(const Json& requete, std::string_view origine = ORIGINE) {
    return servir_extension(origine, requete);
  }
  std::string octets_du_coffre() { return lire_fichier(*chemin_fichier_coffre(ALICE)).value_or("<absent>"); }
  const Entree* entree(const Contenu& c, std::string_view id) {
    for (const auto& e : c.entrees)
      if (e.id == id) return &e;
    return nullptr;
  }
};

TEST_F(RequetesExtension, OrigineRefuseeNeLitRien) {
  Contenu c;
  c.entrees = {{"e1", "example.com", "moi", "secret", "", 1, 1, false}};
  c.code = code_rapide();
  ecrire(c);
  const std::string avant = octets_du_coffre();
  const std::string origines[] = {
      "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/",
      ORIGINE.substr(0, ORIGINE.size() - 1),
      ORIGINE + "x",
      "Chrome-Extension://" + std::string(IDENTIFIANTS_EXTENSION[0]) + "/",
      ORIGINE + " ",
  };
  for (const auto& o : origines)
    for (const auto& d : demandes_extension()) EXPECT_EQ(demander(d, o).error(), TEXTE_EXTENSION_REFUSEE) << o << " " << d.dump();
  EXPECT_EQ(octets_du_coffre(), avant);
  EXPECT_EQ(lire().essais.echecs, 0u);
  // The second identifier is allowed as well.
  EXPECT_TRUE(demander({{"type", "etat"}}, origine_extension(IDENTIFIANTS_EXTENSION[1])).has_value());
}

TEST_F(RequetesExtension, EtatSansCompteEtDemandesInconnues) {
  EXPECT_EQ(demander({{"type", "etat"}}).value(), (Json{{"connecte", true}}));
  ASSERT_TRUE(comptes::effacer_trousseau(comptes::ENTREE_COMPTE));
  EXPECT_EQ(demander({{"type", "etat"}}).value(), (Json{{"connecte", false}}));
  EXPECT_FALSE(fs::exists(dossier));
  EXPECT_EQ(demander(Json::array({1})).error(), "Demande inconnue : ");
  EXPECT_EQ(demander({{"type", 3}}).error(), "Demande inconnue : ");
  EXPECT_EQ(demander({{"type", "Etat"}}).error(), "Demande inconnue : Etat");
  EXPECT_EQ(demander({{"type", "comptes"}, {"site", "example.com"}}).error(), TEXTE_AUCUN_COMPTE);
}

TEST_F(RequetesExtension, ComptesDuSite) {
  const Json requete{{"type", "comptes"}, {"site", "https://login.example.com/"}};
  Contenu c;
  c.entrees = {{"z", "http://example.com:80/", "zoé", "1", "", 1, 1, false},
               {"mort", "example.com", "aaa", "1", "", 1, 1, true},
               {"www", "www.example.com", "bob", "1", "", 1, 1, false},
               {"a2", "example.com", "Alice", "2", "", 1, 1, false},
               {"ailleurs", "autre.fr", "alice", "3", "", 1, 1, false},
               {"a1", "https://example.com", "alice", "4", "", 1, 1, false},
               {"e", "example.com", "Éric", "5", "", 1, 1, false}};
  ecrire(c);
  // Sorted by the identifier in lower case (byte order puts "é" after "z"), ties in vault order.
  const Json attendu{{"bloque", false},
                     {"codeDefini", false},
                     {"comptes",
                      {{{"id", "a2"}, {"identifiant", "Alice"}, {"site", "example.com"}},
                       {{"id", "a1"}, {"identifiant", "alice"}, {"site", "example.com"}},
                       {{"id", "z"}, {"identifiant", "zoé"}, {"site", "example.com"}},
                       {{"id", "e"}, {"identifiant", "Éric"}, {"site", "example.com"}}}}};
  auto r = demander(requete);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(ecrire_json_trie(*r), ecrire_json_trie(attendu));

  c.code = code_rapide();
  c.essais.echecs = ESSAIS_AVANT_BLOCAGE;
  ecrire(c);
  r = demander(requete);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["codeDefini"], true);
  EXPECT_EQ((*r)["bloque"], true);

  ASSERT_TRUE(comptes::effacer_trousseau(nom_entree_cle(ALICE)));
  EXPECT_EQ(demander(requete).error(), TEXTE_OUVREZ_COFFRE);
}

// The browsers drop a host message over 1 MiB: a reply that would pass it is
// the error instead, whatever the request, and one that fills it exactly goes.
TEST_F(RequetesExtension, ReponseAuDelaDeLaTailleDuNavigateur) {
  const std::string fixe =
      R"({"bloque":false,"codeDefini":true,"comptes":[{"id":"e","identifiant":"","site":"example.com"}],"ok":true})";
  const std::size_t juste = TAILLE_MAX_REPONSE_HOTE - fixe.size();
  struct Cas {
    std::size_t identifiant, mot_de_passe;
    Json requete;
    bool repondue;
  };
  const Json comptes{{"type", "comptes"}, {"site", "example.com"}};
  const Json remplir{{"type", "remplir"}, {"site", "example.com"}, {"id", "e"}, {"code", "2580"}};
  const Cas cas[] = {
      {juste, 1, comptes, true},
      {juste + 1, 1, comptes, false},
      {1, TAILLE_MAX_REPONSE_HOTE, remplir, false},
  };
  for (const auto& k : cas) {
    Contenu c;
    c.code = code_rapide();
    c.entrees = {{"e", "example.com", std::string(k.identifiant, 'x'), std::string(k.mot_de_passe, 'y'), "", 1, 1, false}};
    ecrire(c);
    auto r = demander(k.requete);
    if (k.repondue) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(shell::enveloppe_reponse(r).size(), TAILLE_MAX_REPONSE_HOTE);
    } else {
      ASSERT_FALSE(r) << "réponse de " << shell::enveloppe_reponse(r).size() << " octets à " << k.requete.dump();
      EXPECT_EQ(r.error(), TEXTE_REPONSE_TROP_LONGUE);
    }
  }
}

TEST_F(RequetesExtension, RemplirCompteLesCodesFaux) {
  Contenu c;
  c.code = code_rapide();
  c.entrees = {{"e1", "https://example.com", "moi", "secret", "", 1, 1, false},
               {"e2", "autre.fr", "toi", "x", "", 1, 1, false}};
  ecrire(c);
  auto remplir = [&](const char* site, const char* id, const char* code) {
    return demander({{"type", "remplir"}, {"site", site}, {"id", id}, {"code", code}});
  };
  EXPECT_EQ(remplir("https://example.com", "inconnu", "1111").error(),
            "Code incorrect. Encore 9 essais avant que le mot de passe du compte soit demandé.");
  EXPECT_EQ(lire().essais.echecs, 1u);
  EXPECT_EQ(remplir("https://example.com", "e2", "2580").error(), TEXTE_COMPTE_AUTRE_SITE);
  EXPECT_EQ(remplir("http://example.com", "e1", "2580").error(), TEXTE_COMPTE_AUTRE_SITE);
  EXPECT_EQ(remplir("https://www.example.com", "e1", "2580").value(),
            (Json{{"identifiant", "moi"}, {"motDePasse", "secret"}}));
  EXPECT_EQ(lire().essais.echecs, 0u);

  c.essais.echecs = ESSAIS_AVANT_BLOCAGE;
  ecrire(c);
  EXPECT_EQ(remplir("https://example.com", "e1", "2580").error(), TROP_DE_CODES_HOTE);
}

TEST_F(RequetesExtension, ProposerNeChangeRien) {
  auto proposer = [&](const char* site, const char* identifiant, const char* mot_de_passe) {
    return demander({{"type", "proposer"}, {"site", site}, {"identifiant", identifiant}, {"motDePasse", mot_de_passe}});
  };
  // Refused before the vault is looked for: here there is no key at all.
  ASSERT_TRUE(comptes::effacer_trousseau(nom_entree_cle(ALICE)));
  EXPECT_EQ(proposer("example.com", "moi", "").error(), TEXTE_RIEN_A_ENREGISTRER);
  EXPECT_EQ(proposer("  ", "moi", "x").error(), TEXTE_RIEN_A_ENREGISTRER);
  EXPECT_EQ(proposer("example.com", "moi", "x").error(), TEXTE_OUVREZ_COFFRE);

  ASSERT_TRUE(enregistrer_cle_appareil(ALICE, K));
  Contenu c;
  c.entrees = {{"e1", "example.com", "Moi", "secret", "", 1, 1, false}};
  ecrire(c);
  const std::string avant = octets_du_coffre();
  EXPECT_EQ(proposer("https://example.com", " moi ", "autre").value(), (Json{{"decision", "modifie"}, {"id", "e1"}}));
  EXPECT_EQ(proposer("https://example.com", "moi", "secret").value(), (Json{{"decision", "identique"}}));
  EXPECT_EQ(proposer("https://example.com", "toi", "secret").value(), (Json{{"decision", "nouveau"}}));
  EXPECT_EQ(octets_du_coffre(), avant);
}

TEST_F(RequetesExtension, EnregistrerEtJamais) {
  Contenu c;
  c.entrees = {{"e1", "example.com", "moi", "secret", "ma note", 1, 1, false}};
  c.jamais = {"banque.fr"};
  ecrire(c);
  auto enregistrer = [&](const char* site, const char* identifiant, const char* mot_de_passe) {
    return demander(
        {{"type", "enregistrer"}, {"site", site}, {"identifiant", identifiant}, {"motDePasse", mot_de_passe}});
  };
  horloge.avancer(std::chrono::milliseconds(500'000));

  // The same password: nothing changes in the content.
  EXPECT_EQ(enregistrer("https://example.com", "MOI ", "secret").value(), Json::object());
  EXPECT_EQ(lire().entrees, c.entrees);

  // Another password: the entry keeps its site, identifier and note.
  EXPECT_EQ(enregistrer("https://login.example.com", "Moi", "nouveau").value(), Json::object());
  auto apres = lire();
  ASSERT_EQ(apres.entrees.size(), 1u);
  EXPECT_EQ(apres.entrees[0], (Entree{"e1", "example.com", "moi", "nouveau", "ma note", 1, 1'700'000'500'000, false}));
  auto precedent = ouvrir_fichier_coffre(K, identite_coffre(ALICE),
                                         lire_fichier(dossier / (id_coffre(ALICE) + ".precedent")).value_or(""));
  ASSERT_TRUE(precedent) << precedent.error();
  EXPECT_EQ(precedent->entrees[0].mot_de_passe, "secret");

  // A site of the never-save list is saved all the same, as a new entry.
  EXPECT_EQ(enregistrer("https://banque.fr", "moi", "b").value(), Json::object());
  apres = lire();
  ASSERT_EQ(apres.entrees.size(), 2u);
  EXPECT_EQ(apres.entrees[1].site, "https://banque.fr");
  EXPECT_EQ(apres.entrees[1].mot_de_passe, "b");
  EXPECT_EQ(apres.entrees[1].note, "");

  EXPECT_EQ(enregistrer("https://vide.fr", "moi", "").error(), TEXTE_MOT_DE_PASSE_VIDE);
  EXPECT_EQ(lire().entrees.size(), 2u);

  for (int i = 0; i < 2; ++i) EXPECT_EQ(demander({{"type", "jamais"}, {"site", "https://www.Site.fr/x"}}).value(), Json::object());
  EXPECT_EQ(demander({{"type", "jamais"}, {"site", ""}}).value(), Json::object());
  EXPECT_EQ(lire().jamais, (std::vector<std::string>{"banque.fr", "site.fr"}));
}

}  // namespace
}  // namespace velto::coffre::essais
