// The vault's entries: the host of a site and its key, the rules of a save,
// the search and the order of the list, and the four commands on a local
// vault (unlock required, tombstones, the file untouched by a refusal).
#include <gtest/gtest.h>

#include <regex>

#include "aide/coffre/aide_coffre.hpp"
#include "coffre/entrees.hpp"
#include "commun/fichiers.hpp"

namespace velto::coffre::essais {
namespace {

TEST(HoteDuSite, Table) {
  struct Cas {
    const char* site;
    std::optional<HoteSite> attendu;
  };
  const Cas cas[] = {
      {"https://www.Example.com", HoteSite{"www.example.com", 443, true, true}},
      {"  example.com/connexion ", HoteSite{"example.com", 443, true, true}},
      {"localhost:8080", HoteSite{"localhost", 8080, true, true}},
      {"http://[::1]/", HoteSite{"[::1]", 80, false, false}},
      {"http://192.168.1.20:81/", HoteSite{"192.168.1.20", 81, false, false}},
      {"https://0x7f.1/", HoteSite{"127.0.0.1", 443, true, false}},
      {"bänk.de", HoteSite{"xn--bnk-qla.de", 443, true, true}},
      {"https://xn--bnk-qla.de/", HoteSite{"xn--bnk-qla.de", 443, true, true}},
      {"http://example.com:80/", HoteSite{"example.com", 80, false, true}},
      {"Banque", std::nullopt},
      {"ftp://example.com", std::nullopt},
      {"https://exa mple.com", std::nullopt},
      {"", std::nullopt},
      // The edges of the usual shape (scheme, letters, digits, "-", ".", port)
      // and what lies just outside it.
      {"HTTP://Mon-Site.Example.COM:8443/a?b#c", HoteSite{"mon-site.example.com", 8443, false, true}},
      {"example.com:", HoteSite{"example.com", 443, true, true}},
      {"example.com:00080", HoteSite{"example.com", 80, true, true}},
      {"http://example.com:65535", HoteSite{"example.com", 65535, false, true}},
      {"example.com:65536", std::nullopt},
      {"example.com:8o", std::nullopt},
      {"https://example.com.", HoteSite{"example.com.", 443, true, true}},
      {"https://example.com\\chemin", HoteSite{"example.com", 443, true, true}},
      {"LOCALHOST", HoteSite{"localhost", 443, true, true}},
      {"intranet:8080", std::nullopt},
      {"https://1.example", HoteSite{"1.example", 443, true, true}},
      {"https://example.1", std::nullopt},
      {"https://example.0x1f", std::nullopt},
      {"192.168.1.020", HoteSite{"192.168.1.16", 443, true, false}},
      {"https://alice:secret@Example.com/", HoteSite{"example.com", 443, true, true}},
      {"https:///example.com", HoteSite{"example.com", 443, true, true}},
      {"//example.com/", HoteSite{"example.com", 443, true, true}},
      {"https://exa\tmple.com/", HoteSite{"example.com", 443, true, true}},
      {"https://exemple%2Efr/", HoteSite{"exemple.fr", 443, true, true}},
      {"https://XN--BNK-QLA.de", HoteSite{"xn--bnk-qla.de", 443, true, true}},
      {"https://xn--.de", std::nullopt},
      {"BÄNK.de", HoteSite{"xn--bnk-qla.de", 443, true, true}},
      {"http://[2001:DB8::1]:8080/", HoteSite{"[2001:db8::1]", 8080, false, false}},
      {"wss://example.com", std::nullopt},
      {"example.com/?retour=https://autre.fr", std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(hote_du_site(c.site), c.attendu) << c.site;
}

TEST(HoteDuSite, Cle) {
  const std::pair<const char*, const char*> cas[] = {
      {"https://www.Example.com", "example.com"}, {"example.com", "example.com"}, {"www.", ""},
      {"  Banque  ", "banque"},                   {"ÉCOLE", "école"},           {"ftp://www.x.fr", "ftp://www.x.fr"},
      {"http://[::1]/", "[::1]"},                 {"bänk.de", "xn--bnk-qla.de"},
      {"HTTPS://WWW.Example.com:8080/x", "example.com"}, {"https://bob@www.x.fr", "x.fr"},
      {"Exemple.fr/?r=https://www.autre.fr", "exemple.fr/?r=https://www.autre.fr"}};
  for (const auto& [site, cle] : cas) EXPECT_EQ(cle_hote(site), cle) << site;
}

TEST(EnregistrerSaisie, ReglesEtModification) {
  Contenu c;
  EXPECT_EQ(enregistrer_saisie(c, {std::nullopt, " \u00A0 ", "moi", "x", ""}, 1).error(), TEXTE_SITE_VIDE);
  EXPECT_EQ(enregistrer_saisie(c, {std::nullopt, "a.fr", "moi", "", ""}, 1).error(), TEXTE_MOT_DE_PASSE_VIDE);
  EXPECT_TRUE(c.entrees.empty());

  auto id = enregistrer_saisie(c, {std::nullopt, "  a.fr ", "  moi ", "   ", " note "}, 10);
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{32}"))) << *id;
  ASSERT_EQ(c.entrees.size(), 1u);
  EXPECT_EQ(c.entrees[0], (Entree{*id, "a.fr", "moi", "   ", " note ", 10, 10, false}));

  EXPECT_EQ(enregistrer_saisie(c, {*id, "b.fr", "toi", "y", ""}, 20).value(), *id);
  EXPECT_EQ(c.entrees[0], (Entree{*id, "b.fr", "toi", "y", "", 10, 20, false}));
  EXPECT_NE(enregistrer_saisie(c, {std::nullopt, "b.fr", "toi", "y", ""}, 30).value(), *id);

  c.entrees[0].supprime = true;
  EXPECT_EQ(enregistrer_saisie(c, {*id, "b.fr", "toi", "y", ""}, 40).error(), TEXTE_ENTREE_DISPARUE);
}

Entree vivante(std::string id, std::string site, std::string identifiant, std::string note = "") {
  return {std::move(id), std::move(site), std::move(identifiant), "mdp", std::move(note), 1, 2, false};
}

std::vector<std::string> ids_listes(const Json& lignes) {
  std::vector<std::string> r;
  for (const auto& l : lignes) r.push_back(l["id"].get<std::string>());
  return r;
}

TEST(ListerEntrees, RechercheEtOrdre) {
  Contenu c;
  c.entrees = {vivante("a", "https://www.Example.com", "Zoé"), vivante("b", "example.com", "bob", "  "),
               vivante("t", "example.com", "aaa"),              vivante("d", "Banque", "anne", "code 12"),
               vivante("e", "http://example.com/x", "BOB")};
  c.entrees[2].supprime = true;
  const std::pair<const char*, std::vector<std::string>> cas[] = {
      {"", {"d", "b", "e", "a"}},          {" \t\u3000", {"d", "b", "e", "a"}}, {"EXAMPLE bob", {"b", "e"}},
      {"example  ZOÉ", {"a"}},              {"zoe", {}},                          {"aaa", {}},
      {"www. zo", {"a"}},                   {"bob anne", {}}};
  for (const auto& [recherche, attendus] : cas) EXPECT_EQ(ids_listes(lister_entrees(c, recherche)), attendus) << recherche;

  const Json lignes = lister_entrees(c, "banque");
  ASSERT_EQ(lignes.size(), 1u);
  EXPECT_EQ(ecrire_json(lignes[0]),
            R"({"id":"d","site":"Banque","hote":"banque","identifiant":"anne","aUneNote":true,"modifie":2})");
  EXPECT_FALSE(lister_entrees(c, "bob")[0]["aUneNote"].get<bool>());
}

// The commands on alice's local vault, unlocked with a code.
class CommandesEntrees : public AvecCoffreLocal {
 protected:
  void SetUp() override {
    AvecCoffreLocal::SetUp();
    Contenu c;
    c.code = code_rapide();
    ecrire(c);
    noter_deverrouillage(ALICE, ModeSession::Code);
  }
  std::string octets() { return lire_fichier(chemin_fichier_coffre(ALICE).value()).value(); }
};

TEST_F(CommandesEntrees, EnregistrerLireSupprimer) {
  auto id = coffre_enregistrer({std::nullopt, "example.com", "moi", "  ", "n"});
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(ecrire_json(coffre_lire(*id).value()),
            R"({"id":")" + *id + R"(","site":"example.com","identifiant":"moi","motDePasse":"  ","note":"n"})");
  // The previous file is kept beside the new one.
  EXPECT_TRUE(fs::exists(dossier / (id_coffre(ALICE) + ".precedent")));

  const std::string avant = octets();
  EXPECT_EQ(coffre_enregistrer({std::nullopt, "   ", "moi", "x", ""}).error(), TEXTE_SITE_VIDE);
  EXPECT_EQ(octets(), avant);

  horloge.avancer(std::chrono::seconds(5));
  ASSERT_TRUE(coffre_supprimer(*id));
  const Entree tombe = lire().entrees.at(0);
  EXPECT_EQ(tombe, (Entree{*id, "example.com", "", "", "", tombe.cree, tombe.cree + 5000, true}));
  EXPECT_EQ(coffre_supprimer(*id).error(), TEXTE_ENTREE_DISPARUE);
  EXPECT_EQ(coffre_lire(*id).error(), TEXTE_ENTREE_DISPARUE);
  EXPECT_TRUE(coffre_lister("").value().empty());
}

// The vault keeps nothing of its file in memory from one command to the
// next: after a save and the synchronisation it asks for, the process holds
// no more than before, although the file it read and wrote holds 8 MiB.
TEST_F(CommandesEntrees, RienDuFichierNeResteApresLaCommande) {
  constexpr std::size_t TAILLE = std::size_t(8) << 20;
  {
    Contenu c = lire();
    c.entrees.push_back({"gros", "gros.fr", "moi", std::string(TAILLE, 'g'), "", 1, 1, false});
    ecrire(c);
  }
  ASSERT_EQ(coffre_lister("").value().size(), 1u);
  const std::size_t avant = velto::essais::octets_alloues();
  auto id = coffre_enregistrer({std::nullopt, "example.com", "moi", "x", ""});
  ASSERT_TRUE(id) << id.error();
  attendre_fin_synchro();
  const std::size_t apres = velto::essais::octets_alloues();
  EXPECT_LT(apres, avant + TAILLE / 2) << "octets de plus qu’avant la commande : "
                                       << static_cast<long long>(apres) - static_cast<long long>(avant);
}

TEST_F(CommandesEntrees, VerrouilleRefuse) {
  verrouiller_session();
  const std::string avant = octets();
  EXPECT_EQ(coffre_enregistrer({std::nullopt, "a.fr", "", "x", ""}).error(), TEXTE_COFFRE_VERROUILLE);
  EXPECT_EQ(coffre_lister("").error(), TEXTE_COFFRE_VERROUILLE);
  EXPECT_EQ(coffre_lire("x").error(), TEXTE_COFFRE_VERROUILLE);
  EXPECT_EQ(coffre_supprimer("x").error(), TEXTE_COFFRE_VERROUILLE);
  EXPECT_EQ(octets(), avant);
}

TEST(LireSaisie, MembresRequis) {
  EXPECT_TRUE(lire_saisie(Json{{"site", "a"}, {"motDePasse", "b"}, {"autre", 1}}));
  EXPECT_EQ(lire_saisie(Json{{"site", "a"}, {"motDePasse", "b"}, {"id", nullptr}})->id, std::nullopt);
  EXPECT_FALSE(lire_saisie(Json{{"site", "a"}}));
  EXPECT_FALSE(lire_saisie(Json{{"site", 3}, {"motDePasse", "b"}}));
}

}  // namespace
}  // namespace velto::coffre::essais
