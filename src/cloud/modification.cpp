// Editing a cloud file on this computer: the download of the working copy
// (streamed into a partial file), the registry, and the watcher, which polls on
// the runtime's timers and sends each stable new version back.
#include "cloud/modification.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "cloud/adresse.hpp"
#include "cloud/envoi.hpp"
#include "commun/pourcent.hpp"
#include "cloud/telechargement.hpp"
#include "commun/fichiers.hpp"
#include "commun/hachage.hpp"
#include "commun/runtime.hpp"
#include "commun/textes_systeme.hpp"
#include "services/copies.hpp"
#include "services/type_de_fichier.hpp"
#include "socle/crochets_sortie.hpp"

namespace velto::cloud {
namespace fs = std::filesystem;
namespace {

using Arret = std::shared_ptr<std::atomic<bool>>;
using Horodate = std::chrono::steady_clock::time_point;

std::string echec_ecriture(std::string_view raison) {
  return fmt::format("Impossible d’écrire la copie (déjà ouverte dans un logiciel ?) : {}", raison);
}
std::string echec_telechargement(std::string_view raison) {
  return fmt::format("Le téléchargement s’est interrompu : {}", raison);
}
std::string refus_enregistrement(long statut) { return fmt::format("Le Cloud a refusé l’enregistrement ({}).", statut); }

// The delays are copied as a whole under this lock, so a poll never mixes old and new values.
std::mutex g_verrou_delais;
DelaisModification g_delais;
std::atomic<Horloge*> g_horloge{nullptr};

DelaisModification delais() {
  std::lock_guard l(g_verrou_delais);
  return g_delais;
}
// A null pointer stands for the system clock.
Horloge& horloge() {
  Horloge* h = g_horloge.load();
  return h ? *h : horloge_systeme();
}

// COPIES_DE_TRAVAIL: each entry also carries the stop flag of the watcher that
// owns it, so that a newer watcher of the same address can end the older one.
struct Copie {
  fs::path chemin;
  Arret arret;
};
struct Registre {
  std::mutex verrou;
  // The transparent comparison lets copie_de_travail look up a string_view without building a
  // string.
  std::map<std::string, Copie, std::less<>> copies;
};
Registre& copies_de_travail() {
  // Never destroyed, so a poll still running while the process ends finds the registry and its
  // mutex intact.
  static auto* r = new Registre();
  return *r;
}

// Inserts or replaces; the watcher of a replaced entry is told to stop.
void inscrire_modification(const std::string& adresse, const fs::path& chemin, const Arret& arret) {
  auto& r = copies_de_travail();
  std::lock_guard l(r.verrou);
  auto& c = r.copies[adresse];
  // The flags are compared because a watcher may register again under an entry it already owns,
  // and must not stop itself.
  if (c.arret && c.arret != arret) c.arret->store(true);
  c = {chemin, arret};
}

// Removes the entry when it is still that watcher's.
void retirer_modification(const std::string& adresse, const Arret& arret) {
  auto& r = copies_de_travail();
  std::lock_guard l(r.verrou);
  // An older watcher can end after a newer one has taken over the address; the flag comparison
  // keeps it from erasing the newer entry.
  if (auto i = r.copies.find(adresse); i != r.copies.end() && i->second.arret == arret) r.copies.erase(i);
}

void emettre(std::string_view nom, std::string_view etat, std::optional<std::string_view> message) {
  socle::emettre_evenement(EVENEMENT_MODIFICATION, charge_modification(nom, etat, message));
}

// ---------------------------------------------------------------------------
// The download of a working copy.

// Streams the body into a partial file beside `chemin`, then renames it over.
Resultat<void> ecrire_copie(FluxCloud& flux, const fs::path& chemin) {
  fs::path partiel = nom_partiel(chemin);
  // O_EXCL and O_NOFOLLOW make the open fail when the partial name already exists, as a file or as
  // a link, instead of writing into it.
  int fd = ::open(partiel.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(echec_ecriture(texte_systeme(errno)));
  // Removes the partial file on each failure after the open. It sees fd by reference, where -1
  // means already closed, so the descriptor is not closed twice.
  auto echec = [&](std::string texte) {
    if (fd >= 0) ::close(fd);
    ::unlink(partiel.c_str());
    return std::unexpected(std::move(texte));
  };
  std::uint64_t recus = 0;
  for (;;) {
    auto morceau = flux.morceau_suivant();
    if (!morceau) return echec(echec_telechargement(morceau.error()));
    // An empty optional is the normal end of the body; errors were dealt with on the line before.
    if (!*morceau) break;
    std::string_view reste = **morceau;
    while (!reste.empty()) {
      ssize_t k = ::write(fd, reste.data(), reste.size());
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) return echec(echec_ecriture(texte_systeme(errno)));
      // write may take fewer bytes than asked, so the loop goes on with what is left of the piece.
      reste.remove_prefix(std::size_t(k));
    }
    recus += (*morceau)->size();
  }
  // A connection cut early can look like a normal end. With 1000 bytes announced and 900 received,
  // the partial file is dropped and an earlier copy stays in place. Without an announced length
  // there is nothing to compare.
  if (auto attendu = flux.longueur(); attendu && *attendu != recus)
    return echec(echec_telechargement(fmt::format("{} octets reçus sur {}", recus, *attendu)));
  int f = fd;
  fd = -1;
  // close can report a write error that write itself did not, so its result is checked before the
  // rename puts the new file in place.
  if (::close(f) != 0) return echec(echec_ecriture(texte_systeme(errno)));
  struct stat st;
  if (::lstat(chemin.c_str(), &st) == 0) (void)::chmod(chemin.c_str(), 0600);
  // The rename swaps the finished file in at one stroke: a program opening the copy gets the old
  // content or the new, not a half-written file.
  if (::rename(partiel.c_str(), chemin.c_str()) != 0) return echec(echec_ecriture(texte_systeme(errno)));
  return {};
}

// ---------------------------------------------------------------------------
// The watcher.

struct Surveillance {
  std::string adresse;
  fs::path chemin;
  std::string nom;
  // The cloud version this copy is based on, without its quotes; it becomes the If-Match of the
  // next send.
  std::optional<std::string> etag;
  // The last state that needs no sending: the download, a version the cloud accepted, or one
  // reported as too big.
  TailleDate envoye;
  // The state seen at the previous poll; finding it again means that the application has finished
  // writing.
  TailleDate releve;
  // The start of the watch, then the time of each send, whether or not it succeeded.
  Horodate dernier_essai;
  // Set by the first poll that misses the file and cleared when the file is back. Some
  // applications save by replacing the file, so a short absence is normal.
  std::optional<Horodate> absent_depuis;
  Arret arret;
};
using Veille = std::shared_ptr<Surveillance>;

// Declared ahead because planifier and sonder call each other. Each poll plans at most one
// successor, so a watch never has two polls pending.
void sonder(const Veille& s);

void planifier(const Veille& s, std::chrono::milliseconds delai) {
  // The captured pointer keeps the record alive between polls; once a poll plans no successor, the
  // record is freed.
  Runtime::partage().apres(delai, [s] { sonder(s); });
}

void finir(const Veille& s) { retirer_modification(s->adresse, s->arret); }

// Same seconds, nanoseconds and size (both with a time).
bool memes(const TailleDate& a, const TailleDate& b) {
  // Two states that both lack a time do not count as equal.
  return a.nanosecondes && b.nanosecondes && a == b;
}

// Stores the local version beside the original after a 412, then moves the watch to that new
// address, so later saves update the conflict copy and leave the other person's version alone.
void conflit(Surveillance& s, const std::string& octets, const TailleDate& courant) {
  std::string nouvelle = adresse_de_conflit(s.adresse, horloge().maintenant_ms());
  // If-None-Match with * lets the PUT succeed only where nothing is stored yet, so a file already
  // bearing the conflict name is not overwritten.
  auto r = envoyer_au_cloud(nouvelle, octets, {{"If-None-Match", "*"}});
  // This return and the next leave the address, the tag and envoye as they were, so the following
  // poll tries again from the original address.
  if (!r) return emettre(s.nom, "erreur", r.error());
  if (r->statut < 200 || r->statut > 299) return emettre(s.nom, "erreur", refus_enregistrement(r->statut));
  std::string segment = nouvelle.substr(nouvelle.rfind('/') + 1);
  std::string nom = decoder_pourcent(segment);
  // Must come before the address changes, since the entry is found by the old one. The same flag
  // then goes into the new entry, and the watcher carries on.
  retirer_modification(s.adresse, s.arret);
  s.adresse = nouvelle;
  inscrire_modification(s.adresse, s.chemin, s.arret);
  s.etag = etag_de_reponse(r->entetes);
  s.envoye = courant;
  emettre(s.nom, "conflit",
          fmt::format("Le document avait été modifié ailleurs pendant ce temps : votre version est rangée à côté, sous « {} ».",
                      nom));
}

// One poll, after its wait. Schedules the next one unless the watch ends.
void sonder(const Veille& s) {
  const auto d = delais();
  if (s->arret->load()) return;  // a newer download of the same address took over
  const Horodate maintenant = horloge().monotone();
  // Failed sends push this limit back too: only 12 hours without one attempt end the watch.
  if (maintenant - s->dernier_essai > d.sans_essai) return finir(s);
  struct stat st;
  if (::stat(s->chemin.c_str(), &st) != 0) {
    if (!s->absent_depuis) s->absent_depuis = maintenant;
    if (maintenant - *s->absent_depuis > d.sans_fichier) return finir(s);
    return planifier(s, d.sondage);
  }
  s->absent_depuis.reset();
  // Taken before the file is read: a save that lands during the read or the send leaves a state
  // different from this one, so a later poll sends it as well.
  const TailleDate courant{st.st_mtim.tv_sec, std::uint32_t(st.st_mtim.tv_nsec), std::uint64_t(st.st_size)};
  // With polls at 2, 4 and 6 s and a save at 3 s, the poll at 4 s sees a new state and waits; the
  // one at 6 s sees it again and sends.
  const bool stable = memes(courant, s->releve) || (!courant.nanosecondes && !s->releve.nanosecondes);
  s->releve = courant;
  if (!stable || !courant.nanosecondes) return planifier(s, d.sondage);
  if (s->envoye.nanosecondes && courant == s->envoye) return planifier(s, d.sondage);
  if (courant.taille > TAILLE_MAX_RENVOI) {
    emettre(s->nom, "erreur", TROP_GROS_POUR_RENVOI);
    // Marked as dealt with, so the message is shown once per saved version and not at each poll. A
    // file of exactly 536870912 bytes still goes out.
    s->envoye = courant;
    return planifier(s, d.sondage);
  }
  auto octets = lire_fichier(s->chemin);
  // An unreadable file is tried again at the next poll and does not count as a send attempt.
  if (!octets) return planifier(s, d.sondage);
  s->dernier_essai = maintenant;
  ListeEntetes entetes;
  // With If-Match the cloud accepts the PUT only if its file is still the version this copy came
  // from.
  if (s->etag) entetes.emplace_back("If-Match", "\"" + *s->etag + "\"");
  auto r = envoyer_au_cloud(s->adresse, *octets, entetes);
  if (!r) {
    emettre(s->nom, "erreur", r.error());
    // No response at all: the next try waits 20000 + 2000 ms, whereas a refusal with a status
    // waits just the usual 2000 ms.
    return planifier(s, d.apres_echec + d.sondage);
  }
  if (r->statut >= 200 && r->statut <= 299) {
    if (auto e = etag_de_reponse(r->entetes)) s->etag = std::move(e);
    s->envoye = courant;
    emettre(s->nom, "enregistre", std::nullopt);
  } else if (r->statut == 412) {
    // 412 means that the If-Match tag no longer matches: the file changed on the cloud since the
    // download or the last accepted send.
    conflit(*s, *octets, courant);
  } else {
    emettre(s->nom, "erreur", refus_enregistrement(r->statut));
  }
  planifier(s, d.sondage);
}

void lancer_surveillance(std::string adresse, fs::path chemin, std::string nom, std::optional<std::string> etag,
                         Arret arret) {
  auto s = std::make_shared<Surveillance>();
  s->adresse = std::move(adresse);
  s->chemin = std::move(chemin);
  s->nom = std::move(nom);
  s->etag = std::move(etag);
  // Both start from the file as it is now, so the fresh download is not sent back as if it were an
  // edit.
  s->envoye = s->releve = lire_taille_date(s->chemin);
  s->dernier_essai = horloge().monotone();
  s->arret = std::move(arret);
  planifier(s, delais().sondage);
}

}  // namespace

// Names are compared byte for byte, so the list must hold them in lower case. A value of "abc" in
// double quotes gives abc.
std::optional<std::string> etag_de_reponse(const std::vector<std::pair<std::string, std::string>>& entetes) {
  for (std::string_view nom : {"oc-etag", "etag"})
    for (const auto& [n, v] : entetes) {
      if (n != nom) continue;
      // Read as unsigned, so bytes from 0x80 up fall above 0x7E instead of turning negative.
      for (unsigned char c : v)
        if ((c < 0x20 && c != '\t') || c > 0x7E) return std::nullopt;
      std::string_view t = v;
      while (!t.empty() && t.front() == '"') t.remove_prefix(1);
      while (!t.empty() && t.back() == '"') t.remove_suffix(1);
      return std::string(t);
    }
  return std::nullopt;
}

std::string cle_copie_de_travail(std::string_view adresse) {
  std::string octets(adresse);
  octets += '\xFF';
  // The same address gives the same folder in each run, even though the registry is lost when the
  // process ends, and characters of the address never reach the path.
  return hex16(siphash13_64(0, 0, octets));
}

// With ms = 0, ".../rapport.docx" becomes
// ".../rapport%20(modifi%C3%A9%20sur%20le%20poste%2001-01%2000h00).docx". The added text is
// already percent-encoded because the result is used as an address.
std::string adresse_de_conflit(std::string_view adresse, std::int64_t ms) {
  auto barre = adresse.rfind('/');
  std::string_view dossier = barre == std::string_view::npos ? std::string_view() : adresse.substr(0, barre);
  std::string_view fichier = barre == std::string_view::npos ? adresse : adresse.substr(barre + 1);
  auto point = fichier.rfind('.');
  std::string_view tronc = fichier, extension;
  // Only the last dot counts: "a.tar.gz" splits into "a.tar" and ".gz". A leading dot starts no
  // extension, so ".profil" is all stem.
  if (point != std::string_view::npos && point != 0) {
    tronc = fichier.substr(0, point);
    extension = fichier.substr(point);
  }
  std::time_t t = std::time_t(ms / 1000);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  std::string date = fmt::format("{:02}-{:02}%20{:02}h{:02}", utc.tm_mday, utc.tm_mon + 1, utc.tm_hour, utc.tm_min);
  return fmt::format("{}/{}%20(modifi%C3%A9%20sur%20le%20poste%20{}){}", dossier, tronc, date, extension);
}

TailleDate lire_taille_date(const fs::path& chemin) {
  struct stat st;
  // A file that cannot be examined gives a state without nanoseconds, which memes never takes as
  // equal to another.
  if (::stat(chemin.c_str(), &st) != 0) return {};
  return {st.st_mtim.tv_sec, std::uint32_t(st.st_mtim.tv_nsec), std::uint64_t(st.st_size)};
}

std::optional<fs::path> copie_de_travail(std::string_view adresse) {
  auto& r = copies_de_travail();
  std::lock_guard l(r.verrou);
  // The path is returned as a copy made under the lock, so it stays valid if a watcher changes the
  // entry afterwards.
  if (auto i = r.copies.find(adresse); i != r.copies.end()) return i->second.chemin;
  return std::nullopt;
}

Json charge_modification(std::string_view nom, std::string_view etat, std::optional<std::string_view> message) {
  Json j = Json::object();
  j["nom"] = nom;
  j["etat"] = etat;
  // The key is there even without a message, as null, so that listeners find the same three
  // members each time.
  j["message"] = message ? Json(*message) : Json(nullptr);
  return j;
}

// Opens a working copy of a cloud file: download, registration, opening in the local application,
// then the watch. Each check that can refuse the file comes before anything is written to disk.
socle::ReponseCommande commande_cloud_modifier_sur_le_poste(const socle::Appel& a) {
  auto adresse = socle::arg_texte(a, "adresse");
  if (!adresse) return std::unexpected(adresse.error());
  auto nom = socle::arg_texte(a, "nom");
  if (!nom) return std::unexpected(nom.error());

  // A copy that is registered and still on disk is simply opened again. Downloading it anew would
  // replace edits that have not been sent yet.
  if (auto inscrite = copie_de_travail(*adresse)) {
    std::error_code ec;
    if (fs::is_regular_file(*inscrite, ec)) {
      if (auto o = services::ouvrir_avec_le_poste(inscrite->string()); !o) return std::unexpected(o.error());
      return Json(nullptr);
    }
  }
  auto fichier = url_fichier_cloud(*adresse);
  if (!fichier) return std::unexpected(fichier.error());
  std::string sur = services::nom_de_fichier_sur(*nom);
  // Judged on the cleaned name, the one the file will bear on disk, and before the download
  // starts.
  if (auto ext = services::est_extension_dangereuse(sur))
    return std::unexpected(fmt::format("« {} » est un programme (.{}) : il ne s’ouvre pas ainsi.", sur, *ext));
  auto flux = ouvrir_flux_cloud(fichier->url, fichier->autorisation, false);
  if (!flux) return std::unexpected(flux.error());
  long statut = (*flux)->statut();
  if (statut < 200 || statut > 299) return std::unexpected(fmt::format("Le Cloud a refusé le document ({}).", statut));
  auto etag = etag_de_reponse((*flux)->entetes());
  auto cache = services::dossier_fichiers();
  if (!cache) return std::unexpected(cache.error());
  fs::path dossier = *cache / "modifier" / cle_copie_de_travail(*adresse);
  std::error_code ec;
  fs::create_directories(dossier, ec);
  if (ec) return std::unexpected(fmt::format("Le dossier de travail est inutilisable : {}", texte_systeme(ec)));
  fs::path chemin = dossier / sur;
  if (auto e = ecrire_copie(**flux, chemin); !e) return std::unexpected(e.error());
  auto arret = std::make_shared<std::atomic<bool>>(false);
  // Done once the file is complete, so the registry never points to a partial download. It also
  // stops an earlier watcher of the same address.
  inscrire_modification(*adresse, chemin, arret);
  if (auto o = services::ouvrir_avec_le_poste(chemin.string()); !o) return std::unexpected(o.error());
  // The watcher gets the flag stored in the registry; through it a later download of this address
  // can end this watch.
  lancer_surveillance(*adresse, chemin, sur, etag, arret);
  return Json(nullptr);
}

// Running watches follow the new values from their next poll, since sonder reads the delays each
// time.
void regler_delais_modification_pour_essais(const DelaisModification& d) {
  std::lock_guard l(g_verrou_delais);
  g_delais = d;
}

void utiliser_horloge_modification(Horloge* h) { g_horloge = h; }

}  // namespace velto::cloud
