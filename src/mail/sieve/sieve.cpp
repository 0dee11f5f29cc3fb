// The ManageSieve client: opening, reading replies, writing, closing.
#include "mail/sieve/sieve.hpp"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "commun/base64.hpp"
#include "commun/texte.hpp"
#include "commun/utf8.hpp"
#include "comptes/boites.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/imap/connexion_imap.hpp"

namespace velto::mail {

namespace {

// Supplies a wording when the transport gives none, so the messages built from it do not stop
// after their colon.
std::string texte_echec(const transport::Echec& e) { return e.texte.empty() ? "connexion fermée" : e.texte; }

// `refus` is false because the text already carries its mail error code; erreur_reponse_sieve then
// returns it as it is instead of framing it twice.
std::unexpected<EchecSieve> echec_fini(std::string_view code, std::string phrase) {
  return std::unexpected(EchecSieve{false, erreur_mail(code, phrase)});
}

// Separates a dead link from a bad peer: a closed connection or a failed read is `reseau`, while
// the remaining kind, a line past the bound, is `protocole`.
std::expected<std::string, EchecSieve> lire_ligne_sieve(TransportLigne& t) {
  auto l = t.lire_ligne(longueur_max_ligne_sieve);
  if (l) return std::move(*l);
  switch (l.error().genre) {
    case transport::GenreEchec::Fermee:
      return echec_fini(code::reseau, "Le serveur de filtres a fermé la connexion.");
    case transport::GenreEchec::Autre:
      return echec_fini(code::protocole, "Réponse du serveur de filtres trop longue.");
    default:
      return echec_fini(code::reseau, fmt::format("Le serveur de filtres ne répond plus : {}", l.error().texte));
  }
}

// The n bytes of a literal, announced by its line; a size past the bound fails
// with `trop_long` before any byte of it is read.
std::expected<std::string, EchecSieve> lire_litteral(TransportLigne& t, std::uint64_t n, std::string_view trop_long) {
  if (n > taille_max_litteral_sieve) return echec_fini(code::protocole, std::string(trop_long));
  std::string octets;
  // Reserving comes after the bound check, so the size announced by the server can claim at most
  // 65536 bytes.
  octets.reserve(static_cast<std::size_t>(n));
  if (auto r = t.lire_octets(static_cast<std::size_t>(n), octets); !r)
    return echec_fini(code::reseau, fmt::format("Lecture du script interrompue : {}", texte_echec(r.error())));
  // The replacement happens after the count, since `n` measures raw bytes; the returned text can
  // be longer, U+FFFD taking three bytes in UTF-8.
  return utf8_avec_remplacement(octets);
}

// The server's text of a NO or BYE line: its literal when it announces one.
std::expected<std::string, EchecSieve> texte_du_refus(TransportLigne& t, std::string_view ligne) {
  // A refusal comes in two shapes: NO "text" on one line, or NO {4} followed by four bytes to
  // read. The literal must be fetched here, because the caller stops reading after a refusal.
  auto n = taille_litteral(ligne);
  if (!n) return texte_de_refus(utf8_avec_remplacement(ligne));
  auto texte = lire_litteral(t, *n, "Réponse du serveur de filtres trop longue.");
  if (!texte) return texte;
  return std::string(rogner_octets(*texte, "\r\n"));
}

std::expected<void, std::string> ecrire(TransportLigne& t, std::string_view octets) {
  if (auto r = t.ecrire(octets); !r)
    return std::unexpected(
        erreur_mail(code::reseau, fmt::format("Envoi au serveur de filtres impossible : {}", texte_echec(r.error()))));
  return {};
}

std::string erreur_liaison(const EchecLiaison& e) {
  // Only a failed negotiation leaves the switch, to be given the sentence below it; the other
  // steps answer directly.
  switch (e.etape) {
    case EchecLiaison::Etape::configuration:
    case EchecLiaison::Etape::client:
      return erreur_mail(code::reseau, e.texte);
    case EchecLiaison::Etape::nom:
      return erreur_mail(code::reseau, "Nom de serveur invalide.");
    case EchecLiaison::Etape::negociation:
      break;
  }
  return erreur_mail(code::reseau, fmt::format("La liaison chiffrée n’a pas pu être établie : {}", e.texte));
}

// For exchanges whose data is not used. The reply is still read up to its status line, otherwise
// the next step would take its leftovers for its own answer.
std::expected<void, std::string> etape_lue(TransportLigne& t, std::string_view etape) {
  auto r = lire_reponse_sieve(t, etape);
  if (!r) return std::unexpected(erreur_reponse_sieve(r.error()));
  return {};
}

}  // namespace

GenreLigneSieve classer_ligne_sieve(std::string_view ligne) {
  auto m = majuscules_ascii(ligne);
  // A bare two-letter status is compared whole. Longer lines need OK and a space for a success, so
  // OKAY is data, while NO and BYE count as prefixes. A capability line such as "NOTIFY" "mailto"
  // starts with its quote and stays data.
  if (m.size() == 2) return m == "OK" ? GenreLigneSieve::succes : m == "NO" ? GenreLigneSieve::refus
                                                                            : GenreLigneSieve::donnees;
  if (m.size() < 2) return GenreLigneSieve::donnees;
  if (m.starts_with("OK ")) return GenreLigneSieve::succes;
  if (m.starts_with("NO") || m.starts_with("BYE")) return GenreLigneSieve::refus;
  return GenreLigneSieve::donnees;
}

// Looks at the last brace pair, so "x" {12+} gives 12 and a line that does not end in a closing
// brace gives none.
std::optional<std::uint64_t> taille_litteral(std::string_view ligne) {
  if (!ligne.ends_with('}')) return std::nullopt;
  auto corps = ligne.substr(0, ligne.size() - 1);
  auto ouvre = corps.rfind('{');
  if (ouvre == std::string_view::npos) return std::nullopt;
  auto n = corps.substr(ouvre + 1);
  while (n.ends_with('+')) n.remove_suffix(1);
  // std::from_chars accepts no leading plus sign, hence its removal before the conversion.
  if (n.starts_with('+')) n.remove_prefix(1);
  if (n.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [fin, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
  // A value past 64 bits sets `ec`, and digits followed by something else, as in {12a}, leave
  // `fin` short of the end; both count as no announcement.
  if (ec != std::errc{} || fin != n.data() + n.size()) return std::nullopt;
  return v;
}

// NO (QUOTA) "Too big" gives Too big. With no quote, or a single one, there is no pair to cut
// between and the line is returned whole. Escapes inside the quotes are kept as sent.
std::string texte_de_refus(std::string_view ligne) {
  auto premier = ligne.find('"');
  auto dernier = ligne.rfind('"');
  if (premier == std::string_view::npos || dernier == premier) return std::string(ligne);
  return std::string(ligne.substr(premier + 1, dernier - premier - 1));
}

// a"b becomes "a\"b". CR and LF are copied unchanged, so a script name must have passed
// verifier_nom_script before it is quoted into a command line.
std::string citer_sieve(std::string_view texte) {
  std::string r = "\"";
  for (char c : texte) {
    if (c == '\\' || c == '"') r.push_back('\\');
    r.push_back(c);
  }
  r.push_back('"');
  return r;
}

// Sorts each line until a status line ends the reply; nothing gathered before a refusal is
// returned.
std::expected<ReponseSieve, EchecSieve> lire_reponse_sieve(TransportLigne& t, std::string_view etape) {
  ReponseSieve r;
  for (;;) {
    auto ligne = lire_ligne_sieve(t);
    if (!ligne) return std::unexpected(ligne.error());
    switch (classer_ligne_sieve(*ligne)) {
      case GenreLigneSieve::succes:
        return r;
      case GenreLigneSieve::refus: {
        auto texte = texte_du_refus(t, *ligne);
        if (!texte) return std::unexpected(texte.error());
        return std::unexpected(EchecSieve{true, fmt::format("{} : {}", etape, *texte)});
      }
      case GenreLigneSieve::donnees:
        break;
    }
    // The announcing line is not kept, only its content. The CR LF that follows the literal is
    // then read as an empty data line, so readers of `lignes` must tolerate blank entries.
    if (auto n = taille_litteral(*ligne)) {
      auto contenu = lire_litteral(t, *n, "Script trop long.");
      if (!contenu) return std::unexpected(contenu.error());
      r.litteraux.push_back(std::move(*contenu));
    } else {
      r.lignes.push_back(utf8_avec_remplacement(*ligne));
    }
  }
}

// A server refusal has only its plain sentence and gets the `protocole` code here; the other
// failures were framed where they arose.
std::string erreur_reponse_sieve(const EchecSieve& e) {
  return e.refus ? erreur_mail(code::protocole, e.texte) : e.texte;
}

std::expected<void, std::string> envoyer_sieve(SessionSieve& s, std::string_view octets) {
  return ecrire(*s.transport, octets);
}

std::expected<ReponseSieve, std::string> commande_sieve(SessionSieve& s, std::string_view ligne,
                                                       std::string_view etape) {
  if (auto e = envoyer_sieve(s, std::string(ligne) + "\r\n"); !e) return std::unexpected(e.error());
  // Reading the whole reply before returning keeps the session ready for the next command.
  auto r = lire_reponse_sieve(*s.transport, etape);
  if (!r) return std::unexpected(erreur_reponse_sieve(r.error()));
  return std::move(*r);
}

std::expected<SessionSieve, std::string> session_sieve(std::string_view adresse, const AccesSieve& acces) {
  // The password is fetched first, so a box without one fails before any connection is opened.
  auto secret = comptes::mot_de_passe_boite_ou_compte(adresse);
  if (!secret) return std::unexpected(erreur_mail(code::secret_absent, secret.error().texte));
  // A pair that IMAP or SMTP saw refused is not presented to this server either.
  if (auto r = refus_memorise(adresse, secret->mot_de_passe, secret->repli); !r) return std::unexpected(r.error());
  auto fd = connecter_tcp_vers(acces.hote, acces.port, acces.delais);
  if (!fd)
    return std::unexpected(
        erreur_mail(code::reseau, fmt::format("Le serveur des réponses automatiques ne répond pas. {}", fd.error())));
  // The TLS function runs at the switch, not here. It copies the host name, so the session does
  // not depend on `acces` staying alive.
  SessionSieve s{std::make_unique<TransportLigne>(*fd, [hote = acces.hote](int d) { return etablir_tls(d, hote); })};
  auto& t = *s.transport;
  // Each status is read before the next command is written: the greeting, then the answer to
  // STARTTLS, and only then does the handshake begin on the same socket.
  if (auto r = etape_lue(t, "Accueil"); !r) return std::unexpected(r.error());
  if (auto r = ecrire(t, "STARTTLS\r\n"); !r) return std::unexpected(r.error());
  if (auto r = etape_lue(t, "Chiffrement"); !r) return std::unexpected(r.error());
  if (auto r = t.chiffrer(); !r) return std::unexpected(erreur_liaison(r.error()));
  // A ManageSieve server announces its capabilities again, unasked, once TLS is up; left unread,
  // they would be taken for the answer to AUTHENTICATE.
  if (auto r = etape_lue(t, "Capacités"); !r) return std::unexpected(r.error());
  std::string plain;
  plain.push_back('\0');
  plain.append(adresse);
  plain.push_back('\0');
  plain.append(secret->mot_de_passe);
  if (auto r = envoyer_sieve(s, fmt::format("AUTHENTICATE \"PLAIN\" \"{}\"\r\n", base64_encoder(plain))); !r)
    return std::unexpected(r.error());
  // Only the server's NO or BYE says the password is wrong; a lost connection
  // keeps its own text. The refusal is not remembered.
  auto r = lire_reponse_sieve(t, "Identification");
  if (!r && r.error().refus)
    return std::unexpected(
        erreur_mail(code::identifiants_refuses, "Le serveur a refusé l’adresse ou le mot de passe de cette boîte."));
  // Not a refusal, so the text is already framed.
  if (!r) return std::unexpected(r.error().texte);
  return s;
}

// Taking the session by value makes its destruction at the end of the call close the socket. The
// test covers a session whose transport was moved away.
void fermer_sieve(SessionSieve s) {
  if (s.transport) (void)envoyer_sieve(s, "LOGOUT\r\n");
}

}  // namespace velto::mail
