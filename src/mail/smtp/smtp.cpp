/*
 * Submits one message to an SMTP server and turns a failure into the error text of a mail command.
 * envoyer_smtp opens the socket and wraps it in a TransportLigne, on which soumettre runs echanger
 * through a Dialogue that writes commands and parses replies. The order is fixed: greeting, EHLO,
 * STARTTLS, a second EHLO, authentication, envelope, then data, and the first failure ends it.
 * Failures travel as EchecSmtp: its genre decides whether a QUIT is still worth writing, and its
 * code whether the password is remembered as refused.
 */
#include "mail/smtp/smtp.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "commun/texte.hpp"
#include "comptes/boites.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/smtp/smtp_auth.hpp"

namespace velto::mail {

namespace {

// A reply line longer than this is not a reply (RFC 5321 allows 512 bytes).
constexpr std::size_t ligne_max = 4096;
// Nor is a reply of more lines than this.
constexpr std::size_t lignes_max = 256;
// The dot-stuffed message is written in pieces of about this size.
constexpr std::size_t morceau_donnees = 64 * 1024;

using Genre = EchecSmtp::Genre;

// One reply, possibly of several lines that share a code; texte() joins the lines with single
// spaces and adds none for an empty line.
struct Reponse {
  int code = 0;
  std::vector<std::string> lignes;  // the text of each line, after the code
  std::string texte() const {
    std::string t;
    for (const auto& l : lignes) {
      if (!t.empty() && !l.empty()) t.push_back(' ');
      t.append(l);
    }
    return t;
  }
};

template <typename T>
using Res = std::expected<T, EchecSmtp>;

// Code 0 means that no server status stands behind the failure, so erreur_envoi cannot mistake it
// for a 535.
EchecSmtp client(std::string cause) { return {Genre::client, std::move(cause), 0}; }
EchecSmtp reponse(std::string cause) { return {Genre::reponse, std::move(cause), 0}; }

// The `Autre` kind becomes a reply failure rather than a network one, which lets
// connexion_utilisable still permit a QUIT.
EchecSmtp depuis_transport(const imap::Echec& e) {
  switch (e.genre) {
    case imap::GenreEchec::Fermee:
      return {Genre::reseau, "connection closed by the server", 0};
    case imap::GenreEchec::Autre:
      return reponse(e.texte);
    default:
      return {Genre::reseau, e.texte, 0};
  }
}

// A failure after which the connection can still carry a QUIT.
bool connexion_utilisable(const EchecSmtp& e) { return e.genre != Genre::reseau && e.genre != Genre::tls; }

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
// below 0x80.
bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct Extensions {
  bool starttls = false, huit_bits = false, utf8 = false;
  std::set<std::string> auth;
};

Extensions lire_extensions(const Reponse& r) {
  Extensions x;
  // Starts at 1 because the first EHLO line holds the server's own greeting, not an extension. A
  // later line AUTH PLAIN LOGIN puts PLAIN and LOGIN in `auth`, upper-cased whatever the server's
  // spelling.
  for (std::size_t i = 1; i < r.lignes.size(); ++i) {
    auto ligne = majuscules_ascii(r.lignes[i]);
    auto mots = decouper(ligne, ' ');
    if (mots.empty()) continue;
    if (mots[0] == "STARTTLS") x.starttls = true;
    if (mots[0] == "8BITMIME") x.huit_bits = true;
    if (mots[0] == "SMTPUTF8") x.utf8 = true;
    if (mots[0] == "AUTH")
      for (std::size_t j = 1; j < mots.size(); ++j)
        if (!mots[j].empty()) x.auth.emplace(mots[j]);
  }
  return x;
}

// Keeps only a reference to the transport, which must outlive it; replies have to be read in the
// order the commands were written.
class Dialogue {
 public:
  explicit Dialogue(TransportLigne& t) : t_(t) {}

  // Gathers lines until one has a space, or nothing, after its code: 250-A, 250-B, 250 C makes one
  // reply of three lines.
  Res<Reponse> lire() {
    Reponse r;
    for (;;) {
      auto l = t_.lire_ligne(ligne_max);
      if (!l) return std::unexpected(depuis_transport(l.error()));
      const auto& s = *l;
      // Checking for three digits first is what keeps std::stoi below from throwing on a malformed
      // line.
      bool chiffres =
          s.size() >= 3 && std::all_of(s.begin(), s.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
      if (!chiffres || (s.size() > 3 && s[3] != ' ' && s[3] != '-'))
        return std::unexpected(reponse(fmt::format("invalid reply line: {}", s.substr(0, 80))));
      int code = std::stoi(s.substr(0, 3));
      if (!r.lignes.empty() && code != r.code) return std::unexpected(reponse("reply codes differ between lines"));
      r.code = code;
      // The text starts after the separator at index 3; a bare 250 gives an empty text, so a
      // returned reply has at least one line.
      r.lignes.push_back(s.size() > 4 ? s.substr(4) : "");
      if (s.size() <= 3 || s[3] == ' ') return r;
      // Tested after the return for a last line, so a reply of exactly 256 lines is accepted and
      // one that would go on is refused.
      if (r.lignes.size() == lignes_max) return std::unexpected(reponse("reply has too many lines"));
    }
  }

  // Reads a reply that must belong to the class `attendu` (2 or 3).
  Res<Reponse> attendre(int attendu) {
    auto r = lire();
    if (!r) return r;
    // Integer division gives the class: 250 / 100 is 2, 354 / 100 is 3.
    if (r->code / 100 == attendu) return r;
    return std::unexpected(negative(*r));
  }

  // One command line; an argument holding CR, LF or NUL is never written.
  Res<void> envoyer(std::string_view ligne) {
    // Without this test, a recipient address holding CR LF would end the line early and its
    // remainder would be read as another command.
    if (contient_fin_de_ligne(ligne)) return std::unexpected(client("command contains CR, LF or NUL"));
    auto e = t_.ecrire(std::string(ligne) + "\r\n");
    if (!e) return std::unexpected(depuis_transport(e.error()));
    return {};
  }

  Res<Reponse> commande(std::string_view ligne, int attendu = 2) {
    if (auto e = envoyer(ligne); !e) return std::unexpected(e.error());
    return attendre(attendu);
  }

  // The message with every line that starts with "." given a second one, then
  // the final ".".
  Res<void> donnees(std::string_view message) {
    std::string morceau;
    // One turn adds at most two bytes, a stuffed dot and the character, so a piece below the
    // threshold never outgrows this reserve within the loop.
    morceau.reserve(morceau_donnees + 2);
    // Kept across pieces and not reset by a write, so a dot that starts a line is still doubled
    // when it opens a new piece. True at first because the message itself starts a line.
    bool debut_de_ligne = true;
    for (char c : message) {
      if (debut_de_ligne && c == '.') morceau.push_back('.');
      morceau.push_back(c);
      debut_de_ligne = c == '\n';
      if (morceau.size() >= morceau_donnees) {
        if (auto e = t_.ecrire(morceau); !e) return std::unexpected(depuis_transport(e.error()));
        morceau.clear();
      }
    }
    // The final dot must stand alone on its line, so a message without a closing CR LF is given
    // one. An empty message needs none and sends just the dot line.
    if (!message.empty() && !message.ends_with("\r\n")) morceau.append("\r\n");
    morceau.append(".\r\n");
    if (auto e = t_.ecrire(morceau); !e) return std::unexpected(depuis_transport(e.error()));
    return {};
  }

  // 451 becomes transitoire and 550 permanent, with their codes kept. A reply of another class,
  // such as 354 where 2 was expected, is a reply failure whose code appears only in the text.
  static EchecSmtp negative(const Reponse& r) {
    int classe = r.code / 100;
    if (classe == 4) return {Genre::transitoire, r.texte(), r.code};
    if (classe == 5) return {Genre::permanent, r.texte(), r.code};
    return reponse(fmt::format("unexpected reply {} {}", r.code, r.texte()));
  }

 private:
  TransportLigne& t_;
};

Res<Extensions> ehlo(Dialogue& d) {
  auto r = d.commande(fmt::format("EHLO {}", nom_client_smtp));
  if (!r) return std::unexpected(r.error());
  return lire_extensions(*r);
}

Res<void> authentifier(Dialogue& d, const Extensions& x, std::string_view login, std::string_view mot_de_passe) {
  // Chooses among the mechanisms the server announced; with none in common, nothing about the
  // login is written.
  auto m = smtp::choisir_mecanisme(x.auth);
  if (!m) return std::unexpected(client("No compatible authentication mechanism was found"));
  if (*m == smtp::Mecanisme::plain) {
    auto r = d.commande(smtp::commande_plain(login, mot_de_passe));
    if (!r) return std::unexpected(r.error());
    return {};
  }
  if (auto e = d.envoyer("AUTH LOGIN"); !e) return e;
  // The server leads AUTH LOGIN: each 334 carries a challenge whose text tells reponse_login what
  // to answer, and a 2xx ends the loop. The counter stops a server that would keep asking without
  // end.
  for (int challenges = 0;;) {
    auto r = d.lire();
    if (!r) return std::unexpected(r.error());
    if (r->code / 100 == 2) return {};
    if (r->code != 334) return std::unexpected(Dialogue::negative(*r));
    if (++challenges > smtp::challenges_max) return std::unexpected(reponse("Unexpected number of challenges"));
    // front() needs no test, since lire() returns only replies with at least one line.
    auto ligne = smtp::reponse_login(r->lignes.front(), login, mot_de_passe);
    if (!ligne) return std::unexpected(client("Unrecognized challenge"));
    if (auto e = d.envoyer(*ligne); !e) return e;
  }
}

// The parameters of MAIL FROM, or the refusal of a content the server cannot take.
Res<std::string> parametres_mail(const Extensions& x, const Enveloppe& enveloppe, std::string_view message) {
  std::string p;
  bool enveloppe_ascii =
      ascii(enveloppe.expediteur) && std::all_of(enveloppe.destinataires.begin(), enveloppe.destinataires.end(),
                                                 [](const std::string& a) { return ascii(a); });
  if (!enveloppe_ascii) {
    if (!x.utf8)
      return std::unexpected(client("Envelope contains non-ascii chars but server does not support SMTPUTF8"));
    p.append(" SMTPUTF8");
  }
  if (!ascii(message)) {
    if (!x.huit_bits)
      return std::unexpected(client("Message contains non-ascii chars but server does not support 8BITMIME"));
    p.append(" BODY=8BITMIME");
  }
  return p;
}

Res<void> echanger(Dialogue& d, TransportLigne& t, std::string_view login, std::string_view mot_de_passe,
                   const Enveloppe& enveloppe, std::string_view message) {
  if (auto r = d.attendre(2); !r) return std::unexpected(r.error());
  auto x = ehlo(d);
  if (!x) return std::unexpected(x.error());
  if (!x->starttls) return std::unexpected(client("STARTTLS is not supported on this server"));
  if (auto r = d.commande("STARTTLS"); !r) return std::unexpected(r.error());
  // The handshake starts only after the server's 2xx to STARTTLS, and the login is sent only after
  // the handshake has succeeded.
  if (auto c = t.chiffrer(); !c) return std::unexpected(EchecSmtp{Genre::tls, c.error().texte, 0});
  x = ehlo(d);  // what was announced before TLS counts no more
  if (!x) return std::unexpected(x.error());
  if (auto a = authentifier(d, *x, login, mot_de_passe); !a) return a;
  // Worked out before MAIL FROM, so a message the server cannot carry is refused without opening a
  // mail transaction.
  auto p = parametres_mail(*x, enveloppe, message);
  if (!p) return std::unexpected(p.error());
  if (auto r = d.commande(fmt::format("MAIL FROM:<{}>{}", enveloppe.expediteur, *p)); !r)
    return std::unexpected(r.error());
  // One refused recipient fails the whole submission: DATA is not reached, so the recipients
  // accepted before it receive nothing either.
  for (const auto& a : enveloppe.destinataires)
    if (auto r = d.commande(fmt::format("RCPT TO:<{}>", a)); !r) return std::unexpected(r.error());
  // Class 3 is expected here, as 354 invites the message text.
  if (auto r = d.commande("DATA", 3); !r) return std::unexpected(r.error());
  if (auto e = d.donnees(message); !e) return e;
  // This reply is the server's acceptance of the message; before it, having written every byte
  // proves nothing.
  if (auto r = d.attendre(2); !r) return std::unexpected(r.error());
  return {};
}

}  // namespace

// The code is shown for the two genres that carry one: a 550 with the cause No such user reads
// permanent error (550): No such user. An empty cause leaves no trailing colon.
std::string decrire(const EchecSmtp& e) {
  std::string genre;
  switch (e.genre) {
    case Genre::transitoire:
      genre = fmt::format("transient error ({})", e.code);
      break;
    case Genre::permanent:
      genre = fmt::format("permanent error ({})", e.code);
      break;
    case Genre::reponse:
      genre = "response error";
      break;
    case Genre::client:
      genre = "internal client error";
      break;
    case Genre::connexion:
      genre = "Connection error";
      break;
    case Genre::reseau:
      genre = "network error";
      break;
    case Genre::tls:
      genre = "tls error";
      break;
    case Genre::arrete:
      genre = "transport has been shut down";
      break;
  }
  if (e.cause.empty()) return genre;
  return genre + ": " + e.cause;
}

std::expected<void, EchecSmtp> soumettre(TransportLigne& t, std::string_view login, std::string_view mot_de_passe,
                                         const Enveloppe& enveloppe, std::string_view message) {
  Dialogue d(t);
  auto r = echanger(d, t, login, mot_de_passe, enveloppe, message);
  if (r) {
    // The message is already accepted, so a failure of QUIT or of its answer is ignored; reporting
    // it could lead to a second sending.
    if (d.envoyer("QUIT")) (void)d.lire();
    return r;
  }
  // After a failure QUIT is written without waiting for an answer, and only if the line is open
  // and neither the network nor TLS was the cause.
  if (t.ouvert() && connexion_utilisable(r.error())) (void)d.envoyer("QUIT");
  return r;
}

std::string erreur_envoi(const EchecSmtp& e, std::string_view adresse, std::string_view mot_de_passe, bool repli) {
  // Only 535 blames the password. The pair is recorded so that it can be recognised later, and the
  // fallback is noted as well when `repli` is set; other failures leave both records untouched.
  if (e.code == 535) {
    noter_refus_connu(adresse, mot_de_passe);
    if (repli) comptes::noter_refus_repli(adresse);
    return erreur_mail(code::identifiants_refuses, texte_refus(repli));
  }
  return erreur_mail(code::reseau, fmt::format("Le serveur a refusé l’envoi : {}", decrire(e)));
}

std::expected<void, std::string> envoyer_smtp(std::string_view adresse, std::string_view mot_de_passe, bool repli,
                                              const Enveloppe& enveloppe, std::string_view message,
                                              const AccesSmtp& acces) {
  // Checked before connecting, so an unusable TLS configuration is reported without touching the
  // network.
  if (auto conf = configuration_tls(); !conf)
    return std::unexpected(erreur_mail(
        code::reseau, fmt::format("SMTP injoignable : {}", decrire({EchecSmtp::Genre::tls, conf.error(), 0}))));
  auto fd = ouvrir_tcp(acces.hote, acces.port, acces.delais, Adresses::chacune);
  if (!fd) {
    auto cause =
        fd.error().genre == EchecTcp::Genre::sans_adresse ? "could not resolve to any address" : fd.error().systeme;
    // The code is 0 here, so erreur_envoi records no refusal for a server that was never reached.
    return std::unexpected(erreur_envoi({EchecSmtp::Genre::connexion, cause, 0}, adresse, mot_de_passe, repli));
  }
  // Declared outside the block so that the result survives the transport, whose destruction closes
  // the socket.
  std::expected<void, EchecSmtp> r;
  {
    TransportLigne t(*fd, [hote = acces.hote](int d) { return etablir_tls(d, hote); });
    r = soumettre(t, adresse, mot_de_passe, enveloppe, message);
  }  // closed before a refusal is recorded
  if (!r) return std::unexpected(erreur_envoi(r.error(), adresse, mot_de_passe, repli));
  return {};
}

}  // namespace velto::mail
