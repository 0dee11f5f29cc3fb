// Downloads from the cloud: a pull-driven libcurl GET on the cloud's shared
// connections, streamed into a partial file that takes its final name only
// when complete.
#include "cloud/telechargement.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "cloud/adresse.hpp"
#include "cloud/connexions.hpp"
#include "cloud/envoi.hpp"
#include "commun/hachage.hpp"
#include "commun/texte.hpp"
#include "commun/textes_systeme.hpp"
#include "commun/utf8.hpp"
#include "services/copies.hpp"
#include "services/registres.hpp"
#include "services/reseau_echecs.hpp"
#include "services/type_de_fichier.hpp"
#include "socle/crochets_sortie.hpp"
#include "socle/dialogues.hpp"
#include "webdav/poignees_curl.hpp"

namespace velto::cloud {
namespace fs = std::filesystem;
namespace {

// Read at each progress callback, so a new value also applies to transfers already running; the
// interval below is read once, when recevoir_flux starts.
std::atomic<long long> g_sans_octet_ms{std::chrono::milliseconds(DELAI_SANS_OCTET).count()};
std::atomic<long long> g_intervalle_ms{INTERVALLE_PROGRESSION.count()};
// The clock that spaces progress events (the system's unless a test gives one).
std::atomic<const Horloge*> g_horloge_progression{nullptr};
const Horloge& horloge_progression() {
  const Horloge* h = g_horloge_progression.load();
  return h ? *h : horloge_systeme();
}

// libcurl's receive buffer, and the most one piece holds before the transfer
// pauses until the piece is taken: a fast server never makes a piece grow
// (and be copied again) without bound.
constexpr long TAMPON_RECEPTION = 256 * 1024;
constexpr std::size_t MORCEAU_MAX_RECU = 1024 * 1024;
// Written bytes are handed to the disk every this many, so that the fsync
// before the rename waits only for the last of them.
constexpr std::uint64_t ECRITURE_ANTICIPEE = 8 * 1024 * 1024;

// ---------------------------------------------------------------------------
// The streamed GET.

class FluxCurl final : public FluxCloud {
 public:
  // Either handle may be null; demarrer checks both before using them.
  FluxCurl() : e_(webdav::nouvelle_poignee()), m_(webdav::nouveau_multi()) {}
  // The easy handle leaves the multi handle before either is cleaned up, as libcurl requires. The
  // header list goes last because libcurl keeps a pointer to it, not a copy.
  ~FluxCurl() override {
    if (m_ && e_) curl_multi_remove_handle(m_, e_);
    if (e_) curl_easy_cleanup(e_);
    if (m_) curl_multi_cleanup(m_);
    curl_slist_free_all(entetes_);
  }

  // Returns once the final headers are in, so the status, type and length can be judged before the
  // body is read. Some of the body may already wait in `en_attente_`. An HTTP error status is not
  // a failure here. Call it once per object.
  Resultat<void> demarrer(const services::UrlAnalysee& url, std::string_view autorisation, bool archive) {
    if (!e_ || !m_) return std::unexpected("Connexion impossible : curl_easy_init a échoué");
    // The connection of an earlier transfer to the same server carries this one.
    if (auto p = preparer_poignee_cloud(e_, veille_); !p) return std::unexpected(p.error());
    adresse_ = url.pour_envoi();
    curl_easy_setopt(e_, CURLOPT_URL, adresse_.c_str());
    // Without this, libcurl would resolve "/./" and "/../" in the path and request another address
    // than the one given.
    curl_easy_setopt(e_, CURLOPT_PATH_AS_IS, 1L);
    // A redirect is not followed, so the authorization stays with this server; telecharger_cloud
    // reports the 3xx status as an error.
    curl_easy_setopt(e_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e_, CURLOPT_BUFFERSIZE, TAMPON_RECEPTION);
    curl_easy_setopt(e_, CURLOPT_WRITEFUNCTION, &FluxCurl::ecrire);
    curl_easy_setopt(e_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e_, CURLOPT_HEADERFUNCTION, &FluxCurl::entete);
    curl_easy_setopt(e_, CURLOPT_HEADERDATA, this);
    // libcurl does not call the progress function unless this is 0. These three settings come
    // after preparer_poignee_cloud because the last value set is the one in force.
    curl_easy_setopt(e_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e_, CURLOPT_XFERINFOFUNCTION, &FluxCurl::surveiller);
    curl_easy_setopt(e_, CURLOPT_XFERINFODATA, this);
    std::string basic = "Authorization: " + std::string(autorisation);
    // A carriage return or line feed in the value would end the header line and start another one.
    for (unsigned char c : autorisation)
      if (c < 0x20 || c == 0x7F) return std::unexpected("Le serveur ne répond pas : autorisation illisible");
    entetes_ = curl_slist_append(entetes_, basic.c_str());
    if (archive) entetes_ = curl_slist_append(entetes_, "Accept: application/zip");
    curl_easy_setopt(e_, CURLOPT_HTTPHEADER, entetes_);
    // The limit without data runs from here, so the time spent connecting counts too.
    derniere_ = std::chrono::steady_clock::now();
    curl_multi_add_handle(m_, e_);
    // Up to the end of the final headers, or the end of the transfer.
    while (!tetes_finies_ && !fini_) avancer();
    if (!tetes_finies_) {
      // A transfer that ended without an error counts as having its headers, even if `entete` saw
      // no closing blank line.
      if (rc_ == CURLE_OK) tetes_finies_ = true;
      else return std::unexpected(fmt::format("Le serveur ne répond pas : {}", texte_erreur()));
    }
    curl_easy_getinfo(e_, CURLINFO_RESPONSE_CODE, &statut_);
    return {};
  }

  long statut() const override { return statut_; }
  // libcurl gives -1 when the server stated no length, which becomes an empty result rather than a
  // huge unsigned number.
  std::optional<std::uint64_t> longueur() const override {
    curl_off_t n = -1;
    curl_easy_getinfo(e_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &n);
    if (n < 0) return std::nullopt;
    return std::uint64_t(n);
  }
  // The text belongs to the curl handle, so a copy is returned.
  std::optional<std::string> type() const override {
    char* t = nullptr;
    curl_easy_getinfo(e_, CURLINFO_CONTENT_TYPE, &t);
    if (!t) return std::nullopt;
    return std::string(t);
  }
  std::vector<std::pair<std::string, std::string>> entetes() const override { return services::entetes_reponse(e_); }

  // Three outcomes: a piece, an empty optional at the end of the body, or an error. Bytes received
  // before a failure are delivered first, and the error comes with the next call.
  Resultat<std::optional<std::string>> morceau_suivant() override {
    if (en_pause_) {
      // Taking the last piece made room: the held bytes come back through ecrire.
      en_pause_ = false;
      // The flag is lowered before this call because libcurl may run `ecrire` from inside it, and
      // `ecrire` may raise the flag again.
      curl_easy_pause(e_, CURLPAUSE_CONT);
    }
    while (en_attente_.empty() && !fini_) avancer();
    if (!en_attente_.empty()) {
      std::string r;
      // The swap hands the bytes over without copying them; the reserve then gives the next piece
      // its full room at once, so appending does not reallocate step by step.
      r.swap(en_attente_);
      en_attente_.reserve(MORCEAU_MAX_RECU);
      return std::optional<std::string>(std::move(r));
    }
    // A body cut short of its stated length ends here; the caller compares.
    if (rc_ == CURLE_OK || rc_ == CURLE_PARTIAL_FILE) return std::optional<std::string>();
    return std::unexpected(texte_erreur());
  }

 private:
  // One step of the transfer: let libcurl work, note whether it ended, then wait for network
  // activity. Callers loop on it until their own condition holds.
  void avancer() {
    int actifs = 0;
    curl_multi_perform(m_, &actifs);
    int restants = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_, &restants))
      if (msg->msg == CURLMSG_DONE) {
        fini_ = true;
        rc_ = msg->data.result;
      }
    // No wait when there is already something to deliver or the transfer is over.
    if (fini_ || !en_attente_.empty()) return;
    // The wait ends after 100 ms even on a silent connection, so the next step lets libcurl call
    // `surveiller` and the limit without data can take effect.
    curl_multi_poll(m_, nullptr, 0, 100, nullptr);
  }

  std::string texte_erreur() const {
    // When `surveiller` stops the transfer, libcurl reports just an abort by a callback; this text
    // gives the real cause. A limit of 1500 ms reads "1.5 s".
    if (expire_) return fmt::format("aucune donnée reçue depuis {} s", g_sans_octet_ms.load() / 1000.0);
    return services::texte_echec_curl(e_, rc_);
  }

  static std::size_t ecrire(char* p, std::size_t t, std::size_t n, void* u) {
    auto* f = static_cast<FluxCurl*>(u);
    // With 900 KiB held, a block of 200 KiB would make 1100 and exceed 1024, so the transfer
    // pauses. libcurl keeps the refused block and delivers it again later. An empty buffer takes
    // any block, otherwise one larger than the limit would pause for ever.
    if (!f->en_attente_.empty() && f->en_attente_.size() + t * n > MORCEAU_MAX_RECU) {
      f->en_pause_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    f->en_attente_.append(p, t * n);
    return t * n;
  }
  // libcurl calls this once per header line. "HTTP/1.1 200 OK" sets the status to 200, and the
  // blank line that follows the headers then marks them complete. An interim answer such as 100
  // also ends with a blank line but is below 200, so waiting goes on.
  static std::size_t entete(char* p, std::size_t t, std::size_t n, void* u) {
    auto* f = static_cast<FluxCurl*>(u);
    std::string_view l(p, t * n);
    if (l.starts_with("HTTP/")) {
      auto sp = l.find(' ');
      f->statut_ligne_ = sp == std::string_view::npos ? 0 : std::atol(std::string(l.substr(sp + 1, 3)).c_str());
    } else if ((l == "\r\n" || l == "\n") && f->statut_ligne_ >= 200) {
      f->tetes_finies_ = true;
    }
    // Any other count would make libcurl abort the transfer.
    return t * n;
  }
  // Any change in the received count restarts the delay. Returning 1 makes libcurl abort, and
  // `expire_` tells texte_erreur why.
  static int surveiller(void* u, curl_off_t, curl_off_t recu, curl_off_t, curl_off_t) {
    auto* f = static_cast<FluxCurl*>(u);
    auto maintenant = std::chrono::steady_clock::now();
    if (recu != f->vus_) {
      f->vus_ = recu;
      f->derniere_ = maintenant;
      return 0;
    }
    if (maintenant - f->derniere_ > std::chrono::milliseconds(g_sans_octet_ms.load())) {
      f->expire_ = true;
      return 1;
    }
    return 0;
  }

  CURL* e_;
  CURLM* m_;
  curl_slist* entetes_ = nullptr;
  services::VeilleHttp veille_;  // the pool's own watch, replaced by surveiller
  std::string adresse_;
  // Received bytes not yet taken by morceau_suivant.
  std::string en_attente_;
  bool tetes_finies_ = false;
  bool en_pause_ = false;
  bool fini_ = false;
  bool expire_ = false;
  CURLcode rc_ = CURLE_OK;
  long statut_ = 0;
  // Status of the header block being read, possibly an interim one; `statut_` is the final one.
  long statut_ligne_ = 0;
  // Starts at -1 so that the first callback, with 0 bytes received, counts as a change and
  // restarts the delay.
  curl_off_t vus_ = -1;
  std::chrono::steady_clock::time_point derniere_;
};

// ---------------------------------------------------------------------------
// The registry of running downloads.

std::mutex& verrou_registre() {
  static auto* m = new std::mutex();
  return *m;
}
// Maps a download's `suivi` to its cancel flag. The running download holds the flag as well, so
// removing the entry does not invalidate it. Reach it with verrou_registre held.
std::map<std::string, Annulation>& registre() {
  static auto* r = new std::map<std::string, Annulation>();
  return *r;
}

// Whatever way a download ends without success, its partial file goes and its
// entry is removed; no final event.
struct Nettoyage {
  std::string suivi;
  // -1 means no open file, either before creer_partiel or after fermer.
  int fd = -1;
  fs::path partiel;
  // Set once the rename has succeeded; the destructor then leaves the disk alone.
  bool nomme = false;
  // Runs on success as well, where what remains to do is removing the registry entry.
  ~Nettoyage() {
    if (fd >= 0) ::close(fd);
    if (!partiel.empty() && !nomme) ::unlink(partiel.c_str());
    retirer_telechargement(suivi);
  }
  Resultat<void> fermer() {
    // The descriptor is forgotten before the close, whatever its result: Linux releases the number
    // even when close fails, and a second close could hit a file opened since by another thread.
    // The result matters because close can report a late write error.
    int f = fd;
    fd = -1;
    if (::close(f) != 0) return std::unexpected(texte_systeme(errno));
    return {};
  }
};

// The partial file beside the target, created exclusively and never through a link.
Resultat<void> creer_partiel(Nettoyage& n, const fs::path& cible) {
  // nom_partiel finds a free name, but another process may take it before the open. O_EXCL then
  // gives EEXIST and the loop picks another name; any other error ends it.
  for (;;) {
    fs::path p = nom_partiel(cible);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      n.fd = fd;
      n.partiel = p;
      return {};
    }
    if (errno != EEXIST) return std::unexpected(texte_systeme(errno));
  }
}

// A link is not followed and does not count as a regular file. A missing path gives false without
// throwing.
bool fichier_regulier(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// Steps shared by both commands once the destination is known: GET, stream,
// close. The bytes written, nullopt when cancelled.
Resultat<std::optional<std::uint64_t>> telecharger_vers(Nettoyage& n, const FichierCloud& f, bool archive,
                                                        const fs::path& cible, const Annulation& annule,
                                                        std::string_view echec_creation) {
  // The request comes first, so a refusal by the server leaves no file on the disk.
  auto flux = telecharger_cloud(f.url, f.autorisation, archive);
  if (!flux) return std::unexpected(flux.error());
  // For an archive no length is used: the progress total stays unknown and recevoir_flux makes no
  // size comparison.
  std::optional<std::uint64_t> attendu = archive ? std::nullopt : (*flux)->longueur();
  if (auto c = creer_partiel(n, cible); !c)
    return std::unexpected(fmt::format(fmt::runtime(echec_creation), c.error()));
  return recevoir_flux(**flux, n.fd, n.suivi, *annule, attendu);
}

std::optional<std::string> dossier_telechargements() {
  // The text belongs to GLib and is copied. It is null when the desktop defines no such folder,
  // and the dialog then gets no starting place.
  const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!d) return std::nullopt;
  return std::string(d);
}

}  // namespace

Resultat<std::unique_ptr<FluxCloud>> ouvrir_flux_cloud(const services::UrlAnalysee& url,
                                                       std::string_view autorisation, bool archive) {
  auto flux = std::make_unique<FluxCurl>();
  if (auto r = flux->demarrer(url, autorisation, archive); !r) return std::unexpected(r.error());
  return std::unique_ptr<FluxCloud>(std::move(flux));
}

// Lets only a 2xx answer through and turns any other status into a message for the user. The
// stream comes back with its headers read and its body still to be taken.
Resultat<std::unique_ptr<FluxCloud>> telecharger_cloud(const services::UrlAnalysee& url,
                                                       std::string_view autorisation, bool archive) {
  auto ouvert = ouvrir_flux_cloud(url, autorisation, archive);
  if (!ouvert) return std::unexpected(ouvert.error());
  auto& flux = *ouvert;
  long s = flux->statut();
  if (s >= 200 && s <= 299) {
    if (archive) {
      // A server that does not know the zip form may still answer 200 with, say, "text/html";
      // saving that under a .zip name would give a useless file. The type must be printable and
      // contain "zip".
      auto t = flux->type();
      bool lisible = t.has_value();
      if (t)
        for (unsigned char c : *t)
          if ((c < 0x20 && c != '\t') || c > 0x7E) lisible = false;
      if (!lisible || t->find("zip") == std::string::npos)
        return std::unexpected("Le serveur ne sait pas livrer ce dossier en .zip.");
    }
    return std::move(flux);
  }
  if (s == 401 || s == 403) return std::unexpected("Le serveur refuse l’accès à cet élément.");
  if (s == 404) return std::unexpected("Cet élément n’existe plus sur le Cloud.");
  return std::unexpected(fmt::format("Le serveur a répondu {}.", s));
}

// Moves the body from the stream to `fd` and returns the count written, or an empty optional when
// cancelled. It neither closes nor removes the file; the caller's Nettoyage does.
Resultat<std::optional<std::uint64_t>> recevoir_flux(FluxCloud& flux, int fd, const std::string& suivi,
                                                     const std::atomic<bool>& annule,
                                                     std::optional<std::uint64_t> attendu) {
  std::uint64_t ecrits = 0;
  std::uint64_t confies = 0;  // bytes whose write-out has been started
  const Horloge& horloge = horloge_progression();
  auto derniere = horloge.monotone();
  const auto intervalle = std::chrono::milliseconds(g_intervalle_ms.load());
  for (;;) {
    // Looked at before each piece, so a cancel takes effect once the piece in progress has been
    // written.
    if (annule.load()) return std::optional<std::uint64_t>();
    auto morceau = flux.morceau_suivant();
    if (!morceau) return std::unexpected(fmt::format("Le téléchargement s’est interrompu : {}", morceau.error()));
    if (!*morceau) {
      // morceau_suivant reports a body cut short as a normal end, so the shortfall is found here:
      // 100 bytes written out of 150 stated is an error.
      if (attendu && *attendu != ecrits)
        return std::unexpected(
            fmt::format("Le téléchargement s’est interrompu ({} octets reçus sur {}).", ecrits, *attendu));
      return std::optional<std::uint64_t>(ecrits);
    }
    std::string_view reste = **morceau;
    while (!reste.empty()) {
      // write may take fewer bytes than asked; the loop goes on with the rest, and a call
      // interrupted by a signal is simply repeated.
      ssize_t k = ::write(fd, reste.data(), reste.size());
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) return std::unexpected(fmt::format("L’écriture sur le disque a échoué : {}", texte_systeme(errno)));
      reste.remove_prefix(std::size_t(k));
    }
    ecrits += (*morceau)->size();
    // With pieces of 1 MiB, the first start covers bytes 0 to 8 MiB, the next 8 to 16 MiB.
    if (ecrits - confies >= ECRITURE_ANTICIPEE) {
      // Only a start of write-out; a descriptor that cannot take it loses nothing.
      ::sync_file_range(fd, off_t(confies), off_t(ecrits - confies), SYNC_FILE_RANGE_WRITE);
      confies = ecrits;
    }
    auto maintenant = horloge.monotone();
    // At most one event per interval, however small the pieces. The closing event is left to the
    // commands, which send it after the rename.
    if (maintenant - derniere >= intervalle) {
      emettre_progression(suivi, ecrits, attendu);
      derniere = maintenant;
    }
  }
}

// For "b.pdf" the candidates are "b.pdf.telechargement", then "b.pdf-1.telechargement" and so on.
// lstat makes a dangling link count as taken. Any lstat failure counts as free, and the open in
// creer_partiel then meets the real error.
fs::path nom_partiel(const fs::path& cible) {
  std::string nom = cible.has_filename() ? utf8_avec_remplacement(cible.filename().native()) : "telechargement";
  for (std::uint64_t n = 0;; ++n) {
    fs::path candidat = cible.parent_path() / fmt::format("{}{}.telechargement", nom, n ? fmt::format("-{}", n) : "");
    struct stat st;
    if (::lstat(candidat.c_str(), &st) != 0) return candidat;
  }
}

// The same address and version give the same folder, so an earlier copy is found again, while a
// new version gets a folder of its own. The byte 0xFF cannot occur in UTF-8 text, so "ab" + "c"
// and "a" + "bc" are hashed as different inputs.
std::string dossier_copie_cloud(std::string_view adresse, std::string_view version) {
  std::string octets(adresse);
  octets += '\xFF';
  octets += version;
  octets += '\xFF';
  return hex16(siphash13_64(0, 0, octets));
}

// The flag returned is the one in the registry, so a cancel command reaches the running download
// through it.
Annulation inscrire_telechargement(const std::string& suivi) {
  auto drapeau = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard l(verrou_registre());
  registre()[suivi] = drapeau;
  return drapeau;
}

void retirer_telechargement(const std::string& suivi) {
  std::lock_guard l(verrou_registre());
  registre().erase(suivi);
}

void emettre_progression(const std::string& suivi, std::uint64_t recus, std::optional<std::uint64_t> total) {
  Json charge = Json::object();
  charge["suivi"] = suivi;
  charge["recus"] = recus;
  // An unknown total is sent as null, so the key is present in each event.
  charge["total"] = total ? Json(*total) : Json(nullptr);
  socle::emettre_evenement(EVENEMENT_TELECHARGEMENT, charge);
}

void regler_delais_telechargement_pour_essais(std::chrono::milliseconds sans_octet,
                                             std::chrono::milliseconds intervalle) {
  g_sans_octet_ms = sans_octet.count();
  g_intervalle_ms = intervalle.count();
}

// The clock is not owned: it must live until it is replaced and no download uses it any more.
void regler_horloge_progression_pour_essais(const Horloge* horloge) { g_horloge_progression = horloge; }

// Opens a cached copy, fetching it first when there is none. Answers true once the file was passed
// on for opening, false when the download was cancelled.
socle::ReponseCommande commande_cloud_ouvrir(const socle::Appel& a) {
  auto adresse = socle::arg_texte(a, "adresse");
  if (!adresse) return std::unexpected(adresse.error());
  auto nom = socle::arg_texte(a, "nom");
  if (!nom) return std::unexpected(nom.error());
  auto version = socle::arg_texte(a, "version");
  if (!version) return std::unexpected(version.error());
  auto type = socle::arg_texte_opt(a, "typeMime");
  if (!type) return std::unexpected(type.error());
  auto suivi = socle::arg_texte(a, "suivi");
  if (!suivi) return std::unexpected(suivi.error());

  auto fichier = url_fichier_cloud(*adresse);
  if (!fichier) return std::unexpected(fichier.error());
  // The extension is completed before the check below, so that check judges the name the file will
  // really have.
  std::string sur = services::completer_extension(services::nom_de_fichier_sur(*nom),
                                                  *type ? std::optional<std::string_view>(**type) : std::nullopt);
  if (auto ext = services::est_extension_dangereuse(sur))
    return std::unexpected(fmt::format("« {} » est un programme (.{}) : par sécurité, il ne s’ouvre pas directement. "
                                       "Téléchargez-le seulement si vous attendiez ce fichier.",
                                       sur, *ext));
  auto cache = services::dossier_fichiers();
  if (!cache) return std::unexpected(cache.error());
  fs::path dossier = *cache / "cloud" / dossier_copie_cloud(*adresse, *version);
  fs::path copie = dossier / sur;
  // A file under this name is complete, because downloads take it only by rename; it is opened
  // again without any request or progress event.
  if (!fichier_regulier(copie)) {
    std::error_code ec;
    fs::create_directories(dossier, ec);
    if (ec) return std::unexpected(fmt::format("Le dossier temporaire est inutilisable : {}", texte_systeme(ec)));
    // Declared before the registration, so each way out from here on removes the entry and any
    // partial file.
    Nettoyage n{*suivi};
    auto annule = inscrire_telechargement(*suivi);
    emettre_progression(*suivi, 0, std::nullopt);
    auto ecrits = telecharger_vers(n, *fichier, false, copie, annule, "Impossible d’écrire la copie à ouvrir : {}");
    if (!ecrits) return std::unexpected(ecrits.error());
    if (!*ecrits) return Json(false);
    if (auto f = n.fermer(); !f) return std::unexpected(fmt::format("L’écriture sur le disque a échoué : {}", f.error()));
    // If the rename fails but a regular file now bears the name, for instance from a second
    // opening at the same time, that copy is used and the partial one is removed.
    if (::rename(n.partiel.c_str(), copie.c_str()) == 0) {
      n.nomme = true;
      struct stat st;
      // Takes away the write permissions, 0644 becoming 0444, so that a program does not save
      // edits into the cached copy.
      if (::stat(copie.c_str(), &st) == 0) ::chmod(copie.c_str(), st.st_mode & 07777 & ~0222);
    } else if (!fichier_regulier(copie)) {
      return std::unexpected(fmt::format("La copie à ouvrir n’a pas pu prendre son nom : {}", texte_systeme(errno)));
    }
    emettre_progression(*suivi, **ecrits, **ecrits);
  }
  if (auto o = services::ouvrir_avec_le_poste(copie.string()); !o) return std::unexpected(o.error());
  return Json(true);
}

socle::ReponseCommande commande_cloud_telecharger(const socle::Appel& a) {
  auto adresse = socle::arg_texte(a, "adresse");
  if (!adresse) return std::unexpected(adresse.error());
  auto nom = socle::arg_texte(a, "nom");
  if (!nom) return std::unexpected(nom.error());
  auto archive = socle::arg_bool(a, "archive");
  if (!archive) return std::unexpected(archive.error());
  auto type = socle::arg_texte_opt(a, "typeMime");
  if (!type) return std::unexpected(type.error());
  auto suivi = socle::arg_texte(a, "suivi");
  if (!suivi) return std::unexpected(suivi.error());

  auto fichier = url_fichier_cloud(*adresse);
  if (!fichier) return std::unexpected(fichier.error());
  std::string propose = services::nom_de_fichier_sur(*nom);
  // "Photos" becomes "Photos.zip", while "Photos.ZIP" stays as it is because the comparison
  // ignores ASCII case.
  if (*archive) {
    if (!minuscules_ascii(propose).ends_with(".zip")) propose += ".zip";
  } else {
    propose = services::completer_extension(propose, *type ? std::optional<std::string_view>(**type) : std::nullopt);
  }
  socle::OptionsDialogue options;
  options.titre = "Enregistrer le téléchargement";
  options.dossier_depart = dossier_telechargements();
  options = services::filtres_enregistrement(std::move(options), propose);
  auto& dialogue = socle::dialogues().enregistrer;
  if (!dialogue) return std::unexpected("Destination inutilisable : aucune fenêtre de dialogue");
  // Blocks until the user has answered. Nothing is registered or requested before that.
  auto choix = dialogue(std::move(options)).get();
  if (!choix) return std::unexpected(fmt::format("Destination inutilisable : {}", choix.error()));
  // Closing the dialog answers null, as does a download cancelled later.
  if (!*choix) return Json(nullptr);
  fs::path cible(**choix);
  // The partial file is made beside the target, so both a full folder path and a file name are
  // needed.
  if (!cible.is_absolute() || !cible.has_filename())
    return std::unexpected(fmt::format("Destination inutilisable : {}", utf8_avec_remplacement(**choix)));

  Nettoyage n{*suivi};
  auto annule = inscrire_telechargement(*suivi);
  emettre_progression(*suivi, 0, std::nullopt);
  auto ecrits = telecharger_vers(n, *fichier, *archive, cible, annule, "Impossible d’écrire dans ce dossier : {}");
  if (!ecrits) return std::unexpected(ecrits.error());
  if (!*ecrits) return Json(nullptr);
  // The data must reach the disk before the rename; otherwise a power cut could leave the final
  // name on an incomplete file.
  if (::fsync(n.fd) != 0) return std::unexpected(fmt::format("L’écriture sur le disque a échoué : {}", texte_systeme(errno)));
  if (auto f = n.fermer(); !f) return std::unexpected(fmt::format("L’écriture sur le disque a échoué : {}", f.error()));
  // Both names are in the same folder, so the rename is one atomic step that replaces an existing
  // target. Until then the former file is intact.
  if (::rename(n.partiel.c_str(), cible.c_str()) != 0)
    return std::unexpected(fmt::format("Le fichier n’a pas pu prendre son nom : {}", texte_systeme(errno)));
  n.nomme = true;
  emettre_progression(*suivi, **ecrits, **ecrits);
  services::retenir_fichier_ouvrable(cible);
  return Json(utf8_avec_remplacement(cible.native()));
}

// Only raises the flag and answers at once; the download stops by itself at its next check. A
// `suivi` that is unknown or already finished is not an error.
socle::ReponseCommande commande_cloud_telechargement_annuler(const socle::Appel& a) {
  auto suivi = socle::arg_texte(a, "suivi");
  if (!suivi) return std::unexpected(suivi.error());
  std::lock_guard l(verrou_registre());
  if (auto i = registre().find(*suivi); i != registre().end()) i->second->store(true);
  return Json(nullptr);
}

}  // namespace velto::cloud
