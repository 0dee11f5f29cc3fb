/*
 * Decides from the arguments whether the process serves the browser extension or starts the
 * desktop application. In host mode each message is read, parsed, handed to the handler on the
 * shared runtime, wrapped in an envelope and written back before the next one is read. Ending the
 * loop ends the host, and the process then exits with status 0.
 */
#include "shell/entree.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "coffre/hote_natif.hpp"
#include "commun/fichiers.hpp"
#include "commun/runtime.hpp"

namespace velto::shell {

namespace {

constexpr std::string_view kPrefixe = "chrome-extension://";
// Checked before the buffer is resized, so a false length cannot cause a huge allocation. It
// limits requests only, not replies.
constexpr std::uint32_t kLimite = 65536;

// A pipe may deliver fewer bytes than asked, so reading goes on until `n` are there. The end of
// the input counts as failure even after some bytes; `n` of 0 succeeds without reading.
bool lire_exactement(int fd, char* dst, std::size_t n) {
  std::size_t fait = 0;
  while (fait < n) {
    ssize_t r = ::read(fd, dst + fait, n - fait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    fait += std::size_t(r);
  }
  return true;
}

bool ecrire_tout(int fd, const char* src, std::size_t n) {
  std::size_t fait = 0;
  while (fait < n) {
    ssize_t r = ::write(fd, src + fait, n - fait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    fait += std::size_t(r);
  }
  return true;
}

}  // namespace

bool selectionne_mode_hote(const std::vector<std::string_view>& arguments) {
  return argument_mode_hote(arguments).has_value();
}

std::optional<std::string_view> argument_mode_hote(const std::vector<std::string_view>& arguments) {
  // The returned view points into the caller's argument text and is valid only as long as that
  // text.
  for (auto a : arguments)
    if (a.size() >= kPrefixe.size() && a.substr(0, kPrefixe.size()) == kPrefixe) return a;
  return std::nullopt;
}

std::string enveloppe_reponse(const Resultat<Json>& resultat) {
  Json env;
  if (!resultat) {
    env = Json::object();
    env["erreur"] = resultat.error();
    env["ok"] = false;
  } else if (resultat->is_object()) {
    env = *resultat;
    // Set after the copy, so an "ok" member that the handler put in its object is overwritten.
    env["ok"] = true;
  } else {
    env = Json::object();
    env["ok"] = true;
    env["valeur"] = *resultat;
  }
  return ecrire_json_trie(env);
}

void boucle_hote(int entree, int sortie, const GestionnaireHote& gestionnaire) {
  std::string tampon;
  for (;;) {
    std::uint32_t longueur = 0;
    if (!lire_exactement(entree, reinterpret_cast<char*>(&longueur), 4)) return;
    // The loop ends rather than skipping the message: the unread body would otherwise be taken for
    // the next length.
    if (longueur > kLimite) return;
    tampon.resize(longueur);
    if (!lire_exactement(entree, tampon.data(), longueur)) return;
    auto requete = lire_json(tampon);
    if (!requete) return;
    Resultat<Json> resultat;
    try {
      // The call waits for the handler, so requests are answered one at a time and in order, and
      // the captured references stay valid.
      resultat = Runtime::partage().executer_jusqua_fin([&] { return gestionnaire(*requete); });
    } catch (...) {
      // A handler that throws instead of answering an error is a fault of its
      // own; the host ends silently like on any other failure, with status 0.
      return;
    }
    std::string texte = enveloppe_reponse(resultat);
    // The length prefix has four bytes and could not express a longer reply.
    if (texte.size() > UINT32_MAX) return;
    std::uint32_t n = std::uint32_t(texte.size());
    if (!ecrire_tout(sortie, reinterpret_cast<const char*>(&n), 4)) return;
    if (!ecrire_tout(sortie, texte.data(), texte.size())) return;
  }
}

void executer_hote(const GestionnaireHote& gestionnaire) {
  // Set before the first call into the vault code, so that code already sees host mode.
  socle::MODE_HOTE_NATIF.store(true);
  if (auto dossier = coffre::dossier_coffre()) {
    // The vault folder holds private data: 0700, not 0777 less the umask.
    (void)creer_dossier_prive(*dossier);
    // Nothing is written: opening creates the marker or empties it, and a failure does not keep
    // the host from serving.
    int fd = ::open((*dossier / "extension-vue").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
  }
  boucle_hote(STDIN_FILENO, STDOUT_FILENO, gestionnaire);
}

int entree_programme(int argc, char** argv, const std::function<int()>& lancer_application) {
  // A closed pipe or a dropped peer must show up as a write error, never kill us.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  if (auto origine = argument_mode_hote(arguments)) {
    // The origin is copied into the handler, which then owns its text.
    executer_hote([o = std::string(*origine)](const Json& requete) { return coffre::servir_extension(o, requete); });
    return 0;
  }
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
  // The variable above has to be in the environment before the web engine starts; a value the user
  // has already set is kept.
  return lancer_application();
}

}  // namespace velto::shell
