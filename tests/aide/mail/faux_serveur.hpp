// A scripted IMAP (or line-based SMTP) server on one end of a socket pair, for
// the client-side tests.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mail/imap/imap.hpp"

namespace velto::mail::essais {

// `script` gets the tag and the rest of each command line (literals inlined)
// and answers the bytes to send back, where "{t}" stands for the tag. The
// answer "FERMER" closes the connection; "MUET" sends nothing.
class FauxServeur {
 public:
  using Script = std::function<std::string(const std::string& commande)>;
  // IMAP: tagged commands with literals; lignes: every line whole, untagged.
  enum class Forme { imap, lignes };

  FauxServeur(std::string accueil, Script script, Forme forme = Forme::imap)
      : script_(std::move(script)), forme_(forme) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    client_ = fds[0];
    serveur_ = fds[1];
    fil_ = std::thread([this, a = std::move(accueil)] { servir(a); });
  }
  ~FauxServeur() {
    ::shutdown(serveur_, SHUT_RDWR);
    if (fil_.joinable()) fil_.join();
    ::close(serveur_);
  }

  // The client side, to be used once.
  std::unique_ptr<imap::Session> session() {
    int d = ::dup(client_);
    return std::make_unique<imap::Session>(imap::flux_descripteur(client_), d);
  }

  // The client side as a bare descriptor, to be used once instead of session().
  int client() const { return client_; }
  // Waits until the server has read everything the client sent before hanging up.
  void attendre_fin() { fil_.join(); }

  std::vector<std::string> commandes() {
    std::lock_guard l(m_);
    return commandes_;
  }
  bool a_recu(std::string_view debut) {
    for (const auto& c : commandes())
      if (c.starts_with(debut)) return true;
    return false;
  }
  // Sends bytes on the server's own initiative.
  void envoyer(std::string_view o) { (void)!::send(serveur_, o.data(), o.size(), MSG_NOSIGNAL); }

 private:
  static std::string remplacer(std::string r, const std::string& t) {
    for (auto p = r.find("{t}"); p != std::string::npos; p = r.find("{t}", p + t.size())) r.replace(p, 3, t);
    return r;
  }

  void servir(const std::string& accueil) {
    envoyer(accueil);
    std::string tampon;
    char bloc[65536];
    for (;;) {
      auto lf = tampon.find("\r\n");
      if (lf == std::string::npos) {
        auto n = ::read(serveur_, bloc, sizeof bloc);
        if (n <= 0) return;
        tampon.append(bloc, static_cast<std::size_t>(n));
        continue;
      }
      // A line ending with {n}: ask for the literal and inline it.
      std::string ligne = tampon.substr(0, lf);
      if (forme_ == Forme::imap && ligne.ends_with("}")) {
        auto ouv = ligne.rfind('{');
        auto n = std::stoul(ligne.substr(ouv + 1, ligne.size() - ouv - 2));
        envoyer("+ suite\r\n");
        while (tampon.size() < lf + 2 + n + 2 || tampon.find("\r\n", lf + 2 + n) == std::string::npos) {
          auto k = ::read(serveur_, bloc, sizeof bloc);
          if (k <= 0) return;
          tampon.append(bloc, static_cast<std::size_t>(k));
        }
        ligne = tampon.substr(0, ouv) + "\x01" + tampon.substr(lf + 2, n) + "\x01";
        tampon.erase(0, lf + 2 + n);
        auto fin = tampon.find("\r\n");
        ligne += tampon.substr(0, fin);
        tampon.erase(0, fin + 2);
      } else {
        tampon.erase(0, lf + 2);
      }
      auto sp = forme_ == Forme::imap ? ligne.find(' ') : 0;
      std::string tag = ligne.substr(0, sp), reste = sp == std::string::npos ? "" : ligne.substr(sp ? sp + 1 : 0);
      {
        std::lock_guard l(m_);
        commandes_.push_back(reste);
      }
      auto r = script_(reste);
      if (r == "FERMER") {
        ::shutdown(serveur_, SHUT_RDWR);
        return;
      }
      if (r != "MUET") envoyer(remplacer(r, tag));
    }
  }

  Script script_;
  Forme forme_;
  int client_ = -1, serveur_ = -1;
  std::thread fil_;
  std::mutex m_;
  std::vector<std::string> commandes_;
};

// A script that answers OK to everything, with LOGOUT's BYE.
inline std::string tout_va_bien(const std::string& c) {
  if (c.starts_with("LOGOUT")) return "* BYE au revoir\r\n{t} OK fini\r\n";
  return "{t} OK fait\r\n";
}

}  // namespace velto::mail::essais
