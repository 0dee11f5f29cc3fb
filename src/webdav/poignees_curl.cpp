// The cloud floor's libcurl handles: the exchange over libcurl, the upload of
// a body held in memory, the handles of a streamed download.
#include "webdav/poignees_curl.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "commun/curl_descripteurs.hpp"
#include "commun/texte.hpp"
#include "commun/textes_systeme.hpp"
#include "commun/utf8.hpp"
#include "services/reseau_echecs.hpp"

namespace velto::webdav {

namespace {

// ---------------------------------------------------------------------------
// The exchange.

struct Transfert {
  const RequeteDav* requete = nullptr;
  ReponseDav* reponse = nullptr;
  // Borrowed: echanger opens it, and its local Fermeture closes it. It stays -1 for a request
  // without a file slice.
  int fd = -1;
  std::uint64_t debut = 0;  // of the body in the file
  PositionCorps corps;
  // This flag and erreur_lecture keep the real cause of a stop, because libcurl's own code only
  // says that a callback ended the transfer.
  bool coupe_par_puits = false;
  int erreur_lecture = 0;
};

std::size_t recevoir(char* p, std::size_t t, std::size_t n, void* u) {
  auto* x = static_cast<Transfert*>(u);
  const std::string_view morceau(p, t * n);
  // With a sink set, the pieces go only to it and the response's corps stays empty.
  if (x->requete->puits) {
    if (!x->requete->puits(morceau)) {
      x->coupe_par_puits = true;
      // Returning fewer bytes than were given makes libcurl end the transfer with a write error.
      return 0;
    }
  } else {
    x->reponse->corps.append(morceau);
  }
  return t * n;
}

std::size_t fournir(char* p, std::size_t t, std::size_t n, void* u) {
  auto* x = static_cast<Transfert*>(u);
  // Never reads past the slice, even if the file goes on: with longueur 100000, lu 65536 and a
  // 65536-byte buffer, 34464 bytes are asked for. The next call finds nothing left and returns 0,
  // which tells libcurl that the body is complete.
  std::size_t voulu = std::min<std::uint64_t>(t * n, x->corps.longueur - x->corps.lu);
  if (voulu == 0) return 0;
  for (;;) {
    // The offset is computed at each call and the descriptor's own position is not used: debut
    // 1000 with 300 bytes already read gives 1300.
    ssize_t lu = ::pread(x->fd, p, voulu, off_t(x->debut + x->corps.lu));
    if (lu < 0 && errno == EINTR) continue;
    // A 0 here means that the file ends before the announced slice does. It is recorded as EIO and
    // aborts the transfer, since returning 0 would pass for a normal end of body.
    if (lu <= 0) {
      x->erreur_lecture = lu < 0 ? errno : EIO;
      return CURL_READFUNC_ABORT;
    }
    x->corps.lu += std::uint64_t(lu);
    return std::size_t(lu);
  }
}

class EchangeurCurl final : public Echangeur {
 public:
  EchangeurCurl(PreparationCurl preparer, std::string agent)
      : preparer_(std::move(preparer)), agent_(std::move(agent)) {}

  // All of a call's state is local (handle, URL, header list, Transfert), so calls share just
  // preparer_ and agent_, which they read. The checks come first, before any libcurl handle
  // exists.
  webdav::ResultatEchange echanger(const RequeteDav& rq) const override {
    if (!services::est_jeton_http(rq.methode)) return echec_transfert("méthode invalide");
    bool autorise = false;
    for (const auto& [nom, valeur] : rq.entetes) {
      // The refused name may not be valid UTF-8, hence the replacement. In the next message the
      // name has already passed the token check and is printed as it is.
      if (!services::est_jeton_http(nom)) return echec_transfert(fmt::format("nom d’en-tête invalide « {} »", utf8_avec_remplacement(nom)));
      if (!services::est_valeur_entete_http(valeur))
        return echec_transfert(fmt::format("valeur d’en-tête invalide pour « {} »", nom));
      // Header names ignore case, so "Authorization" and "AUTHORIZATION" both select the stricter
      // host rule below.
      if (minuscules_ascii(nom) == "authorization") autorise = true;
    }
    // Credentials go only to a host of the trusted-host rule, and to the very
    // host libcurl then connects to.
    auto analysee = autorise ? services::hote_autorise(rq.url) : services::analyser_url(rq.url);
    if (!analysee) return echec_transfert(analysee.error());
    std::unique_ptr<CURLU, void (*)(CURLU*)> cu(curl_url(), curl_url_cleanup);
    if (!cu || curl_url_set(cu.get(), CURLUPART_URL, rq.url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
      return echec_transfert("adresse refusée par la bibliothèque HTTP");
    char* hote = nullptr;
    // Only libcurl's host is lowercased here, so the match relies on analysee->hote being
    // lowercase already. A missing host on that side compares as an empty string.
    const bool meme_hote = curl_url_get(cu.get(), CURLUPART_HOST, &hote, 0) == CURLUE_OK && hote &&
                           minuscules_ascii(hote) == analysee->hote.value_or("");
    curl_free(hote);
    if (!meme_hote) return echec_transfert("adresse comprise autrement par la bibliothèque HTTP");

    std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h) return echec_transfert("curl_easy_init a échoué");
    CURL* e = h.get();
    services::VeilleHttp veille;
    // The preparer runs first, so the options set after it prevail over its own.
    preparer_(e, veille);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, nullptr);  // bodies stay as the server sent them
    curl_easy_setopt(e, CURLOPT_USERAGENT, agent_.c_str());
    // Hands over the very object whose host was just compared, so the URL is not parsed a second
    // time from text. cu is declared before h and therefore outlives the handle that uses it.
    curl_easy_setopt(e, CURLOPT_CURLU, cu.get());
    ReponseDav reponse;
    Transfert x{.requete = &rq, .reponse = &reponse};
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, recevoir);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
    // With a zero or negative delai, whatever limit the preparer set stays in force.
    if (rq.delai.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(rq.delai.count()));

    ListeCurl entetes;
    // libcurl takes "X-Essai:" with nothing after it as an order to drop the header; "X-Essai;"
    // sends it with an empty value.
    for (const auto& [nom, valeur] : rq.entetes)
      if (!entetes.ajouter(valeur.empty() ? nom + ";" : nom + ": " + valeur)) return echec_transfert("mémoire insuffisante");
    // Removes the "Expect: 100-continue" that libcurl may add by itself, so that an upload does
    // not pause for an interim answer.
    if (!entetes.ajouter("Expect:")) return echec_transfert("mémoire insuffisante");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, entetes.l);

    // Closes the slice's file on each return path below, after curl_easy_perform has finished
    // reading it.
    struct Fermeture {
      int fd;
      ~Fermeture() {
        if (fd >= 0) ::close(fd);
      }
    } fermeture{-1};
    if (rq.methode == "HEAD") {
      // Setting only the method word to HEAD would leave libcurl waiting for a body that never
      // comes.
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (rq.methode == "GET" && !rq.tranche && !rq.avec_corps && rq.corps.empty()) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      // This changes the method word alone; the options below decide whether a body goes with it,
      // which is why a GET with a body also comes through here.
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, rq.methode.c_str());
      if (rq.tranche) {
        x.fd = ::open(rq.tranche->chemin.c_str(), O_RDONLY | O_CLOEXEC);
        if (x.fd < 0) return echec_transfert(fmt::format("{} : {}", rq.tranche->chemin.string(), texte_systeme(errno)));
        fermeture.fd = x.fd;
        x.debut = rq.tranche->debut;
        x.corps.longueur = rq.tranche->longueur;
        envoyer_par_lecture(e, fournir, &x, x.corps);
      } else if (rq.avec_corps || !rq.corps.empty()) {
        // The explicit size lets the body hold NUL bytes. libcurl does not copy POSTFIELDS, so
        // rq.corps must stay unchanged until the transfer ends.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(rq.corps.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, rq.corps.data());
      }
    }
    const CURLcode rc = curl_easy_perform(e);
    // A streamed body cut under its stated length is answered as it came, so
    // that the caller's length check names it.
    const bool coupe_sous_longueur = rc == CURLE_PARTIAL_FILE && rq.puits && !x.coupe_par_puits;
    // If 600 of 1000 announced bytes reach a sink, the response is returned; without a sink the
    // same cut is an error.
    if (rc != CURLE_OK && !coupe_sous_longueur) {
      // The recorded causes are tested before libcurl's code, which would give a vaguer text.
      if (x.erreur_lecture) return echec_transfert(fmt::format("lecture du fichier : {}", texte_systeme(x.erreur_lecture)));
      if (x.coupe_par_puits) return echec_transfert("réception arrêtée");
      if (veille.expiree) return echec_transfert(fmt::format("aucune donnée depuis {} s", services::DELAI_SANS_DONNEES_S));
      return echec_transfert(services::texte_echec_curl(e, rc));
    }
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reponse.statut);
    reponse.entetes = services::entetes_reponse(e);
    return reponse;
  }

 private:
  PreparationCurl preparer_;
  std::string agent_;
};

// ---------------------------------------------------------------------------
// The upload from memory.

struct LectureMemoire {
  std::string_view corps;
  // Initialised from corps, so corps must stay declared before it.
  PositionCorps position{.longueur = corps.size()};
};

std::size_t lire_memoire(char* p, std::size_t t, std::size_t n, void* u) {
  auto* l = static_cast<LectureMemoire*>(u);
  std::size_t k = std::min<std::uint64_t>(t * n, l->position.longueur - l->position.lu);
  std::memcpy(p, l->corps.data() + l->position.lu, k);
  l->position.lu += k;
  return k;
}

// Claims the whole piece as consumed, since a smaller count would fail the transfer. Without a
// write function libcurl would print the answer on standard output.
std::size_t jeter(char*, std::size_t t, std::size_t n, void*) { return t * n; }

}  // namespace

std::shared_ptr<const Echangeur> echangeur_curl(PreparationCurl preparer, std::string agent) {
  return std::make_shared<const EchangeurCurl>(std::move(preparer), std::move(agent));
}

Resultat<std::expected<ReponseDav, std::string>> envoyer_depuis_memoire(
    const EnvoiMemoire& envoi, const std::function<Resultat<void>(CURL*, services::VeilleHttp&)>& preparer) {
  using Envoi = std::expected<ReponseDav, std::string>;
  std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return Envoi(std::unexpected("curl_easy_init a échoué"));
  CURL* e = h.get();
  services::VeilleHttp veille;
  if (auto p = preparer(e, veille); !p) return std::unexpected(p.error());
  // Uploads: no read timeout.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 1L);
  // Zero, the default of delai_s, means no limit to libcurl.
  curl_easy_setopt(e, CURLOPT_TIMEOUT, envoi.delai_s);
  curl_easy_setopt(e, CURLOPT_URL, envoi.adresse.c_str());
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  LectureMemoire lecture{envoi.corps};
  envoyer_par_lecture(e, lire_memoire, &lecture, lecture.position);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, jeter);
  ListeCurl liste;
  // The caller must have set envoi.entetes: an empty list will do, a null pointer will not.
  for (const auto& [nom, valeur] : *envoi.entetes) liste.ajouter(valeur.empty() ? nom + ";" : nom + ": " + valeur);
  liste.ajouter("Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, liste.l);

  CURLcode rc = curl_easy_perform(e);
  // Only transfer failures end here; the HTTP status is handed back for the caller to judge.
  if (rc != CURLE_OK) return Envoi(std::unexpected(services::texte_echec_curl(e, rc)));
  ReponseDav r;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &r.statut);
  r.entetes = services::entetes_reponse(e);
  return Envoi(std::move(r));
}

// The caller owns the handle and must release it with curl_easy_cleanup, or curl_multi_cleanup for
// the multi handle below.
CURL* nouvelle_poignee() { return curl_easy_init(); }

CURLM* nouveau_multi() { return curl_multi_init(); }

}  // namespace velto::webdav
