// Requests to the import service without the network: the request reader,
// the destination rules, the body's bytes and the reading of an answer.
#include <gtest/gtest.h>

#include "anciens_mails/service.hpp"

namespace velto::anciens_mails {
namespace {

// One text for all the unusable answers below: an unexpected status, a body that is not JSON, or
// JSON of the wrong shape.
const std::string INJOIGNABLE_SERVICE =
    "service_injoignable: Le service VeltoSuite ne répond pas. Réessayez dans quelques minutes.";
// Expected for each refused destination below, whether it is empty, unknown or no address at all.
const std::string INCONNUE = "requete_invalide: Cette boîte n’est pas une de vos boîtes VeltoMail dans VeltoSuite.";

TEST(DemandeService, MembresFacultatifsEtTypes) {
  auto d = lire_demande_service(Json::parse(R"({"fournisseur":"f","hote":"h","adresse":"a","destination":"d"})"));
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->mois, std::nullopt);
  EXPECT_FALSE(d->prouverDestination);
  d = lire_demande_service(
      Json::parse(R"({"fournisseur":"f","hote":"h","adresse":"a","destination":"d","mois":null,"x":1})"));
  ASSERT_TRUE(d);
  // An explicit null reads the same as a missing member, and the unknown member x is ignored.
  EXPECT_EQ(d->mois, std::nullopt);
  // Each row has a single fault: no destination, a fractional month count, a negative one, a
  // number where a boolean is due, and a number where a string is due. In particular 1 is not
  // taken for true.
  for (const char* faux : {R"({"fournisseur":"f","hote":"h","adresse":"a"})",
                           R"({"fournisseur":"f","hote":"h","adresse":"a","destination":"d","mois":1.5})",
                           R"({"fournisseur":"f","hote":"h","adresse":"a","destination":"d","mois":-1})",
                           R"({"fournisseur":"f","hote":"h","adresse":"a","destination":"d","prouverDestination":1})",
                           R"({"fournisseur":"f","hote":2,"adresse":"a","destination":"d"})"})
    EXPECT_FALSE(lire_demande_service(Json::parse(faux))) << faux;
}

TEST(Destination, CompteOuBoiteAjoutee) {
  const std::vector<std::string> boites = {"autre@velto.test", "zoe.pro@velto.test"};
  struct Cas {
    const char* voulue;
    const char* compte;
    // Holds either the address chosen or the error text, so one comparison covers both outcomes.
    std::string attendu;
  } cas[] = {
      {"  ZOE.PRO@VELTO.TEST\u0085", "zoe@velto.test", "zoe.pro@velto.test"},
      {"Zoe@Velto.Test", "Zoe@velto.test", "Zoe@velto.test"},  // the account's address as it is given
      {"zoe", "zoe", INCONNUE},                                 // a user name without "@" is no box
      {"\u2003", "zoe@velto.test", INCONNUE},
      {"\uFEFFautre@velto.test", "zoe@velto.test", INCONNUE},  // U+FEFF is not trimmed here
      {"inconnue@velto.test", "zoe@velto.test", INCONNUE},
  };
  for (const auto& c : cas) {
    auto r = choisir_destination(c.voulue, c.compte, boites);
    EXPECT_EQ(r ? *r : r.error(), c.attendu) << c.voulue;
  }
}

TEST(Destination, PreuveRequise) {
  // Proof is due when the caller asks for it or when the two addresses differ, case aside. A bare
  // user name cannot equal an address, so it calls for proof even without the flag.
  EXPECT_FALSE(preuve_destination_requise(false, "zoe@velto.test", "ZOE@velto.test"));
  EXPECT_TRUE(preuve_destination_requise(true, "zoe@velto.test", "zoe@velto.test"));
  EXPECT_TRUE(preuve_destination_requise(false, "zoe@velto.test", "zoe"));
}

TEST(CorpsService, OctetsTriesEtMotsDePasseScelles) {
  BoiteAdmise boite{"orange", "Orange", "imap.orange.fr", "zoe@orange.fr", 993, false};
  MesureBoite mesure{12, 3400, true, {{"INBOX", 12, 3400, true, std::nullopt}}, {3000, 0, 400}, "2001-02"};
  auto cle = cle_publique_service();
  ASSERT_TRUE(cle) << cle.error();
  // v holds the addresses of boite and mesure, and later of both passwords, so those variables
  // must outlive each use of v. The time given here comes back as t in the sealed passwords.
  ValeursCorps v{&boite, "zoe@velto.test", "Zoé", &mesure, std::nullopt, 1765900000, PhaseService::Preparer};
  auto c = corps_requete_service(v, *cle);
  ASSERT_TRUE(c) << c.error();
  // Sorted members give the same bytes whatever order they were set in. This phase carries no
  // password, and of the measurement just the totals and the months go out: neither the folder
  // name INBOX nor the oldest month 2001-02 is in the body.
  EXPECT_EQ(ecrire_json_trie(*c),
            R"({"appli":"1.44.0","destination":{"adresse":"zoe@velto.test"},"langue":"fr",)"
            R"("mesure":{"exact":true,"messages":12,"octets":3400,"octetsParMois":[3000,0,400]},"mois":null,)"
            R"("source":{"adresse":"zoe@orange.fr","fournisseur":"orange","hote":"imap.orange.fr"}})");

  MotDePasse source("ancien"), destination("nouveau");
  // The same values are reused for the phase that does carry passwords, so the differences in the
  // body come from the phase and the three members set here.
  v.phase = PhaseService::Lancer;
  v.mois = 1000;
  v.mot_de_passe = &source;
  v.mot_de_passe_destination = &destination;
  c = corps_requete_service(v, *cle);
  ASSERT_TRUE(c) << c.error();
  auto texte = ecrire_json_trie(*c);
  // The source password must not appear in clear anywhere in the text, whichever member it might
  // have ended up in.
  EXPECT_EQ(texte.find("ancien"), std::string::npos);
  EXPECT_NE(texte.find(R"("mois":1000,)"), std::string::npos);
  for (const char* o : {"destination", "source"}) {
    // A missing member would read as null here and fail the two comparisons below, so they also
    // prove that both passwords were sealed.
    const auto& scelle = (*c)[o]["motDePasseChiffre"];
    EXPECT_EQ(scelle["t"], 1765900000) << o;
    EXPECT_EQ(scelle["v"], 2) << o;
  }
}

TEST(ReponseService, StatutsEtCorps) {
  const std::string trop_vite = "trop_vite: Trop d’essais en peu de temps. Réessayez dans une minute.";
  struct Cas {
    long statut;
    std::string corps, attendu;
  } cas[] = {
      {200, R"({"etat":"pret","n":2})", R"({"etat":"pret","n":2})"},
      {200, R"({"etat":3})", INJOIGNABLE_SERVICE},
      {200, R"(["etat"])", INJOIGNABLE_SERVICE},
      {200, "pas du JSON", INJOIGNABLE_SERVICE},
      {200, "{}", INJOIGNABLE_SERVICE},
      {429, "n’importe quoi", trop_vite},
      {302, R"({"etat":"pret"})", INJOIGNABLE_SERVICE},
      {500, R"({"etat":"pret"})", INJOIGNABLE_SERVICE},
  };
  for (const auto& c : cas) {
    auto r = lire_reponse_service(c.statut, c.corps);
    EXPECT_EQ(r ? ecrire_json(*r) : r.error(), c.attendu) << c.statut << " " << c.corps;
  }
}

TEST(ReponseService, AutorisationSansRetourALaLigne) {
  EXPECT_TRUE(valeur_entete_valide("Basic em9lOnNlY3JldA=="));
  // The explicit length of 9 keeps the zero byte and the b after it. Built from the plain literal,
  // the string would end at "Basic a" and the case would test nothing.
  for (std::string v : {std::string("Basic a\r\nX: y"), std::string("Basic a\n"), std::string("Basic a\r"),
                        std::string("Basic a\0b", 9)})
    EXPECT_FALSE(valeur_entete_valide(v));
  // A line break in the value would start a header of its own in the request, so it is refused
  // with a message that asks the user to sign in again.
  EXPECT_EQ(poster_au_service("{}", url_service(PhaseService::Preparer), "Basic a\r\nX-Injecte: oui").error(),
            "secret_absent: Reconnectez-vous à VeltoSuite, puis réessayez.");
  // An address other than the service's own counts as an internal error, since callers are meant
  // to take theirs from url_service. The comparison covers the 8 characters of the code.
  EXPECT_EQ(poster_au_service("{}", "https://ailleurs.example/webhook", "Basic a").error().substr(0, 8), "interne:");
}

}  // namespace
}  // namespace velto::anciens_mails
