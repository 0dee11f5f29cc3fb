// The file transfers of an offline pass: workers, uploads, downloads, checkpoints.
#include "hors_connexion/transferts.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "commun/crypto.hpp"
#include "commun/hachage.hpp"
#include "commun/runtime.hpp"
#include "commun/textes_systeme.hpp"
#include "commun/utf8.hpp"
#include "hors_connexion/ecriture.hpp"
#include "hors_connexion/sous_racine.hpp"

namespace velto::hors_connexion {

namespace {

using GenreErreur = ErreurDav::Genre;

ErreurDav locale(std::string texte) { return ErreurDav{GenreErreur::Locale, std::move(texte)}; }

bool reussi(long statut) { return statut >= 200 && statut <= 299; }

// The comparison is case-sensitive and the first match wins, so the name must be given in the
// spelling that the stored headers use.
std::optional<std::string> entete(const Entetes& entetes, std::string_view nom) {
  for (const auto& [n, v] : entetes)
    if (n == nom) return v;
  return std::nullopt;
}

// An unsigned decimal number, an optional leading "+", digits only.
std::optional<std::uint64_t> lire_nombre(std::string_view s) {
  // from_chars takes no "+", hence its removal here. "+5" gives 5; an empty text, "+" alone, "5x"
  // and a number beyond 64 bits give nothing.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [fin, e] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (e != std::errc() || fin != s.data() + s.size()) return std::nullopt;
  return v;
}

// Only a transport failure becomes an error here; an HTTP error status comes back as a normal
// answer that the caller must test.
ResultatDav<ReponseDav> envoyer(const ContexteDav& dav, const RequeteDav& rq) {
  auto rep = dav.client->echanger(rq);
  if (!rep) return std::unexpected(erreur_transport(rep.error()));
  return std::move(*rep);
}

// The ETag after a successful PUT or MOVE: from the answer, else read back.
ResultatDav<std::string> nouvel_etag(const ContexteDav& dav, std::string_view chemin, const Entetes& entetes) {
  // An answer without a usable ETag costs one more PROPFIND. If that finds no file or no ETag
  // either, the upload counts as failed, since there would be no version to record.
  if (auto e = lire_oc_etag(entetes); e && !e->empty()) return *e;
  auto el = propfind_element(dav, chemin);
  if (!el) return std::unexpected(el.error());
  if (!*el) return std::unexpected(ErreurDav{GenreErreur::Absent, ""});
  auto e = normaliser_etag((*el)->etag);
  if (!e || e->empty()) return std::unexpected(ErreurDav{GenreErreur::Absent, ""});
  return *e;
}

// Milliseconds to whole seconds, rounded down: 1700000000999 becomes "1700000000".
std::string texte_mtime(std::uint64_t modifie) { return std::to_string(modifie / 1000); }

// Chunk number → size, as the upload folder holds them; empty on any failure.
std::map<std::uint64_t, std::uint64_t> morceaux_connus(const ContexteDav& dav, const std::string& url) {
  std::map<std::uint64_t, std::uint64_t> r;
  auto rq = preparer_requete(dav, "PROPFIND", url);
  if (!rq) return r;
  rq->entetes.emplace_back("Depth", "1");
  rq->corps = std::string(CORPS_PROPFIND);
  auto rep = dav.client->echanger(*rq);
  if (!rep || rep->statut != 207) return r;
  auto entrees = lire_multistatus(rep->corps);
  if (!entrees) return r;
  for (const auto& e : *entrees) {
    std::string_view h = e.href;
    // The last segment of the href is the chunk number, so ".../00003" gives 3. An href ending
    // with "/" leaves an empty segment, and names that are not numbers are skipped in the same
    // way.
    if (auto n = lire_nombre(h.substr(h.rfind('/') + 1))) r[*n] = e.taille;
  }
  return r;
}

// The chunked upload's first step: the cloud file is still what the plan saw.
ResultatDav<void> verifier_cible(const ContexteDav& dav, std::string_view chemin,
                                 const std::optional<std::string>& etag) {
  auto el = propfind_element(dav, chemin);
  if (!el) return std::unexpected(el.error());
  // With an ETag, the path must still be a file of that version; without one, nothing may exist
  // there. Either mismatch becomes Precondition, which envoyer_tache handles as a conflict.
  const bool attendu = etag ? (*el && !(*el)->dossier && normaliser_etag((*el)->etag) == *etag) : !*el;
  if (!attendu) return std::unexpected(ErreurDav{GenreErreur::Precondition, ""});
  return {};
}

// Writes the whole buffer; the errno on failure.
int ecrire_tout(int fd, std::string_view octets) {
  // write may take only part of the buffer, so the loop goes on with the rest; a call interrupted
  // by a signal is simply repeated.
  while (!octets.empty()) {
    ssize_t n = ::write(fd, octets.data(), octets.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    octets.remove_prefix(std::size_t(n));
  }
  return 0;
}

// A GET sets no condition: a 412 there is one more status the Cloud answered,
// not a file changed during an upload.
ErreurDav erreur_de_telechargement(const ContexteDav& dav, long statut) {
  if (statut == 412) return {GenreErreur::Definitive, fmt::format("Le Cloud a répondu {}.", statut)};
  return erreur_du_statut(dav, statut);
}

// Streams the GET into the open temporary file; the answer's ETag.
ResultatDav<std::optional<std::string>> telecharger_dans(ContextePassage& c, const std::string& chemin, int fd) {
  const auto& d = c.donnees;
  auto rq = preparer_requete(d.dav, "GET", url_fichiers(d.dav, joindre_chemin(d.distant, chemin)));
  if (!rq) return std::unexpected(rq.error());
  // Asks for the bytes uncompressed, so that Content-Length and the count of received bytes
  // measure the same thing in the check at the end.
  rq->entetes.emplace_back("Accept-Encoding", "identity");
  std::string tampon;
  tampon.reserve(TAMPON_TELECHARGEMENT);
  std::uint64_t recus = 0;
  int erreur_ecriture = 0;
  // Pieces gather in the buffer and reach the disk in writes of at least 1 MiB. The sink returns
  // false after a failed write, and the error is kept outside it for use after the exchange.
  rq->puits = [&](std::string_view morceau) {
    recus += morceau.size();
    tampon.append(morceau);
    if (tampon.size() >= TAMPON_TELECHARGEMENT) {
      erreur_ecriture = ecrire_tout(fd, tampon);
      tampon.clear();
    }
    return erreur_ecriture == 0;
  };
  auto echec_ecriture = [](int e) {
    return std::unexpected(locale(fmt::format("L’écriture sur le disque a échoué : {}", texte_systeme(e))));
  };
  auto rep = d.dav.client->echanger(*rq);
  // The disk error is tested before the client's own result, so that a transfer stopped by the
  // sink is reported with its real cause.
  if (erreur_ecriture) return echec_ecriture(erreur_ecriture);
  if (!rep) return std::unexpected(erreur_transport(rep.error()));
  if (!reussi(rep->statut)) return std::unexpected(erreur_de_telechargement(d.dav, rep->statut));
  // Writes what stayed below the buffer size; for a small file this is the whole content.
  if (int e = ecrire_tout(fd, tampon)) return echec_ecriture(e);
  auto distante = d.inventaire_distant.fichiers.find(chemin);
  // The cloud's time, in seconds, is set after the last write because another write would change
  // it again, and before fsync so that it is flushed too. UTIME_OMIT leaves the access time alone.
  // Failing to set the time does not fail the download.
  if (distante != d.inventaire_distant.fichiers.end() && distante->second.modifie.value_or(0) > 0) {
    const struct timespec temps[2] = {{0, UTIME_OMIT}, {time_t(*distante->second.modifie), 0}};
    ::futimens(fd, temps);
  }
  if (::fsync(fd) != 0) return echec_ecriture(errno);
  auto longueur = entete(rep->entetes, "content-length");
  // A length that differs from the bytes received means a truncated transfer and is reported as a
  // transport error. A missing or unreadable Content-Length skips the check.
  if (auto n = longueur ? lire_nombre(*longueur) : std::nullopt; n && *n != recus)
    return std::unexpected(erreur_transport(fmt::format("téléchargement interrompu ({} octets reçus)", recus)));
  return lire_oc_etag(rep->entetes);
}

// Called by a worker after each task, but it saves at most once per interval: with the last point
// at 100 s, a call at 129.9 s returns and one at 130 s saves. Nothing is saved once the stop flag
// is set.
void point_de_reprise(ContextePassage& c, const Horloge& horloge) {
  const auto& d = c.donnees;
  if (!d.point_de_reprise) return;
  {
    std::lock_guard v(c.dernier_point.verrou);
    const auto maintenant = horloge.monotone();
    if (std::chrono::duration_cast<std::chrono::seconds>(maintenant - c.dernier_point.valeur) <
            INTERVALLE_POINT_DE_REPRISE ||
        d.arret->load())
      return;
    // The time is moved forward under the lock and before the save, so other workers finishing
    // meanwhile see a fresh point and do not save as well.
    c.dernier_point.valeur = maintenant;
  }
  std::map<std::string, Connu> fichiers;
  std::set<std::string> dossiers;
  {
    // The state is copied under its lock and the callback runs on the copies, so workers can go on
    // recording transfers during a slow save.
    std::lock_guard v(c.connus.verrou);
    fichiers = c.connus.valeur.fichiers;
    for (const auto& [p, _] : c.connus.valeur.dossiers) dossiers.insert(dossiers.end(), p);
  }
  sur_fil_bloquant([&] {
    d.point_de_reprise(fichiers, dossiers);
    // sur_fil_bloquant wraps the result in an optional, which cannot hold void, so the lambda
    // returns a value. The result is ignored: a failed checkpoint does not stop the transfers.
    return true;
  });
}

// Uploads one file only if its size and time still match the inventory that the plan was made
// from; otherwise a problem is noted without an error and nothing is sent.
void envoyer_tache(ContextePassage& c, const TacheTransfert& t) {
  const auto& d = c.donnees;
  auto local = d.fichiers_locaux.find(t.chemin);
  if (local == d.fichiers_locaux.end()) return;
  const auto [taille, modifie, stable] = local->second;
  const fs::path lp = chemin_local(d.racine, t.chemin);
  if (stat_fichier_local(lp) != EtatFichierLocal{taille, modifie}) {
    noter_probleme(c, t.chemin, std::nullopt);
    return;
  }
  auto r = envoyer_fichier(c, joindre_chemin(d.distant, t.chemin), lp, taille, modifie, t.decision.etag);
  if (r) {
    noter_transfert(c, t.chemin, Connu{*r, taille, modifie, taille});
  } else if (r.error().genre == GenreErreur::Precondition) {
    // The cloud file changed since the plan, so the upload turns into a conflict: the cloud
    // version is downloaded and the local file is kept as a copy.
    if (auto b = recevoir_fichier(c, t.chemin, true); !b) noter_probleme(c, t.chemin, b.error());
  } else {
    noter_probleme(c, t.chemin, r.error());
  }
}

}  // namespace

std::string nom_temporaire(std::string_view nom, std::string_view fin) {
  if (nom.empty()) nom = "fichier";
  std::string r = fmt::format(".{}{}", nom, fin);
  if (r.size() <= NOM_OCTETS_MAX) return r;
  // What remains for the name after "." and "~" (2), the 16 hash digits and the ending. With the
  // default ending of 26 bytes this is 255 - 2 - 16 - 26 = 211, and names up to 228 bytes are kept
  // whole. The hash covers the full name, so long names with the same start still differ.
  const std::size_t place = NOM_OCTETS_MAX - 2 - 16 - fin.size();
  return fmt::format(".{}~{}{}", debut_utf8(nom, place), fnv1a64_hex(nom), fin);
}

// The same path, size, time and content give the same folder, which is how an interrupted upload
// finds its chunks again. A change in one of them leads to another folder, so chunks of two
// versions do not mix. The size is in hexadecimal: 20971520 ends the name with "-1400000".
std::string dossier_d_envoi(std::string_view chemin_distant, std::uint64_t taille, std::uint64_t modifie,
                            std::string_view empreinte_hex) {
  const std::string cle = fmt::format("{}:{}:{}:{}", chemin_distant, taille, modifie, empreinte_hex);
  return fmt::format("velto-hc-{}-{:x}", fnv1a64_hex(cle), taille);
}

ResultatDav<std::string> empreinte_fichier(const fs::path& chemin) {
  auto echec = [&](std::string_view pourquoi) {
    return std::unexpected(locale(fmt::format("Lecture impossible de « {} » : {}",
                                              utf8_avec_remplacement(chemin.string()), pourquoi)));
  };
  Descripteur fd(::open(chemin.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return echec(texte_systeme(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return echec("SHA-256 indisponible");
  std::string tranche(TAILLE_MORCEAU, '\0');
  for (;;) {
    auto n = lire_plein(fd.get(), tranche);
    if (!n) return echec(texte_systeme(n.error()));
    EVP_DigestUpdate(ctx.get(), tranche.data(), *n);
    // A slice that is not full marks the end of the file. A file of exactly 10485760 bytes
    // therefore needs a second read, which returns 0 bytes and leaves the hash unchanged.
    if (*n < tranche.size()) break;
  }
  unsigned char h[32];
  unsigned int l = 0;
  EVP_DigestFinal_ex(ctx.get(), h, &l);
  return hex_minuscule(std::string_view(reinterpret_cast<char*>(h), l));
}

// True after a stop request or once a passing error is recorded in the shared context, so one
// worker's error can end the others' work too.
bool arret_demande(ContextePassage& c) {
  if (c.donnees.arret->load()) return true;
  std::lock_guard v(c.erreur_passagere.verrou);
  return c.erreur_passagere.valeur.has_value();
}

// Records the file's new synchronised state, which later checkpoints save. The lock is released
// before compter_gestes is called.
void noter_transfert(ContextePassage& c, const std::string& chemin, Connu connu) {
  {
    std::lock_guard v(c.connus.verrou);
    c.connus.valeur.fichiers[chemin] = std::move(connu);
  }
  compter_gestes(c);
}

// Compares sizes and times only, without reading either file. A file already known at the start of
// the pass never qualifies.
std::optional<Connu> fichiers_identiques(const ContextePassage& c, const std::string& chemin) {
  const auto& d = c.donnees;
  if (d.connus_au_depart.contains(chemin)) return std::nullopt;
  auto r = d.inventaire_distant.fichiers.find(chemin);
  auto l = d.fichiers_locaux.find(chemin);
  if (r == d.inventaire_distant.fichiers.end() || l == d.fichiers_locaux.end() || !r->second.modifie)
    return std::nullopt;
  const EntreeDistante& R = r->second;
  const EntreeLocale& L = l->second;
  const std::int64_t rm = *R.modifie;
  // The local time is in milliseconds and the cloud's in seconds: 1700000000 matches 1700000000000
  // but not 1700000000500.
  const bool meme_temps = rm > 0 && L.modifie == std::uint64_t(rm) * 1000;
  const std::int64_t ecart = std::int64_t(L.modifie / 1000) - rm;
  // Files above the chunk size may be one second apart after truncation to seconds, so differences
  // of -1, 0 and 1 pass.
  const bool proche = R.taille > TAILLE_MORCEAU && ecart > -2 && ecart < 2;
  if (R.taille != L.taille || !(meme_temps || proche)) return std::nullopt;
  return Connu{R.etag, R.taille, L.modifie, L.taille};
}

ResultatDav<std::string> envoyer_fichier(ContextePassage& c, const std::string& chemin_distant,
                                         const fs::path& chemin_local, std::uint64_t taille, std::uint64_t modifie,
                                         const std::optional<std::string>& etag) {
  // A file of exactly 10485760 bytes still goes in one request; one byte more takes the chunked
  // way.
  if (taille > TAILLE_MORCEAU) return envoyer_par_morceaux(c, chemin_distant, chemin_local, taille, modifie, etag);
  const auto& dav = c.donnees.dav;
  auto corps = lire_morceau_envoi(chemin_local, 0, taille);
  if (!corps) return std::unexpected(corps.error());
  auto rq = preparer_requete(dav, "PUT", url_fichiers(dav, chemin_distant));
  if (!rq) return std::unexpected(rq.error());
  rq->entetes.emplace_back("X-OC-Mtime", texte_mtime(modifie));
  // The server itself checks the version while handling the PUT: If-Match replaces only the
  // version that the plan saw, and If-None-Match with "*" only creates. A change between plan and
  // upload is thus refused rather than overwritten.
  if (etag) rq->entetes.emplace_back("If-Match", fmt::format("\"{}\"", *etag));
  else rq->entetes.emplace_back("If-None-Match", "*");
  rq->corps = std::move(*corps);
  rq->avec_corps = true;
  rq->delai = DELAI_ENVOI;
  auto rep = envoyer(dav, *rq);
  if (!rep) return std::unexpected(rep.error());
  if (!reussi(rep->statut)) return std::unexpected(erreur_du_statut(dav, rep->statut));
  return nouvel_etag(dav, chemin_distant, rep->entetes);
}

// The order matters: the target is checked before the costly hash, the hash names the upload
// folder, its listing tells which chunks to skip, and the final MOVE publishes the file. Until
// that MOVE the cloud file is untouched, and an error on the way leaves the sent chunks for the
// next attempt.
ResultatDav<std::string> envoyer_par_morceaux(ContextePassage& c, const std::string& chemin_distant,
                                              const fs::path& chemin_local, std::uint64_t taille,
                                              std::uint64_t modifie, const std::optional<std::string>& etag) {
  const auto& dav = c.donnees.dav;
  if (auto v = verifier_cible(dav, chemin_distant, etag); !v) return std::unexpected(v.error());
  auto empreinte = empreinte_fichier(chemin_local);
  if (!empreinte) return std::unexpected(empreinte.error());
  const std::string dossier =
      fmt::format("{}/remote.php/dav/uploads/{}/{}", dav.serveur, encoder_chemin(dav.utilisateur),
                  dossier_d_envoi(chemin_distant, taille, modifie, *empreinte));
  auto connus = morceaux_connus(dav, dossier);
  // Turns an error status into an error. The 405 exception is for MKCOL, which gets that answer
  // when the folder already exists.
  auto statut_seul = [&](RequeteDav rq, bool accepte_405) -> ResultatDav<ReponseDav> {
    auto rep = envoyer(dav, rq);
    if (!rep) return rep;
    if (!reussi(rep->statut) && !(accepte_405 && rep->statut == 405))
      return std::unexpected(erreur_du_statut(dav, rep->statut));
    return rep;
  };
  // An empty listing can also come from a failed PROPFIND or a folder without chunks, so the
  // folder may exist here and 405 is accepted.
  if (connus.empty()) {
    auto rq = preparer_requete(dav, "MKCOL", dossier);
    if (!rq) return std::unexpected(rq.error());
    if (auto r = statut_seul(std::move(*rq), true); !r) return std::unexpected(r.error());
  }
  // Chunks are numbered from 1. A file of 25000000 bytes gives 00001 and 00002 of 10485760 bytes
  // and 00003 of the remaining 4028480.
  for (std::uint64_t debut = 0; debut < taille; debut += TAILLE_MORCEAU) {
    const std::uint64_t longueur = std::min(TAILLE_MORCEAU, taille - debut);
    const std::uint64_t n = debut / TAILLE_MORCEAU + 1;
    // The folder name already depends on the content, so the size is enough to recognise a
    // complete chunk; one of another size is sent again under the same name.
    if (auto k = connus.find(n); k != connus.end() && k->second == longueur) continue;
    auto octets = lire_morceau_envoi(chemin_local, debut, longueur);
    if (!octets) return std::unexpected(octets.error());
    auto rq = preparer_requete(dav, "PUT", fmt::format("{}/{:05}", dossier, n));
    if (!rq) return std::unexpected(rq.error());
    rq->corps = std::move(*octets);
    rq->avec_corps = true;
    rq->delai = DELAI_ENVOI;
    if (auto r = statut_seul(std::move(*rq), false); !r) return std::unexpected(r.error());
  }
  const std::string destination = url_fichiers(dav, chemin_distant);
  auto rq = preparer_requete(dav, "MOVE", dossier + "/.file");
  if (!rq) return std::unexpected(rq.error());
  rq->entetes.emplace_back("Destination", destination);
  rq->entetes.emplace_back("OC-Total-Length", std::to_string(taille));
  rq->entetes.emplace_back("X-OC-Mtime", texte_mtime(modifie));
  // The cloud file must still be the one checked above, judged on the destination.
  if (etag) rq->entetes.emplace_back("If", fmt::format("<{}> ([\"{}\"])", destination, *etag));
  // Without an ETag the file must be new, and "F" makes the server refuse the MOVE if something
  // has appeared at the destination meanwhile.
  rq->entetes.emplace_back("Overwrite", etag ? "T" : "F");
  rq->delai = DELAI_ENVOI;
  auto rep = statut_seul(std::move(*rq), false);
  if (!rep) return std::unexpected(rep.error());
  return nouvel_etag(dav, chemin_distant, rep->entetes);
}

// Downloads into a temporary file beside the destination, then lets ecrire_telechargement put it
// in place, so a broken download never touches the existing file. Success is recorded here; on an
// error the caller notes the problem.
ResultatDav<void> recevoir_fichier(ContextePassage& c, const std::string& chemin, bool conflit) {
  const auto& d = c.donnees;
  auto emp = ouvrir_emplacement(d.racine, chemin, true);
  if (!emp) return std::unexpected(locale(fmt::format("Dossier impossible à créer : {}", texte_systeme(emp.error()))));
  const std::string temporaire = nom_temporaire(emp->nom);
  const int dossier = emp->dossier.get();
  // O_TRUNC discards what an earlier interrupted download left under this name, and O_NOFOLLOW
  // refuses a link there instead of writing to its target.
  Descripteur fd(::openat(dossier, temporaire.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) {
    // errno is saved first because building the message could change it.
    const int e = errno;
    return std::unexpected(locale(fmt::format("Écriture impossible dans « {} » : {}",
                                              utf8_avec_remplacement((d.racine / (emp->parent + temporaire)).string()),
                                              texte_systeme(e))));
  }
  auto recu = telecharger_dans(c, chemin, fd.get());
  // Closes the temporary file before it is removed or handed on by name.
  fd = Descripteur();
  if (!recu) {
    ::unlinkat(dossier, temporaire.c_str(), 0);
    return std::unexpected(recu.error());
  }
  // The local state recorded at the last synchronisation, not the one from this pass's inventory.
  // It stays empty for a conflict, for a file not known before and when there was no local file.
  std::optional<EtatFichierLocal> attendu;
  if (auto k = d.connus_au_depart.find(chemin);
      !conflit && k != d.connus_au_depart.end() && d.fichiers_locaux.contains(chemin))
    attendu = EtatFichierLocal{k->second.l, k->second.m};
  auto ecrit = sur_fil_bloquant(
      [&] { return ecrire_telechargement(attendu, d.racine, chemin, temporaire, d.horodatage); });
  // Two levels of failure: the outer one means that the blocking call did not complete, the inner
  // one that the write itself reported an error.
  if (!ecrit) return std::unexpected(locale("L’écriture du fichier reçu s’est interrompue."));
  if (!*ecrit) return std::unexpected(locale(ecrit->error()));
  const EcritureFaite& fait = **ecrit;
  std::string etag = recu->value_or("");
  // When the answer carried no ETag, the inventory's is used; if the file is not there either, the
  // recorded ETag is empty.
  if (!*recu)
    if (auto r = d.inventaire_distant.fichiers.find(chemin); r != d.inventaire_distant.fichiers.end()) etag = r->second.etag;
  noter_transfert(c, chemin, Connu{etag, fait.fichier.taille, fait.fichier.modifie, fait.fichier.taille});
  if (fait.copie) {
    std::string copie = *fait.copie;
    std::replace(copie.begin(), copie.end(), '\\', '/');
    std::lock_guard v(c.copies_du_passage.verrou);
    c.copies_du_passage.valeur.push_back(std::move(copie));
  }
  return {};
}

// The body of one worker; several can share the queue. The stop is looked at between tasks, so a
// transfer already started runs to its own end.
void transferer_fichier(ContextePassage& c, FileTransferts& file, const Horloge& horloge) {
  while (!arret_demande(c)) {
    TacheTransfert t;
    {
      // The lock covers only taking the task, not the transfer, so workers wait for each other
      // just briefly.
      std::lock_guard v(file.verrou);
      if (file.taches.empty()) return;
      t = std::move(file.taches.front());
      file.taches.pop_front();
    }
    switch (t.decision.genre) {
      case GenreDecision::Telecharger:
        if (auto r = recevoir_fichier(c, t.chemin, false); !r) noter_probleme(c, t.chemin, r.error());
        break;
      case GenreDecision::Conflit:
        // Two identical files need no transfer: recording their common state settles the conflict
        // without making a copy.
        if (auto k = fichiers_identiques(c, t.chemin)) noter_transfert(c, t.chemin, std::move(*k));
        else if (auto r = recevoir_fichier(c, t.chemin, true); !r) noter_probleme(c, t.chemin, r.error());
        break;
      case GenreDecision::Envoyer: envoyer_tache(c, t); break;
      default: break;
    }
    // Failed and skipped tasks count as done too, with their full planned size, so the progress
    // follows the queue rather than the successes.
    c.donnees.progression->fichiers_faits += 1;
    c.donnees.progression->octets_faits += t.taille;
    point_de_reprise(c, horloge);
  }
}

}  // namespace velto::hors_connexion
