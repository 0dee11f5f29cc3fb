// The device code (rules, verifier, unlocking with waits and lock-out), the
// unlock session, the synchronisation outcome, the status fields, and the
// periodic synchronisation's timing, on the manual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "aide/aide_repartiteur.hpp"
#include "aide/coffre/aide_coffre.hpp"
#include "coffre/commandes_coffre.hpp"
#include "coffre/local/cle.hpp"
#include "coffre/code_appareil.hpp"
#include "coffre/etat_coffre.hpp"
#include "coffre/local/fichier.hpp"
#include "coffre/situation.hpp"
#include "coffre/synchro.hpp"
#include "coffre/local/temps_coffre.hpp"
#include "commun/base64.hpp"
#include "commun/fichiers.hpp"
#include "socle/preparation.hpp"

namespace velto::coffre::essais {
namespace {

using namespace std::chrono_literals;

TEST(CodeAppareil, Regles) {
  const std::string facile(TEXTE_CODE_TROP_FACILE), format(TEXTE_CODE_QUATRE_CHIFFRES);
  // An empty text means accepted. Equal digits and runs of one step up or down are too easy, but a
  // run does not wrap between 9 and 0, so 8901 and 0987 pass. A leading space is not trimmed, and
  // digits outside ASCII are refused as a format error.
  const std::pair<const char*, std::string> cas[] = {
      {"0000", facile}, {"1234", facile}, {"6789", facile}, {"9876", facile}, {"3210", facile},
      {"8901", ""},     {"0987", ""},     {"1212", ""},     {"1123", ""},     {" 1234", format},
      {"123", format},  {"12345", format}, {"12a4", format}, {"١٢٣٤", format}};
  for (const auto& [code, attendu] : cas) {
    auto r = verifier_code(code);
    EXPECT_EQ(r ? "" : r.error(), attendu) << code;
  }
}

TEST(CodeAppareil, VerificateurCree) {
  auto c = creer_code("8901");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->tours, TOURS_CODE);
  auto sel = base64_decoder(c->sel);
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->size(), TAILLE_SEL_CODE);
  // The digest is recomputed from the stored salt, which shows that the verifier carries what a
  // later check needs.
  EXPECT_EQ(base64_decoder(c->empreinte).value(), deriver_code("8901", *sel, TOURS_CODE).value());
  EXPECT_NE(creer_code("8901")->sel, c->sel);
  EXPECT_EQ(creer_code("1111").error(), TEXTE_CODE_TROP_FACILE);
}

TEST(CodeAppareil, TexteAttente) {
  // Rounded up: 61 seconds give 2 minutes and 3599 give 60. Zero shows as 1 second, and from 3600
  // the text stays at 1 hour.
  const std::pair<std::uint64_t, const char*> cas[] = {
      {0, "dans 1 seconde"},     {1, "dans 1 seconde"},     {2, "dans 2 secondes"},   {59, "dans 59 secondes"},
      {60, "dans 1 minute"},     {61, "dans 2 minutes"},    {120, "dans 2 minutes"},  {3599, "dans 60 minutes"},
      {3600, "dans 1 heure"},    {86400, "dans 1 heure"}};
  for (auto [s, attendu] : cas) EXPECT_EQ(texte_attente(s), attendu) << s;
}

class Deverrouillage : public AvecCoffreLocal {
 protected:
  // Turns the result into text: empty for success, otherwise the error. The last argument is the
  // text that comes back once the code is locked out.
  std::string essayer(const std::string& code) {
    auto r = deverrouiller_par_code({ALICE, K}, code, TEXTE_TROP_DE_CODES);
    return r ? "" : r.error();
  }
};

TEST_F(Deverrouillage, CompteursAttentesEtBlocage) {
  Contenu c;
  c.code = code_rapide();
  ecrire(c);
  EXPECT_EQ(essayer("2580"), "");
  // Right code, nothing to reset: the file is not written.
  const auto octets = lire_fichier(chemin_fichier_coffre(ALICE).value()).value();
  EXPECT_EQ(essayer("2580"), "");
  EXPECT_EQ(lire_fichier(chemin_fichier_coffre(ALICE).value()).value(), octets);

  // A malformed code costs an attempt like a wrong one: ten allowed, nine left.
  EXPECT_EQ(essayer("12a4"), "Code incorrect. Encore 9 essais avant que le mot de passe du compte soit demandé.");
  const auto apres_un = lire_fichier(chemin_fichier_coffre(ALICE).value()).value();
  EXPECT_EQ(essayer("1111"), "Code incorrect. Encore 8 essais avant que le mot de passe du compte soit demandé.");
  // The third failure starts the waits. Ten seconds later 20 of the 30 remain, and even the right
  // code is refused, without adding a failure.
  EXPECT_EQ(essayer("0000"), "Code incorrect. Prochain essai dans 30 secondes.");
  horloge.avancer(10s);
  EXPECT_EQ(essayer("2580"), "Trop d’essais : réessayez dans 20 secondes.");
  EXPECT_EQ(lire().essais.echecs, 3u);

  struct Ligne {
    std::chrono::seconds attente;
    const char* reponse;
  };
  // Each row waits out the previous delay exactly, so an attempt on the deadline itself is
  // accepted; the first adds 20 seconds to the 10 already passed. The seven rows bring the
  // failures from 3 to 10, and the tenth gives the lock-out text instead of a new delay.
  const Ligne suite[] = {{20s, "Code incorrect. Prochain essai dans 1 minute."},
                         {60s, "Code incorrect. Prochain essai dans 2 minutes."},
                         {120s, "Code incorrect. Prochain essai dans 5 minutes."},
                         {300s, "Code incorrect. Prochain essai dans 10 minutes."},
                         {600s, "Code incorrect. Prochain essai dans 30 minutes."},
                         {1800s, "Code incorrect. Prochain essai dans 1 heure."},
                         {3600s, TEXTE_TROP_DE_CODES.data()}};
  for (const auto& l : suite) {
    horloge.avancer(l.attente);
    EXPECT_EQ(essayer("9999"), l.reponse);
  }
  const Contenu bloque = lire();
  EXPECT_EQ(bloque.essais.echecs, 10u);
  // The tenth failure still records a next time one hour ahead, but the lock-out does not end with
  // it: two hours later the right code is refused and the count stays at 10.
  EXPECT_EQ(bloque.essais.prochain, std::uint64_t(horloge.maintenant_ms()) + 3600000);
  horloge.avancer(7200s);
  EXPECT_EQ(essayer("2580"), TEXTE_TROP_DE_CODES);
  EXPECT_EQ(lire().essais.echecs, 10u);

  // The file of the first wrong code put back: the keyring copy keeps the lock-out.
  ASSERT_TRUE(ecrire_fichier_etat(chemin_fichier_coffre(ALICE).value(), apres_un));
  EXPECT_EQ(essayer("2580"), TEXTE_TROP_DE_CODES);
}

TEST_F(Deverrouillage, SansCodeOuVerificateurIllisible) {
  ecrire(Contenu{});
  EXPECT_EQ(essayer("2580"), TEXTE_CREEZ_CODE);
  Contenu c;
  c.code = Code{"pas du base64", "", 0};
  ecrire(c);
  EXPECT_EQ(essayer("2580"), "Code incorrect. Encore 9 essais avant que le mot de passe du compte soit demandé.");
  // A stored 0 rounds counts as 1.
  const std::string sel(16, 'z');
  c.code = Code{base64_encoder(sel), base64_encoder(*deriver_code("2580", sel, 1)), 0};
  // The count starts again for the last attempt: the file gets empty essais and the keyring entry
  // is set to the key alone.
  c.essais = {};
  ecrire(c);
  magasin->poser(nom_entree_cle(ALICE), "v2:" + base64_encoder(K));
  EXPECT_EQ(essayer("2580"), "");
}

TEST_F(Deverrouillage, CompteurGardeQuandUneEcritureEchoue) {
  Contenu c;
  c.code = code_rapide();
  ecrire(c);
  // Only the keyring write fails here. Its error replaces the wrong-code message, yet the failure
  // is not lost: the count read back is 1.
  magasin->echec_ecriture.insert(nom_entree_cle(ALICE));
  EXPECT_EQ(essayer("1111"), "écriture refusée : " + nom_entree_cle(ALICE));
  magasin->echec_ecriture.clear();
  EXPECT_EQ(lire().essais.echecs, 1u);

  // The file cannot be written: the keyring, written first, keeps the count.
  const fs::path tmp = fs::path(chemin_fichier_coffre(ALICE).value()).replace_extension(".ecriture");
  // A folder standing at the temporary name makes the file write fail. Once it is gone, the next
  // failure is the third and brings the 30-second wait.
  fs::create_directory(tmp);
  EXPECT_EQ(essayer("1111"), "Coffre : est un dossier");
  fs::remove(tmp);
  EXPECT_EQ(lire().essais.echecs, 2u);
  EXPECT_EQ(essayer("1111"), "Code incorrect. Prochain essai dans 30 secondes.");
}

using SessionCoffre = AvecCoffreLocal;

TEST_F(SessionCoffre, DureeIdentiteEtHorloge) {
  const StoredAccount autre{ALICE.server, "alice", "", "", "ancien"};
  noter_deverrouillage(ALICE, ModeSession::Code);
  horloge.avancer(299999ms);
  EXPECT_TRUE(session_active(ALICE, true));  // a use: five more minutes
  horloge.avancer(299999ms);
  // Asked with false, so the deadline does not move: it stands 300,000 ms after the last use, and
  // one millisecond more reaches it.
  EXPECT_TRUE(session_active(ALICE, false));
  horloge.avancer(1ms);
  EXPECT_FALSE(session_active(ALICE, false));
  EXPECT_FALSE(session_active(ALICE, false));  // ended, not just expired

  noter_deverrouillage(ALICE, ModeSession::Code);
  // This account differs from ALICE only in its last field, yet asking for it ends the session, so
  // ALICE no longer has one either.
  EXPECT_FALSE(session_active(autre, false));
  EXPECT_FALSE(session_active(ALICE, false));

  noter_deverrouillage(ALICE, ModeSession::Code);
  // A clock set back, even by 1 ms, ends the session too.
  horloge.avancer(-1ms);
  EXPECT_FALSE(session_active(ALICE, false));
}

TEST_F(SessionCoffre, RedefinirApresLeMotDePasse) {
  noter_deverrouillage(ALICE, ModeSession::Code);
  EXPECT_FALSE(peut_redefinir(ALICE));
  noter_deverrouillage(ALICE, ModeSession::Compte);
  // Five uses keep the session alive but do not extend the right to redefine, which counts from
  // the unlocking: 5 times 59,999 is 299,995 ms, still inside, and 5 ms more reach 300,000.
  for (int i = 0; i < 5; ++i) {
    horloge.avancer(59999ms);
    EXPECT_TRUE(session_active(ALICE, true));
  }
  EXPECT_TRUE(peut_redefinir(ALICE));
  horloge.avancer(5ms);
  EXPECT_FALSE(peut_redefinir(ALICE));
  EXPECT_TRUE(session_active(ALICE, false));
}

TEST_F(SessionCoffre, SansCompteToutEstOublie) {
  noter_deverrouillage(ALICE, ModeSession::Code);
  ASSERT_TRUE(comptes::effacer_trousseau(comptes::ENTREE_COMPTE));
  // This call finds no account and drops the session, so writing the same account back does not
  // revive it.
  EXPECT_EQ(compte_connecte().error(), TEXTE_AUCUN_COMPTE);
  ASSERT_TRUE(comptes::ecrire_compte_stocke(comptes::ENTREE_COMPTE, ALICE));
  EXPECT_FALSE(session_active(ALICE, false));
  magasin->echec_lecture.insert(std::string(comptes::ENTREE_COMPTE));
  EXPECT_EQ(compte_connecte().error(), "lecture refusée : account");
}

TEST(ResultatSynchro, HorsLigneEtErreur) {
  // The outcome outlives a test case, so it is cleared on entry and on exit.
  oublier_resultat_synchro_pour_essais();
  struct Pas {
    Resultat<std::uint64_t> resultat;
    EtatSynchro attendu;
  };
  // The rows run in order on one state. A failure keeps the last success, so 5 survives three of
  // them, and an offline result sets the flag without an error text. Success clears both.
  const Pas pas[] = {
      {std::unexpected("Le Cloud ne répond pas."), {std::nullopt, true, std::nullopt}},
      {5, {5, false, std::nullopt}},
      {std::unexpected("Le Cloud répond 500."), {5, false, "Le Cloud répond 500."}},
      {std::unexpected("Le Cloud ne répond pas : réessayez."), {5, true, std::nullopt}},
      // Only the 23 bytes count: a shorter look-alike is an error.
      {std::unexpected("Le Cloud ne répond"), {5, false, "Le Cloud ne répond"}},
      {9, {9, false, std::nullopt}},
  };
  for (const auto& p : pas) {
    noter_resultat_synchro(p.resultat);
    EXPECT_EQ(resultat_synchro(), p.attendu) << (p.resultat ? "" : p.resultat.error());
  }
  oublier_resultat_synchro_pour_essais();
}

using EtatLocal = AvecCoffreLocal;

TEST_F(EtatLocal, ChampsDesCompteursEtDesEntrees) {
  const auto now = std::uint64_t(horloge.maintenant_ms());
  Contenu c;
  c.code = code_rapide();
  c.synchro = 1234;
  // One of the three entries has its last flag set and is left out: an unlocked vault counts 2, a
  // locked one 0.
  c.entrees = {{"a", "s", "i", "m", "", 1, 1, false}, {"b", "s", "i", "m", "", 2, 2, true},
               {"c", "s", "i", "m", "", 3, 3, false}};
  struct Cas {
    Essais essais;
    bool ouvert;
    bool bloque;
    std::uint64_t attente;
    std::uint32_t restants;
    std::uint64_t nombre;
  };
  // Ten minus the failures gives the attempts left. A next time in the future gives the wait,
  // 20,000 ms here, and one already past gives 0. At ten failures the vault is blocked and the
  // wait is 0, even though the next time is still ahead.
  const Cas cas[] = {{{0, 0}, false, false, 0, 10, 0},
                     {{0, 0}, true, false, 0, 10, 2},
                     {{3, now + 20000}, false, false, 20000, 7, 0},
                     {{3, now - 1}, false, false, 0, 7, 0},
                     {{10, now + 20000}, false, true, 0, 0, 0}};
  for (const auto& k : cas) {
    c.essais = k.essais;
    magasin->poser(nom_entree_cle(ALICE), "v2:" + base64_encoder(K));
    ecrire(c);
    if (k.ouvert)
      noter_deverrouillage(ALICE, ModeSession::Code);
    else
      verrouiller_session();
    auto e = etat_coffre();
    ASSERT_TRUE(e) << e.error();
    EXPECT_TRUE(e->pret);
    EXPECT_EQ(e->situation, "pret");
    EXPECT_TRUE(e->code_defini);
    EXPECT_EQ(e->deverrouille, k.ouvert);
    EXPECT_EQ(e->bloque, k.bloque);
    EXPECT_EQ(e->attente_ms, k.attente);
    EXPECT_EQ(e->essais_restants, k.restants);
    EXPECT_EQ(e->nombre, k.nombre);
    // The cloud cannot be asked (no password): offline, with the reason, and
    // the last synchronisation time from the file.
    EXPECT_EQ(e->synchro, (EtatSynchro{1234, true, std::string(TEXTE_MOT_DE_PASSE_INTROUVABLE)}));
  }
}

TEST_F(EtatLocal, FeuilleDeSecoursLocale) {
  const fs::path pdf = chemin_feuille_pdf(ALICE).value();
  auto poser_pdf = [&] {
    fs::create_directories(pdf.parent_path());
    ASSERT_TRUE(ecrire_fichier_etat(pdf, "%PDF"));
  };
  // No pending sheet: a PDF left there goes.
  ecrire(Contenu{});
  poser_pdf();
  auto e = etat_coffre();
  ASSERT_TRUE(e) << e.error();
  EXPECT_FALSE(e->feuille.en_attente);
  EXPECT_EQ(e->feuille.a_faire, std::nullopt);
  EXPECT_FALSE(chemin_existe(pdf));
  EXPECT_FALSE(e->code_defini);
  EXPECT_FALSE(e->deverrouille);

  Contenu c;
  // The first part removed the PDF, so this sheet awaiting confirmation starts without one and is
  // reported as nonConfirmee. With the PDF present it is pending instead, and nothing is left to
  // do.
  c.feuille_a_confirmer = "sel";
  ecrire(c);
  e = etat_coffre();
  EXPECT_FALSE(e->feuille.en_attente);
  EXPECT_EQ(e->feuille.a_faire, "nonConfirmee");
  poser_pdf();
  e = etat_coffre();
  EXPECT_TRUE(e->feuille.en_attente);
  EXPECT_EQ(e->feuille.a_faire, std::nullopt);
}

TEST_F(EtatLocal, ErreurEnEtatCourt) {
  ASSERT_TRUE(comptes::effacer_trousseau(comptes::ENTREE_COMPTE));
  // The failure comes back as a full state with erreur filled in. Comparing the whole text fixes
  // the member order and the use of null for absent values; situation stays pret while pret is
  // false.
  EXPECT_EQ(ecrire_json(ecrire_etat_coffre(coffre_etat())),
            "{\"disponible\":true,\"pret\":false,\"situation\":\"pret\",\"parFeuille\":false,\"codeDefini\":false,"
            "\"deverrouille\":false,\"peutRedefinir\":false,\"bloque\":false,\"attenteMs\":0,\"essaisRestants\":0,"
            "\"nombre\":0,\"feuille\":{\"enAttente\":false,\"aFaire\":null},\"synchro\":{\"derniere\":null,"
            "\"horsLigne\":false,\"erreur\":null},\"magasin\":\"Trousseau du système (GNOME Keyring ou KWallet)\","
            "\"erreur\":\"Aucun compte n’est connecté.\"}");
}

TEST_F(EtatLocal, CommandesParLeRepartiteur) {
  enregistrer_commandes_coffre();
  ecrire(Contenu{});
  EXPECT_EQ(velto::essais::appeler("coffre_deverrouiller").error(),
            "invalid args `code` for command `coffre_deverrouiller`: command coffre_deverrouiller missing required key code");
  noter_deverrouillage(ALICE, ModeSession::Code);
  auto v = velto::essais::appeler("coffre_verrouiller");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::get<Json>(*v), Json(nullptr));
  EXPECT_FALSE(session_active(ALICE, false));
  auto e = velto::essais::appeler("coffre_etat");
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<Json>(*e)["pret"], true);
  EXPECT_EQ(std::get<Json>(*e)["synchro"]["horsLigne"], true);
  // Registered commands outlive the case, so they are forgotten before another one runs.
  socle::oublier_commandes_pour_essais();
  socle::oublier_preparation_pour_essais();
}

using LanceurSynchro = AvecDossierCoffre;

// Without an account each run of the job only reads the keyring's "account".
TEST_F(LanceurSynchro, DemandeArriveeALaFinDeLaTache) {
  std::atomic<int> fins{0};
  // The hook asks for another run just as the first one ends, the moment when a request could be
  // lost. The counter limits this to the first end; otherwise each run would start the next.
  crochet_synchro_pour_essais([&](EtapeSynchro e) {
    if (e == EtapeSynchro::FinDeTache && fins++ == 0) demander_synchro();
  });
  demander_synchro();
  velto::essais::attendre([&] { return fins >= 2 && !synchro_en_cours(); });
  // Removed before fins goes out of scope, as the hook holds a reference to it.
  crochet_synchro_pour_essais(nullptr);
  ASSERT_FALSE(synchro_en_cours());
  auto j = magasin->journal();
  EXPECT_EQ(std::count(j.begin(), j.end(), "lire account"), 2);
}

TEST(SynchroPeriodique, VingtSecondesPuisCinqMinutes) {
  HorlogeManuelle h;
  std::atomic<int> demandes{0};
  std::atomic<bool> arret{false};
  std::thread fil([&] { boucle_synchro_periodique(h, [&] { ++demandes; }, arret); });
  // Waits until the loop is asleep on the manual clock. A step made before that would not count
  // towards the loop's next wait, and the exact timings below would fail.
  auto en_pause = [&] {
    while (h.en_attente() == 0) std::this_thread::yield();
  };
  en_pause();
  h.avancer(19999ms);
  en_pause();
  EXPECT_EQ(demandes, 0);
  h.avancer(1ms);
  // Requests fall at 20, 320 and 620 seconds. Each turn waits for the previous request, then
  // checks that 1 ms short of five minutes nothing new has come.
  for (int i = 2; i <= 3; ++i) {
    while (demandes < i - 1) std::this_thread::yield();
    en_pause();
    h.avancer(299999ms);
    en_pause();
    EXPECT_EQ(demandes, i - 1);
    h.avancer(1ms);
  }
  while (demandes < 3) std::this_thread::yield();
  // Set while the loop sleeps, so the clock must still reach the end of that wait. On waking the
  // loop stops without a fourth request.
  arret = true;
  en_pause();
  h.avancer(INTERVALLE_SYNCHRO);
  fil.join();
  EXPECT_EQ(demandes, 3);
}

}  // namespace
}  // namespace velto::coffre::essais
