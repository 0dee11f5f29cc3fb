// Times one start of a windowed program: from just before its exec to the
// moment the window manager first shows a window of that process (managed,
// mapped and viewable, as xdotool's --onlyvisible sees it), and to the moment
// one of its windows on the screen has the given title. The X server's events
// drive the wait; the program and every process of its group are then killed
// and waited for, so that runs never overlap.
// Prints both times in milliseconds on one line: first window, titled window.
// Usage: velto_banc_demarrage TITLE COMMAND [ARGS...]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Montre = std::chrono::steady_clock;
// A start that shows nothing within this ceiling has failed.
constexpr auto PLAFOND = std::chrono::seconds(120);
// While a window of the process exists but is not viewable yet, its frame's
// mapping sends it no event: it is looked at again this often.
constexpr int REGARD_MS = 2;

int echec(const char* message) {
  std::fprintf(stderr, "velto_banc_demarrage : %s\n", message);
  return 1;
}

std::vector<unsigned char> propriete(Display* d, Window w, Atom nom, Atom type) {
  Atom type_lu;
  int format;
  unsigned long n, reste;
  unsigned char* donnees = nullptr;
  std::vector<unsigned char> octets;
  if (XGetWindowProperty(d, w, nom, 0, 1 << 20, False, type, &type_lu, &format, &n, &reste, &donnees) == Success &&
      donnees) {
    octets.assign(donnees, donnees + n * (format == 32 ? sizeof(long) : std::size_t(format / 8)));
    XFree(donnees);
  }
  return octets;
}

class Ecran {
 public:
  explicit Ecran(Display* d)
      : d_(d),
        liste_(XInternAtom(d, "_NET_CLIENT_LIST", False)),
        pid_(XInternAtom(d, "_NET_WM_PID", False)),
        nom_(XInternAtom(d, "_NET_WM_NAME", False)),
        utf8_(XInternAtom(d, "UTF8_STRING", False)) {
    XSelectInput(d_, DefaultRootWindow(d_), PropertyChangeMask | SubstructureNotifyMask);
  }

  // Whether a window of `pid` titled `titre` is on the screen; `en_vue`
  // tells whether one of its windows exists, shown or not, `montree_une`
  // whether one of them, titled or not, is on the screen.
  bool montree(pid_t pid, const std::string& titre, bool& en_vue, bool& montree_une) {
    en_vue = false;
    montree_une = false;
    auto octets = propriete(d_, DefaultRootWindow(d_), liste_, XA_WINDOW);
    const auto* fenetres = reinterpret_cast<const long*>(octets.data());
    for (std::size_t i = 0; i < octets.size() / sizeof(long); ++i) {
      Window w = Window(fenetres[i]);
      // Watched before it is read, so that a later change sends an event.
      if (suivies_.insert(w).second) XSelectInput(d_, w, PropertyChangeMask | StructureNotifyMask);
      auto p = propriete(d_, w, pid_, XA_CARDINAL);
      if (p.size() < sizeof(long) || pid_t(*reinterpret_cast<const long*>(p.data())) != pid) continue;
      en_vue = true;
      XWindowAttributes a;
      if (!XGetWindowAttributes(d_, w, &a) || a.map_state != IsViewable) continue;
      montree_une = true;
      if (titre_de(w) == titre) return true;
    }
    return false;
  }

 private:
  std::string titre_de(Window w) {
    auto t = propriete(d_, w, nom_, utf8_);
    if (t.empty()) t = propriete(d_, w, XA_WM_NAME, XA_STRING);
    return std::string(t.begin(), t.end());
  }

  Display* d_;
  Atom liste_, pid_, nom_, utf8_;
  std::set<Window> suivies_;
};

void arreter_groupe(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int statut;
  while (::waitpid(pid, &statut, 0) < 0 && errno == EINTR) {
  }
  // The group's other processes (the web engine's) end with it; the next run
  // starts once none is left.
  auto fin = Montre::now() + std::chrono::seconds(30);
  while (::kill(-pid, 0) == 0 && Montre::now() < fin) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return echec("usage : velto_banc_demarrage TITRE COMMANDE [ARGUMENTS...]");
  const std::string titre = argv[1];
  Display* d = XOpenDisplay(nullptr);
  if (!d) return echec("pas d’affichage X");
  Ecran ecran(d);
  XSync(d, False);

  const auto debut = Montre::now();
  pid_t pid = ::fork();
  if (pid < 0) return echec("fork");
  if (pid == 0) {
    ::setpgid(0, 0);
    ::close(ConnectionNumber(d));
    ::execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    ::_exit(127);
  }
  ::setpgid(pid, pid);

  std::optional<Montre::duration> premiere, titree;
  const auto fin = debut + PLAFOND;
  while (Montre::now() < fin) {
    bool en_vue = false, montree_une = false;
    bool trouvee = ecran.montree(pid, titre, en_vue, montree_une);
    if (montree_une && !premiere) premiere = Montre::now() - debut;
    if (trouvee) {
      titree = Montre::now() - debut;
      break;
    }
    int statut;
    if (::waitpid(pid, &statut, WNOHANG) == pid) {
      pid = -1;
      break;
    }
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, en_vue && !montree_une ? REGARD_MS : 100);
  }
  if (pid > 0) arreter_groupe(pid);
  XCloseDisplay(d);
  if (pid < 0) return echec("le programme s’est arrêté avant de montrer sa fenêtre");
  if (!titree) return echec("aucune fenêtre dans le délai");
  auto ms = [](Montre::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("%.1f %.1f\n", ms(*premiere), ms(*titree));
  return 0;
}
