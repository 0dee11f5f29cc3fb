// An in-memory cloud behind the offline exchange operation: a remote tree,
// PROPFIND of depth 0 and 1, faults per path, a request log and an in-flight meter.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commun/hachage.hpp"
#include "hors_connexion/dav.hpp"

namespace velto::hors_connexion::essais {

inline constexpr std::string_view RACINE_DAV = "/remote.php/dav/files/alice";
inline constexpr std::string_view SERVEUR = "https://cloud.nuage.test";

// Tests seed the tree, then the client calls echanger, possibly from several threads at once. One
// mutex guards the tree, the faults and the log, while the in-flight count and its peak are
// atomics so that measuring them does not serialise the requests.
class FauxCloud final : public Echangeur {
 public:
  // When several fields are set, the cut wins over the body, and the body over the status. A fault
  // with a delay alone slows the request and then lets the real answer through.
  struct Panne {
    long statut = 0;        // answered in place of the real answer
    bool coupure = false;   // transport failure
    std::chrono::milliseconds delai{0};
    std::optional<std::string> corps;  // a body of its own (with statut 207)
  };
  struct Requete {
    std::string methode, chemin, profondeur;
    Entetes entetes;
  };

  // Seeds a file (its parents become folders); the ETag is given or made.
  void fichier(const std::string& chemin, std::uint64_t taille, std::string etag = "") {
    std::lock_guard v(m_);
    dossiers_parents(chemin);
    // The made ETag depends on the path and the size alone. Seeding a file again with the same
    // size therefore gives the same ETag; to act out a change of equal size, pass one explicitly.
    fichiers_[chemin] = {taille, etag.empty() ? fmt::format("\"{}\"", fnv1a64_hex(chemin + std::to_string(taille))) : etag};
  }
  void dossier(const std::string& chemin) {
    std::lock_guard v(m_);
    // The added "/x" is a pretend child that makes the folder itself count as a parent. "/a/b"
    // records "/a" and "/a/b", but no "x".
    dossiers_parents(chemin + "/x");
  }
  void panne(const std::string& chemin, Panne p) {
    std::lock_guard v(m_);
    pannes_[chemin] = std::move(p);
  }
  void latence(std::chrono::milliseconds d) { latence_ = d; }
  std::vector<Requete> journal() const {
    std::lock_guard v(m_);
    return journal_;
  }
  int pointe() const { return pointe_; }
  std::size_t compter(std::string_view profondeur) const {
    // Works on a copy taken under the lock, so the count runs without holding it.
    auto j = journal();
    return std::size_t(std::count_if(j.begin(), j.end(), [&](const Requete& r) { return r.profondeur == profondeur; }));
  }

  std::expected<ReponseDav, std::string> echanger(const RequeteDav& rq) const override {
    const int n = ++en_cours_;
    // Raises the peak to n unless another thread has already set it as high. A failed exchange
    // reloads p with the current peak, and the loop tests again.
    for (int p = pointe_; n > p && !pointe_.compare_exchange_weak(p, n);) {
    }
    // The destructor lowers the in-flight count on every way out, the early returns for faults
    // included.
    struct Fin {
      std::atomic<int>& c;
      ~Fin() { --c; }
    } fin{en_cours_};
    // Assumes that the URL starts with the server and the DAV root. The rest stays
    // percent-encoded, and the log and the fault lookup use that form: a fault on "a b" has to be
    // set on "a%20b".
    std::string chemin = rq.url.substr(SERVEUR.size() + RACINE_DAV.size());
    std::string profondeur;
    for (const auto& [k, v] : rq.entetes)
      if (k == "Depth") profondeur = v;
    // The fault is copied out so that the lock is released before the sleep. Sleeping under it
    // would make the requests queue up, and later ones could not be logged while the first waits.
    std::optional<Panne> panne;
    {
      std::lock_guard v(m_);
      journal_.push_back({rq.methode, chemin, profondeur, rq.entetes});
      if (auto i = pannes_.find(chemin); i != pannes_.end()) panne = i->second;
    }
    std::this_thread::sleep_for(latence_ + (panne ? panne->delai : std::chrono::milliseconds(0)));
    if (panne && panne->coupure) return std::unexpected("connexion coupée");
    if (panne && panne->corps) return ReponseDav{207, {}, *panne->corps};
    if (panne && panne->statut) return ReponseDav{panne->statut, {}, ""};
    if (rq.methode != "PROPFIND") return ReponseDav{405, {}, ""};
    return propfind(decoder(chemin), profondeur);
  }

 private:
  struct Fichier {
    std::uint64_t taille;
    std::string etag;
  };
  void dossiers_parents(const std::string& chemin) {
    // The search starts at 1 to skip the leading slash: "/a/b/c.txt" adds "/a" and "/a/b". The
    // root is not stored here; the answer treats it as existing anyway.
    for (std::size_t i = chemin.find('/', 1); i != std::string::npos; i = chemin.find('/', i + 1))
      dossiers_.insert(chemin.substr(0, i));
  }
  static std::string decoder(const std::string& s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (s[i] == '%' && i + 2 < s.size()) {
        r += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        r += s[i];
      }
    // A request on the DAV root itself leaves an empty path, which becomes "/" to match the rest
    // of the class.
    return r.empty() ? "/" : r;
  }
  static bool enfant_direct(const std::string& parent, const std::string& p) {
    // The closing slash keeps "/ab" from passing as a child of "/a". A further slash after the
    // base means a deeper level, so "/a/b/c" is refused too.
    const std::string base = parent == "/" ? "/" : parent + "/";
    return p.size() > base.size() && p.starts_with(base) && p.find('/', base.size()) == std::string::npos;
  }
  // A folder's ETag changes with anything below it.
  std::string etag_dossier(const std::string& d) const {
    // The path, the files below with their ETags and the folders below are joined and hashed. The
    // containers are sorted, so an equal tree gives an equal ETag whatever the seeding order. A
    // change deep down alters every folder above it.
    std::string tout = d;
    for (const auto& [p, f] : fichiers_)
      if (p.starts_with(d == "/" ? "/" : d + "/")) tout += p + f.etag;
    for (const auto& p : dossiers_)
      if (p.starts_with(d == "/" ? "/" : d + "/")) tout += p;
    return fmt::format("\"{}\"", fnv1a64_hex(tout));
  }
  static std::string href(const std::string& p, bool dossier) {
    std::string r(RACINE_DAV);
    // The unsigned type makes the test against 0x80 work and keeps the hex form at two digits: "é"
    // becomes "%C3%A9". Slashes pass unchanged, as they separate the segments.
    for (unsigned char c : p)
      r += (c == ' ' || c >= 0x80 || c == '%') ? fmt::format("%{:02X}", c) : std::string(1, char(c));
    if (dossier) r += '/';
    return r;
  }
  static std::string reponse_dossier(const std::string& p, const std::string& etag) {
    return fmt::format("<d:response><d:href>{}</d:href><d:propstat><d:prop><d:getetag>{}</d:getetag>"
                       "<d:resourcetype><d:collection/></d:resourcetype></d:prop></d:propstat></d:response>",
                       href(p == "/" ? "" : p, true), etag);
  }
  // The modification date is the same for every file, so a client can tell versions apart by ETag
  // or size but not by date.
  static std::string reponse_fichier(const std::string& p, const Fichier& f) {
    return fmt::format("<d:response><d:href>{}</d:href><d:propstat><d:prop><d:getetag>{}</d:getetag>"
                       "<d:getcontentlength>{}</d:getcontentlength>"
                       "<d:getlastmodified>Tue, 15 Nov 1994 12:45:26 GMT</d:getlastmodified>"
                       "<d:resourcetype/></d:prop></d:propstat></d:response>",
                       href(p, false), f.etag, f.taille);
  }
  std::expected<ReponseDav, std::string> propfind(const std::string& chemin, const std::string& profondeur) const {
    // Takes the lock again, so the caller must have released it: a std::mutex cannot be locked
    // twice by one thread. The helpers used below read the maps without locking and rely on this
    // lock.
    std::lock_guard v(m_);
    std::string corps = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">";
    if (auto f = fichiers_.find(chemin); f != fichiers_.end()) {
      corps += reponse_fichier(chemin, f->second);
    } else if (chemin == "/" || dossiers_.count(chemin)) {
      corps += reponse_dossier(chemin, etag_dossier(chemin));
      // The requested item comes first in the answer and its direct children follow at depth 1.
      // Any other depth, or none, is answered like 0.
      if (profondeur == "1") {
        for (const auto& d : dossiers_)
          if (enfant_direct(chemin, d)) corps += reponse_dossier(d, etag_dossier(d));
        for (const auto& [p, f] : fichiers_)
          if (enfant_direct(chemin, p)) corps += reponse_fichier(p, f);
      }
    } else {
      return ReponseDav{404, {}, ""};
    }
    return ReponseDav{207, {}, corps + "</d:multistatus>"};
  }

  // Mutable, like the log and the counters, because echanger is const and still has to lock and
  // record.
  mutable std::mutex m_;
  std::map<std::string, Fichier> fichiers_;
  std::set<std::string> dossiers_;
  std::map<std::string, Panne> pannes_;
  std::chrono::milliseconds latence_{0};
  mutable std::vector<Requete> journal_;
  mutable std::atomic<int> en_cours_{0}, pointe_{0};
};

// A context over the fake cloud, as a new client gives it.
inline ContexteDav contexte_sur(std::shared_ptr<const FauxCloud> cloud) {
  // Each context gets its own flag, initially false, while the cloud is shared, so the test can go
  // on reading its log afterwards.
  return ContexteDav{"Basic YWxpY2U6c2VjcmV0", std::string(SERVEUR), "alice", "alice", std::move(cloud),
                     std::make_shared<std::atomic<bool>>(false)};
}

}  // namespace velto::hors_connexion::essais
