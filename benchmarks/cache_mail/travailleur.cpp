// One pass of the mail copy's worker against an IMAP server, from an empty
// copy ("premiere": listing, headers with previews, then the body phase) or
// over an existing one with nothing new ("inchangee"), or the same after the
// server refused HIGHESTMODSEQ in STATUS ("refusee": as on a server without
// CONDSTORE, every kept message's flags are read again); "ecarter" only sets
// the bodies still missing aside, so that a later pass is the refresh alone and
// its process holds nothing but the pass. Pauses are counted on the worker's clock
// instead of slept; the wall times printed leave them out and the pauses are
// printed beside them. The sessions are left open at exit, as the program's own
// process leaves them.
// Usage: velto_banc_travailleur USER PASSWORD COPY_DIR premiere|ecarter|inchangee|refusee
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cache_mail/copie.hpp"
#include "cache_mail/travailleur.hpp"
#include "banc_copie.hpp"

namespace fs = std::filesystem;
using namespace velto;
using namespace velto::cache_mail;
using Montre = std::chrono::steady_clock;
using std::chrono::milliseconds;
using bancs::echec;

namespace {

// Real time plus the pauses, which only move the clock.
class HorlogeBanc final : public Horloge {
 public:
  std::int64_t maintenant_ms() const override { return velto::maintenant_ms() + decalage_.load(); }
  Montre::time_point monotone() const override { return Montre::now() + milliseconds(decalage_.load()); }
  void pause(milliseconds d) override {
    decalage_ += d.count();
    if (d == PAUSE_CORPS) pauses_corps.push_back(Montre::now());
    else pauses_autres.push_back(d);
  }
  std::vector<Montre::time_point> pauses_corps;  // real time of each pause between body batches
  std::vector<milliseconds> pauses_autres;

 private:
  std::atomic<std::int64_t> decalage_{0};
};

double ms(Montre::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::int64_t compter(Copie& copie, const char* sql) {
  auto s = copie.base.preparer(sql);
  if (!s || !(*s)->pas()) return -1;
  return (*s)->entier(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return echec("usage: velto_banc_travailleur USER PASSWORD COPY_DIR premiere|ecarter|inchangee|refusee");
  const std::string boite = argv[1], mot_de_passe = argv[2], mode = argv[4];
  const fs::path dossier = argv[3];
  bancs::connecter_avec(mot_de_passe);
  if (mode == "premiere") {
    fs::remove_all(dossier);
    fs::create_directories(dossier);
  }
  HorlogeBanc horloge;
  definir_copie_mails(std::make_unique<CopieMails>(Reglages{0, true}, dossier, horloge));
  CopieMails& c = *copie_mails();
  {
    auto copie = ouvrir_copie_avec_cle(dossier, std::string(32, 'k'));
    if (!copie) return echec(copie.error());
    if (mode == "ecarter") {
      if (auto r = copie->base.executer_lot("UPDATE messages SET essais = 3 WHERE corps IS NULL"); !r)
        return echec(r.error());
      return 0;
    }
    c.copie.prendre()->emplace(std::move(*copie));
  }
  c.boites_copiees.prendre()->insert(boite);
  // What the process keeps once a server answered BAD to HIGHESTMODSEQ.
  if (mode == "refusee") c.modseq_refuse.store(true);

  const auto debut = Montre::now();
  passe_copie(c);
  const auto fin = Montre::now();
  if (auto e = *c.derniere_erreur.prendre()) return echec(*e);

  // Counted after a first copy only: a timed pass with nothing new does the pass alone.
  std::int64_t messages = -1, corps = -1;
  if (mode == "premiere") {
    auto slot = c.copie.prendre();
    messages = compter(**slot, "SELECT COUNT(*) FROM messages");
    corps = compter(**slot, "SELECT COUNT(corps) FROM messages");
  }
  double autres_ms = 0;
  for (auto p : horloge.pauses_autres) autres_ms += double(p.count());
  const std::size_t lots = horloge.pauses_corps.size();
  // The body phase begins one batch before the first pause between batches: a
  // batch is taken as long as the average of the others.
  double phase_corps_ms = 0, lot_ms = 0;
  if (lots >= 2) {
    lot_ms = ms(horloge.pauses_corps.back() - horloge.pauses_corps.front()) / double(lots - 1);
    phase_corps_ms = ms(fin - horloge.pauses_corps.front()) + lot_ms;
  }
  const double pauses_corps_ms = double(lots) * double(milliseconds(PAUSE_CORPS).count());
  const double total_ms = ms(fin - debut);
  std::printf("MESURE %s %.0f\n", mode.c_str(), total_ms - phase_corps_ms);
  std::printf("%s : passe de %.0f ms hors pauses", mode.c_str(), total_ms);
  if (messages >= 0) std::printf(", %lld messages et %lld corps en copie", (long long)messages, (long long)corps);
  std::printf("\n");
  std::printf("  pauses entre lots d’en-têtes : %zu, %.0f ms\n", horloge.pauses_autres.size(), autres_ms);
  if (lots >= 2) {
    const double minute_ms = 60000.0;
    std::printf("  liste et en-têtes (avec aperçus) : %.0f ms hors pauses\n", total_ms - phase_corps_ms);
    std::printf("  phase des corps : %zu lots, %.0f ms de travail et %.0f ms de pauses ; %.0f corps par minute "
                "avec les pauses, %.0f sans\n",
                lots, phase_corps_ms, pauses_corps_ms, double(corps) * minute_ms / (phase_corps_ms + pauses_corps_ms),
                double(corps) * minute_ms / phase_corps_ms);
  }
  return 0;
}
