/*
 * Checks the French wording of system failures reached by three routes: a raw errno value, a
 * std::error_code and a name resolution code. The routes must agree, so a full disk reads the same
 * from ENOSPC as from an error_code that holds it. Codes with no wording of their own fall back to
 * a text that carries their number.
 */
#include "commun/textes_systeme.hpp"

#include <netdb.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <future>
#include <string>

namespace velto {
namespace {

// The values a desktop user meets, in French in a session of any language
// (the test process runs in the C locale, where the system's texts are English).
TEST(TextesSysteme, ErrnoEnFrancais) {
  // The locale belongs to the whole process, so it is put back to "C" after the table.
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  const std::pair<int, const char*> cas[] = {
      {ENOSPC, "plus de place sur le disque"},
      {EACCES, "permission refusée"},
      {EPERM, "opération non permise"},
      {ENOENT, "aucun fichier ou dossier de ce nom"},
      {EEXIST, "le fichier existe déjà"},
      {EROFS, "le disque est en lecture seule"},
      {EDQUOT, "quota de disque dépassé"},
      {EIO, "erreur de lecture ou d’écriture sur le périphérique"},
      {ENOTDIR, "n’est pas un dossier"},
      {EISDIR, "est un dossier"},
      {ENAMETOOLONG, "nom de fichier trop long"},
      {EMFILE, "trop de fichiers ouverts par le programme"},
      {ENOMEM, "mémoire insuffisante"},
      {ETIMEDOUT, "délai de connexion dépassé"},
      {ECONNREFUSED, "connexion refusée"},
      {EWOULDBLOCK, "ressource momentanément indisponible"},
      {EOPNOTSUPP, "opération non prise en charge"},
      {ELOOP, "trop de niveaux de liens symboliques"},
      {0, "erreur système 0"},
      {-3, "erreur système -3"},
      {4000, "erreur système 4000"},
  };
  // Zero, negative and unassigned numbers must still give a text: -3 gives "erreur système -3".
  for (auto [numero, texte] : cas) EXPECT_EQ(texte_systeme(numero), texte) << numero;
  std::setlocale(LC_ALL, "C");
}

TEST(TextesSysteme, CodesDErreur) {
  // The first code is in the system category and the next in the generic one; both hold errno
  // values and get the errno wording.
  EXPECT_EQ(texte_systeme(std::error_code(ENOSPC, std::system_category())), "plus de place sur le disque");
  EXPECT_EQ(texte_systeme(std::make_error_code(std::errc::permission_denied)), "permission refusée");
  // Another category says its name and number, never its message.
  EXPECT_EQ(texte_systeme(std::make_error_code(std::future_errc::no_state)),
            "erreur future " + std::to_string(int(std::future_errc::no_state)));
}

TEST(TextesSysteme, ResolutionDesNoms) {
  const std::pair<int, const char*> cas[] = {
      {EAI_NONAME, "nom introuvable"},
      {EAI_AGAIN, "résolution des noms momentanément impossible"},
      {EAI_FAIL, "la résolution des noms a échoué"},
      {EAI_MEMORY, "mémoire insuffisante"},
      {EAI_SERVICE, "échec de la résolution des noms (code -8)"},
  };
  for (auto [code, texte] : cas) EXPECT_EQ(texte_resolution(code, 0), texte) << code;
  // EAI_SYSTEM means the cause is in errno, so the second argument picks the text; the codes above
  // are given 0 there.
  EXPECT_EQ(texte_resolution(EAI_SYSTEM, EMFILE), "trop de fichiers ouverts par le programme");
}

}  // namespace
}  // namespace velto
