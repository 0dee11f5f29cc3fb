// Opening one authenticated IMAP session to the mail host: TCP to port 993,
// TLS from the first byte (compiled-in roots only, host name checked), the
// greeting, LOGIN. Remembers the (user, password) pairs the server refused so
// they are never presented again in this process, and lets one connection
// attempt per box run at a time.
//
// The TLS configuration and the TCP step it uses are those every encrypted mail
// connection shares (mail/transport/liaison_tls.hpp, mail/transport/tcp.hpp).
//
// Lock order: the map of connect locks is released before a box's connect lock
// is taken; that lock is held for the whole attempt; the lock of the refused
// pairs is taken briefly inside it and never with the reserve's lock.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mail/erreurs_mail.hpp"
#include "mail/imap/imap.hpp"
#include "mail/transport/liaison_tls.hpp"
#include "mail/transport/tcp.hpp"

namespace velto::mail {

using SessionImap = std::unique_ptr<imap::Session>;
using ResultatSession = std::expected<SessionImap, std::string>;

// connecter_tcp_vers towards the mail host.
std::expected<int, std::string> connecter_tcp(std::uint16_t port);

// The user key: the box's user name with full Unicode lowercasing (not trimmed).
std::string cle_utilisateur(std::string_view utilisateur);
// Keyed 64-bit fingerprint of (user key, password), not stable across runs.
std::uint64_t empreinte_session(std::string_view utilisateur, std::string_view mot_de_passe);

// Classification of the text of a NO answer to LOGIN.
bool trop_de_connexions(std::string_view texte);
bool est_refus_identifiants(std::string_view texte);

// The sentence of a refused password: the account's (`repli`) or the box's.
std::string texte_refus(bool repli);
// The refusal sentence when the pair was refused before in this process.
std::expected<void, std::string> refus_memorise(std::string_view utilisateur, std::string_view mot_de_passe,
                                                bool repli);
// Records a pair refused by the server (LOGIN here; the SMTP path calls it too).
void noter_refus_connu(std::string_view utilisateur, std::string_view mot_de_passe);
// Forgets the refused pairs of one user key (any password), or all of them.
void oublier_refus_connus(const std::optional<std::string>& utilisateur);

// The box's password and whether it is the account password used as fallback.
struct MotDePasseImap {
  std::string mot_de_passe;
  bool repli = false;
};
std::expected<MotDePasseImap, std::string> mot_de_passe_imap(std::string_view utilisateur);
// The box's password alone, or the lookup's French sentence (no code).
std::expected<std::string, std::string> mot_de_passe_boite(std::string_view adresse);

// A new logged-in session for `utilisateur`, or a mail error text.
ResultatSession connecter_imap(std::string_view utilisateur, std::string_view mot_de_passe, bool repli);
// The same with the kind of the IMAP failure of the greeting or LOGIN beside the text.
using SessionOuErreur = std::expected<SessionImap, ErreurMail>;
SessionOuErreur connecter_imap_genre(std::string_view utilisateur, std::string_view mot_de_passe, bool repli);

// The same with the TCP and TLS steps supplied by `ouvrir` (which answers an
// error text of the mail client); the locks, the greeting, LOGIN and the
// refusal bookkeeping are those of `connecter_imap`.
using Ouvreur = std::function<ResultatSession()>;
ResultatSession connecter_imap_avec(std::string_view utilisateur, std::string_view mot_de_passe, bool repli,
                                    const Ouvreur& ouvrir);
SessionOuErreur connecter_imap_avec_genre(std::string_view utilisateur, std::string_view mot_de_passe, bool repli,
                                          const Ouvreur& ouvrir);

// The TCP and TLS steps of `connecter_imap` towards `hote`:`port`.
ResultatSession ouvrir_session_tls(std::string_view hote, std::uint16_t port, const DelaisTcp& delais = {});

}  // namespace velto::mail
