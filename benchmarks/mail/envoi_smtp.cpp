// Submits one formatted message N times from alice to bob, one connection
// each, the way mail_send does; prints the wall time in seconds.
// Usage: velto_banc_envoi_smtp MESSAGE_FILE COUNT
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "commun/fichiers.hpp"
#include "mail/smtp/smtp.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage : velto_banc_envoi_smtp MESSAGE N\n");
    return 2;
  }
  auto message = velto::lire_fichier(argv[1]);
  if (!message) {
    fmt::print(stderr, "{}\n", message.error());
    return 1;
  }
  const velto::mail::Enveloppe enveloppe{"alice@courriel.test", {"bob@courriel.test"}};
  int n = std::stoi(argv[2]);
  auto debut = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i)
    if (auto r = velto::mail::envoyer_smtp("alice@courriel.test", "secret-alice", false, enveloppe, *message); !r) {
      fmt::print(stderr, "{}\n", r.error());
      return 1;
    }
  fmt::print("{:.3f}\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count());
  return 0;
}
