// The folder refresh of the mail copy against an IMAP server: the first
// refresh of a folder (wall time, also less its pauses between batches, and
// command lines from Dovecot's rawlog) and the refresh of the same folder
// unchanged; a 200-message page from the copy beside the same page read from
// the server; a two-word search of the cached headers of a second folder with
// the server silent beside the server's own UID SEARCH TEXT. Ratios printed.
// Usage: velto_banc_rafraichir USER PASSWORD FOLDER SEARCH_FOLDER RAWLOG_DIR "WORD WORD"
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "cache_mail/copie.hpp"
#include "cache_mail/enregistrements.hpp"
#include "cache_mail/rafraichir.hpp"
#include "cache_mail/services.hpp"
#include "cache_mail/stockage.hpp"
#include "commun/fichiers.hpp"
#include "mail/dossiers/dossiers.hpp"
#include "mail/lecture/lecture_imap.hpp"
#include "mail/lecture/lecture_message.hpp"
#include "mail/imap/reserve_imap.hpp"
#include "banc_copie.hpp"

namespace fs = std::filesystem;
using namespace velto;
using namespace velto::cache_mail;
using Montre = std::chrono::steady_clock;
using bancs::echec;
using bancs::ms_depuis;

namespace {

// Command lines of every finished session log, then the logs removed.
std::size_t commandes(const fs::path& rawlog) {
  // The sessions are let go first so that the server can finish their logs, and the half second
  // gives it time to write them. Callers stop their clock before calling, so this wait is in no
  // printed time.
  mail::reserve().oublier_sessions(std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(rawlog)) {
    // In a Dovecot rawlog the .in files hold what the client sent, so server replies are not
    // counted.
    if (e.path().extension() == ".in")
      if (auto t = lire_fichier(e.path()))
        for (char c : *t) n += c == '\n';
    // Files of either direction are deleted, so the next call counts from zero. RAWLOG_DIR must
    // therefore hold nothing worth keeping.
    fs::remove(e.path());
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) return echec("usage: velto_banc_rafraichir USER PASSWORD FOLDER SEARCH_FOLDER RAWLOG_DIR \"WORDS\"");
  const std::string boite = argv[1], mot_de_passe = argv[2], dossier = argv[3], dossier_recherche = argv[4];
  const fs::path rawlog = argv[5];
  const std::string recherche = argv[6];
  bancs::connecter_avec(mot_de_passe);
  // The name is fixed, so two runs at once would share this copy. The error returns below leave
  // the folder on disk.
  const fs::path dossier_copie = fs::temp_directory_path() / "velto-banc-rafraichir";
  if (auto v = bancs::copie_vide(dossier_copie); !v) return echec(v.error());
  CopieMails& c = *copie_mails();
  (void)commandes(rawlog);

  // The logs were emptied just before, so the next count belongs to this refresh alone.
  auto debut = Montre::now();
  if (auto r = rafraichir_dossier(boite, dossier, true); !r) return echec(r.error());
  const double premier_ms = ms_depuis(debut);
  const std::size_t premier_cmd = commandes(rawlog);
  auto stockes = bancs::uids_en_copie(boite, dossier);
  if (!stockes) return echec(stockes.error());
  auto& [k, uids] = *stockes;
  // Rounds up, since a partly filled batch is still a batch: if LOT_ENTETES were 200, 450 uids
  // would give 649 / 200 = 3.
  const std::size_t lots = (uids.size() + LOT_ENTETES - 1) / LOT_ENTETES;
  // Pauses fall between batches, so 3 batches have 2. The test for zero keeps the unsigned
  // subtraction from wrapping on an empty folder.
  const double pauses_ms = double(lots > 0 ? lots - 1 : 0) * double(PAUSE_LOTS.count());

  debut = Montre::now();
  // Same call as before, now over a filled copy, and again right after the logs were emptied, so
  // both refreshes start alike.
  if (auto r = rafraichir_dossier(boite, dossier, true); !r) return echec(r.error());
  const double inchange_ms = ms_depuis(debut);
  const std::size_t inchange_cmd = commandes(rawlog);

  debut = Montre::now();
  auto page_lue = entetes_uids({boite, dossier, k, uids, {}, 200, 0, true});
  const double page_copie_ms = ms_depuis(debut);
  // Two levels of failure: the outer value is absent when the copy gives no answer, the inner one
  // carries the error of an answer that failed.
  if (!page_lue) return echec("la copie ne répond pas");
  auto& page = *page_lue;
  if (!page) return echec(page.error());
  // The session is obtained before the clock starts, so the server's page time leaves out
  // connecting and opening the folder.
  auto session = mail::session_sur_dossier(boite, dossier);
  if (!session) return echec(session.error());
  bool saine = false;
  debut = Montre::now();
  auto page_serveur = mail::page_du_serveur(*session->session, dossier, std::nullopt, mail::Periode{}, 200, 0, saine);
  const double page_serveur_ms = ms_depuis(debut);
  if (!page_serveur) return echec(page_serveur.error());
  mail::rendre_session(std::move(*session));

  // Fills the copy for the search folder; this refresh is not timed.
  if (auto r = rafraichir_dossier(boite, dossier_recherche, true); !r) return echec(r.error());
  std::string k2;
  std::size_t en_copie = 0;
  {
    // The block releases the slot before the search, which needs the same copy. If the uids cannot
    // be read, en_copie stays 0, which affects the printed count and nothing else.
    auto slot = c.copie.prendre();
    k2 = empreinte_dossier(**slot, boite, dossier_recherche);
    if (auto u = uids_dossier(**slot, k2)) en_copie = u->size();
  }
  debut = Montre::now();
  auto trouves_lus = chercher_dans_copie({boite, dossier_recherche, k2, {}, {}, 200, 0, true}, recherche);
  const double recherche_copie_ms = ms_depuis(debut);
  if (!trouves_lus) return echec("la copie ne répond pas");
  auto& trouves = *trouves_lus;
  if (!trouves) return echec(trouves.error());
  // The earlier session was moved away when handed back, so the variable gets a new one before it
  // is read again.
  session = mail::session_sur_dossier(boite, dossier_recherche);
  if (!session) return echec(session.error());
  debut = Montre::now();
  auto serveur = mail::chercher_uids(*session->session, recherche, std::nullopt, std::nullopt);
  const double recherche_serveur_ms = ms_depuis(debut);
  if (!serveur) return echec(serveur.error());
  mail::rendre_session(std::move(*session));

  std::printf("premier rafraîchissement de %zu messages : %.1f ms, %.1f ms sans les %zu pauses ; %zu commandes\n",
              uids.size(), premier_ms, premier_ms - pauses_ms, lots > 0 ? lots - 1 : 0, premier_cmd);
  std::printf("rafraîchissement inchangé : %.1f ms ; %zu commandes\n", inchange_ms, inchange_cmd);
  // Above 1, the first refresh took longer than the unchanged one even without its pauses.
  std::printf("rapport premier sans pauses / inchangé : %.1f\n", (premier_ms - pauses_ms) / inchange_ms);
  // Copy over server: 5 ms against 50 ms prints 0.10, so below 1 the copy is faster.
  std::printf("page de %zu depuis la copie : %.1f ms ; page de %zu du serveur : %.1f ms ; rapport : %.2f\n",
              page->size(), page_copie_ms, page_serveur->size(), page_serveur_ms, page_copie_ms / page_serveur_ms);
  // Both match counts are printed because they may differ: IMAP's TEXT key also looks in message
  // bodies, while the copy is searched by its cached headers.
  std::printf("recherche « %s » dans %zu en-têtes copiés (serveur muet) : %.1f ms, %zu trouvés ; "
              "UID SEARCH TEXT du serveur : %.1f ms, %zu trouvés ; rapport : %.2f\n",
              recherche.c_str(), en_copie, recherche_copie_ms, trouves->size(), recherche_serveur_ms, serveur->size(),
              recherche_copie_ms / recherche_serveur_ms);
  fs::remove_all(dossier_copie);
  return 0;
}
