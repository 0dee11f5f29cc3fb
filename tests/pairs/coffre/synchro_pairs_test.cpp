// The vault's cloud situation, status, account-password unlocking and
// synchronisation against their real peers: the cloud double (fixtures per
// situation, OCS endpoint, missing ETag, request log) and Apache mod_dav
// (real conditional PUTs, 412 races), with the keyring of gnome-keyring. Run
// by tests/integration/coffre_synchro.sh; skipped elsewhere.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "aide/aide_commune.hpp"
#include "aide_distant.hpp"
#include "coffre/local/cle.hpp"
#include "coffre/code_appareil.hpp"
#include "coffre/distant.hpp"
#include "coffre/local/enveloppe_coffre.hpp"
#include "coffre/etat_coffre.hpp"
#include "coffre/local/fichier.hpp"
#include "coffre/partage.hpp"
#include "coffre/situation.hpp"
#include "coffre/synchro.hpp"
#include "coffre/local/temps_coffre.hpp"
#include "commun/base64.hpp"
#include "commun/fichiers.hpp"
#include "comptes/credentials_trousseau.hpp"

namespace velto::coffre::essais {
namespace {

using namespace std::chrono_literals;
using comptes::StoredAccount;

// The cases set up both sides of a vault, the device through `moi` and the cloud files through
// `poser_octets` or `ecrire_distant`, then run the real vault functions and compare what each side
// holds afterwards. CLE_SYNCHRO serves as the vault key and AUTRE as a key that does not match it.
// The double is steered and questioned through `panne` and `controle`, while the Apache fixtures
// read the server's access log. A hook around the read of the cloud copy lets a case slip another
// device's write or a local edit into a running synchronisation. The last three tests build on
// each other and must run in the order A1, B1, A2.
const std::string CLE_SYNCHRO(32, 'k'), AUTRE(32, 'o');

// A zero `modifie` means now. Cases that depend on an entry being old pass small explicit times
// such as 5 and 6.
Entree entree_synchro(const std::string& id, std::uint64_t modifie = 0) {
  if (modifie == 0) modifie = std::uint64_t(maintenant_ms());
  return {id, "https://" + id + ".test", "moi", "mdp-" + id, "", modifie, modifie, false};
}

// A set makes the comparison independent of the order a merge leaves the entries in. It also hides
// repeated ids, and it looks at no deletion flag, so deleted entries are listed too.
std::set<std::string> ids_synchro(const std::vector<Entree>& entrees) {
  std::set<std::string> r;
  for (const auto& e : entrees) r.insert(e.id);
  return r;
}

// Fetches and opens coffre.bin afresh, so the assertions rest on what the server holds and not on
// what the synchronisation reports. A failed read and an absent file both fail the test and yield
// a default Partage; EXPECT is used because ASSERT cannot leave a function that returns a value.
Partage copie_du_cloud(const comptes::ContexteCompte& ctx, const std::string& cle = CLE_SYNCHRO) {
  auto f = lire_distant(ctx, NOM_PARTAGE);
  EXPECT_TRUE(f && *f);
  if (!f || !*f) return {};
  return ouvrir_partage(cle, identite_coffre(ctx.compte), (*f)->octets).value();
}

// coffre_synchroniser, which must succeed.
void synchroniser() {
  // A synchronisation that was refused still returns a value, with the reason in `erreur` or
  // `hors_ligne`, so the result alone proves nothing. An ASSERT here leaves this helper only: the
  // calling test continues after the failure.
  auto s = coffre_synchroniser();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->erreur, std::nullopt);
  ASSERT_FALSE(s->hors_ligne);
}

using CoffreDouble = AvecCoffreDouble;

TEST_F(CoffreDouble, NouveauCompteSansCompteEtCloudCoupe) {
  // The whole status is compared as text, so a renamed, added or moved field fails as well as a
  // wrong value. `pret` and `situation` are separate answers: here `pret` is true with the
  // situation "nouveau", and without an account below it is the other way round.
  EXPECT_EQ(ecrire_json(ecrire_etat_coffre(coffre_etat())),
            "{\"disponible\":true,\"pret\":true,\"situation\":\"nouveau\",\"parFeuille\":false,\"codeDefini\":false,"
            "\"deverrouille\":false,\"peutRedefinir\":false,\"bloque\":false,\"attenteMs\":0,\"essaisRestants\":0,"
            "\"nombre\":0,\"feuille\":{\"enAttente\":false,\"aFaire\":null},\"synchro\":{\"derniere\":null,"
            "\"horsLigne\":false,\"erreur\":null},\"magasin\":\"Trousseau du système (GNOME Keyring ou KWallet)\","
            "\"erreur\":null}");

  panne("*", "*", {{"coupure", "avant"}});
  // The status above has already questioned the cloud; what it remembered has to go, or the next
  // call could answer without meeting the cut.
  oublier_cache_distant();
  EXPECT_EQ(coffre_etat().erreur,
            "Le Cloud ne répond pas. La première ouverture du coffre sur cet appareil a besoin du Cloud.");
  controle("pannes/vider");

  ASSERT_TRUE(comptes::effacer_trousseau(comptes::ENTREE_COMPTE));
  const EtatCoffre sans = coffre_etat();
  EXPECT_FALSE(sans.pret);
  EXPECT_EQ(sans.situation, "pret");
  EXPECT_EQ(sans.erreur, "Aucun compte n’est connecté.");
}

TEST_F(CoffreDouble, SituationDeChaqueJeuDeFichiers) {
  using G = GenreSituation;
  enum class Cle { Aucune, V2, Ancienne };
  enum class Env { Aucune, PourK, PourAutre };
  enum class Bin { Aucun, SousK, SousAutre };
  // The first five fields are the starting state, the last three the expected answer. In the
  // ARejoindre rows `detail` is 1 when the cloud has an envelope and 0 when it has none; in the
  // FeuilleAFaire rows it is one of the DETAIL_ constants.
  struct Ligne {
    Cle cle;
    Env env;
    Bin bin;
    bool copie;        // "coffre-cle.json" holds K
    bool local_sous_k;  // the local file is sealed under K
    G genre;
    std::uint8_t detail;
    bool avec_cle;
  };
  // Rows 3 and 4 differ by the local file alone: the key copy in the cloud is taken when it opens
  // that file, otherwise the answer stays Nouveau without a key. Rows 9 and 10 show the copy
  // turning DETAIL_ABSENTE into DETAIL_MIGRATION. Rows 12 and 14 show a device key without an
  // envelope: it is kept when it opens coffre.bin, and the device has to join when it does not.
  const Ligne lignes[] = {
      {Cle::Aucune, Env::PourK, Bin::SousK, false, false, G::ARejoindre, 1, false},
      {Cle::Aucune, Env::Aucune, Bin::SousK, false, false, G::ARejoindre, 0, false},
      {Cle::Aucune, Env::Aucune, Bin::Aucun, true, true, G::FeuilleAFaire, DETAIL_MIGRATION, true},
      {Cle::Aucune, Env::Aucune, Bin::Aucun, true, false, G::Nouveau, 0, false},
      {Cle::Aucune, Env::Aucune, Bin::Aucun, false, false, G::Nouveau, 0, false},
      {Cle::V2, Env::PourK, Bin::Aucun, false, false, G::Pret, 0, true},
      {Cle::V2, Env::PourAutre, Bin::Aucun, false, false, G::ARejoindre, 1, false},
      {Cle::Ancienne, Env::PourK, Bin::Aucun, false, false, G::ARejoindre, 1, false},
      {Cle::V2, Env::Aucune, Bin::Aucun, false, false, G::FeuilleAFaire, DETAIL_ABSENTE, true},
      {Cle::V2, Env::Aucune, Bin::Aucun, true, false, G::FeuilleAFaire, DETAIL_MIGRATION, true},
      {Cle::Ancienne, Env::Aucune, Bin::Aucun, false, false, G::FeuilleAFaire, DETAIL_MIGRATION, true},
      {Cle::V2, Env::Aucune, Bin::SousK, false, false, G::FeuilleAFaire, DETAIL_ABSENTE, true},
      {Cle::Ancienne, Env::Aucune, Bin::SousK, false, false, G::FeuilleAFaire, DETAIL_MIGRATION, true},
      {Cle::V2, Env::Aucune, Bin::SousAutre, false, false, G::ARejoindre, 0, false},
  };
  int n = 0;
  for (const auto& l : lignes) {
    // Counted from 1, so the trace of a failure gives the row's place in the table.
    SCOPED_TRACE(++n);
    controle("reinitialiser");
    // Both sides are emptied before a row, since a key or a local file left by the previous row
    // would change the situation found.
    moi.oublier();
    // Both kinds store the same key bytes and differ by the flag alone. That is enough to change
    // the answer: beside a matching envelope, V2 gives Pret (row 6) and Ancienne gives ARejoindre
    // (row 8).
    if (l.cle != Cle::Aucune) moi.poser_cle(CLE_SYNCHRO, l.cle == Cle::V2);
    if (l.local_sous_k) moi.ecrire(Contenu{});
    if (l.env != Env::Aucune)
      poser_octets(std::string(NOM_ENVELOPPE), enveloppe_pour(moi.compte, l.env == Env::PourK ? CLE_SYNCHRO : AUTRE));
    if (l.bin != Bin::Aucun)
      poser_octets(std::string(NOM_PARTAGE), scelle(moi.compte, l.bin == Bin::SousK ? CLE_SYNCHRO : AUTRE, Partage{1, 1, {}, {}}));
    if (l.copie) poser_octets(std::string(NOM_COPIE_CLE), "{\"format\":\"veltosuite-coffre-cle\",\"version\":1,\"cle\":\"" + base64_encoder(CLE_SYNCHRO) + "\"}");
    auto s = ouvrir_depuis_cloud(moi.compte);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->genre, l.genre);
    EXPECT_EQ(s->detail, l.detail);
    // The key comes back in the Pret and FeuilleAFaire rows. A device that has to join gets none,
    // even in row 8 where it already holds the right bytes.
    EXPECT_EQ(s->cle, l.avec_cle ? std::optional<std::string>(CLE_SYNCHRO) : std::nullopt);
    // The salt is reported whenever an envelope exists, also when that envelope belongs to another
    // key.
    EXPECT_EQ(s->sel_enveloppe.has_value(), l.env != Env::Aucune);
  }
}

// A key file that cannot be read must not pass for an absent one: a device with its key but no
// envelope would be told to make a sheet, whereas here the answer must be CloudEnEchec with a text
// that names the trouble.
TEST_F(CoffreDouble, FichiersDeCleIllisibles) {
  moi.poser_cle(CLE_SYNCHRO);
  Json env = lire_json(enveloppe_pour(moi.compte, CLE_SYNCHRO)).value();
  // Works on a copy of the valid envelope, so a case carries one change. A null value removes the
  // field instead of storing a JSON null.
  auto variante = [&](const char* cle, Json valeur) {
    Json e = env;
    if (valeur.is_null())
      e.erase(cle);
    else
      e[cle] = valeur;
    return ecrire_json(e);
  };
  // Right format and valid base64, but 31 bytes where the key has 32, so the length is the one
  // thing wrong with it.
  const std::string copie_31 = "{\"format\":\"veltosuite-coffre-cle\",\"cle\":\"" + base64_encoder(std::string(31, 'k')) + "\"}";
  struct Cas {
    std::string nom, contenu;
    std::optional<std::string> erreur;  // none: ready
  };
  // Version 0 gets the same text as version 2, and a number written as a string ("m") is
  // unreadable. The sixth row cuts the opening brace with substr(1) to put a numeric "format"
  // ahead of the envelope's own fields. A missing "aLire" is accepted, and the format name of the
  // key copy is compared with its case.
  const Cas cas[] = {
      {std::string(NOM_ENVELOPPE), variante("version", 2), std::string(TEXTE_ENVELOPPE_RECENTE)},
      {std::string(NOM_ENVELOPPE), variante("version", 0), std::string(TEXTE_ENVELOPPE_RECENTE)},
      {std::string(NOM_ENVELOPPE), variante("kdf", "scrypt"), std::string(TEXTE_ENVELOPPE_INCONNUE)},
      {std::string(NOM_ENVELOPPE), variante("verif", nullptr), std::string(TEXTE_ENVELOPPE_ILLISIBLE)},
      {std::string(NOM_ENVELOPPE), variante("m", "19456"), std::string(TEXTE_ENVELOPPE_ILLISIBLE)},
      {std::string(NOM_ENVELOPPE), "{\"format\":1," + ecrire_json(env).substr(1), std::string(TEXTE_ENVELOPPE_ILLISIBLE)},
      {std::string(NOM_ENVELOPPE), variante("aLire", nullptr), std::nullopt},
      {std::string(NOM_COPIE_CLE), copie_31, std::string(TEXTE_COPIE_CLE_ILLISIBLE)},
      {std::string(NOM_COPIE_CLE), "{\"format\":\"VeltoSuite-coffre-cle\",\"cle\":\"" + base64_encoder(CLE_SYNCHRO) + "\"}",
       std::string(TEXTE_COPIE_CLE_ILLISIBLE)},
      {std::string(NOM_COPIE_CLE), "[]", std::string(TEXTE_COPIE_CLE_ILLISIBLE)},
  };
  for (const auto& c : cas) {
    controle("reinitialiser");
    // A case about the key copy gets a valid envelope beside it, so that the copy alone can cause
    // the failure.
    if (c.nom != NOM_ENVELOPPE) poser_octets(std::string(NOM_ENVELOPPE), enveloppe_pour(moi.compte, CLE_SYNCHRO));
    poser_octets(c.nom, c.contenu);
    auto s = ouvrir_depuis_cloud(moi.compte);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->genre, c.erreur ? GenreSituation::CloudEnEchec : GenreSituation::Pret) << c.contenu;
    EXPECT_EQ(s->erreur, c.erreur) << c.contenu;
    // The device's key is returned even when the cloud's files cannot be read.
    EXPECT_EQ(s->cle, CLE_SYNCHRO);
  }
  panne("*", "*", {{"coupure", "avant"}});
  auto coupe = ouvrir_depuis_cloud(moi.compte);
  ASSERT_TRUE(coupe);
  EXPECT_EQ(coupe->genre, GenreSituation::CloudEnEchec);
  EXPECT_EQ(coupe->erreur, "Le Cloud ne répond pas.");
  EXPECT_TRUE(coffre_etat().synchro.hors_ligne);
}

// Once the vault is found ready, the copy of the key must leave the cloud entirely. The trash is
// searched as well as the tree, because a deleted file could survive there, and the journal shows
// that a DELETE was really sent.
TEST_F(CoffreDouble, PretEffaceLaCopieDeLaCleEtNeDemandePlusRien) {
  pret();
  poser_octets(std::string(NOM_COPIE_CLE), "{\"format\":\"veltosuite-coffre-cle\",\"cle\":\"" + base64_encoder(CLE_SYNCHRO) + "\"}");
  controle("journal/vider");
  // `etat_coffre` returns a result that can itself be an error; `coffre_etat`, used further down,
  // returns the status directly with any error in its `erreur` field.
  auto e = etat_coffre();
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->situation, "pret");
  auto arbre = controle("arbre?utilisateur=alice", nullptr, "GET");
  EXPECT_FALSE(arbre.contains("/.veltosuite/coffre-cle.json")) << arbre.dump();
  for (const auto& item : controle("corbeille?utilisateur=alice", nullptr, "GET"))
    EXPECT_EQ(item.dump().find("coffre-cle"), std::string::npos) << item.dump();
  const std::vector<std::string> vus = journal();
  EXPECT_NE(std::find(vus.begin(), vus.end(), "DELETE /remote.php/dav/files/alice/.veltosuite/coffre-cle.json"),
            vus.end());

  // A ready situation is remembered: sixty status calls must not add a single request.
  const std::size_t avant = requetes();
  for (int i = 0; i < 60; ++i) EXPECT_EQ(coffre_etat().erreur, std::nullopt);
  EXPECT_EQ(requetes(), avant);

  // A situation other than ready is asked again after 29 whole seconds only.
  HorlogeManuelle h;
  utiliser_horloge_coffre(&h);
  moi.oublier();
  (void)coffre_etat();
  const std::size_t nouveau = requetes();
  // 29,999 ms count as 29 whole seconds and still use the remembered answer; one more millisecond
  // makes 30 and the cloud is questioned again.
  h.avancer(29999ms);
  (void)coffre_etat();
  EXPECT_EQ(requetes(), nouveau);
  h.avancer(1ms);
  (void)coffre_etat();
  EXPECT_GT(requetes(), nouveau);
}

TEST_F(CoffreDouble, FeuilleEnAttenteRemplaceeSurLeCloud) {
  Contenu c;
  // This is not the salt of the envelope in the cloud, so the sheet waiting for confirmation
  // belongs to an envelope that has been replaced. The status must drop the wait and delete its
  // PDF, without asking for another sheet.
  c.feuille_a_confirmer = "un autre sel";
  pret(c);
  const fs::path pdf = chemin_feuille_pdf(moi.compte).value();
  fs::create_directories(pdf.parent_path());
  ASSERT_TRUE(ecrire_fichier_etat(pdf, "%PDF"));
  auto e = etat_coffre();
  ASSERT_TRUE(e) << e.error();
  EXPECT_FALSE(e->feuille.en_attente);
  EXPECT_EQ(e->feuille.a_faire, std::nullopt);
  EXPECT_FALSE(chemin_existe(pdf));
  EXPECT_EQ(moi.lire().feuille_a_confirmer, std::nullopt);
}

TEST_F(CoffreDouble, MotDePasseDuCompte) {
  HorlogeManuelle h(maintenant_ms());
  utiliser_horloge_coffre(&h);
  Contenu c;
  c.code = creer_code("2580").value();
  // All ten attempts are used and the wait ends 3,600,000 ms, one hour, ahead. Even the right code
  // is refused in this state, so a later success can come from the account password alone.
  c.essais = {10, std::uint64_t(h.maintenant_ms()) + 3600000};
  pret(c);
  const std::string ocs = "/ocs/v2.php/cloud/user?format=json";
  struct Cas {
    const char* mot_de_passe;
    Json panne;
    std::string erreur;
  };
  // A wrong password and a server that fails or stays silent get different texts, so that trouble
  // on the server is not blamed on the user's typing.
  const Cas cas[] = {
      {"faux", nullptr, "Ce n’est pas le mot de passe de votre compte VeltoSuite."},
      {"secret-alice", {{"statut", 500}, {"fois", 1}}, "Le Cloud répond 500 : réessayez dans un instant."},
      {"secret-alice", {{"coupure", "avant"}}, "Le Cloud ne répond pas : réessayez dans un instant."},
  };
  for (const auto& k : cas) {
    controle("pannes/vider");
    if (!k.panne.is_null()) panne("GET", "/ocs/*", k.panne);
    auto r = coffre_par_compte(k.mot_de_passe);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), k.erreur);
  }
  controle("pannes/vider");
  // The right code is still refused: the three failed tries above have not reset the counters.
  EXPECT_EQ(coffre_deverrouiller("2580").error(), TEXTE_TROP_DE_CODES);
  controle("journal/vider");
  auto r = coffre_par_compte("secret-alice");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->bloque);
  EXPECT_EQ(r->essais_restants, 10u);
  EXPECT_TRUE(r->deverrouille);
  EXPECT_TRUE(r->peut_redefinir);
  EXPECT_EQ(moi.lire().essais, Essais{});
  auto l = controle("journal", nullptr, "GET");
  ASSERT_EQ(l.size(), 1u) << l.dump();  // no synchronisation asked
  EXPECT_EQ(l[0]["requete"], ocs);
  EXPECT_EQ(l[0]["entetes"]["ocs-apirequest"], "true");
  EXPECT_EQ(l[0]["entetes"]["authorization"], "Basic " + base64_encoder("alice:secret-alice"));
  // Using the vault does not prolong the right to redefine the code. Four steps of 60,000 ms plus
  // 59,999 ms make 299,999 ms and the right still holds; one more millisecond reaches five minutes
  // and ends it, while the vault stays unlocked.
  for (int i = 0; i < 4; ++i) {
    h.avancer(60000ms);
    EXPECT_TRUE(exiger_deverrouille()) << i;
  }
  h.avancer(59999ms);
  EXPECT_TRUE(coffre_etat().peut_redefinir);
  h.avancer(1ms);
  EXPECT_FALSE(coffre_etat().peut_redefinir);
  EXPECT_TRUE(coffre_etat().deverrouille);
}

// The unlock walk through the command, with the counters mirrored in gnome-keyring.
TEST_F(CoffreDouble, CodesFauxJusquAuBlocage) {
  HorlogeManuelle h(maintenant_ms());
  utiliser_horloge_coffre(&h);
  Contenu c;
  c.code = creer_code("2580").value();
  c.entrees = {entree_synchro("a"), entree_synchro("b")};
  // A deleted entry stays in the file but is not counted, hence the count of 1 once the vault
  // opens.
  c.entrees[1].supprime = true;
  pret(c);
  // An empty string means that the code opened the vault.
  auto essayer = [](const char* code) {
    auto r = coffre_deverrouiller(code);
    return r ? std::string() : r.error();
  };
  // A code with a letter in it costs an attempt like any wrong one: 10 - 1 leaves 9. The file
  // saved just after holds this single failure and is put back later.
  EXPECT_EQ(essayer("12a4"), "Code incorrect. Encore 9 essais avant que le mot de passe du compte soit demandé.");
  const std::string apres_un = lire_fichier(chemin_fichier_coffre(moi.compte).value()).value();
  EXPECT_EQ(essayer("1111"), "Code incorrect. Encore 8 essais avant que le mot de passe du compte soit demandé.");
  EXPECT_EQ(essayer("0000"), "Code incorrect. Prochain essai dans 30 secondes.");
  h.avancer(10s);
  // 30 seconds less the 10 that passed leave 20. A code tried during the wait is refused without
  // being counted, even the right one, so 10 - 3 = 7 attempts remain.
  EXPECT_EQ(essayer("2580"), "Trop d’essais : réessayez dans 20 secondes.");
  EXPECT_EQ(coffre_etat().essais_restants, 7u);
  // Seven more wrong codes take the count from 3 to 10. The hour before each lets the wait run
  // out, since a try refused for waiting would not count.
  for (int n = 3; n < 10; ++n) {
    h.avancer(3600s);
    EXPECT_NE(essayer("9999"), "");
  }
  EXPECT_EQ(essayer("2580"), TEXTE_TROP_DE_CODES);
  // Puts back the file that knew of one failure. If the file alone held the count, this would give
  // nine attempts back; the counters in the keyring keep the vault blocked.
  ASSERT_TRUE(ecrire_fichier_etat(chemin_fichier_coffre(moi.compte).value(), apres_un));
  h.avancer(7200s);
  EXPECT_EQ(essayer("2580"), TEXTE_TROP_DE_CODES);
  EXPECT_TRUE(coffre_etat().bloque);

  // Counters reset by the account password; then the right code opens and shows the live entries.
  ASSERT_TRUE(coffre_par_compte("secret-alice"));
  // The account password has left the vault unlocked. It is locked again so that the next call
  // shows the code opening it.
  verrouiller_session();
  auto ouvert = coffre_deverrouiller("2580");
  ASSERT_TRUE(ouvert) << ouvert.error();
  EXPECT_TRUE(ouvert->deverrouille);
  EXPECT_EQ(ouvert->nombre, 1u);
  // Unlocking with the code can leave a synchronisation running in the background; it must end
  // before the test does.
  velto::essais::attendre([&] { return !synchro_en_cours(); });
  EXPECT_FALSE(synchro_en_cours());
}

TEST_F(CoffreDouble, SansEtagRienNEstEcrit) {
  pret();
  // Gives the device something to upload, so that a write made in spite of the missing ETag would
  // show in the cloud copy.
  moi.ajouter(entree_synchro("a"));
  const std::string copie = scelle(moi.compte, CLE_SYNCHRO, Partage{1, 1, {}, {}});
  poser_octets(std::string(NOM_PARTAGE), copie, {{"forme", "aucune"}});
  const Contenu avant = moi.lire();
  auto s = coffre_synchroniser();
  ASSERT_TRUE(s);
  // Without an ETag a write cannot be made conditional on the copy that was read. The run must
  // stop before touching either side, which the comparisons of the local content and of the
  // cloud's bytes check.
  EXPECT_EQ(s->erreur, TEXTE_SANS_VERSION);
  EXPECT_FALSE(s->hors_ligne);
  EXPECT_EQ(moi.lire(), avant);
  auto f = controle("fichier?utilisateur=alice&chemin=.veltosuite/coffre.bin", nullptr, "GET");
  EXPECT_EQ(f["contenu_b64"], base64_encoder(copie));
}

// Three demands while a synchronisation runs make one more, not three. The
// first one is held just before its read of the cloud copy until the demands
// are in, so that they cannot come before it has started or after its end.
TEST_F(CoffreDouble, DemandesPendantUneSynchro) {
  pret();
  // Brings both sides level first, so that each later synchronisation reads the copy once and the
  // GETs can stand for runs.
  ASSERT_EQ(coffre_synchroniser()->erreur, std::nullopt);
  const std::string chemin = "/remote.php/dav/files/alice/.veltosuite/coffre.bin";
  controle("journal/vider");
  std::mutex verrou;
  std::condition_variable signal;
  int lectures = 0;
  bool libre = false;
  // Runs on the synchronising thread. The first call announces itself and blocks; later calls
  // return at once, so the follow-up synchronisation is not held.
  crochet_synchro_pour_essais([&](EtapeSynchro e) {
    if (e != EtapeSynchro::AvantLecture) return;
    std::unique_lock v(verrou);
    if (lectures++ > 0) return;
    signal.notify_all();
    // Waiting releases the mutex, which lets the test thread read `lectures`. The `libre`
    // predicate covers a release that comes before the wait.
    signal.wait(v, [&] { return libre; });
  });
  auto liberer = [&] {
    std::lock_guard v(verrou);
    libre = true;
    signal.notify_all();
  };
  demander_synchro();
  {
    std::unique_lock v(verrou);
    const bool tenue = signal.wait_for(v, std::chrono::seconds(60), [&] { return lectures > 0; });
    v.unlock();
    // Released on failure too: the assertion below ends the test, and a synchronisation still held
    // would be waiting on locals that no longer exist.
    if (!tenue) liberer();
    ASSERT_TRUE(tenue);
  }
  for (int i = 0; i < 3; ++i) demander_synchro();
  liberer();
  velto::essais::attendre([&] { return !synchro_en_cours(); });
  ASSERT_FALSE(synchro_en_cours());
  const auto vus = journal();
  // One read for the held run and one for the three demands together; 1 would mean they were lost,
  // 4 that each had its own run.
  EXPECT_EQ(std::count(vus.begin(), vus.end(), "GET " + chemin), 2) << ::testing::PrintToString(vus);
}

TEST_F(CoffreDouble, CloudCoupeHorsLigne) {
  pret();
  ASSERT_EQ(coffre_etat().erreur, std::nullopt);
  panne("*", "*", {{"coupure", "avant"}});
  auto s = coffre_synchroniser();
  ASSERT_TRUE(s);
  // A silent cloud is reported as being offline and not as an error, unlike the missing ETag
  // above.
  EXPECT_TRUE(s->hors_ligne);
  EXPECT_EQ(s->erreur, std::nullopt);
}

class CoffreApache : public AvecApache {
 protected:
  void SetUp() override {
    AvecApache::SetUp();
    // A skip inside the base SetUp returns from that function only, so it has to be asked about
    // here before the context is used.
    if (IsSkipped()) return;
    moi = {ctx.compte};
    moi.oublier();
    moi.poser_cle(CLE_SYNCHRO);
    ASSERT_EQ(ecrire_distant(ctx, NOM_ENVELOPPE, enveloppe_pour(moi.compte, CLE_SYNCHRO), std::nullopt), Ecriture::Ecrit);
    // A line of the case before may still come in: the count starts after the envelope's creation.
    velto::essais::attendre([&] {
      auto l = lignes();
      for (std::size_t j = 0; j < l.size(); ++j)
        if (debut(l[j]) == "PUT /remote.php/dav/files/alice/.veltosuite/coffre-enveloppe.json 201") base = j + 1;
      return base != 0;
    });
    ASSERT_NE(base, 0u);
    crochet_synchro_pour_essais([this](EtapeSynchro e) {
      // Apache marks the ETag of a file modified within the last second as weak, and a weak ETag
      // never satisfies If-Match. The ageing comes before the read because the ETag obtained there
      // is the one the later PUT depends on.
      if (e == EtapeSynchro::AvantLecture) vieillir(std::string(NOM_PARTAGE));
      // The member is emptied before the function runs, so a second read in the same
      // synchronisation, such as the one after a 412, does not trigger it again.
      if (e == EtapeSynchro::ApresLecture && apres_lecture) std::exchange(apres_lecture, nullptr)();
    });
  }
  // The hook captures `this`, so it must be gone before the fixture is destroyed.
  void TearDown() override { crochet_synchro_pour_essais(nullptr); }
  // The first synchronisation: the situation's three reads, the cloud copy's read and creation.
  std::size_t apres_premiere() const { return base + 5; }
  // "METHOD STATUS" of the lines for coffre.bin from line `depuis` on, once
  // there are `au_moins` more: Apache logs a request after answering it.
  std::vector<std::string> echanges(std::size_t depuis, std::size_t au_moins) {
    std::vector<std::string> r;
    // `au_moins` counts log lines for all files, while the result keeps those for coffre.bin:
    // after a first synchronisation, five lines are awaited and three returned.
    auto l = journal(depuis + au_moins);
    for (std::size_t i = depuis; i < l.size(); ++i)
      if (l[i].find("/coffre.bin ") != std::string::npos) {
        // Keeps the text up to the first space and from the last space on: "PUT /a/coffre.bin 201"
        // becomes "PUT 201".
        const std::string d = debut(l[i]);
        r.push_back(d.substr(0, d.find(' ')) + d.substr(d.rfind(' ')));
      }
    return r;
  }
  Appareil moi;
  std::size_t base = 0;  // log lines up to the envelope's creation
  std::function<void()> apres_lecture;  // once, right after the next read of the cloud copy
};

TEST_F(CoffreApache, PremiereSynchroPuisRienAFaire) {
  moi.ecrire(Contenu{});
  moi.ajouter(entree_synchro("a"));
  synchroniser();
  EXPECT_EQ(echanges(base, 5), (std::vector<std::string>{"GET 404", "GET 404", "PUT 201"}));
  auto l = journal(apres_premiere());
  std::string put;
  for (const auto& x : l)
    if (x.starts_with("PUT ") && x.find("/coffre.bin ") != std::string::npos) put = x;
  // With this header the server refuses the creation if another device has created the file since
  // the 404.
  EXPECT_NE(put.find(" 201 \"-\" \"*\" "), std::string::npos) << put;  // If-None-Match "*"
  Contenu c = moi.lire();
  EXPECT_EQ(c.generation_vue, 1u);
  ASSERT_TRUE(c.synchro);

  synchroniser();
  // Nothing to send means a read without a PUT. A PUT logged late could escape this check, but the
  // generation still at 1 would not.
  EXPECT_EQ(echanges(apres_premiere(), 1), (std::vector<std::string>{"GET 200"}));
  EXPECT_EQ(copie_du_cloud(ctx).generation, 1u);
  EXPECT_EQ(ids_synchro(copie_du_cloud(ctx).entrees), (std::set<std::string>{"a"}));
  EXPECT_GE(*moi.lire().synchro, *c.synchro);
  EXPECT_FALSE(fs::exists(chemin_fichier_coffre(moi.compte).value().replace_extension(".precedent")));
}

TEST_F(CoffreApache, DeuxAppareilsEnMemeTemps) {
  moi.ecrire(Contenu{});
  moi.ajouter(entree_synchro("a"));
  synchroniser();
  moi.ajouter(entree_synchro("a2"));
  // Device B uploads its entry between this device's read and its write.
  apres_lecture = [this] {
    // This write also depends on the ETag of its own read, so the copy is aged again first.
    vieillir(std::string(NOM_PARTAGE));
    auto lu = lire_distant(ctx, NOM_PARTAGE).value().value();
    Partage p = ouvrir_partage(CLE_SYNCHRO, identite_coffre(moi.compte), lu.octets).value();
    p.entrees.push_back(entree_synchro("b"));
    p.generation += 1;
    ASSERT_EQ(ecrire_distant(ctx, NOM_PARTAGE, scelle(moi.compte, CLE_SYNCHRO, p), lu.etag), Ecriture::Ecrit);
  };
  synchroniser();
  // A's read, B's read and write, A's write refused, A's read and write.
  const auto vus = echanges(apres_premiere(), 6);
  EXPECT_NE(std::find(vus.begin(), vus.end(), "PUT 412"), vus.end()) << ::testing::PrintToString(vus);
  const Partage fin = copie_du_cloud(ctx);
  // The first run wrote 1, device B wrote 2, and this device, refused once, read B's copy again
  // and wrote 3 with the entries of both.
  EXPECT_EQ(fin.generation, 3u);
  EXPECT_EQ(ids_synchro(fin.entrees), (std::set<std::string>{"a", "a2", "b"}));
  EXPECT_EQ(ids_synchro(moi.lire().entrees), (std::set<std::string>{"a", "a2", "b"}));
  EXPECT_EQ(moi.lire().generation_vue, 3u);
  // The entries changed: the file before the write-back is kept.
  EXPECT_TRUE(fs::exists(chemin_fichier_coffre(moi.compte).value().replace_extension(".precedent")));
}

TEST_F(CoffreApache, AncienneCopieRemiseALaMain) {
  // The cloud holds generation 1 with "y", put back by hand; this device has
  // seen generation 2, where "y" was gone for good.
  ASSERT_EQ(ecrire_distant(ctx, NOM_PARTAGE, scelle(moi.compte, CLE_SYNCHRO, Partage{1, 1, {entree_synchro("a", 5), entree_synchro("y", 6)}, {}}),
                           std::nullopt),
            Ecriture::Ecrit);
  Contenu c;
  c.entrees = {entree_synchro("a", 5)};
  // The cloud's generation 1 is below the 2 seen here, and "y" dates from long before the last
  // synchronisation. It must therefore not come back as a new entry, and the copy written gets 3,
  // above both numbers.
  c.generation_vue = 2;
  c.synchro = std::uint64_t(maintenant_ms());
  moi.ecrire(c);
  synchroniser();
  const Partage fin = copie_du_cloud(ctx);
  EXPECT_EQ(fin.generation, 3u);
  EXPECT_EQ(ids_synchro(fin.entrees), (std::set<std::string>{"a"}));
  EXPECT_EQ(ids_synchro(moi.lire().entrees), (std::set<std::string>{"a"}));
  EXPECT_EQ(moi.lire().generation_vue, 3u);
}

TEST_F(CoffreApache, EditionEntreLectureEtReecriture) {
  moi.ecrire(Contenu{});
  moi.ajouter(entree_synchro("a"));
  synchroniser();
  // The local file changes after the cloud copy was read. The run reads the copy a second time and
  // sends one PUT, so the edit goes up now instead of waiting for the next synchronisation, and
  // the generation moves from 1 to 2.
  apres_lecture = [this] { moi.ajouter(entree_synchro("pendant")); };
  synchroniser();
  const auto vus = echanges(apres_premiere(), 3);
  EXPECT_EQ(vus, (std::vector<std::string>{"GET 200", "GET 200", "PUT 204"}));
  EXPECT_EQ(ids_synchro(copie_du_cloud(ctx).entrees), (std::set<std::string>{"a", "pendant"}));
  EXPECT_EQ(copie_du_cloud(ctx).generation, 2u);
  EXPECT_EQ(moi.lire().generation_vue, 2u);
}

// Between two synchronisations only the local file carries state: each one
// fetches the cloud copy whole, with a plain GET (no ETag kept from the last
// one to ask about), also when nothing changed, and the local file still
// records the synchronisation. A copy changed meanwhile by another device is
// merged; a local change goes up.
TEST_F(CoffreApache, ChaqueSynchroLitLaCopieEntiere) {
  moi.ecrire(Contenu{});
  moi.ajouter(entree_synchro("a"));
  synchroniser();
  synchroniser();
  const std::uint64_t avant = *moi.lire().synchro;
  // The time of a synchronisation is kept in milliseconds; without the pause two runs could record
  // the same value and the strict comparison would fail.
  std::this_thread::sleep_for(2ms);
  synchroniser();
  ASSERT_EQ(echanges(apres_premiere(), 2), (std::vector<std::string>{"GET 200", "GET 200"}));
  EXPECT_GT(*moi.lire().synchro, avant);
  EXPECT_FALSE(fs::exists(chemin_fichier_coffre(moi.compte).value().replace_extension(".precedent")));

  // Another device uploads "b".
  auto lu = lire_distant(ctx, NOM_PARTAGE).value().value();
  Partage p = ouvrir_partage(CLE_SYNCHRO, identite_coffre(moi.compte), lu.octets).value();
  p.entrees.push_back(entree_synchro("b"));
  p.generation += 1;
  ASSERT_EQ(ecrire_distant(ctx, NOM_PARTAGE, scelle(moi.compte, CLE_SYNCHRO, p), lu.etag), Ecriture::Ecrit);
  synchroniser();
  EXPECT_EQ(ids_synchro(moi.lire().entrees), (std::set<std::string>{"a", "b"}));

  synchroniser();
  moi.ajouter(entree_synchro("c"));
  synchroniser();
  EXPECT_EQ(ids_synchro(copie_du_cloud(ctx).entrees), (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(moi.lire().generation_vue, 3u);
  // In order: two idle runs, the read and write made as the other device, the run that merges "b"
  // without a PUT, an idle run, the read and write that send "c", and the read by
  // `copie_du_cloud`.
  EXPECT_EQ(echanges(apres_premiere(), 9),
            (std::vector<std::string>{"GET 200", "GET 200", "GET 200", "PUT 204", "GET 200", "GET 200", "GET 200",
                                      "PUT 204", "GET 200"}));
  // Apache's log: neither If-Match nor If-None-Match on any of these GETs.
  const auto l = journal(apres_premiere() + 9);
  for (std::size_t i = apres_premiere(); i < l.size(); ++i)
    if (l[i].starts_with("GET ") && l[i].find("/coffre.bin ") != std::string::npos) {
      EXPECT_NE(l[i].find(R"( 200 "-" "-" )"), std::string::npos) << l[i];
    }
}

// The password and the device key kept between synchronisations go when
// another program changes them in the keyring (the Secret Service announces
// it): the next synchronisation reads them again.
TEST_F(CoffreApache, TrousseauChangeParUnAutreProgramme) {
  moi.ecrire(Contenu{});
  synchroniser();
  // The second run works with the secrets kept from the first, which is the state the outside
  // change has to undo.
  synchroniser();
  auto attributs = [](const std::string& nom) {
    return fmt::format("service {} username '{}'", comptes::SERVICE_TROUSSEAU, nom);
  };
  const std::string mot_de_passe = attributs(comptes::cle_brute(ctx.compte.server, ctx.compte.username));
  // printf adds no newline, so the stored password is exactly "faux". The change is announced
  // asynchronously, hence the repeated synchronisations until one is refused.
  ASSERT_EQ(std::system(("printf faux | secret-tool store --label=essai " + mot_de_passe).c_str()), 0);
  std::optional<std::string> erreur;
  velto::essais::attendre([&] { return (erreur = coffre_synchroniser()->erreur).has_value(); });
  EXPECT_EQ(erreur, TEXTE_IDENTIFICATION_REFUSEE);

  ASSERT_TRUE(connecter(ctx.compte.server));
  synchroniser();
  ASSERT_EQ(std::system(("secret-tool clear " + attributs(nom_entree_cle(moi.compte))).c_str()), 0);
  // Starts with a value inside, so that an empty result can only come from `tache_synchro`:
  // success without a value means that, with no device key, nothing was synchronised.
  Resultat<std::optional<std::uint64_t>> fait = std::optional<std::uint64_t>(0);
  velto::essais::attendre([&] { return (fait = tache_synchro()) && !*fait; });
  ASSERT_TRUE(fait) << fait.error();
  EXPECT_EQ(*fait, std::nullopt);
}

// Three steps, each in a bus session of its own with its own keyring and data
// folder (tests/integration/coffre_synchro.sh): device A makes the vault,
// device B gets its key and adds an entry, A sees it at its next run.
class CoffreDeuxAppareils : public AvecApache {
 protected:
  void SetUp() override {
    fichier_cle = velto::essais::env("VELTO_CLE_PARTAGEE");
    if (fichier_cle.empty()) GTEST_SKIP() << "needs VELTO_CLE_PARTAGEE (the two-device script)";
    // Only the first step starts from an empty cloud.
    vider = std::string_view(::testing::UnitTest::GetInstance()->current_test_info()->name()).starts_with("A1");
    AvecApache::SetUp();
    if (IsSkipped()) return;
    // Unlike CoffreApache, nothing is forgotten here: A2 needs the key and the local file that A1
    // left on device A.
    moi = {ctx.compte};
    crochet_synchro_pour_essais([this](EtapeSynchro e) {
      if (e == EtapeSynchro::AvantLecture) vieillir(std::string(NOM_PARTAGE));
    });
  }
  void TearDown() override { crochet_synchro_pour_essais(nullptr); }
  std::string cle_partagee() { return base64_decoder(lire_fichier(fichier_cle).value()).value(); }
  std::string fichier_cle;
  Appareil moi;
};

TEST_F(CoffreDeuxAppareils, A1CreeLeCoffre) {
  const std::string cle = alea_cle().value();
  moi.poser_cle(cle);
  Contenu c;
  c.entrees = {entree_synchro("de-a")};
  moi.ecrire(c, cle);
  ASSERT_EQ(ecrire_distant(ctx, NOM_ENVELOPPE, enveloppe_pour(moi.compte, cle), std::nullopt), Ecriture::Ecrit);
  synchroniser();
  // The random key is handed to the other steps as base64, since it can contain any byte.
  ASSERT_TRUE(ecrire_fichier_etat(fichier_cle, base64_encoder(cle)));
}

TEST_F(CoffreDeuxAppareils, B1RejointEtAjoute) {
  const std::string cle = cle_partagee();
  // Starting without a local file proves that "de-a" can only come from the cloud.
  ASSERT_FALSE(fs::exists(chemin_fichier_coffre(moi.compte).value()));
  moi.poser_cle(cle);
  synchroniser();
  EXPECT_EQ(ids_synchro(moi.lire(cle).entrees), (std::set<std::string>{"de-a"}));
  Contenu c = moi.lire(cle);
  c.entrees.push_back(entree_synchro("de-b"));
  moi.ecrire(c, cle);
  synchroniser();
}

TEST_F(CoffreDeuxAppareils, A2VoitLEntreeDeB) {
  const std::string cle = cle_partagee();
  // No key is put in place first: the run uses the one A1 left in the keyring, and `cle` serves
  // only to open the local file for the checks.
  synchroniser();
  EXPECT_EQ(ids_synchro(moi.lire(cle).entrees), (std::set<std::string>{"de-a", "de-b"}));
  // A1 wrote generation 1, B's first run changed nothing, and its added entry made 2; this run
  // only reads.
  EXPECT_EQ(moi.lire(cle).generation_vue, 2u);
}

}  // namespace
}  // namespace velto::coffre::essais
