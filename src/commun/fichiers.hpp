// File helpers: every descriptor is opened close-on-exec; state files are
// written atomically; private folders are 0700 and private files 0600.
#pragma once

#include <dirent.h>

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

namespace fs = std::filesystem;

// Whole file, or an error text naming the path.
std::expected<std::string, std::string> lire_fichier(const fs::path& chemin);

// Creates the folder and its missing parents with mode 0700 (parents that
// already exist keep their mode).
std::expected<void, std::string> creer_dossier_prive(const fs::path& dossier);

// Writes `contenu` to "<name>.ecriture" in the same folder (mode 0600), flushes
// it to disk, then renames it over `chemin`. The folder is created 0700 when
// missing. On failure the old file stays as it was, and the text names
// `chemin` (never the temporary name) with the system's reason. Writers of
// the same file, in this process or another, take turns: the file always
// holds one whole content.
std::expected<void, std::string> ecrire_fichier_etat(const fs::path& chemin, std::string_view contenu);

// ecrire_fichier_etat, saying which step failed: making the folder, writing
// (and flushing) the temporary file, or renaming it over the file.
struct EchecEcritureEtat {
  enum class Etape { Dossier, Ecriture, Renommage } etape;
  std::string texte;  // the same text ecrire_fichier_etat answers
};
std::expected<void, EchecEcritureEtat> ecrire_fichier_etat_par_etape(const fs::path& chemin, std::string_view contenu);

// The temporary name used by ecrire_fichier_etat.
fs::path chemin_ecriture(const fs::path& chemin);

// Writes every byte of `contenu` at the descriptor's position and flushes the
// file to disk (writes and fsync retried when interrupted); 0, or the errno.
int ecrire_et_synchroniser(int fd, std::string_view contenu);
// The same for chunks written one after the other (a header and a large body
// without joining them first).
int ecrire_et_synchroniser(int fd, std::initializer_list<std::string_view> morceaux);

// Flushes a folder's entries to disk (what a rename in it changed); 0, or the errno.
int synchroniser_dossier(const fs::path& dossier);

// A file descriptor closed when it goes; -1 holds none.
class Descripteur {
 public:
  Descripteur() = default;
  explicit Descripteur(int fd) : fd_(fd) {}
  ~Descripteur();
  Descripteur(Descripteur&& autre) noexcept : fd_(autre.fd_) { autre.fd_ = -1; }
  Descripteur& operator=(Descripteur&& autre) noexcept;
  Descripteur(const Descripteur&) = delete;
  Descripteur& operator=(const Descripteur&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Takes an open listing, closes it, and gives the names of its entries without
// "." and ".." in the order the system yields them; an entry that cannot be
// read ends nothing but itself. Never fails. The one collector of folder entries.
std::vector<std::string> lister_entrees(DIR* listage);

// The names in a folder, without "." and "..", in the order the system gives
// them; the errno of the failure otherwise. Without `suivre_lien`, a link is
// not opened even when it leads to a folder.
std::expected<std::vector<std::string>, int> lister_dossier(const fs::path& dossier, bool suivre_lien = true);

// Whether `chemin` is a folder, or a link that leads to one.
bool est_dossier(const std::string& chemin);

// The arguments the process was started with, program name first (from
// /proc/self/cmdline); empty when it cannot be read.
std::vector<std::string> arguments_du_processus();

}  // namespace velto
