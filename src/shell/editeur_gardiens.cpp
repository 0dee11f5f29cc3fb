// The processes that may still write into the editor profiles, found in /proc.
#include "shell/editeur_gardiens.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "commun/fichiers.hpp"

namespace velto::shell {

namespace fs = std::filesystem;

namespace {

struct EtatProcessus {
  char etat = 0;
  int parent = 0;
  std::uint64_t debut = 0;
};

// /proc/PID/stat: "pid (comm) state ppid …", the start time 22nd; the command
// name may hold blanks and parentheses, so fields are counted after its last ")".
std::optional<EtatProcessus> lire_etat(int pid) {
  auto texte = lire_fichier(fs::path("/proc") / std::to_string(pid) / "stat");
  if (!texte) return std::nullopt;
  // The search runs from the end, because the name may itself contain ")".
  auto fin = texte->rfind(')');
  if (fin == std::string::npos) return std::nullopt;
  std::string_view reste = std::string_view(*texte).substr(fin + 1);
  EtatProcessus e;
  // Counting starts at 3 because the number and the name lie before the cut. With "42 (a b) S 7 …"
  // the rest is " S 7 …": field 3 gives 'S' and field 4 gives parent 7. A line that ends before
  // field 22 yields nothing.
  for (int champ = 3; champ <= 22; ++champ) {
    auto debut = reste.find_first_not_of(' ');
    if (debut == std::string_view::npos) return std::nullopt;
    reste.remove_prefix(debut);
    std::string_view valeur = reste.substr(0, reste.find(' '));
    reste.remove_prefix(valeur.size());
    if (champ == 3) {
      e.etat = valeur.front();
    } else if (champ == 4) {
      if (std::from_chars(valeur.data(), valeur.data() + valeur.size(), e.parent).ec != std::errc()) return std::nullopt;
    } else if (champ == 22) {
      if (std::from_chars(valeur.data(), valeur.data() + valeur.size(), e.debut).ec != std::errc()) return std::nullopt;
    }
  }
  return e;
}

bool termine(char etat) { return etat == 'Z' || etat == 'X' || etat == 'x'; }

// A zombie has ended.
bool en_vie(const ProcessusEnfant& p) {
  // The start time must match as well: a new process that took over the number has another one and
  // must not pass for the noted process. An unreadable entry counts as ended.
  auto e = lire_etat(p.pid);
  return e && e->debut == p.debut && !termine(e->etat);
}

// The next character must be "/", so "/p/a" covers "/p/a/x" but not "/p/ab". `dossier` must come
// without a trailing slash, which enfants_tenant strips.
bool sous(std::string_view chemin, std::string_view dossier) {
  return chemin.starts_with(dossier) && (chemin.size() == dossier.size() || chemin[dossier.size()] == '/');
}

// A process whose descriptors cannot be read is taken as holding nothing.
bool tient(int pid, const std::string& dossier) {
  std::error_code ec;
  for (fs::directory_iterator i(fs::path("/proc") / std::to_string(pid) / "fd", ec), fin; !ec && i != fin;
       i.increment(ec)) {
    // A separate error code: a descriptor closed since the listing is merely skipped, whereas an
    // error in `ec` ends the loop.
    std::error_code e;
    auto cible = fs::read_symlink(i->path(), e);
    if (!e && sous(cible.native(), dossier)) return true;
  }
  return false;
}

// `verrou` guards both fields.
struct Gardiens {
  std::mutex verrou;
  std::size_t liberations = 0;             // web contexts still being let go
  std::vector<ProcessusEnfant> processus;  // seen holding a profile, maybe still running
};

Gardiens& gardiens() {
  static auto* g = new Gardiens;
  return *g;
}

void noter(const fs::path& dossier) {
  // The scan of /proc runs before the lock is taken, so other threads do not wait for it.
  auto vus = enfants_tenant(dossier);
  auto& g = gardiens();
  std::lock_guard l(g.verrou);
  for (const auto& p : vus)
    if (std::find(g.processus.begin(), g.processus.end(), p) == g.processus.end()) g.processus.push_back(p);
}

}  // namespace

std::vector<ProcessusEnfant> enfants_tenant(const fs::path& dossier) {
  std::error_code ec;
  // Descriptors name files by their resolved path.
  std::string d = fs::weakly_canonical(dossier, ec).native();
  if (ec || d.empty()) d = dossier.lexically_normal().native();
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  const int moi = ::getpid();
  std::vector<ProcessusEnfant> r;
  for (fs::directory_iterator i("/proc", ec), fin; !ec && i != fin; i.increment(ec)) {
    const std::string nom = i->path().filename().native();
    int pid = 0;
    // The whole name must be a number, which skips entries such as "self" or "meminfo".
    if (std::from_chars(nom.data(), nom.data() + nom.size(), pid).ptr != nom.data() + nom.size()) continue;
    auto e = lire_etat(pid);
    if (!e || e->parent != moi || termine(e->etat)) continue;
    if (tient(pid, d)) r.push_back({pid, e->debut});
  }
  return r;
}

// The count keeps profils_tenus true until the contexts have gone, even while no process is noted
// yet. Each announced context needs one call of noter_liberation to bring it down.
void annoncer_liberations(std::size_t n) {
  auto& g = gardiens();
  std::lock_guard l(g.verrou);
  g.liberations += n;
}

void noter_liberation(const fs::path& profil) {
  // Noting comes before the count drops; the other way round, profils_tenus could see neither the
  // context nor its processes in between.
  noter(profil);
  auto& g = gardiens();
  std::lock_guard l(g.verrou);
  // The count is unsigned: going below zero would wrap to a huge value and hold the profiles for
  // good.
  if (g.liberations > 0) --g.liberations;
}

bool profils_tenus(const fs::path& racine) {
  noter(racine);
  auto& g = gardiens();
  std::lock_guard l(g.verrou);
  // The noted processes are not sorted by folder, so one noted for any profile delays the answer
  // for every root.
  std::erase_if(g.processus, [](const ProcessusEnfant& p) { return !en_vie(p); });
  return g.liberations > 0 || !g.processus.empty();
}

}  // namespace velto::shell
