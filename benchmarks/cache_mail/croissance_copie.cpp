// One size of the mail copy's scaling benchmark, run in a process of its own:
// the first refresh of a folder into an empty copy (its pauses between batches
// skipped by the clock), then a search of its cached headers with the server
// taken as silent, first with nothing prepared (cold) and then again (warm).
// Prints one line: messages, refresh ms, refresh peak KiB, cold search ms,
// warm search ms (median of five), search peak KiB, matches.
// Usage: velto_banc_croissance USER PASSWORD FOLDER "WORD WORD"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cache_mail/copie.hpp"
#include "cache_mail/enregistrements.hpp"
#include "cache_mail/rafraichir.hpp"
#include "cache_mail/services.hpp"
#include "cache_mail/stockage.hpp"
#include "commun/temps.hpp"
#include "banc_copie.hpp"
#include "banc_mesures.hpp"

namespace fs = std::filesystem;
using namespace velto;
using namespace velto::cache_mail;
using Montre = std::chrono::steady_clock;
using bancs::echec;
using bancs::ms_depuis;
using bancs::pic_kio;
using bancs::remettre_pic;

namespace {

// The system clock, whose pauses return at once.
class HorlogeSansPause final : public Horloge {
 public:
  std::int64_t maintenant_ms() const override { return velto::maintenant_ms(); }
  Montre::time_point monotone() const override { return Montre::now(); }
  void pause(std::chrono::milliseconds) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return echec("usage: velto_banc_croissance USER PASSWORD FOLDER \"WORDS\"");
  const std::string boite = argv[1], mot_de_passe = argv[2], dossier = argv[3], recherche = argv[4];
  bancs::connecter_avec(mot_de_passe);
  const fs::path dossier_copie = fs::temp_directory_path() / ("velto-banc-croissance-" + dossier);
  static HorlogeSansPause horloge;
  if (auto v = bancs::copie_vide(dossier_copie, horloge); !v) return echec(v.error());
  CopieMails& c = *copie_mails();

  remettre_pic();
  auto debut = Montre::now();
  if (auto r = rafraichir_dossier(boite, dossier, true); !r) return echec(r.error());
  const double rafraichir_ms = ms_depuis(debut);
  const long rafraichir_kio = pic_kio();

  auto stockes = bancs::uids_en_copie(boite, dossier);
  if (!stockes) return echec(stockes.error());
  auto& [k, uids] = *stockes;
  const PageCopie page{boite, dossier, k, uids, {}, 200, 0, true, c.generation.load()};
  remettre_pic();
  std::size_t trouves = 0;
  std::vector<double> durees;
  for (int i = 0; i < 6; ++i) {
    debut = Montre::now();
    auto r = chercher_dans_copie(page, recherche);
    durees.push_back(ms_depuis(debut));
    if (!r) return echec("la copie ne répond pas");
    if (!*r) return echec((*r).error());
    trouves = (*r)->size();
  }
  const long recherche_kio = pic_kio();
  std::vector<double> chaudes(durees.begin() + 1, durees.end());
  std::nth_element(chaudes.begin(), chaudes.begin() + 2, chaudes.end());

  std::printf("%zu %.1f %ld %.1f %.2f %ld %zu\n", uids.size(), rafraichir_ms, rafraichir_kio, durees.front(),
              chaudes[2], recherche_kio, trouves);
  fs::remove_all(dossier_copie);
  return 0;
}
