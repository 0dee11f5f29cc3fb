/*
 * Builds IMAP commands as chunks of text, sends them over a byte stream and turns the bytes that
 * come back into responses. An exchange takes the next tag (V1, V2…), writes each chunk, waits for
 * "+" after a literal header, then reads until the answer bearing that tag. Reads append to one
 * buffer; whole responses are cut from its front, so the buffer, its start offset and the
 * delimiter's progress must move together. The greeting has to be read before the first command,
 * and commands run one at a time, since the buffer and tag counter are shared.
 */
#include "mail/imap/imap.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "commun/texte.hpp"
#include "commun/textes_systeme.hpp"
#include "commun/utf8.hpp"

namespace velto::mail::imap {

namespace {

// Tested before a fill, not during it, so the unread bytes can pass this bound by one fill.
constexpr std::size_t reponse_max = std::size_t(1) << 31;

class FluxDescripteur final : public Flux {
 public:
  explicit FluxDescripteur(int fd) : fd_(fd) {}
  ~FluxDescripteur() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Resultat<std::size_t> lire(char* t, std::size_t n) override {
    for (;;) {
      auto r = ::recv(fd_, t, n, 0);
      if (r >= 0) return static_cast<std::size_t>(r);
      if (errno == EINTR) continue;
      // With a receive time-out set on the socket, a blocking recv that runs out of time ends with
      // EAGAIN; the flag lets callers tell that from a real stream failure.
      return std::unexpected(
          Echec{GenreEchec::EntreeSortie, texte_systeme(errno), errno == EAGAIN || errno == EWOULDBLOCK});
    }
  }
  Resultat<std::size_t> lire_sans_attendre(char* t, std::size_t n) override {
    for (;;) {
      auto r = ::recv(fd_, t, n, MSG_DONTWAIT);
      if (r > 0) return static_cast<std::size_t>(r);
      // A closed peer must become a failure here, because 0 already means "nothing has arrived
      // yet" for this method, unlike in `lire`.
      if (r == 0) return std::unexpected(Echec{GenreEchec::Fermee, ""});
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t(0);
      return std::unexpected(Echec{GenreEchec::EntreeSortie, texte_systeme(errno)});
    }
  }
  Resultat<void> ecrire(std::string_view o) override {
    while (!o.empty()) {
      // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
      // which ends the process by default. send may take only part of the bytes, hence the loop.
      auto r = ::send(fd_, o.data(), o.size(), MSG_NOSIGNAL);
      if (r < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(Echec{GenreEchec::EntreeSortie, texte_systeme(errno)});
      }
      o.remove_prefix(static_cast<std::size_t>(r));
    }
    return {};
  }

 private:
  int fd_;
};

}  // namespace

// ---------------------------------------------------------------- values

bool est_refus(const Echec& e) {
  return e.genre == GenreEchec::Bad || e.genre == GenreEchec::No || (e.genre == GenreEchec::Autre && e.valeur_refusee);
}

Echec echec_valeur_refusee() { return Echec{GenreEchec::Autre, std::string(texte_valeur_refusee), false, true}; }

// ---------------------------------------------------------------- commands

std::optional<std::string> chaine_citee(std::string_view s) {
  std::string r;
  r.reserve(s.size() + 2);
  r.push_back('"');
  for (char c : s) {
    // These bytes cannot stand inside a quoted string: a line break would end the command line
    // early and let the rest be read as another command.
    if (c == '\r' || c == '\n' || c == '\0') return std::nullopt;
    if (c == '\\' || c == '"') r.push_back('\\');
    r.push_back(c);
  }
  r.push_back('"');
  return r;
}

// There is at least one chunk from here on, which is what lets the other writers use `back()`
// unchecked.
Commande::Commande(std::string_view mots) { morceaux_.push_back({std::string(mots), false}); }

Commande& Commande::atome(std::string_view a) {
  morceaux_.back().texte.push_back(' ');
  morceaux_.back().texte.append(a);
  return *this;
}

void Commande::refuser() {
  if (!refus_) refus_ = std::string(texte_valeur_refusee);
}

Commande& Commande::chaine(std::string_view s) {
  auto q = chaine_citee(s);  // the one check of CR, LF and NUL
  if (!q) {
    refuser();
    return *this;
  }
  // Bytes 0x20 to 0x7e stay quoted; others make the value a literal. "é" in UTF-8 is two bytes
  // above 0x7f, so it goes out as {2} followed by those bytes.
  bool imprimable = std::all_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7f;
  });
  if (imprimable) return atome(*q);
  return litteral(s);
}

Commande& Commande::litteral(std::string_view octets) {
  litteral_emprunte(octets);
  // Replaces the borrowed view by an owned copy in the chunk's text. `litteral("abc")` thus leaves
  // a chunk ending in " {3}" that waits, then a chunk "abc" to which later words are appended.
  morceaux_.back() = {std::string(octets), false};
  return *this;
}

Commande& Commande::litteral_emprunte(std::string_view octets) {
  auto& m = morceaux_.back();
  m.texte.append(fmt::format(" {{{}}}", octets.size()));
  m.attendre_suite = true;
  // `m` must not be used after this push, which may reallocate the vector. The new chunk's empty
  // text collects whatever follows the literal.
  morceaux_.push_back({std::string(), false, octets});
  return *this;
}

Commande& Commande::citee(std::string_view s) {
  auto q = chaine_citee(s);
  if (!q) {
    refuser();
    return *this;
  }
  return atome(*q);
}

Commande& Commande::nom_dossier(std::string_view s) { return citee(s); }

std::size_t Commande::longueur() const {
  std::size_t n = 0;
  // The 2 counts the CRLF sent after a literal header.
  for (const auto& m : morceaux_) n += m.emprunt.size() + m.texte.size() + (m.attendre_suite ? 2 : 0);
  return n;
}

std::string ensemble_uids(const std::vector<std::uint32_t>& uids) {
  std::string r;
  for (std::size_t i = 0; i < uids.size(); ++i) {
    if (i) r.push_back(',');
    r.append(fmt::format("{}", uids[i]));
  }
  return r;
}

std::vector<std::string> morceaux_uids(const std::vector<std::uint32_t>& uids, std::size_t longueur_max) {
  std::vector<std::string> r;
  std::string cour;
  for (auto u : uids) {
    auto n = fmt::format("{}", u);
    // With a limit of 5, the UIDs 10, 11, 12 give "10,11" (2 + 1 + 2 = 5, still allowed) and "12".
    // A UID longer than the limit still gets a part of its own, and an empty input gives no part.
    if (!cour.empty() && cour.size() + 1 + n.size() > longueur_max) {
      r.push_back(std::move(cour));
      cour.clear();
    }
    if (!cour.empty()) cour.push_back(',');
    cour.append(n);
  }
  if (!cour.empty()) r.push_back(std::move(cour));
  return r;
}

// ---------------------------------------------------------------- session

std::unique_ptr<Flux> flux_descripteur(int fd) { return std::make_unique<FluxDescripteur>(fd); }

Session::Session(std::unique_ptr<Flux> flux, int fd_double) : flux_(std::move(flux)), fd_double_(fd_double) {}

Session::~Session() {
  // The stream goes first, so the socket is still held open by the second descriptor while the
  // stream's destructor runs.
  flux_.reset();
  if (fd_double_ >= 0) ::close(fd_double_);
}

Resultat<std::size_t> Session::lire_flux(std::size_t n, bool attendre) {
  // Consumed bytes are dropped only once they fill half the buffer, so each move copies no more
  // than it frees: with 10000 bytes and a start at 6000, 4000 are moved.
  if (debut_ > 0 && debut_ * 2 >= tampon_.size()) {
    tampon_.erase(0, debut_);
    debut_ = 0;
  }
  Resultat<std::size_t> r;
  auto avant = tampon_.size();
  // Avoids zero-filling room that the read overwrites. The returned size counts only received
  // bytes, so a failed read leaves the earlier content as it was.
  tampon_.resize_and_overwrite(avant + n, [&](char* p, std::size_t) {
    r = attendre ? flux_->lire(p + avant, n) : flux_->lire_sans_attendre(p + avant, n);
    return avant + (r ? *r : 0);
  });
  return r;
}

// Reads at least `au_moins` bytes, or one read's worth when it is 0.
Resultat<void> Session::remplir(std::size_t au_moins) {
  // Reached only when the buffer holds no whole response, so answers that arrived before the
  // failure are delivered first. It is reported once, then cleared.
  if (echec_differe_) {
    auto e = std::move(*echec_differe_);
    echec_differe_.reset();
    return std::unexpected(std::move(e));
  }
  if (tampon_.size() - debut_ > reponse_max) return std::unexpected(Echec{GenreEchec::Autre, "réponse trop longue"});
  if (au_moins > taille_lecture) tampon_.reserve(tampon_.size() + std::min(au_moins, avance_litteral));
  std::size_t recu = 0;
  do {
    // A need of 0 asks for 8192 bytes and stops after one read; a need of 20 MiB asks for 16 MiB
    // first, then for what remains. Bytes beyond the need stay buffered for the next response.
    auto r = lire_flux(std::clamp(au_moins - recu, taille_lecture, avance_litteral), true);
    if (!r) return std::unexpected(r.error());
    if (*r == 0) return std::unexpected(Echec{GenreEchec::Fermee, ""});
    recu += *r;
  } while (recu < au_moins);
  return {};
}

// Gives the room of a consumed large response back, once what is left is
// small beside it (so the copy of the rest stays cheap).
void Session::alleger_tampon() {
  std::size_t reste = tampon_.size() - debut_;
  // With a capacity of 1 MiB, 100 KiB left over is copied to a smaller string (400 KiB is under 1
  // MiB), while 300 KiB stays where it is.
  if (tampon_.capacity() <= tampon_garde || reste * 4 > tampon_.capacity()) return;
  std::string(tampon_, debut_).swap(tampon_);
  debut_ = 0;
}

void Session::noter_capacites(const Reponse& r) {
  std::vector<std::string> mots;
  if (r.genre == Reponse::Genre::NonEtiquetee && r.est("CAPABILITY")) {
    for (const auto& v : r.valeurs)
      if (v.nature == Valeur::Nature::Atome) mots.push_back(v.texte);
  } else if (r.est_statut() && r.texte.size() > 12 && egal_sans_casse_ascii(r.texte.substr(0, 12), "[CAPABILITY ")) {
    auto fin = r.texte.find(']');
    std::string_view liste(r.texte);
    // 12 is the length of "[CAPABILITY ". From "[CAPABILITY IMAP4rev1 IDLE] ready" this keeps
    // "IMAP4rev1 IDLE"; without a closing bracket the whole remainder is taken.
    liste = liste.substr(12, fin == std::string::npos ? std::string_view::npos : fin - 12);
    std::size_t i = 0;
    while (i < liste.size()) {
      auto j = liste.find(' ', i);
      if (j == std::string_view::npos) j = liste.size();
      if (j > i) mots.emplace_back(liste.substr(i, j - i));
      i = j + 1;
    }
  } else {
    return;
  }
  // Replaces the list instead of merging, since a server may announce different capabilities after
  // login. Responses without a list returned above and leave the old one in place.
  capacites_ = std::move(mots);
}

bool Session::a_capacite(std::string_view c) const {
  return std::any_of(capacites_.begin(), capacites_.end(), [&](const std::string& m) { return m == c; });
}

// The next response when all of it is in the buffer; else nullopt, with the
// bytes still needed in `besoin` (0: up to a line end).
Resultat<std::optional<Reponse>> Session::reponse_en_tampon(std::size_t& besoin) {
  auto reste = std::string_view(tampon_).substr(debut_);
  // The delimiter remembers how far it got, so each call must pass the same response start, and it
  // is reset once that response is whole.
  auto d = delimiteur_.avancer(reste);
  if (d.etat == Analyse::Etat::Erreur) return std::unexpected(Echec{GenreEchec::Autre, d.erreur});
  if (d.etat == Analyse::Etat::Incomplete) {
    besoin = d.besoin;
    return std::nullopt;
  }
  delimiteur_ = Delimiteur();
  auto a = analyser_reponse(reste.substr(0, d.consomme));
  if (a.etat == Analyse::Etat::Erreur) return std::unexpected(Echec{GenreEchec::Autre, a.erreur});
  if (a.etat != Analyse::Etat::Complete)
    return std::unexpected(Echec{GenreEchec::Autre, "réponse sans fin reconnaissable"});
  // Must come before `alleger_tampon`, which may free the storage that `reste` points into.
  if (brut_ && a.reponse.genre == Reponse::Genre::NonEtiquetee) brut_->append(reste.substr(0, a.consomme));
  debut_ += a.consomme;
  alleger_tampon();
  noter_capacites(a.reponse);
  return std::optional<Reponse>(std::move(a.reponse));
}

Resultat<Reponse> Session::lire_reponse() {
  for (;;) {
    std::size_t besoin = 0;
    // The buffer is tried before the socket: one read often brings several responses, and blocking
    // while one is already there could wait forever.
    auto r = reponse_en_tampon(besoin);
    if (!r) return std::unexpected(r.error());
    if (*r) return std::move(**r);
    if (auto e = remplir(besoin); !e) return std::unexpected(e.error());
  }
}

Resultat<Reponse> Session::accueil() {
  auto r = lire_reponse();
  if (!r) return r;
  // PREAUTH succeeds as well as OK, so a caller that must know whether login is still needed has
  // to look at the returned response.
  if (r->genre == Reponse::Genre::NonEtiquetee && (r->est("OK") || r->est("PREAUTH"))) return r;
  if (r->genre == Reponse::Genre::NonEtiquetee && r->est("BYE"))
    return std::unexpected(Echec{GenreEchec::Fermee, r->texte});
  return std::unexpected(Echec{GenreEchec::Autre, "accueil inattendu : " + r->nom});
}

Resultat<void> Session::envoyer_morceau(std::string_view texte) { return flux_->ecrire(texte); }

Resultat<Reponses> Session::executer(const Commande& c) {
  // Checked before a tag is taken or a byte sent, so a refused command leaves the session
  // untouched.
  if (c.refus()) return std::unexpected(echec_valeur_refusee());
  auto etiquette = fmt::format("V{}", ++compteur_);
  Reponses rep;
  const auto& ms = c.morceaux();
  // Gives nullopt for a response that does not end this command. On OK it moves `rep` out, so
  // callers must return at once.
  auto fin_attendue = [&](Reponse& r) -> std::optional<Resultat<Reponses>> {
    if (r.genre != Reponse::Genre::Etiquetee || r.etiquette != etiquette) return std::nullopt;
    if (r.est("OK")) {
      rep.fin = std::move(r);
      return Resultat<Reponses>(std::move(rep));
    }
    if (r.est("NO")) return Resultat<Reponses>(std::unexpected(Echec{GenreEchec::No, r.texte}));
    if (r.est("BAD")) return Resultat<Reponses>(std::unexpected(Echec{GenreEchec::Bad, r.texte}));
    return Resultat<Reponses>(std::unexpected(Echec{GenreEchec::Autre, "statut inattendu : " + r.nom}));
  };
  // For LOGIN with "bob" and "é", the first turn sends `V1 LOGIN "bob" {2}` and CRLF and waits for
  // "+"; the second sends the two bytes and CRLF.
  for (std::size_t i = 0; i < ms.size(); ++i) {
    std::string ligne = i == 0 ? etiquette + " " + ms[i].texte : ms[i].texte;
    ligne.append("\r\n", ms[i].attendre_suite || i + 1 == ms.size() ? 2 : 0);
    if (!ms[i].emprunt.empty())
      if (auto e = envoyer_morceau(ms[i].emprunt); !e) return std::unexpected(e.error());
    if (auto e = envoyer_morceau(ligne); !e) return std::unexpected(e.error());
    if (!ms[i].attendre_suite) break;
    for (;;) {
      auto r = lire_reponse();
      if (!r) return std::unexpected(r.error());
      if (r->genre == Reponse::Genre::Suite) break;
      // A tagged answer in place of "+" ends the command, so the remaining chunks must not go out:
      // the server would read them as new commands. Even OK is an error here, as the literal was
      // never sent.
      if (auto f = fin_attendue(*r)) {
        if (*f) return std::unexpected(Echec{GenreEchec::Autre, "littéral refusé"});
        return *f;
      }
      if (r->genre == Reponse::Genre::NonEtiquetee) garder(rep, std::move(*r));
    }
  }
  for (;;) {
    auto r = lire_reponse();
    if (!r) return std::unexpected(r.error());
    if (auto f = fin_attendue(*r)) return std::move(*f);
    if (r->genre == Reponse::Genre::NonEtiquetee) garder(rep, std::move(*r));
  }
}

void Session::garder(Reponses& rep, Reponse r) {
  rep.non_etiquetees.push_back(std::move(r));
  // The handler gets a reference into the vector, valid only during the call because the next push
  // may move the elements.
  if (a_chaque_ != nullptr && *a_chaque_) (*a_chaque_)(rep.non_etiquetees.back());
}

Resultat<Reponses> Session::executer(const Commande& c, const std::function<void(const Reponse&)>& a_chaque) {
  a_chaque_ = &a_chaque;
  auto r = executer(c);
  a_chaque_ = nullptr;
  return r;
}

Resultat<Reponses> Session::executer_brut(const Commande& c) {
  std::string octets;
  brut_ = &octets;
  auto r = executer(c);
  // `octets` is local, so the pointer must be cleared before returning, on failure too.
  brut_ = nullptr;
  if (r) r->brut = utf8_avec_remplacement(octets);
  return r;
}

// Call it between commands only: it discards tagged answers as well. A response that has only
// partly arrived stays buffered and is completed by the next `lire_reponse`.
void Session::vider_non_sollicitees() {
  std::size_t lu = 0;
  while (!echec_differe_ && lu < borne_non_sollicitees) {
    auto r = lire_flux(std::min(taille_lecture, borne_non_sollicitees - lu), false);
    if (!r) {
      echec_differe_ = r.error();
      break;
    }
    if (*r == 0) break;
    lu += *r;
  }
  for (;;) {
    std::size_t besoin = 0;
    auto r = reponse_en_tampon(besoin);
    if (!r || !*r) break;
  }
  alleger_tampon();
}

bool Session::poser_delai_lecture(std::chrono::milliseconds d) {
  if (fd_double_ < 0) return false;
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 µs. The option belongs to the socket, not the descriptor, so it
  // also governs the stream's own reads; a zero delay means no time-out.
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  return ::setsockopt(fd_double_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

void Session::couper() {
  // shutdown acts on the connection itself, so a read blocked on the stream's descriptor wakes up;
  // closing this descriptor would not do that. It stays open until the destructor.
  if (fd_double_ >= 0) ::shutdown(fd_double_, SHUT_RDWR);
}

Resultat<void> Session::lire_capacites() {
  // The responses can be ignored because `noter_capacites` recorded the list while they were being
  // read.
  auto r = executer(Commande("CAPABILITY"));
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace velto::mail::imap
