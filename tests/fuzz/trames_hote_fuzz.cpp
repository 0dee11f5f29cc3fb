// Fuzzes the host-mode framing: the bytes are the browser's side of the pipe,
// served by a handler answering as the vault's does for an origin it refuses;
// every reply must be one whole frame holding a JSON envelope, and never more
// replies than requests.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "coffre/hote_natif.hpp"
#include "commun/json.hpp"
#include "shell/entree.hpp"

// The vault's answer to an origin it refuses, without the vault and keyring
// code the framing does not need.
velto::Resultat<velto::Json> velto::coffre::servir_extension(std::string_view, const velto::Json&) {
  return std::unexpected(std::string(velto::coffre::TEXTE_EXTENSION_REFUSEE));
}

namespace {

int fichier_memoire(const char* nom) {
  int fd = memfd_create(nom, MFD_CLOEXEC);
  if (fd < 0) __builtin_trap();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int entree = fichier_memoire("entree"), sortie = fichier_memoire("sortie");
  if (write(entree, data, size) != static_cast<ssize_t>(size) || lseek(entree, 0, SEEK_SET) != 0) __builtin_trap();
  velto::shell::boucle_hote(entree, sortie,
                            [](const velto::Json& requete) {
                              return velto::coffre::servir_extension("chrome-extension://fuzz/", requete);
                            });
  std::string ecrit(static_cast<std::size_t>(lseek(sortie, 0, SEEK_END)), '\0');
  if (pread(sortie, ecrit.data(), ecrit.size(), 0) != static_cast<ssize_t>(ecrit.size())) __builtin_trap();
  close(entree);
  close(sortie);
  std::size_t reponses = 0, lu = 0;
  while (lu < ecrit.size()) {
    std::uint32_t n;
    if (ecrit.size() - lu < 4) __builtin_trap();
    std::memcpy(&n, ecrit.data() + lu, 4);
    if (n > ecrit.size() - lu - 4) __builtin_trap();
    auto enveloppe = velto::lire_json(std::string_view(ecrit).substr(lu + 4, n));
    if (!enveloppe || !enveloppe->is_object() || !enveloppe->contains("ok")) __builtin_trap();
    lu += 4 + n;
    ++reponses;
  }
  // Each request takes at least its 4-byte length.
  if (reponses > size / 4) __builtin_trap();
  return 0;
}
