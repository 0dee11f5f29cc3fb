// The ManageSieve readers and the filter commands' checks, without a server:
// reply lines classified, literals announced, refusal texts, replies read from
// a socket in clear and past TLS in odd pieces, LISTSCRIPTS lines and the name and size rules.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "mail/imap/connexion_imap.hpp"
#include "mail/sieve/commandes_sieve.hpp"
#include "mail/sieve/sieve.hpp"

namespace velto::mail {
namespace {

// Letter case is ignored. OK counts as success only when the line ends there or a space follows,
// so OKAY and OK"x" stay data, whereas NO is matched as a bare prefix and NOTHING is a refusal. A
// line too short to hold the word, such as N or BY, is data.
TEST(SieveLignes, Classement) {
  struct Cas {
    std::string ligne;
    GenreLigneSieve genre;
  } cas[] = {
      {"OK", GenreLigneSieve::succes},
      {"ok", GenreLigneSieve::succes},
      {"OK \"Logout completed.\"", GenreLigneSieve::succes},
      {"Ok (WARNINGS) \"fait\"", GenreLigneSieve::succes},
      {"OKAY", GenreLigneSieve::donnees},
      {"OK\"x\"", GenreLigneSieve::donnees},
      {"NO", GenreLigneSieve::refus},
      {"no \"refus\"", GenreLigneSieve::refus},
      {"NOTHING", GenreLigneSieve::refus},
      {"BYE", GenreLigneSieve::refus},
      {"bye \"au revoir\"", GenreLigneSieve::refus},
      {"BY", GenreLigneSieve::donnees},
      {"N", GenreLigneSieve::donnees},
      {"", GenreLigneSieve::donnees},
      {"\"IMPLEMENTATION\" \"Dovecot\"", GenreLigneSieve::donnees},
  };
  for (const auto& c : cas) EXPECT_EQ(classer_ligne_sieve(c.ligne), c.genre) << c.ligne;
}

// The announcement is read at the very end of the line: {1}{2} gives 2, while a single space after
// the brace gives none. The largest 64-bit value is accepted and the next one yields nullopt, so
// an oversized count can't wrap round to a small one.
TEST(SieveLignes, TailleDeLitteral) {
  struct Cas {
    std::string ligne;
    std::optional<std::uint64_t> taille;
  } cas[] = {
      {"{52}", 52},
      {"{52+}", 52},
      {"{+52}", 52},
      {"{52++}", 52},
      {"{0}", 0},
      {"NO {117}", 117},
      {"n'importe quoi {7}", 7},
      {"{1}{2}", 2},
      {"{18446744073709551615}", 18446744073709551615ull},
      {"{18446744073709551616}", std::nullopt},
      {"{-3}", std::nullopt},
      {"{abc}", std::nullopt},
      {"{}", std::nullopt},
      {"{+}", std::nullopt},
      {"{5} ", std::nullopt},
      {"5}", std::nullopt},
      {"\"nom\" ACTIVE", std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(taille_litteral(c.ligne), c.taille) << c.ligne;
}

// Escaped quotes inside the text neither end it nor lose their backslash. With fewer than two
// quotes there is no quoted text, and the whole line is given back, so the user still sees
// something.
TEST(SieveLignes, TexteDeRefus) {
  struct Cas {
    std::string ligne, texte;
  } cas[] = {
      {"NO \"Script introuvable\"", "Script introuvable"},
      {"NO (NONEXISTENT) \"Script introuvable\"", "Script introuvable"},
      {"NO \"dit \\\"non\\\"\"", "dit \\\"non\\\""},
      {"NO sans guillemets", "NO sans guillemets"},
      {"NO un \" seul", "NO un \" seul"},
      {"BYE", "BYE"},
  };
  for (const auto& c : cas) EXPECT_EQ(texte_de_refus(c.ligne), c.texte) << c.ligne;
}

// Quotes and backslashes gain a backslash and UTF-8 bytes pass unchanged. An empty name still
// gives a pair of quotes.
TEST(SieveLignes, Citation) {
  EXPECT_EQ(citer_sieve("vacances \"2025\""), "\"vacances \\\"2025\\\"\"");
  EXPECT_EQ(citer_sieve("a\\b"), "\"a\\\\b\"");
  EXPECT_EQ(citer_sieve(""), "\"\"");
  EXPECT_EQ(citer_sieve("été"), "\"été\"");
}

// How the reader sees the stream: in clear (never past a line or literal), or past
// the switch to TLS (a plain stream here) with reads of at most `bloc` bytes,
// so that lines, line ends and literals fall across reads in odd places.
struct Lecteur {
  const char* nom;
  std::size_t bloc = 0;  // 0: in clear
};
// Blocks of 1 part CR from LF at each line end. Even the 16 KiB block is smaller than the
// 65536-byte cases, which need at least four reads.
constexpr Lecteur lecteurs[] = {{"clair"}, {"bloc 1", 1}, {"bloc 2", 2}, {"bloc 7", 7}, {"bloc 16 Kio", 16 * 1024}};

// Writes `octets` to `fd`, then hangs up its writing side.
std::thread ecrivain(int fd, std::string octets) {
  // A separate thread writes because the longest cases may fill the socket's buffer, and a send
  // made before any reading would then block for good. The bytes are moved into the lambda, so
  // they outlive the caller's argument.
  return std::thread([fd, octets = std::move(octets)] {
    for (std::size_t fait = 0; fait < octets.size();) {
      // A send may take only part of the bytes, hence the loop from `fait`. The reader may also
      // stop early, on an over-long line for instance; MSG_NOSIGNAL turns that into an error that
      // ends the loop instead of a signal that kills the test program.
      auto n = ::send(fd, octets.data() + fait, octets.size() - fait, MSG_NOSIGNAL);
      if (n <= 0) break;
      fait += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  });
}

TransportLigne transport(int fd, const Lecteur& l) {
  // In clear there is no function to open the encrypted stream, so `chiffrer` must not be called
  // on this transport; `lire_reponse` tests `bloc` first for that reason.
  if (l.bloc == 0) return TransportLigne(fd, nullptr, 1);
  return TransportLigne(
      fd, [](int d) -> std::expected<std::unique_ptr<imap::Flux>, EchecLiaison> { return imap::flux_descripteur(d); },
      l.bloc);
}

// A reply read from the far end of a socket pair that holds `octets`, the
// writer then hanging up.
std::expected<ReponseSieve, EchecSieve> lire_reponse(const std::string& octets, const Lecteur& l) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto e = ecrivain(fds[1], octets);
  std::expected<ReponseSieve, EchecSieve> r;
  {
    // The transport takes over fds[0], which is why only fds[1] is closed in this function. The
    // inner block ends the transport before the writer is joined.
    auto t = transport(fds[0], l);
    EXPECT_TRUE(l.bloc == 0 || t.chiffrer().has_value());
    r = lire_reponse_sieve(t, "Étape");
    ::shutdown(fds[1], SHUT_RDWR);
  }
  // The shutdown above has to come first: if the reader gave up before taking all the bytes, the
  // writer may still be blocked in send, and this join would wait for ever.
  e.join();
  ::close(fds[1]);
  return r;
}

// A literal leaves its bytes in `litteraux` and an empty line in `lignes`, not its announcement.
// In the {5} case the five bytes are a, b, CR, LF and c, so a line end inside a literal is
// content. Sizes count raw bytes: {4} covers two invalid bytes plus "ab", and each invalid byte
// then becomes U+FFFD. Only one CR is dropped before LF, and a bare LF also ends a line.
TEST(SieveReponses, LignesEtLitteraux) {
  struct Cas {
    std::string octets;
    std::vector<std::string> lignes, litteraux;
  } cas[] = {
      {"\"a\" ACTIVE\r\n\"b\"\r\nOK\r\n", {"\"a\" ACTIVE", "\"b\""}, {}},
      {"{5}\r\nab\r\nc\r\nok\r\n", {""}, {"ab\r\nc"}},
      {"{5+}\r\nabcde\r\nOK \"fini\"\r\n", {""}, {"abcde"}},
      {"{0}\r\n\r\nOK\r\n", {""}, {""}},
      {"{4}\r\n\xff\xfe" "ab\r\nOK\r\n", {""}, {"\xEF\xBF\xBD\xEF\xBF\xBD" "ab"}},
      {"caf\xe9\nOK\n", {"caf\xEF\xBF\xBD"}, {}},
      {"a\rb\r\r\nOK\r\n", {"a\rb\r"}, {}},
      {"OKAY\r\nOK (TAG \"x\") \"ok\"\r\n", {"OKAY"}, {}},
      {std::string(65536, 'x') + "\nOK\r\n", {std::string(65536, 'x')}, {}},
      {"{65536}\r\n" + std::string(65536, 's') + "\r\nOK\r\n", {""}, {std::string(65536, 's')}},
  };
  for (const auto& l : lecteurs)
    for (const auto& c : cas) {
      auto r = lire_reponse(c.octets, l);
      ASSERT_TRUE(r) << l.nom << " " << c.octets.substr(0, 40) << " : " << r.error().texte;
      EXPECT_EQ(r->lignes, c.lignes) << l.nom << " " << c.octets.substr(0, 40);
      EXPECT_EQ(r->litteraux, c.litteraux) << l.nom << " " << c.octets.substr(0, 40);
    }
}

// The line limit of 65536 bytes counts the CR: 65536 letters pass when LF alone follows, but with
// CR LF the line reaches 65537 and is refused. In the literal reason, 26 characters plus CR LF
// make the 28 announced, and that final line end is gone from the text.
TEST(SieveReponses, RefusEtEchecs) {
  struct Cas {
    std::string octets;
    // True when the server itself answered NO or BYE, the text then opening with the step's name;
    // false for a failure found on this side, whose text opens with its error kind.
    bool refus;
    std::string texte;
  } cas[] = {
      {"NO \"Quota dépassé\"\r\n", true, "Étape : Quota dépassé"},
      {"NOTHING\r\n", true, "Étape : NOTHING"},
      {"BYE\r\n", true, "Étape : BYE"},
      {"\"a\"\r\nNO (QUOTA) \"Trop\"\r\n", true, "Étape : Trop"},
      // A reason sent as a literal is the server's text.
      {"NO {28}\r\nline 1: error: unknown 'x'\r\n\r\n", true, "Étape : line 1: error: unknown 'x'"},
      {"NO {65537}\r\n", false, "protocole: Réponse du serveur de filtres trop longue."},
      {"", false, "reseau: Le serveur de filtres a fermé la connexion."},
      {"\"a\"\r\n", false, "reseau: Le serveur de filtres a fermé la connexion."},
      {std::string(65537, 'x') + "\n", false, "protocole: Réponse du serveur de filtres trop longue."},
      {std::string(65536, 'x') + "\r\n", false, "protocole: Réponse du serveur de filtres trop longue."},
      // Refused from its announcement: none of its bytes is waited for.
      {"{65537}\r\n", false, "protocole: Script trop long."},
      {"{10}\r\nabc", false, "reseau: Lecture du script interrompue : connexion fermée"},
  };
  for (const auto& l : lecteurs)
    for (const auto& c : cas) {
      auto r = lire_reponse(c.octets, l);
      ASSERT_FALSE(r) << l.nom << " " << c.octets.substr(0, 40);
      EXPECT_EQ(r.error().refus, c.refus) << l.nom << " " << c.octets.substr(0, 40);
      EXPECT_EQ(r.error().texte, c.texte) << l.nom << " " << c.octets.substr(0, 40);
    }
  // A refusal gains the "protocole: " kind here, while a local failure already carries its own and
  // must pass unchanged.
  EXPECT_EQ(erreur_reponse_sieve({true, "Dépôt du filtre : non"}), "protocole: Dépôt du filtre : non");
  EXPECT_EQ(erreur_reponse_sieve({false, "reseau: x"}), "reseau: x");
}

// In clear nothing past the reply is taken from the socket: what follows the
// answer to STARTTLS is left there for the handshake.
TEST(SieveReponses, EnClairRienApresLaReponse) {
  for (std::string reponse : {"OK\r\n", "\"a\"\r\n{3}\r\nabcOK \"fini\"\r\n", "{4}\r\nab\r\nOK\n"}) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto e = ecrivain(fds[1], reponse + "\x16\x03\x01suite");
    // Joining before the read puts all the bytes in the socket first, so a reader that took too
    // much would really find something to take. This can't block, since these few bytes fit in the
    // socket's buffer.
    e.join();
    // The transport gets a duplicate descriptor, leaving fds[0] for this test to read and close.
    // Both refer to the same socket, so what one takes is gone for the other.
    TransportLigne t(::dup(fds[0]), nullptr, 1);
    ASSERT_TRUE(lire_reponse_sieve(t, "Étape")) << reponse;
    char reste[32];
    auto n = ::recv(fds[0], reste, sizeof reste, MSG_DONTWAIT);
    EXPECT_EQ(std::string(reste, n > 0 ? static_cast<std::size_t>(n) : 0), "\x16\x03\x01suite") << reponse;
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

// Unlike the refusal texts, names have their escapes undone. What follows the closing quote is
// compared with ACTIVE without regard to case or surrounding spaces, and needs no space before it,
// but ACTIVE! doesn't match. In the "fin" case the last quote is escaped, so the name is not
// closed and the line is rejected.
TEST(SieveScripts, LigneDeListe) {
  struct Cas {
    std::string ligne;
    std::optional<std::string> nom;
    bool actif;
  } cas[] = {
      {"\"vacances \\\"2025\\\"\" ACTIVE", "vacances \"2025\"", true},
      {"\"a\\\\b\"", "a\\b", false},
      {"\"x\"  active ", "x", true},
      {"\"x\"Active", "x", true},
      {"\"x\" ACTIVE!", "x", false},
      {"\"x\" INACTIF", "x", false},
      {"\"\"", "", false},
      {" \"x\" ACTIVE", std::nullopt, false},
      {"\"non fermé", std::nullopt, false},
      {"\"fin\\\"", std::nullopt, false},
      {"{5}", std::nullopt, false},
  };
  for (const auto& c : cas) {
    auto s = lire_ligne_script(c.ligne);
    ASSERT_EQ(s.has_value(), c.nom.has_value()) << c.ligne;
    if (!s) continue;
    EXPECT_EQ(s->nom, *c.nom) << c.ligne;
    EXPECT_EQ(s->actif, c.actif) << c.ligne;
  }
}

// Names of 128 letters pass and 129 fail; control characters, U+0085 included, and invalid UTF-8
// are refused. The script to activate follows the same rules except that it may be empty.
TEST(SieveScripts, ReglesAvantConnexion) {
  const std::string nom_invalide = "requete_invalide: Nom de script invalide.";
  const std::string trop_long = "requete_invalide: Script trop long.";
  // One script exactly at the limit and one a byte above it. The cases hold pointers to them, so
  // both must outlive the table.
  const std::string juste(taille_max_script, 'a'), plus(taille_max_script + 1, 'a');
  struct Cas {
    std::string nom;
    const std::string* contenu;
    std::optional<std::string> actif;
    std::string erreur;  // "" when accepted
  } cas[] = {
      {"vacances \"2025\"", &juste, "vacances \"2025\"", ""},
      {"é\\\"", nullptr, std::nullopt, ""},
      {std::string(128, 'n'), nullptr, "", ""},
      {std::string(129, 'n'), nullptr, std::nullopt, nom_invalide},
      {"", nullptr, std::nullopt, nom_invalide},
      {"a\tb", nullptr, std::nullopt, nom_invalide},
      {"a\xC2\x85" "b", nullptr, std::nullopt, nom_invalide},
      {"a\x7F", nullptr, std::nullopt, nom_invalide},
      {"a\xFF", nullptr, std::nullopt, nom_invalide},
      {"ok", &plus, std::nullopt, trop_long},
      {"a\tb", &plus, std::nullopt, nom_invalide},  // the name first
      {"ok", nullptr, "x\ny", nom_invalide},
  };
  for (const auto& c : cas) {
    auto r = verifier_arguments_sieve(c.nom, c.contenu, c.actif);
    EXPECT_EQ(r ? std::string() : r.error(), c.erreur) << c.nom.substr(0, 20);
  }
}

// Without a script's content the key is still written, as null, and an empty list is written as []
// rather than left out. The comparison is on text, so the order of keys counts too.
TEST(SieveScripts, FormeDeLaReponse) {
  ListeSieve l{{{"a \"b\"", true}, {"c", false}}, "é"};
  EXPECT_EQ(ecrire_json(json_liste_sieve(l)),
            R"({"scripts":[{"nom":"a \"b\"","actif":true},{"nom":"c","actif":false}],"contenu":"é"})");
  EXPECT_EQ(ecrire_json(json_liste_sieve({})), R"({"scripts":[],"contenu":null})");
}

}  // namespace
}  // namespace velto::mail
