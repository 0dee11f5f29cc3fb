// An in-memory cloud behind the cloud's exchange operation: a remote tree with
// contents and times, PROPFIND, GET, PUT, DELETE, MKCOL, MOVE, upload folders,
// faults per path, hooks, a request log and an in-flight meter.
#pragma once

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commun/hachage.hpp"
#include "webdav/echange.hpp"

namespace velto::webdav::essais {

// Answers WebDAV requests from maps held in memory, so code written against Echangeur runs without
// a network. A test seeds files, folders, faults and hooks; echanger then logs each request, picks
// its fault, runs the matching hooks, waits, and returns either the fault or the answer of the
// method's handler. Requests under the upload root work on a separate store of chunks, which a
// MOVE of ".file" joins into an ordinary file. One non-recursive mutex guards the tree, faults,
// hooks and log, and the private handlers expect it to be held already.
inline constexpr std::string_view RACINE_DAV = "/remote.php/dav/files/alice";
// Ends with a slash, unlike RACINE_DAV: what follows it starts at the upload folder's name, while
// a path cut after RACINE_DAV keeps its leading "/".
inline constexpr std::string_view RACINE_ENVOIS = "/remote.php/dav/uploads/alice/";
inline constexpr std::string_view SERVEUR = "https://cloud.nuage.test";
// The time of seeded files: Tue, 15 Nov 1994 12:45:26 GMT.
inline constexpr std::int64_t MODIFIE_PAR_DEFAUT = 784'903'526;

class FauxCloud final : public Echangeur {
 public:
  // When several fields are set, coupure wins over corps, and corps over statut; a body is sent
  // with 207 whatever statut holds. A fault with only delai slows the request, which is then
  // answered normally.
  struct Panne {
    long statut = 0;        // answered in place of the real answer
    bool coupure = false;   // transport failure
    std::chrono::milliseconds delai{0};
    std::optional<std::string> corps;  // a body of its own (with statut 207)
    std::string methode;               // only for this method when not empty
    std::optional<std::uint64_t> couper_apres;  // a GET body stops after these bytes
  };
  // Paths are stored decoded. One in the file tree is relative to RACINE_DAV, one in the uploads
  // keeps its full "/remote.php/..." form. profondeur is empty when the request had no Depth
  // header.
  struct Requete {
    std::string methode, chemin, profondeur;
    Entetes entetes;
    std::uint64_t octets = 0;  // body size
  };
  struct Fichier {
    std::uint64_t taille = 0;
    std::string etag;
    std::optional<std::string> contenu;  // none: `taille` zero bytes
    std::int64_t modifie = MODIFIE_PAR_DEFAUT;
  };

  // Seeds a file (its parents become folders); the ETag is given or made.
  void fichier(const std::string& chemin, std::uint64_t taille, std::string etag = "") {
    std::lock_guard v(m_);
    dossiers_parents(chemin);
    // The made ETag depends on path and size only, so seeding the same file twice gives the same
    // one. A given ETag is kept as it is and must bring its own quotes.
    fichiers_[chemin] = {taille, etag.empty() ? fmt::format("\"{}\"", fnv1a64_hex(chemin + std::to_string(taille))) : etag};
  }
  // Writes a file with its bytes, as an edit on the cloud does: a new ETag.
  void ecrire(const std::string& chemin, std::string contenu, std::int64_t modifie = MODIFIE_PAR_DEFAUT) {
    std::lock_guard v(m_);
    poser(chemin, std::move(contenu), modifie);
  }
  void retirer(const std::string& chemin) {
    std::lock_guard v(m_);
    effacer(chemin);
  }
  void dossier(const std::string& chemin) {
    std::lock_guard v(m_);
    // dossiers_parents registers only what stands before a slash, so the dummy "/x" is what gets
    // `chemin` itself registered: "/a/b" becomes "/a/b/x" and yields "/a" and "/a/b".
    dossiers_parents(chemin + "/x");
  }
  std::optional<Fichier> lire(const std::string& chemin) const {
    std::lock_guard v(m_);
    auto i = fichiers_.find(chemin);
    if (i == fichiers_.end()) return std::nullopt;
    return i->second;
  }
  // Every file under `base` with its bytes, by path relative to it.
  std::map<std::string, std::string> arbre(const std::string& base) const {
    // `base` carries no trailing slash. For the whole tree pass "", since "/" would look for paths
    // starting with "//" and find none.
    std::lock_guard v(m_);
    std::map<std::string, std::string> r;
    for (const auto& [p, f] : fichiers_)
      if (p.starts_with(base + "/")) r[p.substr(base.size() + 1)] = f.contenu.value_or(std::string(f.taille, '\0'));
    return r;
  }
  // Upload folder → chunk names.
  std::map<std::string, std::set<std::string>> envois() const {
    std::lock_guard v(m_);
    std::map<std::string, std::set<std::string>> r;
    for (const auto& [d, morceaux] : envois_)
      for (auto& [n, _] : morceaux) r[d].insert(n);
    // The loop above adds nothing for a folder without chunks; indexing creates its empty set, so
    // a freshly made upload folder shows too.
    for (const auto& [d, _] : envois_) r[d];
    return r;
  }
  // `chemin` is a path, or "*" and the end of the paths it strikes.
  void panne(const std::string& chemin, Panne p) {
    // One key holds one fault: a second call with the same path replaces the first, even when the
    // two name different methods.
    std::lock_guard v(m_);
    pannes_[chemin] = std::move(p);
  }
  void sans_panne(const std::string& chemin) {
    std::lock_guard v(m_);
    pannes_.erase(chemin);
  }
  // Runs `f` (without the cloud's lock) when a request of `methode` on a path
  // ending with `fin` arrives, before it is answered; once.
  void au_moment(std::string methode, std::string fin, std::function<void(FauxCloud&)> f) {
    std::lock_guard v(m_);
    crochets_.push_back({std::move(methode), std::move(fin), std::move(f)});
  }
  // latence_ and oc_etag_ are written without the mutex, so set them before other threads send
  // requests.
  void latence(std::chrono::milliseconds d) { latence_ = d; }
  void sans_oc_etag() { oc_etag_ = false; }
  void effacer_journal() {
    std::lock_guard v(m_);
    journal_.clear();
  }
  std::vector<Requete> journal() const {
    std::lock_guard v(m_);
    return journal_;
  }
  // "METHOD path" of every request but PROPFIND.
  std::vector<std::string> gestes() const {
    // journal() takes the lock and returns a copy; locking here as well would deadlock.
    std::vector<std::string> r;
    for (const auto& q : journal())
      if (q.methode != "PROPFIND") r.push_back(q.methode + " " + q.chemin);
    return r;
  }
  // The highest number of requests that were inside echanger at once since construction.
  // effacer_journal does not reset it.
  int pointe() const { return pointe_; }
  // Requests being answered now.
  int en_cours() const { return en_cours_; }
  std::size_t compter(std::string_view profondeur) const {
    auto j = journal();
    return std::size_t(std::count_if(j.begin(), j.end(), [&](const Requete& r) { return r.profondeur == profondeur; }));
  }

  ResultatEchange echanger(const RequeteDav& rq) const override {
    const int n = ++en_cours_;
    // Raises the peak to n without a lock. A failed exchange reloads p, so if another thread has
    // just stored 4 while n is 3, the test 3 > 4 ends the loop and 4 stays.
    for (int p = pointe_; n > p && !pointe_.compare_exchange_weak(p, n);) {
    }
    // Lowers the meter on every way out, exceptions included, so hooks and waiting time count as
    // in flight.
    struct Fin {
      std::atomic<int>& c;
      ~Fin() { --c; }
    } fin{en_cours_};
    // The prefixes are cut by length without being compared, so a request's URL must start with
    // SERVEUR followed by one of the two roots.
    const std::string complet = rq.url.substr(SERVEUR.size());
    const bool envoi = complet.starts_with(RACINE_ENVOIS);
    const std::string chemin = envoi ? complet : complet.substr(RACINE_DAV.size());
    const std::string profondeur = valeur(rq.entetes, "Depth").value_or("");
    std::optional<Panne> panne;
    std::vector<std::function<void(FauxCloud&)>> a_lancer;
    {
      std::lock_guard v(m_);
      // Logged before any fault is applied, so refused and cut requests appear in the journal too.
      journal_.push_back({rq.methode, decoder(chemin), profondeur, rq.entetes, rq.corps.size()});
      // There is no break, so the last match in key order wins. '*' sorts before '/', hence an
      // exact path beats a pattern: with "*.txt" and "/a.txt" both set, a request on "/a.txt" gets
      // the second.
      for (const auto& [cle, p] : pannes_)
        if ((cle == decoder(chemin) || (cle.starts_with('*') && decoder(chemin).ends_with(cle.substr(1)))) &&
            (p.methode.empty() || p.methode == rq.methode))
          panne = p;
      for (auto i = crochets_.begin(); i != crochets_.end();)
        if (i->methode == rq.methode && decoder(chemin).ends_with(i->fin)) {
          // Taken out under the lock, so a hook runs once even when two matching requests arrive
          // together.
          a_lancer.push_back(std::move(i->f));
          i = crochets_.erase(i);
        } else {
          ++i;
        }
    }
    // The lock is free here, so a hook may call ecrire or retirer, and the answer below sees the
    // change. The fault is already chosen: one set by a hook strikes later requests only.
    for (auto& f : a_lancer) f(const_cast<FauxCloud&>(*this));  // see below
    // Sleeping outside the lock lets concurrent requests overlap, which pointe() measures.
    std::this_thread::sleep_for(latence_ + (panne ? panne->delai : std::chrono::milliseconds(0)));
    // Faults return before the handlers, so a PUT or DELETE struck by a cut or a status leaves the
    // tree unchanged.
    if (panne && panne->coupure) return echec_transfert("connexion coupée");
    if (panne && panne->corps) return ReponseDav{207, {}, *panne->corps};
    if (panne && panne->statut) return ReponseDav{panne->statut, {}, ""};
    // Every cloud is made without const; the exchange only is const.
    auto& moi = const_cast<FauxCloud&>(*this);
    std::lock_guard v(m_);
    if (envoi) return moi.repondre_envoi(rq, decoder(chemin.substr(RACINE_ENVOIS.size())), profondeur);
    const std::string p = decoder(chemin);
    if (rq.methode == "PROPFIND") return propfind(p, profondeur);
    if (rq.methode == "GET") return get(rq, p, panne ? panne->couper_apres : std::nullopt);
    if (rq.methode == "PUT") return moi.put(rq, p);
    if (rq.methode == "DELETE") return moi.supprimer(rq, p);
    if (rq.methode == "MKCOL") return moi.mkcol(p);
    // A MOVE within the file tree ends here too; only the uploads know that method.
    return ReponseDav{405, {}, ""};
  }

 private:
  struct Crochet {
    std::string methode, fin;
    std::function<void(FauxCloud&)> f;
  };
  // Names are compared with their case, so a header spelled differently from the handlers'
  // spelling counts as absent.
  static std::optional<std::string> valeur(const Entetes& e, std::string_view nom) {
    for (const auto& [k, v] : e)
      if (k == nom) return v;
    return std::nullopt;
  }
  void dossiers_parents(const std::string& chemin) {
    // The search starts at 1 to skip the leading slash: "/a/b/c.txt" adds "/a" and "/a/b". The
    // root is never stored; existe() knows it by name.
    for (std::size_t i = chemin.find('/', 1); i != std::string::npos; i = chemin.find('/', i + 1))
      dossiers_.insert(chemin.substr(0, i));
  }
  void poser(const std::string& chemin, std::string contenu, std::int64_t modifie) {
    dossiers_parents(chemin);
    const std::uint64_t t = contenu.size();
    // The growing version gives a new ETag at each write, even when the same bytes go to the same
    // path.
    fichiers_[chemin] = {t, fmt::format("\"{}\"", fnv1a64_hex(fmt::format("{}#{}", chemin, ++version_))),
                         std::move(contenu), modifie};
  }
  void effacer(const std::string& chemin) {
    fichiers_.erase(chemin);
    // The added slash keeps siblings apart: removing "/a" takes "/a/b" but leaves "/ab".
    std::erase_if(fichiers_, [&](const auto& f) { return f.first.starts_with(chemin + "/"); });
    std::erase_if(dossiers_, [&](const auto& d) { return d == chemin || d.starts_with(chemin + "/"); });
  }
  bool existe(const std::string& p) const { return p == "/" || fichiers_.count(p) || dossiers_.count(p); }
  // At least one character is kept, so the parent of "/a" is "/" and not an empty string.
  static std::string parent_de(const std::string& p) { return p.substr(0, std::max<std::size_t>(p.rfind('/'), 1)); }
  static std::string decoder(const std::string& s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (s[i] == '%' && i + 2 < s.size()) {
        r += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        r += s[i];
      }
    // A request on the bare root leaves nothing after the prefix; it becomes "/", the name the
    // handlers use.
    return r.empty() ? "/" : r;
  }
  static bool enfant_direct(const std::string& parent, const std::string& p) {
    const std::string base = parent == "/" ? "/" : parent + "/";
    return p.size() > base.size() && p.starts_with(base) && p.find('/', base.size()) == std::string::npos;
  }
  // A folder's ETag changes with anything below it.
  std::string etag_dossier(const std::string& d) const {
    // Hashes the paths and ETags of all files below plus the subfolder paths. Both containers are
    // sorted, so an unchanged tree gives the same ETag again.
    std::string tout = d;
    for (const auto& [p, f] : fichiers_)
      if (p.starts_with(d == "/" ? "/" : d + "/")) tout += p + f.etag;
    for (const auto& p : dossiers_)
      if (p.starts_with(d == "/" ? "/" : d + "/")) tout += p;
    return fmt::format("\"{}\"", fnv1a64_hex(tout));
  }
  static std::string href(std::string_view racine, const std::string& p, bool dossier) {
    std::string r(racine);
    // The unsigned type makes the 0x80 test work on UTF-8 bytes: "é" becomes "%C3%A9". '%' is
    // encoded too, so that decoder() gives back the same name.
    for (unsigned char c : p)
      r += (c == ' ' || c >= 0x80 || c == '%') ? fmt::format("%{:02X}", c) : std::string(1, char(c));
    if (dossier) r += '/';
    return r;
  }
  static std::string date_http(std::int64_t s) {
    const time_t t = time_t(s);
    struct tm tm {};
    gmtime_r(&t, &tm);
    // HTTP dates use English names, so they come from these tables rather than from the locale.
    static constexpr const char* jours[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* mois[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", jours[tm.tm_wday], tm.tm_mday, mois[tm.tm_mon],
                       tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  static std::string reponse_dossier(std::string_view racine, const std::string& p, const std::string& etag) {
    return fmt::format("<d:response><d:href>{}</d:href><d:propstat><d:prop><d:getetag>{}</d:getetag>"
                       "<d:resourcetype><d:collection/></d:resourcetype></d:prop></d:propstat></d:response>",
                       href(racine, p == "/" ? "" : p, true), etag);
  }
  static std::string reponse_fichier(std::string_view racine, const std::string& p, const Fichier& f) {
    return fmt::format("<d:response><d:href>{}</d:href><d:propstat><d:prop><d:getetag>{}</d:getetag>"
                       "<d:getcontentlength>{}</d:getcontentlength>"
                       "<d:getlastmodified>{}</d:getlastmodified>"
                       "<d:resourcetype/></d:prop></d:propstat></d:response>",
                       href(racine, p, false), f.etag, f.taille, date_http(f.modifie));
  }
  static constexpr std::string_view DEBUT_MULTISTATUS = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">";
  ResultatEchange propfind(const std::string& chemin, const std::string& profondeur) const {
    std::string corps(DEBUT_MULTISTATUS);
    if (auto f = fichiers_.find(chemin); f != fichiers_.end()) {
      corps += reponse_fichier(RACINE_DAV, chemin, f->second);
    } else if (chemin == "/" || dossiers_.count(chemin)) {
      corps += reponse_dossier(RACINE_DAV, chemin, etag_dossier(chemin));
      // Children are listed for Depth "1" only; with any other value, or none, the folder
      // describes just itself.
      if (profondeur == "1") {
        for (const auto& d : dossiers_)
          if (enfant_direct(chemin, d)) corps += reponse_dossier(RACINE_DAV, d, etag_dossier(d));
        for (const auto& [p, f] : fichiers_)
          if (enfant_direct(chemin, p)) corps += reponse_fichier(RACINE_DAV, p, f);
      }
    } else {
      return ReponseDav{404, {}, ""};
    }
    return ReponseDav{207, {}, corps + "</d:multistatus>"};
  }
  Entetes etags(const std::string& etag) const {
    Entetes e;
    if (oc_etag_) e.emplace_back("oc-etag", etag);
    return e;
  }
  ResultatEchange get(const RequeteDav& rq, const std::string& p,
                                             std::optional<std::uint64_t> couper_apres) const {
    auto f = fichiers_.find(p);
    if (f == fichiers_.end()) return ReponseDav{404, {}, ""};
    std::string corps = f->second.contenu.value_or(std::string(f->second.taille, '\0'));
    Entetes e = etags(f->second.etag);
    // Measured before the cut, so a shortened body contradicts its header: 10 bytes with
    // couper_apres 4 announce 10 and deliver 4.
    e.emplace_back("content-length", std::to_string(corps.size()));
    if (couper_apres) corps.resize(std::min<std::size_t>(corps.size(), *couper_apres));
    if (rq.puits) {
      // The sink gets the whole body in one call, and none when it is empty. The mutex is held
      // meanwhile, so the sink must not call the cloud's locking methods.
      if (!corps.empty() && !rq.puits(corps)) return echec_transfert("réception arrêtée");
      corps.clear();
    }
    return ReponseDav{200, std::move(e), std::move(corps)};
  }
  // The conditions of a write on an existing or absent file.
  long condition(const RequeteDav& rq, const std::string& p) const {
    auto f = fichiers_.find(p);
    // An absent file fails If-Match as a changed one does. A folder has no entry in fichiers_, so
    // it fails too.
    if (auto m = valeur(rq.entetes, "If-Match"); m && (f == fichiers_.end() || *m != f->second.etag)) return 412;
    if (auto m = valeur(rq.entetes, "If-None-Match"); m && *m == "*" && existe(p)) return 412;
    return 0;
  }
  static std::int64_t mtime(const RequeteDav& rq) {
    if (auto m = valeur(rq.entetes, "X-OC-Mtime")) return std::stoll(*m);
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  ResultatEchange put(const RequeteDav& rq, const std::string& p) {
    if (long s = condition(rq, p)) return ReponseDav{s, {}, ""};
    if (dossiers_.count(p)) return ReponseDav{405, {}, ""};
    // poser would create missing parents by itself; this check is what makes a forgotten MKCOL
    // show as 409.
    if (!existe(parent_de(p))) return ReponseDav{409, {}, ""};
    // Read before poser, which adds the entry and would make every write look like a replacement.
    const bool nouveau = !fichiers_.count(p);
    poser(p, rq.corps, mtime(rq));
    return ReponseDav{nouveau ? 201 : 204, etags(fichiers_[p].etag), ""};
  }
  ResultatEchange supprimer(const RequeteDav& rq, const std::string& p) {
    // Comes before the conditions, so deleting an absent file answers 404 even with an If-Match.
    if (!existe(p)) return ReponseDav{404, {}, ""};
    if (long s = condition(rq, p)) return ReponseDav{s, {}, ""};
    effacer(p);
    return ReponseDav{204, {}, ""};
  }
  ResultatEchange mkcol(const std::string& p) {
    if (existe(p)) return ReponseDav{405, {}, ""};
    if (!existe(parent_de(p))) return ReponseDav{409, {}, ""};
    dossiers_.insert(p);
    return ReponseDav{201, {}, ""};
  }
  // `rest`: "{folder}" or "{folder}/{name}".
  ResultatEchange repondre_envoi(const RequeteDav& rq, const std::string& rest,
                                                        const std::string& profondeur) {
    const auto barre = rest.find('/');
    // "u1/00001" gives d "u1" and nom "00001"; "u1" alone leaves nom empty, meaning the folder
    // itself.
    const std::string d = rest.substr(0, barre), nom = barre == std::string::npos ? "" : rest.substr(barre + 1);
    auto i = envois_.find(d);
    if (rq.methode == "MKCOL" && nom.empty()) {
      if (i != envois_.end()) return ReponseDav{405, {}, ""};
      envois_[d];
      return ReponseDav{201, {}, ""};
    }
    // Past this point the folder must exist: a chunk sent before its MKCOL gets 404.
    if (i == envois_.end()) return ReponseDav{404, {}, ""};
    if (rq.methode == "PROPFIND" && nom.empty()) {
      const std::string racine = fmt::format("{}{}/", RACINE_ENVOIS, d);
      std::string corps = std::string(DEBUT_MULTISTATUS) + reponse_dossier(racine.substr(0, racine.size() - 1), "", "\"d\"");
      if (profondeur == "1")
        for (const auto& [n, octets] : i->second)
          corps += reponse_fichier(racine, n, Fichier{octets.size(), "\"m\"", std::nullopt, 0});
      return ReponseDav{207, {}, corps + "</d:multistatus>"};
    }
    if (rq.methode == "PUT" && !nom.empty()) {
      const bool nouveau = !i->second.count(nom);
      // A chunk sent again under the same name replaces the earlier one, so a retry does not
      // double its bytes.
      i->second[nom] = rq.corps;
      return ReponseDav{nouveau ? 201 : 204, {}, ""};
    }
    if (rq.methode == "MOVE" && nom == ".file") return assembler(rq, i);
    return ReponseDav{405, {}, ""};
  }
  // Assembles the chunks by number into the destination. A tagged `If` is
  // judged on its resource; a plain If-Match on the request's, the ".file".
  ResultatEchange assembler(const RequeteDav& rq,
                                                   std::map<std::string, std::map<std::string, std::string>>::iterator i) {
    // Every refusal below comes before poser and the erase, so the chunks stay and the MOVE can be
    // tried again.
    auto destination = valeur(rq.entetes, "Destination");
    if (!destination || !destination->starts_with(fmt::format("{}{}", SERVEUR, RACINE_DAV))) return ReponseDav{400, {}, ""};
    const std::string p = decoder(destination->substr(SERVEUR.size() + RACINE_DAV.size()));
    if (valeur(rq.entetes, "If-Match")) return ReponseDav{412, {}, ""};
    if (auto si = valeur(rq.entetes, "If")) {
      auto f = fichiers_.find(p);
      // Compared as text: the header must repeat the Destination exactly as sent, still encoded,
      // then the ETag with its quotes.
      if (f == fichiers_.end() || *si != fmt::format("<{}> ([{}])", *destination, f->second.etag)) return ReponseDav{412, {}, ""};
    }
    const bool existait = fichiers_.count(p);
    if (existait && valeur(rq.entetes, "Overwrite") == "F") return ReponseDav{412, {}, ""};
    std::vector<std::pair<std::uint64_t, const std::string*>> morceaux;
    // Chunk names must be numbers. The map orders them as text, with "10" before "9"; sorting by
    // value puts 9 first.
    for (const auto& [n, octets] : i->second) morceaux.emplace_back(std::stoull(n), &octets);
    std::sort(morceaux.begin(), morceaux.end());
    std::string tout;
    for (auto& [_, o] : morceaux) tout += *o;
    // The total is required: a missing header differs from any size and gives 400, as does a lost
    // chunk.
    if (valeur(rq.entetes, "OC-Total-Length") != std::to_string(tout.size())) return ReponseDav{400, {}, ""};
    if (!existe(parent_de(p))) return ReponseDav{409, {}, ""};
    poser(p, std::move(tout), mtime(rq));
    envois_.erase(i);
    return ReponseDav{existait ? 204 : 201, etags(fichiers_[p].etag), ""};
  }

  mutable std::mutex m_;
  std::map<std::string, Fichier> fichiers_;
  // Paths without a trailing slash, the root left out.
  std::set<std::string> dossiers_;
  // Upload folder, then chunk name, then the chunk's bytes.
  std::map<std::string, std::map<std::string, std::string>> envois_;
  std::map<std::string, Panne> pannes_;
  mutable std::vector<Crochet> crochets_;
  std::chrono::milliseconds latence_{0};
  bool oc_etag_ = true;
  std::uint64_t version_ = 0;
  mutable std::vector<Requete> journal_;
  mutable std::atomic<int> en_cours_{0}, pointe_{0};
};

}  // namespace velto::webdav::essais
