// Moves the messages of one folder from one box to another the way
// mail_transfer does, then sets \Seen on every UID of a large folder the way
// mail_set_flags does beside SELECT and one UID STORE over the range; reports the wall
// times, the IMAP commands per message by verb (read back from Dovecot's
// rawlog) and the logins per box (from Dovecot's log). Fails when a box was
// logged in more than once or a message took more commands than its steps
// (read, two checks around the APPEND, the move to the trash, each session
// taken from the reserve after its NOOP check).
// Usage: velto_banc_changements DOVECOT_DIR SOURCE PASSWORD TARGET PASSWORD FOLDER COUNT LARGE_FOLDER LARGE_COUNT
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commun/fichiers.hpp"
#include "mail/changements/changements.hpp"
#include "mail/imap/connexion_imap.hpp"
#include "mail/imap/reserve_imap.hpp"

namespace fs = std::filesystem;
using namespace velto::mail;
using Horloge = std::chrono::steady_clock;

namespace {

// Commands of one message, each session taken from the reserve after its NOOP
// check: source NOOP, SELECT, FETCH; target NOOP, SELECT, SEARCH, APPEND,
// SELECT, SEARCH; source NOOP, SELECT, CAPABILITY, MOVE. The first message's
// sessions are new (no NOOP), and each box adds its LOGOUT at the end.
constexpr std::size_t commandes_par_message = 13;

double ms_depuis(Horloge::time_point debut) {
  return std::chrono::duration<double, std::milli>(Horloge::now() - debut).count();
}

// The verbs of the tagged command lines in every session log of the folder
// (literal bytes between them are not command lines).
std::map<std::string, std::size_t> verbes(const fs::path& rawlog) {
  std::map<std::string, std::size_t> n;
  for (const auto& e : fs::directory_iterator(rawlog)) {
    if (e.path().extension() != ".in") continue;
    auto texte = velto::lire_fichier(e.path());
    if (!texte) continue;
    std::size_t i = 0;
    while (i < texte->size()) {
      auto fin = texte->find('\n', i);
      if (fin == std::string::npos) fin = texte->size();
      std::string ligne = texte->substr(i, fin - i);
      i = fin + 1;
      auto blanc = ligne.find(' ');  // the time stamp
      if (blanc == std::string::npos) continue;
      ligne.erase(0, blanc + 1);
      if (ligne.size() < 2 || ligne[0] != 'V' || !std::isdigit(static_cast<unsigned char>(ligne[1]))) continue;
      auto debut = ligne.find(' ');
      if (debut == std::string::npos) continue;
      auto mot = ligne.substr(debut + 1, ligne.find_first_of(" \r", debut + 1) - debut - 1);
      if (mot == "UID") {
        auto suite = ligne.substr(debut + 5, ligne.find_first_of(" \r", debut + 5) - debut - 5);
        mot += " " + suite;
      }
      ++n[mot];
    }
  }
  return n;
}

std::size_t connexions(const fs::path& journal, const std::string& u) {
  auto texte = velto::lire_fichier(journal).value_or("");
  std::size_t n = 0;
  const std::string motif = "Login: user=<" + u + ">";
  for (auto p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
  return n;
}

// Ends every pooled session and waits for Dovecot to write their logs.
void finir_sessions() {
  reserve().oublier_sessions(std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 10) {
    std::fprintf(stderr,
                 "usage: %s DOVECOT_DIR SOURCE PASSWORD TARGET PASSWORD FOLDER COUNT LARGE_FOLDER LARGE_COUNT\n",
                 argv[0]);
    return 2;
  }
  const fs::path d = argv[1];
  const std::string source = argv[2], cible = argv[4], dossier = argv[6], gros = argv[8];
  const std::map<std::string, std::string> mots_de_passe{{source, argv[3]}, {cible, argv[5]}};
  const auto nombre = static_cast<std::uint32_t>(std::stoul(argv[7]));
  const auto nombre_gros = static_cast<std::uint32_t>(std::stoul(argv[9]));
  DependancesReserve dep;
  dep.mot_de_passe = [&](std::string_view u) -> std::expected<MotDePasseImap, std::string> {
    return MotDePasseImap{mots_de_passe.at(std::string(u)), false};
  };
  reserve().changer_dependances(std::move(dep));

  // ---------------------------------------------------------------- transfer
  for (const auto& e : fs::directory_iterator(d / "rawlog")) fs::remove(e.path());
  const auto logins_source = connexions(d / "dovecot.log", source), logins_cible = connexions(d / "dovecot.log", cible);
  ArgumentsTransfert a{source, dossier, {}, cible, "INBOX", false, "Trash"};
  for (std::uint32_t u = 1; u <= nombre; ++u) a.uids.push_back(u);
  auto debut = Horloge::now();
  auto r = corps_transferer(a);
  const double ms = ms_depuis(debut);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  finir_sessions();
  auto v = verbes(d / "rawlog");
  std::size_t total = 0;
  std::string detail;
  for (const auto& [mot, n] : v) {
    total += n;
    detail += fmt::format(" {} {:.2f}", mot, double(n) / nombre);
  }
  const auto ls = connexions(d / "dovecot.log", source) - logins_source;
  const auto lc = connexions(d / "dovecot.log", cible) - logins_cible;
  std::printf("transfert de %u messages : %.0f ms (%.2f ms par message), %.2f commandes par message :%s\n", nombre, ms,
              ms / nombre, double(total) / nombre, detail.c_str());
  std::printf("connexions : %zu pour %s, %zu pour %s\n", ls, source.c_str(), lc, cible.c_str());
  bool bon = ls == 1 && lc == 1 && total <= commandes_par_message * nombre;

  // ---------------------------------------------------------------- flags
  // The logs were read once the reserve was emptied: a logged-in session of
  // the source box goes back into it, as the baseline's connection is logged
  // in before its timing starts.
  auto gardee = obtenir_session(source);
  if (!gardee) {
    std::fprintf(stderr, "%s\n", gardee.error().c_str());
    return 1;
  }
  rendre_session(std::move(*gardee));
  std::vector<std::uint32_t> uids;
  for (std::uint32_t u = 1; u <= nombre_gros; ++u) uids.push_back(u);
  debut = Horloge::now();
  auto m = corps_marquer(source, gros, uids, "seen", true);
  const double ms_marquage = ms_depuis(debut);
  if (!m) {
    std::fprintf(stderr, "%s\n", m.error().c_str());
    return 1;
  }
  // The baseline, on a connection already logged in as ours is: SELECT of the
  // folder and one UID STORE over the range, both timed as ours opens the
  // folder in its own time.
  auto s = connecter_imap(source, mots_de_passe.at(source), false);
  if (!s) {
    std::fprintf(stderr, "connexion directe impossible\n");
    return 1;
  }
  debut = Horloge::now();
  if (!(*s)->executer(imap::Commande("SELECT").nom_dossier(gros))) {
    std::fprintf(stderr, "SELECT direct impossible\n");
    return 1;
  }
  auto plage = (*s)->executer(imap::Commande("UID STORE").atome(fmt::format("1:{}", nombre_gros)).atome(
      "-FLAGS.SILENT (\\Seen)"));
  const double ms_plage = ms_depuis(debut);
  if (!plage) {
    std::fprintf(stderr, "%s\n", plage.error().texte.c_str());
    return 1;
  }
  fermer_session(std::move(*s));
  std::printf("marquage de %u UID (session gardée) : %.0f ms ; SELECT puis une commande UID STORE 1:%u (connexion "
              "identifiée) : %.0f ms ; rapport : %.2f\n", nombre_gros,
              ms_marquage, nombre_gros, ms_plage, ms_marquage / ms_plage);
  if (!bon) std::printf("ÉCHEC : plus d’une connexion par boîte ou plus de %zu commandes par message\n",
                        commandes_par_message);
  return bon ? 0 : 1;
}
