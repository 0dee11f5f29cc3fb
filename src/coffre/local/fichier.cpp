/*
 * Keeps each account's vault as one sealed file: a magic, then nonce, ciphertext and tag, bound to
 * the account's identity. Opening checks the format, tries the key the caller holds, then the
 * previous key from the keyring, and raises the attempt counters to those kept beside the current
 * key. Writing seals the contents, replaces the file through a temporary one and then copies the
 * counters to the keyring. A file that neither stored key opens is renamed aside, not deleted, so
 * that a new vault can take its place.
 */
#include "coffre/local/fichier.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "coffre/local/cle.hpp"
#include "commun/crypto.hpp"
#include "commun/fichiers.hpp"
#include "commun/textes_systeme.hpp"
#include "comptes/credentials_trousseau.hpp"

namespace velto::coffre {

namespace {

inline constexpr std::size_t TAILLE_ETIQUETTE = 16;

// Sealing and opening both go through this, so a vault file copied to an account with another
// identity does not open there.
std::string donnees_associees(std::string_view identite) { return std::string(MAGIE_COFFRE) + std::string(identite); }

// Only the extension changes, so the temporary and kept files sit in the vault file's own folder,
// where rename can replace a file in one step.
fs::path avec_extension(const fs::path& chemin, std::string_view extension) {
  fs::path p = chemin;
  p.replace_extension(std::string(extension));
  return p;
}

// Creates or truncates the file (0600), writes it whole, flushes and closes it; 0 or the errno.
int ecrire_fichier_entier(const fs::path& chemin, std::initializer_list<std::string_view> morceaux) {
  // O_NOFOLLOW makes the open fail when the name is a symbolic link, so the vault is not written
  // through it elsewhere. O_TRUNC clears what an interrupted write may have left.
  int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  (void)::fchmod(fd, 0600);  // a leftover of an older version may be wider
  int e = ecrire_et_synchroniser(fd, morceaux);
  // The first error is kept: a failed close counts only when the write went well. EINTR is not
  // taken as a failure, as the data was flushed before.
  if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
  return e;
}

// A whole copy of the vault file under <id>.precedent, or nothing.
void garder_copie_precedente(const fs::path& chemin) {
  // Best effort: on a failure it returns quietly and the caller's write goes on. Going through a
  // temporary file keeps the older copy whole until the new one is complete.
  auto ancien = lire_fichier(chemin);
  if (!ancien) return;
  fs::path tmp = avec_extension(chemin, EXTENSION_PRECEDENT_ECRITURE);
  if (ecrire_fichier_entier(tmp, {*ancien}) != 0) return;
  if (::rename(tmp.c_str(), avec_extension(chemin, EXTENSION_PRECEDENT).c_str()) != 0) return;
  (void)synchroniser_dossier(chemin.parent_path());
}

// The file's bytes, or none when it is missing.
Resultat<std::optional<std::string>> lire_si_present(const StoredAccount& compte, fs::path* chemin_lu = nullptr) {
  // Three outcomes to tell apart: an error, a success holding nothing (no file) and a success
  // holding the bytes. chemin_lu is filled even when the file is missing.
  auto chemin = chemin_fichier_coffre(compte);
  if (!chemin) return std::unexpected(chemin.error());
  if (chemin_lu) *chemin_lu = *chemin;
  if (!chemin_existe(*chemin)) return std::optional<std::string>();
  auto octets = lire_fichier(*chemin);
  if (!octets) return std::unexpected("Coffre : " + octets.error());
  return std::optional<std::string>(std::move(*octets));
}

// What follows the magic: nonce, ciphertext and tag.
Resultat<std::string> sceller_coffre(std::string_view cle, std::string_view identite, const Contenu& contenu) {
  auto aes = cle_aes(cle);
  if (!aes) return std::unexpected(aes.error());
  return sceller(aes->octets, ecrire_contenu_coffre(contenu), donnees_associees(identite));
}

// Why a file did not open: only a key that does not open it is worth trying the
// previous key for.
struct EchecOuverture {
  enum class Genre {
    Format,       // not a vault file
    CleInvalide,  // a key the cipher does not take
    MauvaiseCle,  // sealed under another key (or altered)
    Illisible,    // opened, but its content does not read
  } genre;
  std::string texte;
};

std::expected<Contenu, EchecOuverture> ouvrir_octets_coffre(std::string_view cle, std::string_view identite,
                                                            std::string_view octets) {
  using Genre = EchecOuverture::Genre;
  const auto pourquoi = [](Genre genre, std::string_view texte) {
    return std::unexpected(EchecOuverture{genre, std::string(texte)});
  };
  // The magic is tested before the key, so a foreign file is reported as an unknown format even
  // when the key is invalid too.
  if (octets.size() < MAGIE_COFFRE.size() + TAILLE_NONCE || !octets.starts_with(MAGIE_COFFRE))
    return pourquoi(Genre::Format, TEXTE_FORMAT_INCONNU);
  auto aes = cle_aes(cle);
  if (!aes) return pourquoi(Genre::CleInvalide, aes.error());
  // A file with the right magic but no room for the 16-byte tag is classed with those a key does
  // not open, so ouvrir_coffre_local still tries the previous key on it.
  if (octets.size() < MAGIE_COFFRE.size() + TAILLE_NONCE + TAILLE_ETIQUETTE)
    return pourquoi(Genre::MauvaiseCle, TEXTE_MAUVAISE_CLE);
  auto clair = ouvrir_scelle(aes->octets, octets.substr(MAGIE_COFFRE.size()), donnees_associees(identite));
  if (!clair) return pourquoi(Genre::MauvaiseCle, TEXTE_MAUVAISE_CLE);
  auto contenu = lire_contenu_coffre(*clair);
  if (!contenu) return pourquoi(Genre::Illisible, TEXTE_COFFRE_ILLISIBLE);
  return std::move(*contenu);
}

}  // namespace

Resultat<Contenu> ouvrir_fichier_coffre(std::string_view cle, std::string_view identite, std::string_view octets) {
  auto contenu = ouvrir_octets_coffre(cle, identite, octets);
  if (!contenu) return std::unexpected(std::move(contenu.error().texte));
  return std::move(*contenu);
}

Resultat<Contenu> ouvrir_coffre_local(const CoffreOuvert& coffre, comptes::Lecture lecture) {
  auto octets = lire_si_present(coffre.compte);
  if (!octets) return std::unexpected(octets.error());
  if (!*octets) return Contenu{};
  const std::string identite = identite_coffre(coffre.compte);
  auto ouvert = ouvrir_octets_coffre(coffre.cle, identite, **octets);
  // Covers a file still sealed under the key from before a key change. The next ecrire_coffre
  // seals it under coffre.cle.
  if (!ouvert && ouvert.error().genre == EchecOuverture::Genre::MauvaiseCle) {
    auto ancienne = lire_ancienne_cle(coffre.compte);
    if (!ancienne) return std::unexpected(ancienne.error());
    // ouvert is replaced only on success, so when both keys fail the error shown is the one from
    // the current key.
    if (*ancienne)
      if (auto avec_ancienne = ouvrir_octets_coffre(**ancienne, identite, **octets)) ouvert = std::move(avec_ancienne);
  }
  if (!ouvert) return std::unexpected(std::move(ouvert.error().texte));
  Contenu& contenu = *ouvert;
  auto secret = comptes::lire_trousseau(nom_entree_cle(coffre.compte), lecture);
  if (!secret) return std::unexpected(secret.error());
  if (*secret)
    if (auto compteurs = lire_secret_cle(**secret).compteurs) {
      // The higher value wins for each counter: 2 failures in the file and 5 in the keyring give
      // 5. An older copy of the file therefore cannot lower the count.
      contenu.essais.echecs = std::max(contenu.essais.echecs, compteurs->echecs);
      contenu.essais.prochain = std::max(contenu.essais.prochain, compteurs->prochain);
    }
  // contenu is a reference into ouvert, so without the move the whole vault would be copied.
  return std::move(contenu);
}

// The order matters: the new file is complete and flushed under a temporary name before the
// current one is touched, and the counters go to the keyring only once the file is in place.
Resultat<CoffreEcrit> ecrire_coffre(const CoffreOuvert& coffre, const Contenu& contenu, bool garder_precedent) {
  auto scelle = sceller_coffre(coffre.cle, identite_coffre(coffre.compte), contenu);
  if (!scelle) return std::unexpected(scelle.error());
  auto chemin = chemin_fichier_coffre(coffre.compte);
  if (!chemin) return std::unexpected(chemin.error());
  fs::path tmp = avec_extension(*chemin, EXTENSION_ECRITURE);
  if (int e = ecrire_fichier_entier(tmp, {MAGIE_COFFRE, *scelle})) return std::unexpected(erreur_coffre(e));
  // Must come before the rename, while the path still holds the old contents.
  if (garder_precedent && chemin_existe(*chemin)) garder_copie_precedente(*chemin);
  if (::rename(tmp.c_str(), chemin->c_str()) != 0) return std::unexpected(erreur_coffre(errno));
  // Until the folder is on disk, a crash can bring the old file back.
  if (int e = synchroniser_dossier(chemin->parent_path())) return std::unexpected(erreur_coffre(e));
  // The vault is already stored at this point, so a keyring failure is handed back inside
  // CoffreEcrit and does not turn the write into an error.
  return CoffreEcrit{noter_essais(coffre.compte, contenu.essais.prochain, contenu.essais.echecs)};
}

Resultat<bool> ecarter_coffre_illisible(const StoredAccount& compte, const Horloge& horloge) {
  fs::path chemin;
  auto octets = lire_si_present(compte, &chemin);
  if (!octets) return std::unexpected(octets.error());
  if (!*octets) return false;
  const std::string identite = identite_coffre(compte);
  // Both keys are read before the file is judged. A keyring that cannot be read ends in an error,
  // so the file is not set aside just because its key was out of reach.
  auto courante = lire_cle_appareil(compte);
  if (!courante) return std::unexpected(courante.error());
  auto ancienne = lire_ancienne_cle(compte);
  if (!ancienne) return std::unexpected(ancienne.error());
  if (*courante && ouvrir_fichier_coffre((*courante)->cle, identite, **octets)) return false;
  if (*ancienne && ouvrir_fichier_coffre(**ancienne, identite, **octets)) return false;
  // The time in the extension keeps files set aside at different moments from replacing one
  // another.
  fs::path ecarte = avec_extension(chemin, fmt::format("{}{}", PREFIXE_EXTENSION_ILLISIBLE, horloge.maintenant_ms()));
  if (::rename(chemin.c_str(), ecarte.c_str()) != 0) return std::unexpected(erreur_coffre(errno));
  return true;
}

// Gives the contents a new vault should start from: those of the existing file when a stored key
// opens it, else an empty Contenu once the file is out of the way. The counters are the file's
// own; the keyring's are not merged in here.
Resultat<Contenu> contenu_a_garder(const StoredAccount& compte, const Horloge& horloge) {
  auto octets = lire_si_present(compte);
  if (!octets) return std::unexpected(octets.error());
  if (!*octets) return Contenu{};
  const std::string identite = identite_coffre(compte);
  auto courante = lire_cle_appareil(compte);
  if (!courante) return std::unexpected(courante.error());
  if (*courante)
    if (auto c = ouvrir_fichier_coffre((*courante)->cle, identite, **octets)) return c;
  auto ancienne = lire_ancienne_cle(compte);
  if (!ancienne) return std::unexpected(ancienne.error());
  if (*ancienne)
    if (auto c = ouvrir_fichier_coffre(**ancienne, identite, **octets)) return c;
  // If the file cannot be moved, the error stops the caller from going on with an empty vault and
  // writing over it.
  if (auto e = ecarter_coffre_illisible(compte, horloge); !e) return std::unexpected(e.error());
  return Contenu{};
}

bool cle_ouvre_coffre_local(const StoredAccount& compte, std::string_view cle) {
  auto octets = lire_si_present(compte);
  // A missing file, a read error and a key that does not open it all give false. The previous key
  // is not tried.
  return octets && *octets && ouvrir_fichier_coffre(cle, identite_coffre(compte), **octets).has_value();
}

}  // namespace velto::coffre
