// The offline WebDAV client: URLs and paths, statuses, PROPFIND and DELETE as
// sent, write-answer ETags, the client cache.
#include <fstream>

#include <gtest/gtest.h>

#include "aide/hors_connexion/aide_hors_connexion.hpp"
#include "aide/hors_connexion/faux_cloud.hpp"
#include "chemins_essais.hpp"

namespace velto::hors_connexion::essais {
namespace {

using G = ErreurDav::Genre;

// Enough for building URLs and errors: neither a client nor an account user is set, so a test that
// sends requests or depends on the account adds them.
ContexteDav contexte_de(std::string utilisateur) {
  ContexteDav c;
  c.serveur = std::string(SERVEUR);
  c.utilisateur = std::move(utilisateur);
  return c;
}

// Covers the path helpers. An empty path and "/" both give the user's root without a final slash.
// Elsewhere empty segments vanish, and each remaining one is encoded as UTF-8 bytes, the user name
// included.
TEST(Chemins, UrlsEncodageEtJointures) {
  EXPECT_EQ(url_fichiers(contexte_de("alice"), ""), "https://cloud.nuage.test/remote.php/dav/files/alice");
  EXPECT_EQ(url_fichiers(contexte_de("alice"), "/"), "https://cloud.nuage.test/remote.php/dav/files/alice");
  EXPECT_EQ(url_fichiers(contexte_de("Jean Dupont"), "/Docs//Été 2024/"),
            "https://cloud.nuage.test/remote.php/dav/files/Jean%20Dupont/Docs/%C3%89t%C3%A9%202024");
  // The slash is encoded as well, so this function takes a single segment and a full path must be
  // split first. A percent sign becomes %25, which means that text already encoded would be
  // encoded twice.
  EXPECT_EQ(encoder_chemin("a/b-_.~!*'()Z9 %"), "a%2Fb-_.~!*'()Z9%20%25");

  // An absent result means refusal: the root, a path without a leading slash, and "." or ".."
  // segments, which are rejected here and not dropped. Doubled and final slashes are merely
  // tidied.
  struct Distant {
    std::string entree;
    std::optional<std::string> sortie;
  } distants[] = {{"/Documents//Projets/", "/Documents/Projets"}, {"/", std::nullopt}, {"Documents", std::nullopt},
                  {"/a/../b", std::nullopt}, {"/a/./b", std::nullopt}, {"///", std::nullopt}, {"/a", "/a"}};
  for (const auto& d : distants) EXPECT_EQ(normaliser_distant(d.entree), d.sortie) << d.entree;

  // An empty name gives back the parent without its final slash, except that the root stays "/".
  // An empty parent counts as the root.
  struct Jointure {
    std::string parent, nom, sortie;
  } jointures[] = {{"/Docs/", "", "/Docs"}, {"/", "", "/"}, {"", "a", "/a"}, {"/Docs", "a b", "/Docs/a b"}, {"", "", "/"}};
  for (const auto& j : jointures) EXPECT_EQ(joindre_chemin(j.parent, j.nom), j.sortie) << j.parent << "|" << j.nom;

  // The relation is strict and needs the slash: "a" is not under itself, "a/" names nothing below
  // it, and "ab/c" shares just the first letter.
  struct Sous {
    std::string chemin, parent;
    bool sous;
  } sous[] = {{"a/b", "a", true}, {"ab/c", "a", false}, {"a", "a", false}, {"a/", "a", false}, {"a/b/c", "a/b", true}};
  for (const auto& s : sous) EXPECT_EQ(est_sous_chemin(s.chemin, s.parent), s.sous) << s.chemin << " " << s.parent;
}

class Statuts : public AvecDonnees {};

// The kind is set from the status, then message_erreur_cloud words it, adding "Cloud injoignable :
// " for transient errors. 409 is treated like 404, and 501 is final although the other 5xx listed
// as unreachable are transient. Even 200 yields an error, since the caller decides which statuses
// it accepts.
TEST_F(Statuts, GenresEtTextes) {
  struct Cas {
    long statut;
    G genre;
    std::string message;
  } cas[] = {
      {401, G::Definitive, "Le Cloud refuse la connexion : reconnectez-vous à VeltoSuite."},
      {403, G::Definitive, "Le Cloud refuse ce geste ici (dossier partagé en lecture seule ?)."},
      {404, G::Absent, "L’élément n’existe plus sur le Cloud."},
      {409, G::Absent, "L’élément n’existe plus sur le Cloud."},
      {408, G::Transitoire, "Cloud injoignable : le serveur a répondu 408"},
      {429, G::Transitoire, "Cloud injoignable : le serveur a répondu 429"},
      {500, G::Transitoire, "Cloud injoignable : le serveur a répondu 500"},
      {502, G::Transitoire, "Cloud injoignable : le serveur a répondu 502"},
      {503, G::Transitoire, "Cloud injoignable : le serveur a répondu 503"},
      {504, G::Transitoire, "Cloud injoignable : le serveur a répondu 504"},
      {412, G::Precondition, "Le fichier a changé sur le Cloud pendant l’envoi."},
      {423, G::Definitive, "Le fichier est verrouillé sur le Cloud (ouvert dans VeltoDocs ?)."},
      {507, G::Definitive, "L’espace du Cloud est plein."},
      {501, G::Definitive, "Le Cloud a répondu 501."},
      {302, G::Definitive, "Le Cloud a répondu 302."},
      {200, G::Definitive, "Le Cloud a répondu 200."},
  };
  ContexteDav c = contexte_de("alice");
  c.compte_utilisateur = "alice";
  for (const auto& x : cas) {
    auto e = erreur_du_statut(c, x.statut);
    EXPECT_EQ(e.genre, x.genre) << x.statut;
    EXPECT_EQ(message_erreur_cloud(e), x.message) << x.statut;
  }
  // A failure without any status takes the same prefix as a transient status, whereas a local text
  // is shown unchanged.
  EXPECT_EQ(message_erreur_cloud(erreur_transport("délai dépassé")), "Cloud injoignable : délai dépassé");
  EXPECT_EQ(message_erreur_cloud({G::Locale, "disque plein"}), "disque plein");
}

// Building the error has a side effect: a 401 leaves no current account, while a 403 refuses one
// action and keeps it. The returned errors are discarded because the account state is what counts
// here.
TEST_F(Statuts, Un401MarqueLeCompteRefuse) {
  connecter(ALICE, "secret");
  // Without an account at the start, the last check would hold for the wrong reason.
  ASSERT_TRUE(comptes::compte_courant());
  ContexteDav c = contexte_de("alice");
  c.serveur = "https://cloud.nuage.test";
  c.compte_utilisateur = "alice";
  (void)erreur_du_statut(c, 403);
  EXPECT_TRUE(comptes::compte_courant());
  (void)erreur_du_statut(c, 401);
  EXPECT_FALSE(comptes::compte_courant());
}

// "oc-etag" wins wherever it stands in the list. Quotes, the weak mark W/ and the "-gzip" suffix
// are stripped. An "oc-etag" outside ASCII gives no ETag at all instead of falling back to the
// valid "b" beside it.
TEST(EtagDEcriture, OcEtagPuisEtag) {
  struct Cas {
    Entetes entetes;
    std::optional<std::string> etag;
  } cas[] = {
      {{{"etag", "\"b\""}, {"oc-etag", "\"a\""}}, "a"},
      {{{"etag", "W/\"b-gzip\""}}, "b"},
      {{{"oc-etag", "\"\xC3\xA9\""}, {"etag", "\"b\""}}, std::nullopt},
      {{{"oc-etag", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(lire_oc_etag(c.entetes), c.etag);
}

// The headers are compared as an ordered list, so adding or moving one changes the result. The
// later requests reuse the same context with faults set path by path.
TEST(Propfind, RequeteEnvoyeeEtReponsesNonAcceptees) {
  auto cloud = std::make_shared<FauxCloud>();
  cloud->dossier("/Docs");
  auto c = contexte_sur(cloud);
  ASSERT_TRUE(propfind(c, "/Docs", "0"));
  auto j = cloud->journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].methode, "PROPFIND");
  EXPECT_EQ(j[0].entetes, (Entetes{{"Authorization", "Basic YWxpY2U6c2VjcmV0"}, {"OCS-APIRequest", "true"},
                                    {"Depth", "0"}, {"Content-Type", "application/xml; charset=utf-8"}}));
  // Pins the length of the constant body, so an accidental edit that adds or drops a character is
  // noticed.
  EXPECT_EQ(CORPS_PROPFIND.size(), 166u);

  // PROPFIND expects 207, so a plain 200 is an error even though it means success elsewhere.
  cloud->panne("/Autre", {.statut = 200});
  EXPECT_EQ(propfind(c, "/Autre", "1").error(), (ErreurDav{G::Definitive, "Le Cloud a répondu 200."}));
  cloud->panne("/Coupe", {.coupure = true});
  EXPECT_EQ(propfind(c, "/Coupe", "1").error(), (ErreurDav{G::Transitoire, "connexion coupée"}));
  // The status is right but the XML is cut short. The result is transient, like a dropped
  // connection, and not final.
  cloud->panne("/Abime", {.statut = 207, .corps = "<d:multistatus"});
  EXPECT_EQ(propfind(c, "/Abime", "1").error().genre, G::Transitoire);
  // Absence is an answer here and not a failure: the outer result succeeds and the optional inside
  // it is empty.
  auto absent = propfind_element(c, "/Absent");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  // A method name cannot contain a space, and the refusal comes from preparing the request.
  EXPECT_EQ(preparer_requete(c, "PROP FIND", "x").error(), (ErreurDav{G::Definitive, "Méthode refusée."}));
}

// A cloud answering DELETE with one status, recording the headers sent.
class SuppressionFaite final : public Echangeur {
 public:
  explicit SuppressionFaite(long s) : statut(s) {}
  webdav::ResultatEchange echanger(const RequeteDav& rq) const override {
    vue = rq;
    return ReponseDav{statut, {}, ""};
  }
  long statut;
  // Mutable because echanger is const. It holds the last request, each exchange replacing the one
  // before.
  mutable RequeteDav vue;
};

// A 404 counts as success, since the file is gone as wanted. A 412 means the ETag no longer
// matches and must come back as an error, so that a changed file is not taken for deleted.
TEST(Suppression, StatutsEtCondition) {
  struct Cas {
    long statut;
    std::optional<G> erreur;
  } cas[] = {{204, std::nullopt}, {200, std::nullopt}, {404, std::nullopt}, {412, G::Precondition}, {423, G::Definitive}};
  for (const auto& x : cas) {
    auto cloud = std::make_shared<SuppressionFaite>(x.statut);
    ContexteDav c = contexte_de("alice");
    // The client is shared with the local pointer, which lets the test read the recorded request
    // afterwards.
    c.client = cloud;
    auto r = supprimer_distant(c, "/Docs/a b.txt", std::string("e1"));
    // Turns the result into an optional kind, empty on success, so that one comparison serves both
    // outcomes.
    EXPECT_EQ(r ? std::nullopt : std::optional<G>(r.error().genre), x.erreur) << x.statut;
    EXPECT_EQ(cloud->vue.methode, "DELETE");
    EXPECT_EQ(cloud->vue.url, "https://cloud.nuage.test/remote.php/dav/files/alice/Docs/a%20b.txt");
    // The ETag is passed bare and gets its quotes when the header is written.
    EXPECT_EQ(cloud->vue.entetes.back(), (std::pair<std::string, std::string>{"If-Match", "\"e1\""}));
  }
}

class Client : public AvecDonnees {};

// The factory counts its calls, which shows when the cache is used. An equal request gets the same
// client and the same warm-up state, and a changed authorization builds another client.
TEST_F(Client, CacheSelonServeurUtilisateurEtAutorisation) {
  int construits = 0;
  remplacer_fabrique_echangeur([&]() -> Resultat<std::shared_ptr<const Echangeur>> {
    ++construits;
    return std::make_shared<const FauxCloud>();
  });
  auto a = client_hors_connexion("https://cloud.nuage.test", "alice", "Basic 1", "alice");
  // Spaces around the address and final slashes are removed before the lookup, so this spelling
  // finds the entry made just above.
  auto b = client_hors_connexion(" https://cloud.nuage.test// ", "alice", "Basic 1", "alice");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->serveur, "https://cloud.nuage.test");
  EXPECT_EQ(a->client, b->client);
  EXPECT_EQ(a->prechauffe, b->prechauffe);
  EXPECT_EQ(construits, 1);
  auto nouveau = client_hors_connexion("https://cloud.nuage.test", "alice", "Basic 2", "alice");
  ASSERT_TRUE(nouveau);
  EXPECT_NE(nouveau->client, a->client);
  EXPECT_EQ(construits, 2);

  // An http address is refused before the factory is called: the count stays at 2.
  auto refuse = client_hors_connexion("http://cloud.nuage.test", "alice", "Basic 1", "alice");
  ASSERT_FALSE(refuse);
  EXPECT_TRUE(refuse.error().starts_with("Adresse refusée : ")) << refuse.error();
  EXPECT_EQ(construits, 2);
}

// Uses the real client, yet both requests are expected to stop before anything is sent. The line
// break in the header value would start a second header, so the value is rejected with the name of
// the header in the text.
TEST(ClientReel, AgentEtEnTetesRefusesAvantLEnvoi) {
  auto e = construire_echangeur("VeltoSuite 1.44.0 (hors connexion)");
  ASSERT_TRUE(e);
  RequeteDav rq{.methode = "PROPFIND", .url = "https://cloud.nuage.test/remote.php/dav/files/alice"};
  rq.entetes = {{"Authorization", "Basic x\r\nX-Autre: 1"}};
  auto r = (*e)->echanger(rq);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texte, "valeur d’en-tête invalide pour « Authorization »");
  // Credentials never go to a host outside the service domains.
  rq.entetes = {{"Authorization", "Basic x"}};
  // The header is valid again by now, which leaves the host as the cause of the refusal.
  rq.url = "https://ailleurs.example/remote.php";
  r = (*e)->echanger(rq);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().texte.starts_with("Adresse refusée : ")) << r.error().texte;
}

// The arguments are the start and the length in bytes. The slice must be exact: from 8, five bytes
// would end at 13 in a file of ten, and the result is an error rather than the two bytes
// available.
TEST(MorceauEnvoi, TrancheExacteOuFichierRaccourci) {
  const fs::path f = fs::temp_directory_path() / "velto-morceau.bin";
  { std::ofstream(f) << "0123456789"; }
  EXPECT_EQ(lire_morceau_envoi(f, 2, 5), "23456");
  // A zero length succeeds with an empty text, so an empty slice is not mistaken for a shortened
  // file.
  EXPECT_EQ(lire_morceau_envoi(f, 0, 0), "");
  auto r = lire_morceau_envoi(f, 8, 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (ErreurDav{G::Locale, "Lecture impossible de « " + f.string() +
                                                  " » : le fichier a raccourci pendant l’envoi"}));
  fs::remove(f);
  // The file is removed by now, and failing to open it is a local error too.
  EXPECT_EQ(lire_morceau_envoi(f, 0, 1).error().genre, G::Locale);
}

}  // namespace
}  // namespace velto::hors_connexion::essais
