/*
 * Checks how an IMAP connection is opened, from the TCP connect and the TLS settings to the LOGIN
 * answer, and how each failure becomes a sentence for the user. A LOGIN refusal is sorted into
 * wrong credentials or a temporary trouble, and only the first kind is remembered for the pair of
 * box and password, so that the pair is not sent again. That memory is shared by the whole
 * process, which is why the tests that log in empty it first.
 */
#include "mail/imap/connexion_imap.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

#include "aide/mail/faux_serveur.hpp"
#include "mail/erreurs_mail.hpp"

namespace velto::mail {
namespace {

using essais::FauxServeur;

// The kind of failure alone picks the code and the sentence. The server's text is appended
// unchanged, even when empty, except for a closed connection, where it is dropped.
TEST(ErreursMail, TraductionSelonLeGenreSeul) {
  using imap::GenreEchec;
  struct Cas {
    GenreEchec genre;
    std::string texte, attendu;
  } cas[] = {
      {GenreEchec::EntreeSortie, "Connection reset by peer",
       "reseau: L’échange avec le serveur de messagerie s’est interrompu pendant la liste des dossiers : Connection "
       "reset by peer"},
      {GenreEchec::Bad, "Error in IMAP command", "protocole: Le serveur de messagerie n’a pas compris la demande : Error in IMAP command"},
      {GenreEchec::No, "", "protocole: Le serveur de messagerie a refusé la demande : "},
      {GenreEchec::Fermee, "ignoré", "reseau: La connexion au serveur de messagerie a été perdue."},
      {GenreEchec::Autre, "statut inconnu", "protocole: Réponse inattendue du serveur de messagerie : statut inconnu"},
  };
  for (const auto& c : cas) EXPECT_EQ(erreur_imap({c.genre, c.texte}, "la liste des dossiers"), c.attendu);
  EXPECT_EQ(refus_du_serveur({GenreEchec::No, "[ALREADYEXISTS] Mailbox already exists"}, "la création du dossier"),
            "protocole: Le serveur a refusé la création du dossier : [ALREADYEXISTS] Mailbox already exists");
  // Only a NO is worded as a refusal of the action; any other kind, such as BAD here, falls back
  // to the general translation.
  EXPECT_EQ(refus_du_serveur({GenreEchec::Bad, "x"}, "la création du dossier"),
            erreur_imap({GenreEchec::Bad, "x"}, "la création du dossier"));
  EXPECT_EQ(erreur_mail("reseau", "Phrase."), "reseau: Phrase.");
  EXPECT_TRUE(a_le_code("reseau: x", "reseau"));
  // The code must match up to the colon, so a longer code with the same beginning does not count.
  EXPECT_FALSE(a_le_code("reseaux: x", "reseau"));
}

// A code in brackets outweighs the words after it, so "[ALERT] wrong password" is no refusal. The
// exception is a text about too many connections, which is temporary even behind
// AUTHENTICATIONFAILED. A text without any hint, even an empty one, counts as a refusal.
TEST(ClassementNoLogin, RefusOuIndisponibilite) {
  struct Cas {
    const char* texte;
    bool refus;
  } cas[] = {
      {"[AUTHENTICATIONFAILED] Authentication failed.", true},
      {"[authenticationfailed] x", true},
      {"[EXPIRED] Password expired", true},
      {"[AUTHORIZATIONFAILED] no", true},
      {"[UNAVAILABLE] try again", false},
      {"[ALERT] wrong password", false},
      {"Temporary authentication failure", false},
      {"service unavailable", false},
      {"please try again later", false},
      {"invalid credentials", true},
      {"", true},
      {"[AUTHENTICATIONFAILED] too many connections", false},
      {"Maximum number of simultaneous connections exceeded", false},
  };
  for (const auto& c : cas) EXPECT_EQ(est_refus_identifiants(c.texte), c.refus) << c.texte;
  EXPECT_TRUE(trop_de_connexions("Too Many Connections from your IP"));
  EXPECT_FALSE(trop_de_connexions("too many"));
}

// The key lowers the case beyond ASCII but keeps spaces, even a leading one. The fingerprint
// ignores the case of the user name, while the password counts to the last character, trailing
// space included.
TEST(CleUtilisateur, MinusculesUnicodeSansRognage) {
  EXPECT_EQ(cle_utilisateur(" Alice@Courriel.TEST"), " alice@courriel.test");
  EXPECT_EQ(cle_utilisateur("ÉLODIE@X.FR"), "élodie@x.fr");
  EXPECT_EQ(empreinte_session("Bob@X", "pw"), empreinte_session("bob@x", "pw"));
  EXPECT_NE(empreinte_session("bob@x", "pw"), empreinte_session("bob@x", "pw "));
  // The separator keeps (user, password) pairs apart.
  EXPECT_NE(empreinte_session("a", "bc"), empreinte_session("ab", "c"));
}

// A server whose LOGIN answer is given; counts the connections opened.
struct Essai {
  // Read at each LOGIN through the captured pointer, so a test may change it between two
  // connections.
  std::string reponse_login;
  std::atomic<int> ouvertures{0};
  std::vector<std::unique_ptr<FauxServeur>> serveurs;

  ResultatSession connecter(std::string_view u, std::string_view p, bool repli = false) {
    // The opener runs only when the function under test decides to connect. The counter therefore
    // tells a refusal given from memory, where it stays put, from one given by the server.
    return connecter_imap_avec(u, p, repli, [this]() -> ResultatSession {
      ++ouvertures;
      serveurs.push_back(std::make_unique<FauxServeur>("* OK prêt\r\n", [this](const std::string& c) -> std::string {
        if (c.starts_with("LOGIN")) return reponse_login;
        return essais::tout_va_bien(c);
      }));
      return serveurs.back()->session();
    });
  }
};

// A refused pair is answered from memory until the password changes or the box's refusals are
// forgotten. The count of openings proves it: it stays at 1 through the repeated attempts, then
// reaches 2 and 3.
TEST(ConnexionImap, RefusMemoriseSansNouvelEchange) {
  oublier_refus_connus(std::nullopt);
  Essai e{"{t} NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"};
  const std::string phrase =
      "identifiants_refuses: La messagerie refuse le mot de passe enregistré pour cette boîte. Retapez-le avec « Mot "
      "de passe de la boîte » : d’ici là, VeltoSuite ne le représente plus, pour que le serveur ne bloque pas votre "
      "connexion.";
  auto a = e.connecter("carole@courriel.test", "faux");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), phrase);
  EXPECT_EQ(e.ouvertures, 1);
  EXPECT_FALSE(e.serveurs[0]->a_recu("LOGOUT"));
  // Same pair, any case of the name: refused at once, same sentence.
  auto b = e.connecter("Carole@Courriel.test", "faux");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), phrase);
  EXPECT_EQ(e.ouvertures, 1);
  // The fallback flag chooses the other sentence.
  auto c = e.connecter("carole@courriel.test", "faux", true);
  EXPECT_TRUE(c.error().starts_with("identifiants_refuses: La messagerie a refusé le mot de passe de votre compte"));
  // Another password is tried.
  e.reponse_login = "{t} OK connecté\r\n";
  EXPECT_TRUE(e.connecter("carole@courriel.test", "juste"));
  EXPECT_EQ(e.ouvertures, 2);
  // Forgetting the box's refusals lets the first password through again.
  oublier_refus_connus(std::string("CAROLE@courriel.test"));
  // The server now accepts the login, so this success shows that the forgotten pair was really
  // sent again. The name to forget was given in another case and still matched.
  EXPECT_TRUE(e.connecter("carole@courriel.test", "faux"));
  EXPECT_EQ(e.ouvertures, 3);
  EXPECT_EQ(e.serveurs[2]->commandes().at(0), R"(LOGIN "carole@courriel.test" "faux")");
}

TEST(ConnexionImap, NoTemporaireNEstPasUnRefus) {
  oublier_refus_connus(std::nullopt);
  for (std::string texte : {"[UNAVAILABLE] try again", "[AUTHENTICATIONFAILED] too many connections"}) {
    Essai e{"{t} NO " + texte + "\r\n"};
    auto a = e.connecter("dan@courriel.test", "pw");
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "reseau: La messagerie ne peut pas vérifier votre mot de passe pour l’instant (" + texte +
                             "). Réessayez dans quelques minutes.");
    EXPECT_FALSE(e.connecter("dan@courriel.test", "pw"));
    EXPECT_EQ(e.ouvertures, 2) << texte;
    // A success here means that nothing is remembered for the pair; the two openings just above
    // show the same from outside.
    EXPECT_TRUE(refus_memorise("dan@courriel.test", "pw", false));
  }
}

TEST(ConnexionImap, EchecsDeLAccueilEtDeLogin) {
  oublier_refus_connus(std::nullopt);
  {
    Essai e{"{t} BAD syntaxe\r\n"};
    EXPECT_EQ(e.connecter("eve@x", "pw").error(),
              "protocole: Le serveur de messagerie n’a pas compris la demande : syntaxe");
  }
  {
    Essai e{"FERMER"};
    EXPECT_EQ(e.connecter("eve@x", "pw").error(), "reseau: La connexion au serveur de messagerie a été perdue.");
  }
  {
    // The greeting itself is a BYE, which the helper above cannot send, so this case builds its
    // own server.
    FauxServeur f("* BYE complet\r\n", essais::tout_va_bien);
    auto s = connecter_imap_avec("eve@x", "pw", false, [&]() -> ResultatSession { return f.session(); });
    EXPECT_EQ(s.error(), "reseau: La connexion au serveur de messagerie a été perdue.");
  }
  // A password holding a line break is never sent.
  Essai e{"{t} OK\r\n"};
  // Sent as it is, the line break would end the LOGIN line and the rest would reach the server as
  // a second command. The connection is opened, but no command leaves.
  auto r = e.connecter("eve@x", "pw\r\nV9 DELETE INBOX");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("protocole: Réponse inattendue du serveur de messagerie : ")) << r.error();
  EXPECT_TRUE(e.serveurs[0]->commandes().empty());
}

// The three spellings share one key, so their attempts must run one after the other.
TEST(ConnexionImap, UneTentativeAlaFoisParBoite) {
  oublier_refus_connus(std::nullopt);
  std::atomic<int> en_cours{0}, max_vu{0};
  auto ouvrir = [&]() -> ResultatSession {
    int n = ++en_cours;
    max_vu = std::max(max_vu.load(), n);
    // The pause keeps each attempt open long enough for an overlap to show up in the maximum.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --en_cours;
    // A network error is not remembered as a refusal, so no thread is turned away before it opens
    // its own connection.
    return std::unexpected(std::string("reseau: x"));
  };
  std::vector<std::thread> fils;
  for (const char* u : {"Fred@x", "fred@x", "FRED@x"})
    fils.emplace_back([&, u] { (void)connecter_imap_avec(u, "pw", false, ouvrir); });
  for (auto& f : fils) f.join();
  EXPECT_EQ(max_vu, 1);
}

// A new TCP socket bound to a free port of 127.0.0.1, and that port.
std::pair<int, std::uint16_t> socket_local() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port is left at zero, which makes bind pick a free one; getsockname then reads it back.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t l = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  return {s, ntohs(a.sin_port)};
}

TEST(ConnecterTcp, PhrasesDEchec) {
  // A port where nothing listens.
  auto [s, port] = socket_local();
  ::close(s);
  auto r = connecter_tcp_vers("127.0.0.1", port);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("Connexion à 127.0.0.1:{} impossible : connexion refusée", port));

  // The .invalid domain is reserved and does not resolve. Only the start of the message is
  // compared, as the rest depends on the system's resolver.
  auto n = connecter_tcp_vers("nom-inconnu.invalid", 993);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().starts_with("Le nom nom-inconnu.invalid n’a pas pu être résolu : ")) << n.error();
}

TEST(ConnecterTcp, DelaiDeConnexion) {
  // A listener whose queue is full drops new handshakes: connect waits.
  auto [s, port] = socket_local();
  ::listen(s, 0);
  // The sockets that do connect are kept open so that they go on filling the queue.
  std::vector<int> remplissage;
  std::optional<std::string> echec;
  // How many connections the kernel takes before the queue is full is not fixed, so the loop goes
  // on until one fails, with 8 tries at most.
  for (int i = 0; i < 8 && !echec; ++i) {
    auto r = connecter_tcp_vers("127.0.0.1", port, {std::chrono::milliseconds(200), std::chrono::seconds(1)});
    if (r)
      remplissage.push_back(*r);
    else
      echec = r.error();
  }
  ASSERT_TRUE(echec);
  EXPECT_EQ(*echec, fmt::format("Connexion à 127.0.0.1:{} impossible : délai de connexion dépassé", port));
  for (int fd : remplissage) ::close(fd);
  ::close(s);
}

TEST(ConfigurationTls, ConstruiteUneFoisAvecLesRacinesEmbarquees) {
  auto a = configuration_tls();
  ASSERT_TRUE(a) << a.error();
  // Both calls must return the same pointer, as the configuration is shared by all connections and
  // not rebuilt.
  EXPECT_EQ(*a, *configuration_tls());
  EXPECT_EQ(SSL_CTX_get_min_proto_version(*a), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(*a), TLS1_3_VERSION);
  EXPECT_EQ(SSL_CTX_get_verify_mode(*a), SSL_VERIFY_PEER);
}

}  // namespace
}  // namespace velto::mail
