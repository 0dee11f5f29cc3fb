// Our IMAP protocol layer: a response parser, command writers and a blocking
// client session over one byte stream (TLS in production, any stream in tests).
//
// How to use it (the mail commands all follow this):
//
//   imap::Commande c("UID FETCH");
//   c.atome(imap::ensemble_uids(uids)).atome("(UID FLAGS)");
//   auto r = session.executer(c);          // sends, reads up to the tagged end
//   if (!r) return erreur_imap(r.error(), "la lecture des en-têtes");
//   for (const auto& rep : r->non_etiquetees)
//     if (rep.est("FETCH")) { ... rep.valeurs ... }
//
// * Every value that comes from outside (user names, passwords, folder names,
//   search text) goes through `Commande::chaine` (a quoted string, or a literal
//   when the bytes are not printable ASCII) or `Commande::citee` (always a
//   quoted string; `nom_dossier` for mailbox names). All refuse CR, LF and NUL:
//   the command is then not sent and `executer` fails with GenreEchec::Autre.
//   `Commande::atome` is for the program's own words and numbers only, never
//   for a value quoted beforehand.
// * A tagged NO or BAD ends `executer` with GenreEchec::No / Bad and the text
//   after the status word (bracketed response code included); the session stays
//   usable. EntreeSortie (with the system's text), Fermee and Autre mean the
//   session is not to be trusted any more.
// * Untagged responses are all collected in `non_etiquetees`, in order; callers
//   pick those they asked for (`est("LIST")`, `est("STATUS")`, the numbered
//   `est("EXISTS")`…) and ignore the unsolicited rest.
// * `ensemble_uids` writes UIDs in the given order joined by ","; for large sets
//   `morceaux_uids` cuts them into consecutive parts that keep each command line
//   within `borne_ligne`, so one logical command becomes several.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/reponses_imap.hpp"

namespace velto::mail::imap {

// ---------------------------------------------------------------- failures

enum class GenreEchec {
  EntreeSortie,  // the stream failed (time-out, reset…); texte = the system's text
  Bad,           // tagged BAD; texte = the server's text
  No,            // tagged NO; texte = the server's text
  Fermee,        // the server closed the connection (or said BYE)
  Autre,         // unreadable response, refused value, unexpected answer
};

struct Echec {
  GenreEchec genre;
  std::string texte;
  bool delai = false;           // EntreeSortie: a receive or send time-out expired
  bool valeur_refusee = false;  // Autre: the command held a value the writers refuse, and was not sent
};

template <typename T>
using Resultat = std::expected<T, Echec>;

// Text of GenreEchec::Autre when a command held a value the writers refuse.
inline constexpr std::string_view texte_valeur_refusee =
    "valeur refusée (retour à la ligne ou octet nul)";
// The failure of a command the writers refused (see Commande::refus).
Echec echec_valeur_refusee();

// BAD, NO, or a command the writers refused to send: the session is still sound.
bool est_refus(const Echec& e);

// ---------------------------------------------------------------- commands

// One command line, built value by value; the tag is added when it is sent.
class Commande {
 public:
  explicit Commande(std::string_view mots);  // the program's own words: "LIST", "UID SEARCH"
  // A word or number of the program's own (never outside input).
  Commande& atome(std::string_view a);
  // Outside text: quoted when it is printable ASCII, else a literal.
  Commande& chaine(std::string_view s);
  // Outside text, always as a quoted string (backslash and double quote escaped).
  Commande& citee(std::string_view s);
  // A mailbox name: a quoted string, as `citee`.
  Commande& nom_dossier(std::string_view s);
  // Any bytes, line breaks included, as a synchronising literal (a message to
  // store); the rest of the command follows the server's "+".
  Commande& litteral(std::string_view octets);
  // The same without a copy of the bytes, which must outlive the command.
  Commande& litteral_emprunte(std::string_view octets);

  // Set when a value was refused; the command is then never sent.
  const std::optional<std::string>& refus() const { return refus_; }
  // Chunks: text to send, then (when the next chunk follows a literal) wait for "+".
  struct Morceau {
    std::string texte;
    bool attendre_suite = false;  // a synchronising literal header ends this chunk
    std::string_view emprunt{};   // literal bytes sent before `texte`, not owned
  };
  const std::vector<Morceau>& morceaux() const { return morceaux_; }
  std::size_t longueur() const;  // bytes of the whole line, tag excluded

 private:
  void refuser();

  std::vector<Morceau> morceaux_;
  std::optional<std::string> refus_;
};

// The IMAP quoted form, or nullopt when the text holds CR, LF or NUL.
std::optional<std::string> chaine_citee(std::string_view s);

// UIDs in the given order, in decimal, joined by "," (no ranges, no sorting).
std::string ensemble_uids(const std::vector<std::uint32_t>& uids);
// The same cut into consecutive parts, each at most `longueur_max` bytes long.
std::vector<std::string> morceaux_uids(const std::vector<std::uint32_t>& uids, std::size_t longueur_max);
// Command lines this layer keeps under (servers refuse lines past 64 KiB).
inline constexpr std::size_t borne_ligne = 8192;

// ---------------------------------------------------------------- streams

// The byte stream under a session.
class Flux {
 public:
  virtual ~Flux() = default;
  // Reads up to n bytes (blocking); 0 means the peer closed the stream.
  virtual Resultat<std::size_t> lire(char* tampon, std::size_t n) = 0;
  virtual Resultat<void> ecrire(std::string_view octets) = 0;
  // Reads what already arrived without blocking: 0 when nothing is there now;
  // a closed stream is the failure Fermee.
  virtual Resultat<std::size_t> lire_sans_attendre(char* tampon, std::size_t n) = 0;
};

// A stream over a plain socket descriptor (tests, and the base of TLS).
std::unique_ptr<Flux> flux_descripteur(int fd);  // takes ownership of fd

// ---------------------------------------------------------------- session

struct Reponses {
  std::vector<Reponse> non_etiquetees;
  Reponse fin;  // the tagged OK
  // With `executer_brut`: the bytes of the untagged responses as received,
  // one after the other, invalid UTF-8 replaced by U+FFFD.
  std::string brut;
};

class Session {
 public:
  // `fd_double` is a second descriptor of the stream's socket (owned), used to
  // change time-outs and shut the socket down while the stream owns the first;
  // -1 when there is none.
  Session(std::unique_ptr<Flux> flux, int fd_double);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Reads the greeting: an untagged OK or PREAUTH; BYE or anything else fails.
  Resultat<Reponse> accueil();
  // Sends the command with a fresh tag and reads until its tagged end.
  Resultat<Reponses> executer(const Commande& c);
  // The same, keeping the raw text of the untagged responses in `brut`.
  Resultat<Reponses> executer_brut(const Commande& c);
  // The same, handing each untagged response to `a_chaque` as soon as it is
  // whole, while the rest is still on its way (each is kept in the result too).
  Resultat<Reponses> executer(const Commande& c, const std::function<void(const Reponse&)>& a_chaque);
  // Reads one response (blocking).
  Resultat<Reponse> lire_reponse();
  // Drops the responses the server sent on its own that already arrived,
  // without waiting and reading at most `borne_non_sollicitees` bytes; gives
  // back the room of a large response. A failure of the stream is kept for
  // the next exchange.
  void vider_non_sollicitees();
  // Bytes the read buffer holds room for.
  std::size_t capacite_tampon() const { return tampon_.capacity(); }

  // Receive time-out of the socket, through the second descriptor.
  bool poser_delai_lecture(std::chrono::milliseconds d);
  // shutdown(SHUT_RDWR) through the second descriptor; failures ignored.
  void couper();
  int descripteur_double() const { return fd_double_; }
  // The last CAPABILITY seen (greeting code, LOGIN answer or CAPABILITY).
  const std::vector<std::string>& capacites() const { return capacites_; }
  bool a_capacite(std::string_view c) const;
  // Sends CAPABILITY and records the answer.
  Resultat<void> lire_capacites();

 private:
  Resultat<void> remplir(std::size_t au_moins);
  Resultat<std::size_t> lire_flux(std::size_t n, bool attendre);
  Resultat<std::optional<Reponse>> reponse_en_tampon(std::size_t& besoin);
  void alleger_tampon();
  Resultat<void> envoyer_morceau(std::string_view texte);
  void noter_capacites(const Reponse& r);
  // Keeps an untagged response of the exchange in `rep` and shows it to `a_chaque_`.
  void garder(Reponses& rep, Reponse r);

  std::unique_ptr<Flux> flux_;
  int fd_double_;
  std::string tampon_;
  std::size_t debut_ = 0;
  Delimiteur delimiteur_;  // over the response at debut_
  std::uint32_t compteur_ = 0;
  std::vector<std::string> capacites_;
  std::optional<Echec> echec_differe_;
  std::string* brut_ = nullptr;  // where untagged bytes go during `executer_brut`
  const std::function<void(const Reponse&)>* a_chaque_ = nullptr;  // during `executer` with a handler
};

// Size of one read from the stream.
inline constexpr std::size_t taille_lecture = 8192;
// Bytes `vider_non_sollicitees` reads at most in one call.
inline constexpr std::size_t borne_non_sollicitees = std::size_t(256) << 10;
// Room the read buffer keeps once a larger response is consumed.
inline constexpr std::size_t tampon_garde = std::size_t(64) << 10;
// Room taken ahead for the bytes still to come of a literal: its announced
// length is trusted only this far at a time, so a server that announces a
// huge literal is given no more memory than it really sends.
inline constexpr std::size_t avance_litteral = std::size_t(16) << 20;

}  // namespace velto::mail::imap
