// The rows of the mail copy.
#include "cache_mail/stockage.hpp"

#include <algorithm>
#include <chrono>
#include <charconv>

#include "commun/json.hpp"

namespace velto::cache_mail {

namespace {

// Stores the copy's folder lists, folder states, headers and bodies as sealed blobs in SQL rows.
// The row's own key goes into the data given both to seal and to open a blob, so writer and reader
// must build that data alike. Uids, message dates and folder and box keys stay outside the blobs,
// where queries can select and sort by them. Functions that take a `Copie` work on one already
// opened; the writers that take a generation reach them or the database through
// `ecrire_sous_generation`.
constexpr std::string_view SQL_DOSSIERS_BOITE = "SELECT cle, etat FROM dossiers WHERE boite = ?1";
constexpr std::string_view SQL_ENTETES_DOSSIER = "SELECT uid, entete FROM messages WHERE dossier = ?1";
// Messages whose body was not stored have a null there and are left out of the walk.
constexpr std::string_view SQL_CORPS_DOSSIER =
    "SELECT uid, corps FROM messages WHERE dossier = ?1 AND corps IS NOT NULL";
constexpr std::string_view SQL_LISTE = "SELECT dossiers FROM listes WHERE boite = ?1";
constexpr std::string_view SQL_ECRIRE_LISTE =
    "INSERT INTO listes (boite, dossiers) VALUES (?1, ?2) "
    "ON CONFLICT(boite) DO UPDATE SET dossiers = excluded.dossiers";
// An update, not an insertion: a body for a message without a row changes nothing and is not an
// error. Storing a body also puts `essais` back to 0.
constexpr std::string_view SQL_ECRIRE_CORPS =
    "UPDATE messages SET corps = ?3, essais = 0 WHERE dossier = ?1 AND uid = ?2";
constexpr std::string_view SQL_LIRE_CORPS = "SELECT corps FROM messages WHERE dossier = ?1 AND uid = ?2";
constexpr std::string_view SQL_ETAT = "SELECT etat FROM dossiers WHERE cle = ?1";
// The uid settles equal dates, which keeps the order of pages stable.
constexpr std::string_view SQL_UIDS = "SELECT uid FROM messages WHERE dossier = ?1 ORDER BY date DESC, uid DESC";
constexpr std::string_view SQL_ENTETE = "SELECT entete FROM messages WHERE dossier = ?1 AND uid = ?2";
// The order by uid is what `comparer_drapeaux` relies on to move through rows and records side by
// side.
constexpr std::string_view SQL_ENTETES_DEPUIS =
    "SELECT uid, entete FROM messages WHERE dossier = ?1 AND uid >= ?2 ORDER BY uid";
// Rows a walk in uid order passes over without finding a uid it looks for
// before it seeks the next one instead.
constexpr int LIGNES_AVANT_RECHERCHE = 8;
// On an existing row just the date and header are replaced, so a body already stored and its
// `essais` survive a header refresh.
constexpr std::string_view SQL_ECRIRE_ENTETE =
    "INSERT INTO messages (dossier, uid, date, entete) VALUES (?1, ?2, ?3, ?4)\n"
    "                         "
    "ON CONFLICT(dossier, uid) DO UPDATE SET date = excluded.date, entete = excluded.entete";
// A folder already present keeps the box it was first written with.
constexpr std::string_view SQL_ECRIRE_ETAT =
    "INSERT INTO dossiers (cle, boite, etat) VALUES (?1, ?2, ?3)\n"
    "                     "
    "ON CONFLICT(cle) DO UPDATE SET etat = excluded.etat";
constexpr std::string_view SQL_SUPPRIMER_MESSAGES_DOSSIER = "DELETE FROM messages WHERE dossier = ?1";
constexpr std::string_view SQL_SUPPRIMER_DOSSIER = "DELETE FROM dossiers WHERE cle = ?1";
constexpr std::string_view SQL_SUPPRIMER_MESSAGE = "DELETE FROM messages WHERE dossier = ?1 AND uid = ?2";

// Runs `sql` once with one text parameter.
Resultat<void> executer_avec_texte(Base& base, std::string_view sql, std::string_view texte) {
  auto s = base.preparer_en_cache(sql);
  if (!s) return std::unexpected(s.error());
  if (auto r = (*s)->lier_texte(1, texte); !r) return r;
  return (*s)->executer();
}

// Each row of `sql`, a query of (uid, blob) bound to the folder, handed to
// `ligne` with an opener of the copy's key for them all and its blob read in
// place (valid until the next row).
template <typename F>
Resultat<void> parcourir_lignes(Copie& copie, std::string_view sql, std::string_view cle_dossier, F&& ligne) {
  OuvreurScelle ouvreur(copie.cle_chiffrement);
  auto s = copie.base.preparer_en_cache(sql);
  if (!s) return std::unexpected(s.error());
  if (auto r = (*s)->lier_texte(1, cle_dossier); !r) return r;
  for (;;) {
    auto pas = (*s)->pas();
    if (!pas) return std::unexpected(pas.error());
    if (!*pas) return {};
    // A uid that does not read as 32 bits ends the walk with an error, after the rows before it
    // were handed over.
    auto uid = (*s)->u32(0);
    if (!uid) return std::unexpected(uid.error());
    ligne(ouvreur, *uid, (*s)->blob_vue(1));
  }
}

// Reads the digits of texte[i, i+n) as a number.
bool nombre(std::string_view texte, std::size_t i, std::size_t n, int& sortie) {
  // The length is tested before any character is read. The digit test also keeps out a sign, which
  // from_chars would accept, and leaves it nothing to refuse at the two and four digits asked for
  // here.
  if (i + n > texte.size()) return false;
  for (std::size_t k = i; k < i + n; ++k)
    if (texte[k] < '0' || texte[k] > '9') return false;
  std::from_chars(texte.data() + i, texte.data() + i + n, sortie);
  return true;
}

}  // namespace

// Gives Unix milliseconds, negative before 1970. The fraction is optional, the zone is required,
// and text left over after the zone refuses the date.
std::optional<std::int64_t> millisecondes_rfc3339(std::string_view t) {
  int an, mois, jour, heure, minute, seconde;
  // The length test stands ahead of the direct indexes: 19 characters run from the year to the
  // seconds, so t[16] exists once it has passed.
  if (!nombre(t, 0, 4, an) || t.size() < 19 || t[4] != '-' || !nombre(t, 5, 2, mois) || t[7] != '-' ||
      !nombre(t, 8, 2, jour) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !nombre(t, 11, 2, heure) ||
      t[13] != ':' || !nombre(t, 14, 2, minute) || t[16] != ':' || !nombre(t, 17, 2, seconde))
    return std::nullopt;
  std::size_t i = 19;
  std::int64_t ms = 0;
  if (i < t.size() && t[i] == '.') {
    std::size_t debut = ++i;
    // Three digits count and the others are passed over: ".123456" gives 123.
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
      if (i - debut < 3) ms = ms * 10 + (t[i] - '0');
    if (i == debut) return std::nullopt;
    // Short fractions are filled up to thousandths: ".5" gives 5, then 50, then 500.
    for (std::size_t n = i - debut; n < 3; ++n) ms *= 10;
  }
  int decalage = 0;
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
    ++i;
  } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    int h, m;
    // The minutes' colon is reached after a test of the length, since the text may stop right
    // behind the hours.
    if (!nombre(t, i + 1, 2, h) || i + 3 >= t.size() || t[i + 3] != ':' || !nombre(t, i + 4, 2, m) || h > 23 ||
        m > 59)
      return std::nullopt;
    // Local time is ahead of UTC for "+", so the offset is subtracted below: "+02:00" takes off
    // 7200 seconds.
    decalage = (t[i] == '+' ? 1 : -1) * (h * 3600 + m * 60);
    i += 6;
  } else {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{year(an), month(unsigned(mois)), day(unsigned(jour))};
  // `ok` refuses days such as 30 February. Second 60, a leap second, is accepted and counts as the
  // first second of the next minute.
  if (i != t.size() || !date.ok() || heure > 23 || minute > 59 || seconde > 60) return std::nullopt;
  // 1970-01-01T01:00:00.5+02:00 gives (3600 - 7200) * 1000 + 500 = -3599500.
  return (std::int64_t(sys_days(date).time_since_epoch().count()) * 86400 + heure * 3600 + minute * 60 + seconde -
          decalage) *
             1000 +
         ms;
}

std::optional<std::int64_t> secondes_rfc3339(std::string_view t) {
  auto ms = millisecondes_rfc3339(t);
  if (!ms) return std::nullopt;
  // Division in C++ rounds towards zero, so a negative remainder takes one more off to round down:
  // -3599500 gives -3599, then -3600. Dates before 1970 thus fall in the right second.
  return *ms / 1000 - (*ms % 1000 < 0 ? 1 : 0);
}

// A folder whose state does not open is left out of the list, where `etat_dossier_copie` answers
// an error for it.
Resultat<std::vector<std::pair<std::string, EtatDossier>>> dossiers_copies(Copie& copie,
                                                                           std::string_view boite_empreinte) {
  auto s = copie.base.preparer_en_cache(SQL_DOSSIERS_BOITE);
  if (!s) return std::unexpected(s.error());
  if (auto r = (*s)->lier_texte(1, boite_empreinte); !r) return std::unexpected(r.error());
  std::vector<std::pair<std::string, EtatDossier>> dossiers;
  for (;;) {
    auto ligne = (*s)->pas();
    if (!ligne) return std::unexpected(ligne.error());
    if (!*ligne) break;
    // The key is copied out first because it is needed to open the state in the same row.
    std::string cle = (*s)->texte(0);
    if (auto etat = lire_etat_dossier(copie, donnees_etat(cle), (*s)->blob(1)))
      dossiers.emplace_back(std::move(cle), std::move(*etat));
  }
  return dossiers;
}

Resultat<void> parcourir_entetes(Copie& copie, std::string_view cle_dossier,
                                 const std::function<void(std::uint32_t, mail::MailHeaderDto&&)>& ligne) {
  return parcourir_lignes(copie, SQL_ENTETES_DOSSIER, cle_dossier,
                          [&](OuvreurScelle& ouvreur, std::uint32_t uid, std::string_view blob) {
                            // A header that does not open is passed over without a word to the
                            // caller, so one damaged row does not stop a list or a search.
                            // `lire_entete_copie` reports it instead.
                            if (auto e = lire_entete(ouvreur, donnees_entete(cle_dossier, uid), blob))
                              ligne(uid, std::move(*e));
                          });
}

Resultat<void> parcourir_corps(Copie& copie, std::string_view cle_dossier,
                               const std::function<bool(std::uint32_t)>& a_ouvrir,
                               const std::function<void(std::uint32_t, mail::MailBodyDto&&)>& ligne) {
  return parcourir_lignes(copie, SQL_CORPS_DOSSIER, cle_dossier,
                          [&](OuvreurScelle& ouvreur, std::uint32_t uid, std::string_view blob) {
                            // Asked before the blob is opened, so an unwanted body costs no
                            // decryption.
                            if (!a_ouvrir(uid)) return;
                            if (auto b = lire_corps_copie(ouvreur, mail::donnees_associees_corps(cle_dossier, uid), blob))
                              ligne(uid, std::move(*b));
                          });
}

Resultat<std::map<std::uint32_t, mail::MailHeaderDto>> entetes_dossier(Copie& copie, std::string_view cle_dossier) {
  std::map<std::uint32_t, mail::MailHeaderDto> entetes;
  // The end is given as a hint, which is quick when rows come by rising uid; in another order the
  // map is still right.
  auto r = parcourir_entetes(copie, cle_dossier, [&](std::uint32_t uid, mail::MailHeaderDto&& e) {
    entetes.emplace_hint(entetes.end(), uid, std::move(e));
  });
  if (!r) return std::unexpected(r.error());
  return entetes;
}

// Nullopt covers every way of having no list: no copy, no row, a database error, a blob that does
// not open. The caller cannot tell them apart.
std::optional<std::vector<mail::MailFolderDto>> liste_dossiers_copiee(std::string_view boite) {
  CopieMails* c = copie_mails();
  if (!c) return std::nullopt;
  auto slot = c->copie.prendre();
  // No generation is given: the list is wanted from the present copy, whichever it is.
  auto copie = ouvrir_copie_gardee(*c, slot, {});
  if (!copie || !*copie) return std::nullopt;
  // The fingerprint is worked out with the open copy, hence after the opening. It serves both as
  // the row's key and in the data that opens the blob.
  std::string empreinte = empreinte_boite(**copie, boite);
  auto s = (*copie)->base.preparer_en_cache(SQL_LISTE);
  if (!s || !(*s)->lier_texte(1, empreinte)) return std::nullopt;
  auto ligne = (*s)->pas();
  if (!ligne || !*ligne) return std::nullopt;
  auto liste = lire_liste_dossiers(**copie, donnees_liste(empreinte), (*s)->blob(0));
  if (!liste) return std::nullopt;
  return std::move(*liste);
}

Resultat<void> copier_liste_dossiers(Copie& copie, std::string_view boite_empreinte,
                                     const std::vector<mail::MailFolderDto>& dossiers) {
  // Sealed before the statement is prepared, so a sealing failure leaves the former list in place.
  auto blob = sceller_enregistrement(copie, donnees_liste(boite_empreinte),
                                     ecrire_json(mail::json_liste(dossiers, mail::json_dossier)));
  if (!blob) return std::unexpected(blob.error());
  auto s = copie.base.preparer_en_cache(SQL_ECRIRE_LISTE);
  if (!s) return std::unexpected(s.error());
  if (auto r = (*s)->lier_texte(1, boite_empreinte); !r) return r;
  if (auto r = (*s)->lier_blob(2, *blob); !r) return r;
  return (*s)->executer();
}

// Needs the message's header row to be there already, since the statement is an update.
Resultat<void> ecrire_corps(Copie& copie, std::string_view cle_dossier, std::uint32_t uid,
                            const mail::MailBodyDto& corps) {
  // The associated data here must stay the same as in `lire_corps_stocke` and `parcourir_corps`,
  // or stored bodies no longer open.
  auto blob = mail::sceller_corps(copie.cle_chiffrement, mail::donnees_associees_corps(cle_dossier, uid), corps);
  if (!blob) return std::unexpected(blob.error());
  auto s = copie.base.preparer_en_cache(SQL_ECRIRE_CORPS);
  if (!s) return std::unexpected(s.error());
  if (auto r = (*s)->lier_texte(1, cle_dossier); !r) return r;
  if (auto r = (*s)->lier_entier(2, uid); !r) return r;
  if (auto r = (*s)->lier_blob(3, *blob); !r) return r;
  return (*s)->executer();
}

Resultat<std::optional<mail::MailBodyDto>> lire_corps_stocke(Copie& copie, std::string_view cle_dossier,
                                                             std::uint32_t uid) {
  auto s = copie.base.preparer_en_cache(SQL_LIRE_CORPS);
  if (!s) return std::unexpected(s.error());
  if (auto r = (*s)->lier_texte(1, cle_dossier); !r) return std::unexpected(r.error());
  if (auto r = (*s)->lier_entier(2, uid); !r) return std::unexpected(r.error());
  auto ligne = (*s)->pas();
  if (!ligne) return std::unexpected(ligne.error());
  // No row and a row without a body give the same empty answer; a body that is there but does not
  // open is an error.
  if (!*ligne || (*s)->nul(0)) return std::optional<mail::MailBodyDto>();
  auto corps = lire_corps_copie(copie, mail::donnees_associees_corps(cle_dossier, uid), (*s)->blob(0));
  if (!corps) return std::unexpected(corps.error());
  return std::optional<mail::MailBodyDto>(std::move(*corps));
}

// Must be called outside a transaction, since SQLite refuses VACUUM inside one.
Resultat<void> compacter_copie(Copie& copie) {
  if (auto r = copie.base.executer_lot("VACUUM"); !r) return r;
  // With a write-ahead log, the rebuilt database first lands in the log; this checkpoint asks for
  // it to be moved to the main file and for the log to be cut to zero bytes.
  auto s = copie.base.preparer("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!s) return std::unexpected(s.error());
  // The checkpoint runs at this step and reports by a row, so no row means no answer.
  auto ligne = (*s)->pas();
  if (!ligne) return std::unexpected(ligne.error());
  if (!*ligne) return std::unexpected(erreur_base("le point de reprise n’a pas répondu"));
  return {};
}

Resultat<std::optional<EtatDossier>> etat_dossier_copie(Copie& copie, std::string_view cle_dossier) {
  auto s = copie.base.preparer_en_cache(SQL_ETAT);
  if (!s) return std::unexpected(s.error());
  if (auto r = (*s)->lier_texte(1, cle_dossier); !r) return std::unexpected(r.error());
  auto ligne = (*s)->pas();
  if (!ligne) return std::unexpected(ligne.error());
  // A folder without a row gives an empty answer, distinct from a state that is there but does not
  // open.
  if (!*ligne) return std::optional<EtatDossier>();
  auto etat = lire_etat_dossier(copie, donnees_etat(cle_dossier), (*s)->blob(0));
  if (!etat) return std::unexpected(etat.error());
  return std::optional<EtatDossier>(std::move(*etat));
}

// Newest first by date, the highest uid first among equal dates.
Resultat<std::vector<std::uint32_t>> uids_dossier(Copie& copie, std::string_view cle_dossier) {
  auto s = copie.base.preparer_en_cache(SQL_UIDS);
  if (!s) return std::unexpected(s.error());
  if (auto r = (*s)->lier_texte(1, cle_dossier); !r) return std::unexpected(r.error());
  return collecter_uids(**s);
}

// The statement comes with its parameters bound and the uid in its first column. The uids keep the
// query's order, and an error midway drops those already gathered.
Resultat<std::vector<std::uint32_t>> collecter_uids(Instruction& requete) {
  std::vector<std::uint32_t> uids;
  for (;;) {
    auto ligne = requete.pas();
    if (!ligne) return std::unexpected(ligne.error());
    if (!*ligne) return uids;
    auto uid = requete.u32(0);
    if (!uid) return std::unexpected(uid.error());
    uids.push_back(*uid);
  }
}

Resultat<std::optional<mail::MailHeaderDto>> lire_entete_copie(Copie& copie, std::string_view cle_dossier,
                                                               std::uint32_t uid) {
  auto s = copie.base.preparer_en_cache(SQL_ENTETE);
  if (!s) return std::unexpected(s.error());
  if (auto r = (*s)->lier_texte(1, cle_dossier); !r) return std::unexpected(r.error());
  if (auto r = (*s)->lier_entier(2, uid); !r) return std::unexpected(r.error());
  auto ligne = (*s)->pas();
  if (!ligne) return std::unexpected(ligne.error());
  // An absent message is not an error, so callers can pass over a row removed since they listed
  // it.
  if (!*ligne) return std::optional<mail::MailHeaderDto>();
  auto e = lire_entete(copie, donnees_entete(cle_dossier, uid), (*s)->blob(0));
  if (!e) return std::unexpected(e.error());
  return std::optional<mail::MailHeaderDto>(std::move(*e));
}

Resultat<EnteteScelle> chiffrer_entetes(const Copie& copie, std::string_view cle_dossier,
                                        const mail::MailHeaderDto& entete) {
  auto blob = sceller_enregistrement(copie, donnees_entete(cle_dossier, entete.uid),
                                     ecrire_json(mail::json_entete(entete)));
  if (!blob) return std::unexpected(blob.error());
  // The date is kept in UTC seconds, so messages from different zones sort by their true moment.
  // One that does not parse is stored as 0, which places it after every message dated later than
  // 1970.
  return EnteteScelle{entete.uid, secondes_rfc3339(entete.date).value_or(0), std::move(*blob)};
}

Resultat<void> ecrire_entetes(Copie& copie, std::string_view cle_dossier,
                              const std::vector<mail::MailHeaderDto>& entetes) {
  // All headers are sealed before the transaction opens: a sealing failure writes none of them,
  // and the database is not held during the encryption.
  std::vector<EnteteScelle> scelles;
  scelles.reserve(entetes.size());
  for (const auto& e : entetes) {
    auto s = chiffrer_entetes(copie, cle_dossier, e);
    if (!s) return std::unexpected(s.error());
    scelles.push_back(std::move(*s));
  }
  return copie.base.en_transaction([&]() -> Resultat<void> {
    auto s = copie.base.preparer_en_cache(SQL_ECRIRE_ENTETE);
    if (!s) return std::unexpected(s.error());
    // One statement serves the whole batch. It is reset at each turn because SQLite refuses new
    // bindings on a statement that was stepped and not reset.
    for (const auto& e : scelles) {
      (*s)->reinitialiser();
      if (auto r = (*s)->lier_texte(1, cle_dossier); !r) return r;
      if (auto r = (*s)->lier_entier(2, e.uid); !r) return r;
      if (auto r = (*s)->lier_entier(3, e.date); !r) return r;
      if (auto r = (*s)->lier_blob(4, e.blob); !r) return r;
      if (auto r = (*s)->executer(); !r) return r;
    }
    return {};
  });
}

Resultat<void> inserer_entetes(std::uint64_t generation, std::string_view cle_dossier,
                               const std::vector<mail::MailHeaderDto>& entetes) {
  // The sealing too happens inside the guarded work, since it needs the open copy's key.
  return ecrire_sous_generation(generation, [&](Copie& c) { return ecrire_entetes(c, cle_dossier, entetes); });
}

Resultat<void> ecrire_etat_dossier(Copie& copie, std::string_view cle_dossier, std::string_view boite_empreinte,
                                   const EtatDossier& etat) {
  // The state is sealed under the folder's key; the box fingerprint goes beside it in clear so
  // that `dossiers_copies` can select by box.
  auto blob = sceller_enregistrement(copie, donnees_etat(cle_dossier), ecrire_etat_json(etat));
  if (!blob) return std::unexpected(blob.error());
  auto s = copie.base.preparer_en_cache(SQL_ECRIRE_ETAT);
  if (!s) return std::unexpected(s.error());
  if (auto r = (*s)->lier_texte(1, cle_dossier); !r) return r;
  if (auto r = (*s)->lier_texte(2, boite_empreinte); !r) return r;
  if (auto r = (*s)->lier_blob(3, *blob); !r) return r;
  return (*s)->executer();
}

Resultat<void> enregistrer_etat_dossier(std::uint64_t generation, std::string_view cle_dossier,
                                        std::string_view boite_empreinte, const EtatDossier& etat) {
  return ecrire_sous_generation(
      generation, [&](Copie& c) { return ecrire_etat_dossier(c, cle_dossier, boite_empreinte, etat); });
}

Resultat<void> supprimer_dossier_copie(Copie& copie, std::string_view cle_dossier) {
  // Both deletions share a transaction, so that messages do not stay behind without their folder,
  // nor a folder's state without its messages.
  return copie.base.en_transaction([&]() -> Resultat<void> {
    if (auto r = executer_avec_texte(copie.base, SQL_SUPPRIMER_MESSAGES_DOSSIER, cle_dossier); !r) return r;
    return executer_avec_texte(copie.base, SQL_SUPPRIMER_DOSSIER, cle_dossier);
  });
}

Resultat<void> supprimer_messages_copie(std::uint64_t generation, std::string_view cle_dossier,
                                        const std::vector<std::uint32_t>& uids) {
  return ecrire_sous_generation(generation, [&](Copie& copie) {
    // One transaction covers the list of uids. A uid that has no row deletes nothing and does not
    // stop the others.
    return copie.base.en_transaction([&]() -> Resultat<void> {
      auto s = copie.base.preparer(SQL_SUPPRIMER_MESSAGE);
      if (!s) return std::unexpected(s.error());
      for (std::uint32_t uid : uids) {
        (*s)->reinitialiser();
        if (auto r = (*s)->lier_texte(1, cle_dossier); !r) return r;
        if (auto r = (*s)->lier_entier(2, uid); !r) return r;
        if (auto r = (*s)->executer(); !r) return r;
      }
      return {};
    });
  });
}

// Finds the headers whose flags differ from the server's and rewrites those alone. Records for
// messages the copy does not hold are ignored; messages without a record keep their flags.
Resultat<void> comparer_drapeaux(Copie& copie, std::string_view cle_dossier,
                                 const std::vector<DrapeauxUid>& drapeaux) {
  // The records in uid order, whatever order the server answered in.
  std::vector<const DrapeauxUid*> ordre;
  ordre.reserve(drapeaux.size());
  for (const auto& d : drapeaux) ordre.push_back(&d);
  // The pointers refer to `drapeaux`, which must not change meanwhile. The stable sort keeps
  // repeated records of a uid in the order received, so of two changes the later is written last.
  std::stable_sort(ordre.begin(), ordre.end(),
                   [](const DrapeauxUid* a, const DrapeauxUid* b) { return a->uid < b->uid; });
  std::vector<mail::MailHeaderDto> changes;
  // In one read transaction, a walk of the folder's rows in uid order from the
  // smallest uid asked for, which seeks again past a run of rows that no
  // record names. A header is built only when the flags of its text differ
  // from the server's, or when its text does not show them as the writer lays
  // them out.
  auto lu = copie.base.en_transaction([&]() -> Resultat<void> {
    auto s = copie.base.preparer_en_cache(SQL_ENTETES_DEPUIS);
    if (!s) return std::unexpected(s.error());
    std::size_t i = 0;
    // Each turn seeks straight to the next record's uid, then the inner loop walks on from there.
    while (i < ordre.size()) {
      (*s)->reinitialiser();
      if (auto r = (*s)->lier_texte(1, cle_dossier); !r) return r;
      if (auto r = (*s)->lier_entier(2, ordre[i]->uid); !r) return r;
      // With records 10 and 5000 and a row for every uid, row 10 matches, rows 11 to 19 are passed
      // over, and the ninth of them ends the walk; the next turn seeks 5000. Close uids are thus
      // read in one walk, distant ones by a seek.
      for (int passees = 0; i < ordre.size() && passees <= LIGNES_AVANT_RECHERCHE;) {
        auto ligne = (*s)->pas();
        if (!ligne) return std::unexpected(ligne.error());
        // No row left, or only rows past 4294967295: the other records are not in the copy.
        if (!*ligne) return {};
        auto uid = (*s)->u32(0);
        if (!uid) return {};
        while (i < ordre.size() && ordre[i]->uid < *uid) ++i;
        // Records below this uid were just skipped as absent from the copy. What remains is either
        // nothing or a record further on, so the row counts as passed over.
        if (i == ordre.size() || ordre[i]->uid > *uid) {
          ++passees;
          continue;
        }
        // A match starts the count afresh, so the limit applies to rows passed over in a row.
        passees = 0;
        // One header that does not open ends the comparison with an error, before any change is
        // written.
        auto json = ouvrir_enregistrement(copie, donnees_entete(cle_dossier, *uid), (*s)->blob(1));
        if (!json) return std::unexpected(json.error());
        const std::optional<DrapeauxEntete> stockes = drapeaux_entete_json(*json);
        std::optional<mail::MailHeaderDto> entete;
        for (; i < ordre.size() && ordre[i]->uid == *uid; ++i) {
          const DrapeauxUid& d = *ordre[i];
          const DrapeauxEntete serveur{d.seen, d.answered, d.flagged, d.draft, d.deleted, d.mdnSent};
          // An empty `stockes` equals no set of flags, so a text laid out otherwise goes on to the
          // full reading.
          if (stockes == serveur) continue;
          // Built once per row, even when several records name the same uid.
          if (!entete) {
            auto e = entete_du_texte(*json);
            if (!e) return std::unexpected(e.error());
            entete = std::move(*e);
          }
          // The full reading may show the same flags after all, and the row is then not rewritten.
          if (drapeaux_de(*entete) == serveur) continue;
          // A copy, since `entete` may still serve another record of this uid. Everything but the
          // six flags is carried over unchanged.
          mail::MailHeaderDto& nouveau = changes.emplace_back(*entete);
          nouveau.seen = d.seen;
          nouveau.answered = d.answered;
          nouveau.flagged = d.flagged;
          nouveau.draft = d.draft;
          nouveau.deleted = d.deleted;
          nouveau.mdnSent = d.mdnSent;
        }
      }
    }
    return {};
  });
  // The writing waits until the read transaction is over: `ecrire_entetes` opens its own, and
  // SQLite does not nest them. It also keeps the walk from running over rows being rewritten.
  if (!lu) return lu;
  // With nothing changed, the usual case of a repeated read, no write transaction is opened.
  if (changes.empty()) return {};
  return ecrire_entetes(copie, cle_dossier, changes);
}

Resultat<void> appliquer_drapeaux(std::uint64_t generation, std::string_view cle_dossier,
                                  const std::vector<DrapeauxUid>& drapeaux) {
  // Reading the stored flags and rewriting the headers both take place within this one guarded
  // call.
  return ecrire_sous_generation(generation, [&](Copie& c) { return comparer_drapeaux(c, cle_dossier, drapeaux); });
}

}  // namespace velto::cache_mail
