// The mail copy's context and the opening, closing and erasing of its database.
#include "cache_mail/copie.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "commun/base64.hpp"
#include "commun/chemins.hpp"
#include "commun/crypto.hpp"
#include "commun/fichiers.hpp"
#include "commun/texte.hpp"
#include "commun/textes_systeme.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "mail/lecture/lecture_corps.hpp"
#include "velto/reglages.hpp"

namespace velto::cache_mail {

namespace fs = std::filesystem;

namespace {

std::atomic<CopieMails*>& contexte() {
  static std::atomic<CopieMails*> c{nullptr};
  return c;
}

constexpr const char* LOT_SCHEMA =
    "PRAGMA synchronous = NORMAL;\n"
    "CREATE TABLE IF NOT EXISTS dossiers (\n"
    "    cle TEXT PRIMARY KEY,\n"
    "    boite TEXT NOT NULL,\n"
    "    etat BLOB NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "    dossier TEXT NOT NULL,\n"
    "    uid INTEGER NOT NULL,\n"
    "    date INTEGER NOT NULL,\n"
    "    entete BLOB NOT NULL,\n"
    "    corps BLOB,\n"
    "    essais INTEGER NOT NULL DEFAULT 0,\n"
    "    PRIMARY KEY (dossier, uid)\n"
    ") WITHOUT ROWID;\n"
    "CREATE TABLE IF NOT EXISTS durees (\n"
    "    boite TEXT PRIMARY KEY,\n"
    "    mois INTEGER NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS listes (\n"
    "    boite TEXT PRIMARY KEY,\n"
    "    dossiers BLOB NOT NULL\n"
    ");";

fs::path chemin_base(const fs::path& dossier) { return dossier / NOM_BASE; }

// The folder, 0700 even when it was made by an earlier version.
Resultat<void> preparer_dossier(const fs::path& dossier) {
  if (auto r = creer_dossier_prive(dossier); !r)
    return std::unexpected(fmt::format("Dossier de la copie des mails : {}", r.error()));
  ::chmod(dossier.c_str(), 0700);
  return {};
}

// The key of the keyring entry, a new one (after the files are deleted) when
// the entry is absent or holds no 32-byte key.
Resultat<std::string> cle_du_trousseau(const fs::path& dossier) {
  auto entree = comptes::lire_trousseau(ENTREE_CLE_COPIE);
  if (!entree) return std::unexpected(entree.error());
  if (*entree) {
    auto cle = base64_decoder(rogner_unicode(**entree));
    if (cle && cle->size() == TAILLE_CLE_COPIE) return *cle;
  }
  effacer_fichiers_copie(dossier);
  auto cle = octets_aleatoires(TAILLE_CLE_COPIE);
  if (!cle) return std::unexpected(cle.error());
  if (auto r = comptes::enregistrer_trousseau(ENTREE_CLE_COPIE, base64_encoder(*cle)); !r)
    return std::unexpected(r.error());
  return *cle;
}

// The file, created 0600 before SQLite opens it (its "-wal" and "-shm" take
// the same mode).
Resultat<void> creer_fichier_base(const fs::path& chemin) {
  int fd = ::open(chemin.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(erreur_base(texte_systeme(errno)));
  ::fchmod(fd, 0600);
  ::close(fd);
  return {};
}

Resultat<Base> ouvrir_base(const fs::path& dossier) {
  if (auto r = creer_fichier_base(chemin_base(dossier)); !r) return std::unexpected(r.error());
  auto base = Base::ouvrir(chemin_base(dossier));
  if (!base) return base;
  {
    auto wal = base->preparer("PRAGMA journal_mode = WAL");
    if (!wal) return std::unexpected(wal.error());
    auto ligne = (*wal)->pas();
    if (!ligne) return std::unexpected(ligne.error());
    if (!*ligne) return std::unexpected(erreur_base("le mode WAL n’a pas répondu"));
  }
  if (auto r = base->executer_lot(LOT_SCHEMA); !r) return std::unexpected(r.error());
  if (auto r = base->executer_lot("PRAGMA foreign_keys = ON"); !r) return std::unexpected(r.error());
  return base;
}

}  // namespace

CopieMails* copie_mails() { return contexte().load(); }

bool definir_copie_mails(std::unique_ptr<CopieMails> c) {
  CopieMails* attendu = nullptr;
  if (!contexte().compare_exchange_strong(attendu, c.get())) return false;
  (void)c.release();  // never dropped
  return true;
}

void remplacer_copie_mails_pour_essais(CopieMails* c) { contexte() = c; }

Protege<Reglages>::Garde reglages_copie() { return copie_mails()->reglages.prendre(); }

bool copie_active() { return reglages_copie()->actif; }

Protege<std::optional<Copie>>::Garde verrou_copie() { return copie_mails()->copie.prendre(); }

Protege<bool>::Garde verrou_reveil() { return copie_mails()->reveil.prendre(); }

Protege<std::optional<std::int64_t>>::Garde verrou_derniere_synchro() {
  return copie_mails()->derniere_synchro.prendre();
}

Resultat<fs::path> dossier_copie() {
  auto d = dossier_donnees();
  if (!d) return std::unexpected(d.error());
  return *d / NOM_DOSSIER_COPIE;
}

bool base_presente(const fs::path& dossier) {
  std::error_code ec;
  return fs::exists(chemin_base(dossier), ec);
}

Resultat<Copie> ouvrir_copie(const fs::path& dossier) {
  if (auto r = preparer_dossier(dossier); !r) return std::unexpected(r.error());
  auto cle = cle_du_trousseau(dossier);
  if (!cle) return std::unexpected(cle.error());
  return ouvrir_copie_avec_cle(dossier, *cle);
}

Resultat<Copie> ouvrir_copie_avec_cle(const fs::path& dossier, std::string_view cle) {
  if (auto r = preparer_dossier(dossier); !r) return std::unexpected(r.error());
  auto base = ouvrir_base(dossier);
  if (!base) return std::unexpected(base.error());
  // The cipher's answer to the key, once.
  if (auto essai = sceller_avec_nonce_par_genre(cle, std::string(12, '\0'), "", ""); !essai)
    return std::unexpected(mail::texte_echec_copie(essai.error()));
  return Copie{std::move(*base), std::string(cle), hmac_sha256(cle, reglages::etiquette_empreintes)};
}

void effacer_fichiers_copie(const fs::path& dossier) {
  for (std::string_view suffixe : {"", "-wal", "-shm"}) {
    fs::path f = chemin_base(dossier);
    f += std::string(suffixe);
    std::error_code ec;
    fs::remove(f, ec);
  }
}

void fermer_et_effacer_copie() {
  CopieMails& c = *copie_mails();
  auto slot = c.copie.prendre();
  // Advanced with the slot held: a reader that found the copy before it was
  // erased read the old generation, which its later writes are refused under.
  c.generation.fetch_add(1);
  slot->reset();
  effacer_fichiers_copie(c.dossier);
  *c.derniere_synchro.prendre() = std::nullopt;
}

void reveiller_copie() {
  CopieMails& c = *copie_mails();
  *c.reveil.prendre() = true;
  c.signal_reveil.notify_one();
}

Resultat<Copie*> ouvrir_copie_gardee(CopieMails& c, Protege<std::optional<Copie>>::Garde& slot,
                                     const ConditionsOuverture& conditions) {
  if (conditions.generation && c.generation.load() != *conditions.generation) return nullptr;
  if (conditions.si_active && !c.reglages.prendre()->actif) return nullptr;
  // Tested on every call, the slot filled or not: a copy whose files the user
  // deleted is absent, although the connection still reads the deleted file.
  if (!conditions.creer && !base_presente(c.dossier)) return nullptr;
  if (!*slot) {
    auto ouverte = ouvrir_copie(c.dossier);
    if (!ouverte) return std::unexpected(ouverte.error());
    slot->emplace(std::move(*ouverte));
  }
  return &**slot;
}

}  // namespace velto::cache_mail
