/*
 * Checks the reading and writing of IMAP from single octets up to a running session. Tables of
 * cases feed octets to analyser_reponse, which parses one response, and to Delimiteur, which finds
 * where it ends; both must draw the same limits. Other tests look at the pieces a Commande yields
 * and at how UID sets are split. The session tests run executer against a scripted FauxServeur,
 * after accueil has read the greeting, or against a hand-written Flux. In the scripts, {t} takes
 * the tag of the command being answered.
 */
#include "mail/imap/imap.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "aide/mail/faux_serveur.hpp"

namespace velto::mail::imap {
namespace {

using essais::FauxServeur;
using namespace std::string_literals;

// Writes a parsed value back in a compact, unambiguous form for comparison.
std::string forme_imap(const Valeur& v) {
  // Quoted strings and literals share the nature Chaine, so both come out between angle brackets.
  // That keeps a string "NIL" apart from the Nil value, and an atom apart from a string with the
  // same text.
  switch (v.nature) {
    case Valeur::Nature::Atome:
      return v.texte;
    case Valeur::Nature::Chaine:
      return "<" + v.texte + ">";
    case Valeur::Nature::Nil:
      return "NIL";
    case Valeur::Nature::Liste: {
      std::string r = "(";
      for (std::size_t i = 0; i < v.elements.size(); ++i) r += (i ? " " : "") + forme_imap(v.elements[i]);
      return r + ")";
    }
  }
  return "?";
}

std::string forme_imap(const Reponse& r) {
  std::string s;
  // A continuation has only its text, so it returns before the tag, number and values are looked
  // at.
  if (r.genre == Reponse::Genre::Suite) return "+|" + r.texte;
  s = r.genre == Reponse::Genre::Etiquetee ? r.etiquette : "*";
  if (r.numero) s += "|#" + std::to_string(*r.numero);
  s += "|" + r.nom;
  // A status keeps its text whole instead of as parsed values, so brackets or a lone quote in it
  // are compared as they came. With "V2 NO" the text is empty and the form ends in a bar:
  // "V2|NO|".
  if (r.est_statut()) return s + "|" + r.texte;
  for (const auto& v : r.valeurs) s += "|" + forme_imap(v);
  return s;
}

// The delimiter's answer once all of `octets` arrived one byte at a time.
Analyse delimiter_octet_par_octet(std::string_view octets) {
  // One Delimiteur lives through the whole loop, and each call gets the prefix from octet 0, not
  // just the new octet. It must therefore resume correctly at every cut, even inside "{5}" or
  // between \r and \n. Starting at n = 0 covers empty input.
  Delimiteur d;
  Analyse a;
  for (std::size_t n = 0; n <= octets.size(); ++n) {
    a = d.avancer(octets.substr(0, n));
    // The first verdict ends the loop, so a response that stops early reports its own length even
    // when more octets follow it.
    if (a.etat != Analyse::Etat::Incomplete) break;
  }
  return a;
}

TEST(AnalyseReponse, FormesCompletes) {
  struct Cas {
    std::string octets, attendu;
  } cas[] = {
      {"* OK [CAPABILITY IMAP4rev1 LITERAL+] Prêt.\r\n", "*|OK|[CAPABILITY IMAP4rev1 LITERAL+] Prêt."},
      {"V1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n", "V1|NO|[AUTHENTICATIONFAILED] Authentication failed."},
      {"V2 NO\r\n", "V2|NO|"},
      {"V3 bad \"unbalanced ( text\r\n", "V3|bad|\"unbalanced ( text"},
      {"+ go ahead\r\n", "+|go ahead"},
      {"+\r\n", "+|"},
      {"* 23 EXISTS\r\n", "*|#23|EXISTS"},
      {"* LIST (\\HasNoChildren \\NoSelect) \"/\" \"a \\\"b\\\\c\"\r\n",
       "*|LIST|(\\HasNoChildren \\NoSelect)|</>|<a \"b\\c>"},
      {"* LIST () NIL INBOX\r\n", "*|LIST|()|NIL|INBOX"},
      {"* LIST () \".\" {5}\r\nab cd\r\n", "*|LIST|()|<.>|<ab cd>"},
      {"* STATUS {3+}\r\nx)y (MESSAGES 3 UNSEEN 1)\r\n", "*|STATUS|<x)y>|(MESSAGES 3 UNSEEN 1)"},
      {"* SEARCH\r\n", "*|SEARCH"},
      {"* SEARCH 1 5 9\n", "*|SEARCH|1|5|9"},
      {"* 4 FETCH (UID 9 BODY[HEADER.FIELDS (FROM TO)] {4}\r\na\r\nb FLAGS (\\Seen $MDNSent))\r\n",
       "*|#4|FETCH|(UID 9 BODY[HEADER.FIELDS (FROM TO)] <a\r\nb> FLAGS (\\Seen $MDNSent))"},
      {"* 1 FETCH (BODY[1]<0> ~{2}\r\n\x00\xff)\r\n"s, "*|#1|FETCH|(BODY[1]<0> <\x00\xff>)"s},
      {"* 1 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1)(\"a\") \"mixed\"))\r\n",
       "*|#1|FETCH|(BODYSTRUCTURE ((<text> <plain> NIL NIL NIL <7bit> 3 1) (<a>) <mixed>))"},
      {"* 2 FETCH (X ((a (b c) d) () e) Y)\r\n", "*|#2|FETCH|(X ((a (b c) d) () e) Y)"},
      {"* BYE shutting down\r\n", "*|BYE|shutting down"},
      {"* FLAGS (\\Answered \\*)\r\n", "*|FLAGS|(\\Answered \\*)"},
  };
  // Both readers must consume the whole input, which shows that a literal holding \r\n or ")" did
  // not end the response early.
  for (const auto& c : cas) {
    auto a = analyser_reponse(c.octets);
    ASSERT_EQ(a.etat, Analyse::Etat::Complete) << c.octets << " : " << a.erreur;
    EXPECT_EQ(forme_imap(a.reponse), c.attendu) << c.octets;
    EXPECT_EQ(a.consomme, c.octets.size()) << c.octets;
    auto d = delimiter_octet_par_octet(c.octets);
    EXPECT_EQ(d.etat, Analyse::Etat::Complete) << c.octets;
    EXPECT_EQ(d.consomme, c.octets.size()) << c.octets;
  }
}

TEST(AnalyseReponse, SeulementLaPremiereReponseEstLue) {
  auto a = analyser_reponse("* 1 EXISTS\r\n* 2 RECENT\r\n");
  ASSERT_EQ(a.etat, Analyse::Etat::Complete);
  // 12 is the length of "* 1 EXISTS\r\n", so dropping that many octets leaves the buffer at the
  // start of the next response.
  EXPECT_EQ(a.consomme, 12u);
}

TEST(AnalyseReponse, MorceauxIncompletsDisentCeQuIlManque) {
  struct Cas {
    std::string octets;
    // Octets known to be missing, which only an open literal can tell: {10} with "abc" received
    // leaves 10 - 3 = 7. The end of a line cannot be foreseen, so 0 there means unknown, not
    // finished.
    std::size_t besoin;
  } cas[] = {
      {"", 0},
      {"* LIST (\\Noselect) \"/\" \"INB", 0},
      {"* 3 FETCH (UID 4 BODY[] {10}\r\nabc", 7},
      {"* 3 FETCH (UID 4 BODY[] {10}\r\n0123456789", 0},  // the line after the literal is missing
      {"V1 OK done", 0},
      {"* LIST () \"/\" {3}\r", 0},
  };
  for (const auto& c : cas) {
    auto a = analyser_reponse(c.octets);
    ASSERT_EQ(a.etat, Analyse::Etat::Incomplete) << c.octets;
    EXPECT_EQ(a.besoin, c.besoin) << c.octets;
    // Here the delimiter gets the octets in one call, unlike in the helper above, and must report
    // the same need as the parser.
    auto d = Delimiteur().avancer(c.octets);
    ASSERT_EQ(d.etat, Analyse::Etat::Incomplete) << c.octets;
    EXPECT_EQ(d.besoin, c.besoin) << c.octets;
  }
}

// A "{n}" at a line end is a literal only where the parser takes one; where
// the parser stops with an error the response ends at that line, so a reader
// never waits for bytes the server will not send.
TEST(DelimitationReponse, LitterauxLaOuLAnalyseurLesPrend) {
  struct Cas {
    std::string octets;
    // Where the first response must end. In "V1 OK fini {5}" the braces are status text, so the
    // end is the first line's: 2 + 1 + 2 + 1 + 4 + 1 + 3 + 2 = 16. In the 48-octet case three real
    // literals follow one another, the last announced with a bare \n and itself holding \r\n.
    std::size_t longueur;
  } cas[] = {
      {"V1 OK fini {5}\r\nsuite\r\n", 16},
      {"* OK [ALERT] {2}\r\nab\r\n", 18},
      {"* OK[ALERT] {2}\r\nab\r\n", 17},
      {"+ {3}\r\nabc\r\n", 7},
      {"* LIST () \"/\" \"a {3}\r\nabc\r\n", 22},
      {"* LIST () \"/\" \"a\\\" {3}\r\nabc\r\n", 24},
      {"* 1 FETCH (BODY[{3}\r\nabc)\r\n", 21},
      {"* LIST ) {3}\r\nabc\r\n", 14},
      {"* X a\rb {3}\r\nabc\r\n", 13},
      {"* X a\tb {3}\r\nabc\r\n", 13},
      {"* X {99999999999}\r\nabc\r\n", 19},
      {"* X {}\r\nabc\r\n", 8},
      {"* 1a FETCH {3}\r\nabc\r\n", 16},
      {"* 3 OK {3}\r\nabc\r\n", 17},
      {"* 1 FETCH (A \"x\\\\\" {3}\r\nabc B {0}\r\n C ~{2}\n\r\n)\r\n", 48},
      {"* X {4}\r\na{3}\r\n", 15},  // literal bytes announce nothing
  };
  for (const auto& c : cas) {
    auto d = delimiter_octet_par_octet(c.octets);
    ASSERT_EQ(d.etat, Analyse::Etat::Complete) << c.octets;
    EXPECT_EQ(d.consomme, c.longueur) << c.octets;
    // The octets cut off must bring the parser to a final verdict, be it a response or an error.
    // Incomplete would mean that the two disagree on where the response ends.
    EXPECT_NE(analyser_reponse(std::string_view(c.octets).substr(0, d.consomme)).etat, Analyse::Etat::Incomplete)
        << c.octets;
  }
}

TEST(DelimitationReponse, LigneBorneeHorsLitteraux) {
  // 8 octets, ligne_max - 9 digits and the \r make exactly ligne_max. The line passes if \n comes
  // next and is refused if other octets come first.
  std::string longue = "* SEARCH" + std::string(ligne_max - 9, '7') + "\r";
  EXPECT_EQ(Delimiteur().avancer(longue + "\n").etat, Analyse::Etat::Complete);
  EXPECT_EQ(Delimiteur().avancer(longue + "7\r\n").etat, Analyse::Etat::Erreur);
  EXPECT_EQ(Delimiteur().avancer(longue + "77").etat, Analyse::Etat::Erreur);  // refused before its end comes
  // Literal bytes are no line: each line around them has its own bound.
  std::string corps(ligne_max + 10, 'x');
  // Without its first 8 octets longue has ligne_max - 8, and ")\r\n" brings the line after the
  // literal to ligne_max - 5. It stays within the bound although the whole response is over twice
  // ligne_max.
  auto avec = "* 1 FETCH (BODY[] {" + std::to_string(corps.size()) + "}\r\n" + corps + longue.substr(8) + ")\r\n";
  auto d = Delimiteur().avancer(avec);
  EXPECT_EQ(d.etat, Analyse::Etat::Complete);
  EXPECT_EQ(d.consomme, avec.size());
}

TEST(AnalyseReponse, OctetsQuiNeSontPasUneReponse) {
  // Each input has its line end, so the verdict must be Erreur and not Incomplete: no further
  // octets could mend an unclosed list, a tag without a status or a number too large.
  for (std::string o : {"V1\r\n", "V1 FROB x\r\n", "* LIST (a\r\n", "* LIST a)\r\n", "* LIST \"ab\r\n",
                        "* 99999999999 EXISTS\r\n", "*LIST\r\n", "* 1 FETCH (X {x}\r\n", "* X {99999999999}\r\n",
                        "* X {3}\rabc\r\n", " V1 OK\r\n"}) {
    auto a = analyser_reponse(o);
    EXPECT_EQ(a.etat, Analyse::Etat::Erreur) << o;
  }
  // Deep nesting is refused rather than exhausting the stack.
  EXPECT_EQ(analyser_reponse("* X " + std::string(10000, '(') + "\r\n").etat, Analyse::Etat::Erreur);
}

TEST(AnalyseReponse, ValeursNumeriques) {
  // 4294967295 is 2^32 - 1, the largest value nombre can give. One more yields nothing there, not
  // a wrapped 0, and still fits nombre64.
  Valeur v{Valeur::Nature::Atome, "4294967295", {}};
  EXPECT_EQ(v.nombre(), 4294967295u);
  v.texte = "4294967296";
  EXPECT_FALSE(v.nombre());
  EXPECT_EQ(v.nombre64(), 4294967296u);
  // The whole text must be digits: "1a" gives nothing rather than the 1 that could be read from
  // it.
  for (std::string t : {"", "-1", "+1", "1a", " 1"}) {
    v.texte = t;
    EXPECT_FALSE(v.nombre64()) << t;
  }
  // The nature counts as well as the text: a quoted "12" is a string, so it has no number.
  EXPECT_FALSE((Valeur{Valeur::Nature::Chaine, "12", {}}.nombre()));
}

TEST(EcritureCommandes, ValeursDuDehorsCiteesOuLitterales) {
  // chaine chooses the form by content: ASCII text is quoted, with a backslash before each quote
  // or backslash, and stays in the current piece.
  Commande c("LOGIN");
  c.chaine("alice@courriel.test").chaine("a\"b\\c d");
  ASSERT_EQ(c.morceaux().size(), 1u);
  EXPECT_EQ(c.morceaux()[0].texte, R"(LOGIN "alice@courriel.test" "a\"b\\c d")");

  Commande l("LOGIN");
  l.chaine("bob").chaine("pässwörd").atome("X");
  ASSERT_EQ(l.morceaux().size(), 2u);
  // {10} counts octets, not letters: of the 8 letters, two take 2 octets each in UTF-8. The
  // announcement closes the first piece, and attendre_suite marks that the server's "+" must come
  // before the rest. The next argument follows the literal in the second piece.
  EXPECT_EQ(l.morceaux()[0].texte, "LOGIN \"bob\" {10}");
  EXPECT_TRUE(l.morceaux()[0].attendre_suite);
  EXPECT_EQ(l.morceaux()[1].texte, "pässwörd X");

  // Quoted whatever the bytes: folder names and search text.
  Commande d("SELECT");
  // nom_dossier and citee keep accented text between quotes, where chaine would have switched to a
  // literal.
  d.nom_dossier("Été \"x\"");
  EXPECT_EQ(d.morceaux()[0].texte, "SELECT \"Été \\\"x\\\"\"");
  EXPECT_FALSE(d.refus());
  Commande t("UID SEARCH");
  t.atome("TEXT").citee("pässwörd \\");
  ASSERT_EQ(t.morceaux().size(), 1u);
  EXPECT_EQ(t.morceaux()[0].texte, "UID SEARCH TEXT \"pässwörd \\\\\"");
}

TEST(EcritureCommandes, RetourALaLigneEtNulRefuses) {
  // Between quotes, "a\r\nV2 DELETE INBOX" would end the line and start a second command. The NUL
  // case gives its length, 3, because a string built from the bare text would stop at "a".
  for (std::string v : {std::string("a\r\nV2 DELETE INBOX"), std::string("a\nb"), std::string("a\rb"),
                        std::string("a\0b", 3)}) {
    Commande c("LOGIN");
    c.chaine("u").chaine(v);
    // The writer does not stop at the bad value: chaining goes on, the command remembers the
    // refusal, and executer later turns it into an error.
    EXPECT_TRUE(c.refus()) << v;
    Commande d("CREATE");
    d.nom_dossier(v);
    EXPECT_TRUE(d.refus()) << v;
    Commande t("UID SEARCH TEXT");
    t.citee(v);
    EXPECT_TRUE(t.refus()) << v;
    EXPECT_FALSE(chaine_citee(v));
  }
}

TEST(EnsemblesUid, OrdreDonneEtMorceauxBornes) {
  // Neither sorted nor stripped of repeats. An empty list gives an empty string, which is not a
  // valid IMAP set by itself.
  EXPECT_EQ(ensemble_uids({7, 3, 7}), "7,3,7");
  EXPECT_EQ(ensemble_uids({}), "");
  // With 7 octets at most, "1,22" takes 4 and ",333" would bring it to 8, so a new piece starts;
  // "333,4444" would be 8 too.
  EXPECT_EQ(morceaux_uids({1, 22, 333, 4444}, 7), (std::vector<std::string>{"1,22", "333", "4444"}));
  std::vector<std::uint32_t> beaucoup;
  // Descending values would betray any sorting, and the pieces joined again with commas must equal
  // the whole set, so no UID is lost, doubled or cut in two at a boundary.
  for (std::uint32_t u = 20000; u > 0; --u) beaucoup.push_back(u * 7);
  auto ms = morceaux_uids(beaucoup, 8000);
  std::string recolle;
  for (const auto& m : ms) {
    EXPECT_LE(m.size(), 8000u);
    recolle += (recolle.empty() ? "" : ",") + m;
  }
  EXPECT_EQ(recolle, ensemble_uids(beaucoup));
}

TEST(SessionImap, CommandeReponsesNonEtiqueteesEtFins) {
  // The script sees the command without its tag. One answer may hold several responses; the tagged
  // one ends the command.
  FauxServeur f("* OK prêt\r\n", [](const std::string& c) -> std::string {
    if (c == "LIST \"\" \"*\"") return "* 3 EXISTS\r\n* LIST () \"/\" INBOX\r\n{t} OK LIST fait\r\n";
    if (c.starts_with("SELECT")) return "{t} NO [NONEXISTENT] Mailbox doesn't exist: x\r\n";
    if (c.starts_with("FROB")) return "{t} BAD Error in IMAP command FROB\r\n";
    return "{t} OK\r\n";
  });
  auto s = f.session();
  ASSERT_TRUE(s->accueil());
  auto r = s->executer(Commande("LIST").chaine("").chaine("*"));
  ASSERT_TRUE(r) << r.error().texte;
  // Untagged responses are kept in order of arrival, apart from the tagged one in fin. Matching by
  // est ignores case, as "list" shows.
  ASSERT_EQ(r->non_etiquetees.size(), 2u);
  EXPECT_TRUE(r->non_etiquetees[0].est("EXISTS"));
  EXPECT_TRUE(r->non_etiquetees[1].est("list"));
  EXPECT_EQ(r->fin.texte, "LIST fait");

  auto no = s->executer(Commande("SELECT").nom_dossier("x"));
  ASSERT_FALSE(no);
  // NO and BAD are both errors, but their genres let a caller tell a refused operation from a
  // command the server did not understand.
  EXPECT_EQ(no.error().genre, GenreEchec::No);
  EXPECT_EQ(no.error().texte, "[NONEXISTENT] Mailbox doesn't exist: x");
  auto bad = s->executer(Commande("FROB"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().genre, GenreEchec::Bad);
  // A refused value is never sent, and the session goes on.
  auto refus = s->executer(Commande("CREATE").nom_dossier("a\nb"));
  ASSERT_FALSE(refus);
  EXPECT_EQ(refus.error().genre, GenreEchec::Autre);
  // Autre also covers unreadable responses, so est_refus is what tells a refused value apart.
  EXPECT_TRUE(est_refus(refus.error()));
  EXPECT_TRUE(s->executer(Commande("NOOP")));
  EXPECT_FALSE(f.a_recu("CREATE"));
}

// Each untagged response reaches the handler in order and stays in the
// result; the handler is dropped once its command ends.
TEST(SessionImap, ReponsesMontreesAuFilDeLEchange) {
  FauxServeur f("* OK\r\n", [](const std::string& c) -> std::string {
    if (c.starts_with("UID FETCH"))
      return "* 1 FETCH (UID 4 BODY[] {3}\r\nabc)\r\n* 2 EXISTS\r\n* 2 FETCH (UID 9)\r\n{t} OK\r\n";
    return "* 3 EXISTS\r\n{t} OK\r\n";
  });
  auto s = f.session();
  ASSERT_TRUE(s->accueil());
  std::vector<std::string> vues;
  const std::function<void(const Reponse&)> noter = [&](const Reponse& r) { vues.push_back(forme_imap(r)); };
  auto r = s->executer(Commande("UID FETCH 4,9 (UID BODY[])"), noter);
  ASSERT_TRUE(r);
  const std::vector<std::string> attendu{"*|#1|FETCH|(UID 4 BODY[] <abc>)", "*|#2|EXISTS", "*|#2|FETCH|(UID 9)"};
  EXPECT_EQ(vues, attendu);
  std::vector<std::string> gardees;
  for (const auto& x : r->non_etiquetees) gardees.push_back(forme_imap(x));
  EXPECT_EQ(gardees, attendu);
  // This NOOP draws "* 3 EXISTS" but has no handler, so a fourth entry in vues would mean that the
  // session had kept the previous one.
  ASSERT_TRUE(s->executer(Commande("NOOP")));
  EXPECT_EQ(vues, attendu);
}

TEST(SessionImap, LitteralEnvoyeApresLInvitation) {
  FauxServeur f("* OK\r\n", essais::tout_va_bien);
  auto s = f.session();
  ASSERT_TRUE(s->accueil());
  ASSERT_TRUE(s->executer(Commande("LOGIN").chaine("bob").chaine("mot de passe é")));
  // The accent forces a literal, which FauxServeur records between \x01 marks; quotes there would
  // mean it had been sent in line.
  EXPECT_EQ(f.commandes().at(0), "LOGIN \"bob\" \x01mot de passe é\x01");
}

TEST(SessionImap, GrandesReponsesSurPlusieursLectures) {
  std::string corps(100'000, 'x');
  std::string recherche = "* SEARCH";
  // The numbers make 138,894 digits and 30,000 spaces, so with "* SEARCH" the line has 168,902
  // octets and must still pass under ligne_max.
  for (int i = 1; i <= 30000; ++i) recherche += " " + std::to_string(i);
  FauxServeur f("* OK\r\n", [&](const std::string& c) -> std::string {
    if (c.starts_with("FETCH"))
      return "* 1 FETCH (BODY[] {" + std::to_string(corps.size()) + "}\r\n" + corps + ")\r\n{t} OK\r\n";
    return recherche + "\r\n{t} OK\r\n";
  });
  auto s = f.session();
  ASSERT_TRUE(s->accueil());
  auto r = s->executer(Commande("FETCH 1 BODY[]"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->non_etiquetees.at(0).valeurs.at(0).elements.at(1).texte, corps);
  auto q = s->executer(Commande("SEARCH ALL"));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->non_etiquetees.at(0).valeurs.size(), 30000u);
}

TEST(SessionImap, ConnexionFermeeEtReponseIllisible) {
  // The tag is right but WHAT is none of OK, NO or BAD, so the outcome cannot be read.
  FauxServeur f("* OK\r\n", [](const std::string&) -> std::string { return "{t} WHAT\r\n"; });
  auto s = f.session();
  ASSERT_TRUE(s->accueil());
  auto illisible = s->executer(Commande("CHECK"));
  ASSERT_FALSE(illisible);
  EXPECT_EQ(illisible.error().genre, GenreEchec::Autre);
  // "FERMER" is an order to FauxServeur, not text to send: it hangs up, which must give Fermee and
  // not Autre.
  FauxServeur g("* OK\r\n", [](const std::string&) -> std::string { return "FERMER"; });
  auto t = g.session();
  ASSERT_TRUE(t->accueil());
  auto fermee = t->executer(Commande("NOOP"));
  ASSERT_FALSE(fermee);
  EXPECT_EQ(fermee.error().genre, GenreEchec::Fermee);
}

TEST(SessionImap, AccueilRefuse) {
  {
    FauxServeur f("* BYE trop de monde\r\n", essais::tout_va_bien);
    auto a = f.session()->accueil();
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().genre, GenreEchec::Fermee);
  }
  {
    // Not an IMAP response at all, hence Autre, while the BYE greeting above counts as a closed
    // connection.
    FauxServeur f("HTTP/1.1 400 Bad Request\r\n", essais::tout_va_bien);
    auto a = f.session()->accueil();
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().genre, GenreEchec::Autre);
  }
}

TEST(SessionImap, DelaiDeLectureDepasse) {
  FauxServeur f("* OK\r\n", [](const std::string&) -> std::string { return "MUET"; });
  auto s = f.session();
  ASSERT_TRUE(s->accueil());
  // Set after the greeting, so it bears only on later reads. The silence that "MUET" brings must
  // end as EntreeSortie, since the connection itself is still open.
  ASSERT_TRUE(s->poser_delai_lecture(std::chrono::milliseconds(100)));
  auto r = s->executer(Commande("NOOP"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().genre, GenreEchec::EntreeSortie);
}

TEST(SessionImap, ReponsesSpontaneesEcarteesSansAttendre) {
  FauxServeur f("* OK\r\n", essais::tout_va_bien);
  auto s = f.session();
  ASSERT_TRUE(s->accueil());
  // Two whole responses and the first 7 octets of a third. The pause gives them time to arrive;
  // otherwise the drain could find nothing and they would turn up in the NOOP's result.
  f.envoyer("* 5 EXISTS\r\n* 1 RECENT\r\n* 2 FET");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  s->vider_non_sollicitees();  // the partial response stays for later
  f.envoyer("CH (FLAGS ())\r\n");
  auto r = s->executer(Commande("NOOP"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->non_etiquetees.size(), 1u);
  EXPECT_TRUE(r->non_etiquetees[0].est("FETCH"));
  s->vider_non_sollicitees();  // nothing pending: returns at once
}

// A line with no end is refused once past its bound, without waiting for the
// rest; literals around lines of any length are read.
TEST(SessionImap, LigneSansFinRefuseeApresSaBorne) {
  std::string chiffres(ligne_max, '7');
  FauxServeur f("* OK\r\n", [&](const std::string& c) -> std::string {
    if (c == "SEARCH ALL") return "* SEARCH " + chiffres;  // and nothing more
    std::string corps(ligne_max + 1, 'x');
    // The line after the literal holds " X ", ligne_max - 20 digits and ")", that is ligne_max -
    // 16 octets before its end, so it passes.
    return "* 1 FETCH (BODY[] {" + std::to_string(corps.size()) + "}\r\n" + corps + " X " + chiffres.substr(20) +
           ")\r\n{t} OK\r\n";
  });
  auto s = f.session();
  ASSERT_TRUE(s->accueil());
  auto r = s->executer(Commande("FETCH 1 BODY[]"));
  ASSERT_TRUE(r) << r.error().texte;
  EXPECT_EQ(r->non_etiquetees.at(0).valeurs.at(0).elements.at(1).texte.size(), ligne_max + 1);
  // Had the session waited for the end of the line, this delay would have run out and given
  // EntreeSortie instead of "ligne trop longue".
  ASSERT_TRUE(s->poser_delai_lecture(std::chrono::seconds(5)));
  auto sans_fin = s->executer(Commande("SEARCH ALL"));
  ASSERT_FALSE(sans_fin);
  EXPECT_EQ(sans_fin.error().genre, GenreEchec::Autre);
  EXPECT_EQ(sans_fin.error().texte, "ligne trop longue");
}

// A session that read a large literal keeps no more room than for a small one.
TEST(SessionImap, PlaceDUneGrandeReponseRendue) {
  std::string piece(std::size_t(4) << 20, 'A');
  FauxServeur f("* OK\r\n", [&](const std::string& c) -> std::string {
    if (c.starts_with("UID FETCH"))
      return "* 2 FETCH (UID 2 BODY[2] {" + std::to_string(piece.size()) + "}\r\n" + piece + ")\r\n{t} OK\r\n";
    return "{t} OK\r\n";
  });
  auto s = f.session();
  ASSERT_TRUE(s->accueil());
  {
    auto r = s->executer(Commande("UID FETCH 2 (BODY.PEEK[2])"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->non_etiquetees.at(0).valeurs.at(0).elements.at(3).texte.size(), piece.size());
  }
  // The result and its 4 MiB text are gone by now; what is measured is the session's own buffer,
  // which must have shrunk again.
  EXPECT_LE(s->capacite_tampon(), tampon_garde);
  EXPECT_TRUE(s->executer(Commande("NOOP")));
}

// A server that announces a huge literal, sends a little of it and hangs up.
class FluxVantard final : public Flux {
 public:
  Resultat<std::size_t> lire(char* t, std::size_t n) override {
    // Keeps the largest size asked for in one read, which shows how much room the session opened
    // at once.
    plus_grande_demande = std::max(plus_grande_demande, n);
    std::string_view reste = std::string_view(texte).substr(donne);
    std::size_t k = std::min(n, reste.size());
    std::copy_n(reste.data(), k, t);
    donne += k;
    // Once the text is used up k is 0, which stands for the end of the stream.
    return k;
  }
  Resultat<std::size_t> lire_sans_attendre(char* t, std::size_t n) override { return lire(t, n); }
  Resultat<void> ecrire(std::string_view) override { return {}; }
  std::string texte = "* 1 FETCH (UID 1 BODY[] {900000000}\r\n" + std::string(100000, 'x');
  std::size_t donne = 0;
  std::size_t plus_grande_demande = 0;
};

TEST(SessionImap, UnLitteralAnnonceNOuvrePasToutSaPlace) {
  auto flux = std::make_unique<FluxVantard>();
  // Taken before the move: the session then owns the stream, so this pointer holds only while s
  // lives.
  auto* vantard = flux.get();
  Session s(std::move(flux), -1);
  EXPECT_FALSE(s.executer(Commande("UID FETCH 1 (BODY.PEEK[])")));
  // 900,000,000 octets are announced but 100,000 come, so the room must follow what has arrived,
  // not the announcement.
  EXPECT_LE(vantard->plus_grande_demande, avance_litteral);
  EXPECT_LE(s.capacite_tampon(), 4 * avance_litteral);
}

// Responses nobody asked for that keep arriving.
class FluxBavard final : public Flux {
 public:
  Resultat<std::size_t> lire(char* t, std::size_t n) override { return lire_sans_attendre(t, n); }
  Resultat<std::size_t> lire_sans_attendre(char* t, std::size_t n) override {
    static constexpr std::string_view ligne = "* 1 EXISTS\r\n";
    // The stream dries up after 16 MiB, so a reader without a bound of its own still meets an end.
    if (donne >= (std::size_t(16) << 20)) return std::size_t(0);
    // The index goes on from donne, so lines stay whole across reads of any size: 5 octets give "*
    // 1 E" and the next read starts with "X".
    for (std::size_t i = 0; i < n; ++i) t[i] = ligne[(donne + i) % ligne.size()];
    donne += n;
    return n;
  }
  Resultat<void> ecrire(std::string_view) override { return {}; }
  std::size_t donne = 0;
};

TEST(SessionImap, ViderLitUneQuantiteBornee) {
  auto flux = std::make_unique<FluxBavard>();
  auto* bavard = flux.get();
  Session s(std::move(flux), -1);
  s.vider_non_sollicitees();
  EXPECT_GT(bavard->donne, 0u);
  EXPECT_LE(bavard->donne, borne_non_sollicitees);
  EXPECT_LE(s.capacite_tampon(), tampon_garde);
}

TEST(SessionImap, CapacitesDeLAccueilEtDeCapability) {
  FauxServeur f("* OK [CAPABILITY IMAP4rev1 MOVE] prêt\r\n", [](const std::string&) -> std::string {
    return "* CAPABILITY IMAP4rev1 UIDPLUS\r\n{t} OK\r\n";
  });
  auto s = f.session();
  ASSERT_TRUE(s->accueil());
  EXPECT_TRUE(s->a_capacite("MOVE"));
  ASSERT_TRUE(s->lire_capacites());
  // The CAPABILITY answer replaces the greeting's list rather than adding to it, so MOVE is gone.
  EXPECT_FALSE(s->a_capacite("MOVE"));
  EXPECT_TRUE(s->a_capacite("UIDPLUS"));
}

}  // namespace
}  // namespace velto::mail::imap
