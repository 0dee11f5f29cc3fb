// The French table of errno values and name look-up failures.
#include "commun/textes_systeme.hpp"

#include <netdb.h>

#include <cerrno>

#include <fmt/format.h>

namespace velto {

namespace {

// The values a desktop program meets, each once (EWOULDBLOCK is EAGAIN and
// EOPNOTSUPP is ENOTSUP on Linux).
const char* texte_connu(int numero) {
  // The texts are literals, so the pointer stays valid for the whole run. Two labels of equal
  // value do not compile, so a constant that is an alias of a listed one cannot be added. The
  // entries start in lower case and have no final stop, a form new ones should keep.
  switch (numero) {
    case EPERM: return "opération non permise";
    case ENOENT: return "aucun fichier ou dossier de ce nom";
    case ESRCH: return "processus introuvable";
    case EINTR: return "appel interrompu";
    case EIO: return "erreur de lecture ou d’écriture sur le périphérique";
    case ENXIO: return "périphérique ou adresse introuvable";
    case E2BIG: return "liste d’arguments trop longue";
    case ENOEXEC: return "format d’exécutable inconnu";
    case EBADF: return "descripteur de fichier invalide";
    case ECHILD: return "aucun processus enfant";
    // Also what a non-blocking read or write gives when it would have to wait.
    case EAGAIN: return "ressource momentanément indisponible";
    case ENOMEM: return "mémoire insuffisante";
    case EACCES: return "permission refusée";
    case EFAULT: return "adresse invalide";
    case EBUSY: return "périphérique ou ressource occupé";
    case EEXIST: return "le fichier existe déjà";
    // rename() gives this between two file systems; the move then takes a copy and a deletion.
    case EXDEV: return "déplacement impossible d’un disque à un autre";
    case ENODEV: return "périphérique introuvable";
    case ENOTDIR: return "n’est pas un dossier";
    case EISDIR: return "est un dossier";
    case EINVAL: return "argument invalide";
    case ENFILE: return "trop de fichiers ouverts sur le système";
    case EMFILE: return "trop de fichiers ouverts par le programme";
    case ETXTBSY: return "fichier exécutable en cours d’utilisation";
    case EFBIG: return "fichier trop gros";
    // The file system itself is full; EDQUOT below is the user's own limit, which can be reached
    // while space remains.
    case ENOSPC: return "plus de place sur le disque";
    case ESPIPE: return "positionnement impossible dans ce fichier";
    case EROFS: return "le disque est en lecture seule";
    case EMLINK: return "trop de liens";
    // Raised by writing to a pipe or socket whose other end is closed. The process sees this value
    // only if SIGPIPE is ignored, blocked or handled, or suppressed for that call.
    case EPIPE: return "la communication a été coupée";
    case EDEADLK: return "interblocage évité";
    case ENAMETOOLONG: return "nom de fichier trop long";
    case ENOLCK: return "aucun verrou disponible";
    case ENOSYS: return "fonction absente de ce système";
    case ENOTEMPTY: return "le dossier n’est pas vide";
    case ELOOP: return "trop de niveaux de liens symboliques";
    // On Linux, also the answer for an extended attribute that the file does not have.
    case ENODATA: return "aucune donnée disponible";
    case EOVERFLOW: return "valeur trop grande";
    case EILSEQ: return "suite d’octets invalide";
    case ENOTSOCK: return "n’est pas une connexion réseau";
    case EMSGSIZE: return "message trop long";
    case ENOTSUP: return "opération non prise en charge";
    case EAFNOSUPPORT: return "famille d’adresses non prise en charge";
    case EADDRINUSE: return "adresse déjà utilisée";
    case EADDRNOTAVAIL: return "adresse indisponible";
    case ENETDOWN: return "le réseau est coupé";
    case ENETUNREACH: return "réseau inaccessible";
    case ENETRESET: return "connexion perdue par le réseau";
    case ECONNABORTED: return "connexion abandonnée";
    case ECONNRESET: return "connexion coupée par l’autre côté";
    case ENOBUFS: return "plus de mémoire tampon disponible";
    case EISCONN: return "déjà connecté";
    case ENOTCONN: return "pas connecté";
    case ETIMEDOUT: return "délai de connexion dépassé";
    case ECONNREFUSED: return "connexion refusée";
    case EHOSTDOWN: return "l’hôte est éteint";
    case EHOSTUNREACH: return "hôte inaccessible";
    case EALREADY: return "opération déjà en cours";
    // A non-blocking connect() gives this while the connection is still being made, so it is not
    // yet a failure.
    case EINPROGRESS: return "opération en cours";
    // The handle refers to a file that the server no longer has, typically over NFS.
    case ESTALE: return "fichier réseau périmé";
    case EDQUOT: return "quota de disque dépassé";
    case ECANCELED: return "opération annulée";
    // Comes from a robust mutex: the caller does hold the lock, but the data it protects may be
    // half changed.
    case EOWNERDEAD: return "le propriétaire du verrou s’est arrêté";
    case ENOMEDIUM: return "aucun support dans le lecteur";
    default: return nullptr;
  }
}

}  // namespace

std::string texte_systeme(int numero) {
  // A null pointer means no entry, and the number is then shown. 0 has none either, so it gives
  // "erreur système 0".
  if (const char* t = texte_connu(numero)) return t;
  return fmt::format("erreur système {}", numero);
}

std::string texte_systeme(const std::error_code& code) {
  // Categories compare by identity, and on Linux both of these number their errors as errno does.
  // In another category the same number can mean something else, so looking it up in the table
  // would give a wrong text.
  if (code.category() == std::system_category() || code.category() == std::generic_category())
    return texte_systeme(code.value());
  return fmt::format("erreur {} {}", code.category().name(), code.value());
}

std::string texte_resolution(int code, int numero) {
  switch (code) {
    // The two labels under #ifdef are extensions that <netdb.h> may not define, depending on the
    // platform and feature macros. Where they exist, they share the text of EAI_NONAME.
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return "nom introuvable";
    case EAI_AGAIN: return "résolution des noms momentanément impossible";
    case EAI_FAIL: return "la résolution des noms a échoué";
    case EAI_MEMORY: return texte_systeme(ENOMEM);
    // `numero` is used for this code alone. The caller must save errno right after getaddrinfo,
    // before another call can change it.
    case EAI_SYSTEM: return texte_systeme(numero);
    // EAI_ values are numbered apart from errno, so an unknown one must not go through
    // texte_systeme.
    default: return fmt::format("échec de la résolution des noms (code {})", code);
  }
}

std::string phrase_certificat_non_reconnu(std::string_view hote) {
  // `hote` is inserted as given; braces in it are not read as format fields.
  return fmt::format("Le certificat présenté par {} n’est pas reconnu par votre système.", hote);
}

}  // namespace velto
