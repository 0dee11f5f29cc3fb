// The offline folders' watcher, measured: the watch of a whole tree, the idle
// turns with no account and with one quiet pair, and a large copy into a pair.
// Usage: velto_banc_surveillance arbre FOLDER
//        velto_banc_surveillance repos SECONDS [PAIR_FOLDER]
//        velto_banc_surveillance copie SOURCE PAIR_FOLDER
// (repos and copie use a keyring in memory and the data directory of XDG_DATA_HOME)
#include <sys/inotify.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commun/json.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "hors_connexion/inotify.hpp"
#include "hors_connexion/journal.hpp"
#include "hors_connexion/surveillance.hpp"

using namespace velto;
using namespace velto::hors_connexion;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const comptes::StoredAccount COMPTE{"https://cloud.nuage.test", "alice", "Alice", "", ""};

// A keyring in memory that counts the reads.
class MagasinCompte final : public comptes::MagasinSecrets {
 public:
  explicit MagasinCompte(bool avec_compte) {
    if (avec_compte) entrees_["account"] = ecrire_json(comptes::ecrire_compte_json(COMPTE));
  }
  Resultat<std::optional<std::string>> lire(std::string_view nom) override {
    ++lectures;
    std::lock_guard v(m_);
    auto i = entrees_.find(std::string(nom));
    if (i == entrees_.end()) return std::optional<std::string>();
    return std::optional<std::string>(i->second);
  }
  Resultat<void> enregistrer(std::string_view nom, std::string_view secret) override {
    std::lock_guard v(m_);
    entrees_[std::string(nom)] = secret;
    return {};
  }
  Resultat<void> effacer(std::string_view nom) override {
    std::lock_guard v(m_);
    entrees_.erase(std::string(nom));
    return {};
  }
  std::atomic<long> lectures{0};

 private:
  std::mutex m_;
  std::map<std::string, std::string> entrees_;
};

double secondes_depuis(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// User and system CPU seconds of one thread of this process, from /proc.
double cpu_du_fil(long tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string texte((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto fin = texte.rfind(')');
  if (fin == std::string::npos) return -1;
  std::istringstream champs(texte.substr(fin + 2));
  std::string c;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && champs >> c; ++i) {  // fields 14 and 15 of stat(5)
    if (i == 14) utime = std::stod(c);
    if (i == 15) stime = std::stod(c);
  }
  return (utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// Watches held by this process's inotify instances, from /proc/self/fdinfo.
long veilles_du_processus() {
  long n = 0;
  std::error_code e;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", e)) {
    if (fs::read_symlink(fd.path(), e).string() != "anon_inode:inotify") continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    for (std::string ligne; std::getline(info, ligne);)
      if (ligne.starts_with("inotify wd:")) ++n;
  }
  return n;
}

// The stored account, its journal with one pair on `dossier`, and the counting keyring.
std::shared_ptr<MagasinCompte> installer(bool avec_compte, const std::string& dossier) {
  auto magasin = std::make_shared<MagasinCompte>(avec_compte);
  comptes::remplacer_magasin_pour_essais(magasin);
  if (!dossier.empty()) {
    auto donnees = dossier_donnees_hors_connexion();
    if (!donnees) std::fprintf(stderr, "%s\n", donnees.error().c_str()), std::exit(1);
    Paire p;
    p.id = "0123456789abcdef";
    p.distant = "/Documents/Projets";
    p.local = dossier;
    const auto cle = comptes::cle_trousseau_compte(COMPTE.server, COMPTE.username);
    if (auto r = enregistrer_paire(*donnees, cle, std::move(p)); !r) std::fprintf(stderr, "%s\n", r.error().c_str()), std::exit(1);
    auto& c = JOURNAL_EN_CACHE();
    std::lock_guard v(c.verrou);
    c.journal.reset();  // the watcher reads the file once, as at start-up
  }
  return magasin;
}

// The watcher's thread with its settings; its thread id once it runs.
struct Fil {
  std::atomic<bool> arret{false};
  std::atomic<std::uint64_t> attentes{0};
  std::atomic<long> tid{0};
  std::thread fil;
  void demarrer(ReglagesSurveillance r) {
    r.arret = &arret;
    r.attentes_finies = &attentes;
    fil = std::thread([this, r] {
      tid = long(::syscall(SYS_gettid));
      surveiller_hors_connexion(r);
    });
    while (attentes.load() == 0) std::this_thread::sleep_for(1ms);
  }
  void arreter() {
    arret = true;
    fil.join();
  }
};

int arbre(const char* dossier) {
  auto veille = VeilleInotify::creer();
  if (!veille) return std::fprintf(stderr, "inotify indisponible\n"), 1;
  auto t0 = std::chrono::steady_clock::now();
  const bool ok = veille->ajouter(dossier);
  const double s = secondes_depuis(t0);
  if (!ok) return std::fprintf(stderr, "veille impossible\n"), 1;
  std::printf("secondes %.4f\nveilles %zu\n", s, veille->nombre_de_veilles());
  return 0;
}

// Idle: CPU of the thread over real seconds, then ten minutes on a clock
// driven by hand for the keyring reads and the journal's file openings.
int repos(double secondes, const std::string& dossier) {
  auto magasin = installer(!dossier.empty(), dossier);
  {
    Fil f;
    f.demarrer({});
    const double avant = cpu_du_fil(f.tid);
    std::this_thread::sleep_for(std::chrono::duration<double>(secondes));
    const double cpu = cpu_du_fil(f.tid) - avant;
    f.arreter();
    std::printf("cpu_secondes %.4f\ncpu_par_10_minutes %.4f\n", cpu, cpu * 600 / secondes);
  }
  auto journaux = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  auto donnees = dossier_donnees_hors_connexion();
  if (donnees) inotify_add_watch(journaux, (*donnees / DOSSIER_JOURNAUX).c_str(), IN_OPEN);
  {
    auto& c = JOURNAL_EN_CACHE();
    std::lock_guard v(c.verrou);
    c.journal.reset();
  }
  HorlogeManuelle horloge;
  Fil f;
  ReglagesSurveillance r;
  r.horloge = &horloge;
  r.tranche = 1ms;
  f.demarrer(r);
  magasin->lectures = 0;  // the start-up's read is not one of the ten minutes
  for (int i = 0; i < 600 * 10; ++i) {  // 100 ms steps, each seen by at least two waits
    horloge.avancer(100ms);
    const auto cible = f.attentes.load() + 2;
    while (f.attentes.load() < cible) std::this_thread::yield();
  }
  f.arreter();
  long ouvertures = 0;
  alignas(inotify_event) char tampon[4096];
  for (ssize_t n; (n = ::read(journaux, tampon, sizeof tampon)) > 0;)
    for (ssize_t p = 0; p < n; p += ssize_t(sizeof(inotify_event) + reinterpret_cast<inotify_event*>(tampon + p)->len))
      ++ouvertures;
  ::close(journaux);
  std::printf("lectures_trousseau_10_minutes %ld\nlectures_trousseau_par_minute %.1f\nouvertures_journal_10_minutes %ld\n",
              magasin->lectures.load(), double(magasin->lectures.load()) / 10, ouvertures);
  return 0;
}

// A copy into the pair's folder: the requests it gives and the watches afterwards.
int copie(const std::string& source, const std::string& dossier) {
  installer(true, dossier);
  std::mutex m;
  std::vector<std::chrono::steady_clock::time_point> demandes;
  ReglagesSurveillance r;
  r.demander = [&](const std::string&) {
    std::lock_guard v(m);
    demandes.push_back(std::chrono::steady_clock::now());
  };
  Fil f;
  f.demarrer(r);
  const auto debut = std::chrono::steady_clock::now();
  const std::string cible = dossier + "/";
  const char* args[] = {"cp", "-r", source.c_str(), cible.c_str(), nullptr};
  pid_t pid = 0;
  int etat = 0;
  if (::posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char* const*>(args), environ) != 0 ||
      ::waitpid(pid, &etat, 0) != pid || etat != 0)
    return std::fprintf(stderr, "copie échouée\n"), 1;
  const auto fin = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(CALME_AVANT_PASSAGE + 2s);
  const long veilles = veilles_du_processus();
  f.arreter();
  std::lock_guard v(m);
  std::printf("copie_secondes %.4f\ndemandes %zu\n", std::chrono::duration<double>(fin - debut).count(), demandes.size());
  for (auto d : demandes) std::printf("demande_apres_la_copie %.3f\n", std::chrono::duration<double>(d - fin).count());
  std::printf("veilles %ld\n", veilles);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "arbre" && argc == 3) return arbre(argv[2]);
  if (mode == "repos" && (argc == 3 || argc == 4)) return repos(std::strtod(argv[2], nullptr), argc == 4 ? argv[3] : "");
  if (mode == "copie" && argc == 4) return copie(argv[2], argv[3]);
  std::fprintf(stderr, "usage: velto_banc_surveillance arbre DOSSIER | repos SECONDES [PAIRE] | copie SOURCE PAIRE\n");
  return 2;
}
