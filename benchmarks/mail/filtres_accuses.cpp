// Times, for the benchmark script, N rounds of one of two mail operations as
// the commands run them, and prints the wall time in seconds:
//   sieve N         a 64 KiB script stored, then listed and read back (two connections)
//   accuses ID N    the read receipts of ID found in INBOX (pooled session)
// Usage: velto_banc_filtres_accuses sieve N | accuses ID N   (alice's box, secret-alice)
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "mail/accuses/recherche_accuses.hpp"
#include "mail/sieve/commandes_sieve.hpp"

namespace {

constexpr const char* alice = "alice@courriel.test";

int echec(const std::string& texte) {
  fmt::print(stderr, "{}\n", texte);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "sieve" && argc == 3) || (mode == "accuses" && argc == 4))) {
    fmt::print(stderr, "usage : velto_banc_filtres_accuses sieve N | accuses ID N\n");
    return 2;
  }
  // alice is the signed-in account: her box uses the account password.
  velto::comptes::StoredAccount compte{"https://cloud.nuage.test", alice, "Alice", "", ""};
  if (!velto::comptes::ecrire_compte_stocke(velto::comptes::ENTREE_COMPTE, compte) ||
      !velto::comptes::enregistrer_trousseau(velto::comptes::cle_compte(compte), "secret-alice"))
    return echec("trousseau indisponible");
  const int n = std::stoi(argv[argc - 1]);
  std::string script = "keep;\r\n";
  script += std::string(velto::mail::taille_max_script - script.size() - 2, '#') + "\r\n";
  auto debut = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    if (mode == "sieve") {
      if (auto e = velto::mail::corps_sieve_ecrire(alice, "banc", script, std::nullopt); !e) return echec(e.error());
      auto l = velto::mail::corps_sieve_lire(alice, "banc");
      if (!l) return echec(l.error());
      if (l->contenu != script) return echec("script relu différent");
    } else {
      auto a = velto::mail::chercher_accuses(alice, argv[2]);
      if (!a) return echec(a.error());
      if (a->size() != velto::mail::candidats_max_accuses) return echec(fmt::format("{} accusés trouvés", a->size()));
    }
  }
  fmt::print("{:.3f}\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count());
  return 0;
}
