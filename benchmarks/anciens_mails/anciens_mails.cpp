// The old-mailbox measurement against a large mailbox: messages per second of
// the whole command path beside python's imaplib holding the same dialogue
// (LIST, STATUS, EXAMINE and the FETCH ranges; after a warming round, best of
// five each, alternated),
// then the budget shortened: how long the measurement runs past a budget-0 run,
// and the rawlog read against its deadline.
// Usage: velto_banc_anciens_mails HOST ADDRESS PASSWORD BASELINE_SCRIPT CA_FILE RAWLOG_DIR RAWLOG_CHECKER
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "anciens_mails/mesure.hpp"
#include "../../tests/aide/aide_commune.hpp"

namespace fs = std::filesystem;
using namespace velto;
using namespace velto::anciens_mails;
using Montre = std::chrono::steady_clock;

namespace {

int echec(const std::string& quoi) {
  std::fprintf(stderr, "%s\n", quoi.c_str());
  return 1;
}

struct Essai {
  std::uint64_t messages = 0, octets = 0;
  double secondes = 0;
  bool exact = false;
};

Resultat<Essai> mesurer(const std::string& hote, const std::string& adresse, const std::string& mdp) {
  auto debut = Montre::now();
  auto m = mesurer_ancienne_boite(DemandeMesure{"orange", hote, adresse, MotDePasse(mdp)});
  double s = std::chrono::duration<double>(Montre::now() - debut).count();
  if (!m) return std::unexpected(m.error());
  return Essai{m->messages, m->octets, s, m->exact};
}

void vider(const fs::path& dossier) {
  for (const auto& e : fs::directory_iterator(dossier)) fs::remove(e.path());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8)
    return echec("usage: velto_banc_anciens_mails HOST ADDRESS PASSWORD BASELINE_SCRIPT CA_FILE RAWLOG_DIR CHECKER");
  const std::string hote = argv[1], adresse = argv[2], mdp = argv[3], script = argv[4], ca = argv[5];
  const fs::path rawlog = argv[6];
  const std::string verificateur = argv[7];
  const std::string base = "python3 '" + script + "' '" + hote + "' '" + ca + "' '" + adresse + "' '" + mdp + "'";

  Essai nous, eux;
  nous.secondes = eux.secondes = 1e9;
  for (int i = 0; i <= 5; ++i) {  // round 0 warms the server's caches for both
    auto m = mesurer(hote, adresse, mdp);
    if (!m) return echec("mesure : " + m.error());
    std::istringstream l(essais::sortie(base));
    Essai e;
    if (!(l >> e.messages >> e.octets >> e.secondes)) return echec("imaplib : pas de résultat");
    if (i == 0) continue;
    if (m->secondes < nous.secondes) nous = *m;
    if (e.secondes < eux.secondes) eux = e;
  }
  double debit_nous = double(nous.messages) / nous.secondes, debit_eux = double(eux.messages) / eux.secondes;
  std::printf("mesure         %8llu messages %12llu octets  %.3f s  %.0f messages/s  exact=%s\n",
              static_cast<unsigned long long>(nous.messages), static_cast<unsigned long long>(nous.octets),
              nous.secondes, debit_nous, nous.exact ? "oui" : "non");
  std::printf("python imaplib %8llu messages %12llu octets  %.3f s  %.0f messages/s\n",
              static_cast<unsigned long long>(eux.messages), static_cast<unsigned long long>(eux.octets), eux.secondes,
              debit_eux);
  double rapport = debit_nous / debit_eux;
  std::printf("rapport %.2f (>= 0.90 requis)\n", rapport);
  int rc = 0;
  if (nous.octets != eux.octets || !nous.exact) rc = echec("ÉCHEC : les octets diffèrent ou la mesure n’est pas exacte");
  if (rapport < 0.90) rc = echec("ÉCHEC : moins de 90 % du débit d’imaplib");

  // The budget shortened: a budget-0 run gives the time up to the counts.
  reglages_mesure().budget = std::chrono::milliseconds(0);
  auto zero = mesurer(hote, adresse, mdp);
  const auto budget = std::chrono::milliseconds(1000);
  reglages_mesure().budget = budget;
  vider(rawlog);
  auto court = mesurer(hote, adresse, mdp);
  if (!zero || !court) return echec("mesure au budget réduit : " + (zero ? court.error() : zero.error()));
  const double b = std::chrono::duration<double>(budget).count();
  double depassement = court->secondes - zero->secondes - b;
  std::printf("budget 1 s : %.3f s, %.3f s de plus qu’au budget 0 (au plus 1 s après l’échéance), exact=%s\n",
              court->secondes, court->secondes - zero->secondes, court->exact ? "oui" : "non");
  if (depassement > 1.0 || court->exact) rc = echec("ÉCHEC : la mesure au budget réduit dépasse son échéance");
  std::fflush(stdout);
  auto verification = "python3 '" + verificateur + "' '" + rawlog.string() + "' " + std::to_string(b);
  if (std::system(verification.c_str()) != 0) rc = echec("ÉCHEC : une commande après l’échéance dans le rawlog");
  return rc;
}
