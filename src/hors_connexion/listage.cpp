// The remote listing, its workers, the estimate and the listing cache.
#include "hors_connexion/listage.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "commun/chemins.hpp"
#include "commun/runtime.hpp"
#include "commun/texte.hpp"
#include "comptes/credentials.hpp"
#include "socle/noms.hpp"
#include "services/copies.hpp"

namespace velto::hors_connexion {

namespace {

// An ETag that normalises to nothing becomes "", the value inventaire_distant treats as unknown.
std::string etag_normalise(std::string_view e) { return normaliser_etag(e).value_or(""); }

// The bounded channel the workers answer on. It outlives the listing: a
// worker answering after the listing ended finds it closed and drops its answer.
struct Canal {
  struct Message {
    std::string dossier;
    ResultatDav<std::vector<EntreeMultistatus>> resultat;
  };
  std::mutex verrou;
  std::condition_variable cv;
  std::deque<Message> file;
  bool ferme = false;

  // Blocks while the queue is full. In lister_distant at most REQUETES_LISTAGE_MAX answers are
  // outstanding, so a sender there finds room.
  void envoyer(Message m) {
    std::unique_lock v(verrou);
    cv.wait(v, [&] { return ferme || file.size() < REQUETES_LISTAGE_MAX; });
    if (ferme) return;
    file.push_back(std::move(m));
    // Senders and the receiver wait on the same condition variable, so all are woken and each
    // rechecks its own condition.
    cv.notify_all();
  }
  // Does not look at `ferme`: call it only while an answer is still owed, or it waits forever.
  Message recevoir() {
    std::unique_lock v(verrou);
    cv.wait(v, [&] { return !file.empty(); });
    Message m = std::move(file.front());
    file.pop_front();
    cv.notify_all();
    return m;
  }
  // Waiting senders must be woken here: they see `ferme`, drop their answer and free their thread.
  void fermer() {
    std::lock_guard v(verrou);
    ferme = true;
    file.clear();
    cv.notify_all();
  }
};

// Takes everything by value and shares the channel, so it may outlive lister_distant. A failed
// request is sent too, since the listing counts one answer per worker.
void ouvrier_listage(ContexteDav contexte, std::string chemin, std::string dossier, std::shared_ptr<Canal> canal) {
  auto r = propfind(contexte, chemin, "1");
  canal->envoyer({std::move(dossier), std::move(r)});
}

}  // namespace

// Sorts one folder's answer into `inv` and queues in `a_lister` the subfolders still to be
// requested. Only the thread running lister_distant calls it, so neither needs a lock.
void inventaire_distant(const EtatListage& etat, InventaireDistant& inv, std::vector<std::string>& a_lister,
                        std::string_view dossier, const std::vector<EntreeMultistatus>& entrees) {
  for (const auto& e : entrees) {
    std::string r;
    // `r` is the path relative to the base, empty for the base itself. With base "/f/Docs",
    // "/f/Docs/a/b.txt" gives "a/b.txt", while "/f/Docs2" fails the '/' test and is skipped.
    if (e.href == etat.base) {
    } else if (e.href.size() > etat.base.size() && e.href.starts_with(etat.base) && e.href[etat.base.size()] == '/') {
      r = e.href.substr(etat.base.size() + 1);
    } else {
      continue;
    }
    const std::string etag = etag_normalise(e.etag);
    // The answer also holds the listed folder itself, which only supplies its ETag here; its
    // parent's answer already put it in `inv.dossiers`.
    if (r == dossier) {
      if (dossier.empty())
        inv.etag_racine = etag;
      else
        inv.etags_dossiers[r] = etag;
      continue;
    }
    std::string_view nom = r;
    if (!dossier.empty()) {
      if (!est_sous_chemin(r, dossier)) continue;
      nom.remove_prefix(dossier.size() + 1);
    }
    if (nom.find('/') != std::string_view::npos) continue;
    // Refused names come first: "." and ".." would otherwise pass for hidden
    // names and leave silently.
    if (nom_refuse(nom, false)) {
      // Past the limit the message is dropped, but the entry is still left out.
      if (inv.problemes.size() < PROBLEMES_MAX)
        inv.problemes.push_back(fmt::format("« {} » : nom refusé par Windows, laissé sur le Cloud.", r));
      continue;
    }
    if (noms_ignores(nom)) continue;
    if (!e.dossier) {
      inv.fichiers[r] = EntreeDistante{e.modifie, etag, e.taille};
      continue;
    }
    inv.dossiers.insert(r);
    const auto connu = etat.paire->dossiers.find(r);
    // An empty stored ETag never counts as unchanged, even against an empty remote one, so a
    // folder read back from the journal is listed again.
    const bool inchange = connu != etat.paire->dossiers.end() && !connu->second.empty() && connu->second == etag;
    if (etat.liste_complete || !inchange) {
      a_lister.push_back(r);
      continue;
    }
    // What lies under an unchanged folder is taken as known, in path order, each
    // entry going in just after the one before it. The paths under r are those
    // past "r/", which itself names nothing and is left out.
    const std::string sous = r + "/";
    // Byte order keeps the keys starting with "a/" together: "a-b" sorts before them and "a0"
    // after, so each loop can stop at the first key without the prefix.
    auto f = inv.fichiers.upper_bound(sous);
    for (auto it = etat.paire->fichiers.upper_bound(sous); it != etat.paire->fichiers.end() && it->first.starts_with(sous);
         ++it)
      f = std::next(inv.fichiers.insert_or_assign(f, it->first, EntreeDistante{std::nullopt, it->second.e, it->second.t}));
    auto d = inv.dossiers.upper_bound(sous);
    auto de = inv.etags_dossiers.upper_bound(sous);
    for (auto it = etat.paire->dossiers.upper_bound(sous); it != etat.paire->dossiers.end() && it->first.starts_with(sous);
         ++it) {
      d = std::next(inv.dossiers.insert(d, it->first));
      de = std::next(inv.etags_dossiers.insert_or_assign(de, it->first, it->second));
    }
    // This folder gets no request of its own, so its ETag is recorded now.
    inv.etags_dossiers[r] = etag;
  }
}

ResultatDav<InventaireDistant> lister_distant(const ContexteDav& contexte, const Paire& paire,
                                              std::shared_ptr<std::atomic<std::uint64_t>> compteur,
                                              bool liste_complete) {
  const std::string racine = joindre_chemin(paire.distant, "");
  // The exchange lets one listing at a time send these requests. A failure clears the flag so that
  // a later listing tries again, and this one still goes on.
  if (contexte.prechauffe && !contexte.prechauffe->exchange(true)) {
    for (int i = 0; i < 2; ++i)
      if (!propfind(contexte, racine, "0")) {
        contexte.prechauffe->store(false);
        break;
      }
  }
  // Done before any worker starts, because the href of its first entry becomes the base that every
  // other path is cut from.
  auto premiere = propfind(contexte, racine, "1");
  if (!premiere) return std::unexpected(premiere.error());
  if (compteur) ++*compteur;
  if (premiere->empty() || !premiere->front().dossier)
    return std::unexpected(ErreurDav{ErreurDav::Genre::Definitive, "Le Cloud a rendu une réponse inattendue pour ce dossier."});
  EtatListage etat{&paire, premiere->front().href, liste_complete};
  InventaireDistant inv;
  std::vector<std::string> a_lister;
  inventaire_distant(etat, inv, a_lister, "", *premiere);

  auto canal = std::make_shared<Canal>();
  std::size_t en_vol = 0;
  for (;;) {
    while (en_vol < REQUETES_LISTAGE_MAX && !a_lister.empty()) {
      std::string dossier = std::move(a_lister.back());
      a_lister.pop_back();
      ++en_vol;
      // Captures are initialised in the order written: `chemin` must come before `d`, which moves
      // `dossier` away.
      Runtime::partage().lancer([c = contexte, chemin = joindre_chemin(racine, dossier), d = std::move(dossier), canal] {
        ouvrier_listage(c, chemin, d, canal);
      });
    }
    // The loop above stops short of the limit only when `a_lister` is empty, so nothing in flight
    // means nothing left to list.
    if (en_vol == 0) break;
    auto m = canal->recevoir();
    --en_vol;
    if (!m.resultat) {
      // One failure discards the whole inventory. Closing first lets the remaining workers finish
      // without a receiver.
      canal->fermer();
      return std::unexpected(std::move(m.resultat.error()));
    }
    if (compteur) ++*compteur;
    inventaire_distant(etat, inv, a_lister, m.dossier, *m.resultat);
  }
  canal->fermer();
  return inv;
}

// Returns the cache without locking it; the caller takes `verrou`.
CacheListage& verrouiller_cache_listage() {
  static CacheListage cache;
  return cache;
}

// A listing serves once: it is moved out and the cache emptied. One that is too old is dropped
// whatever its URL, while a recent one for another URL stays.
std::optional<InventaireDistant> prendre_listage(std::string_view url, const Horloge& horloge) {
  auto& cache = verrouiller_cache_listage();
  std::lock_guard v(cache.verrou);
  if (!cache.contenu) return std::nullopt;
  if (horloge.monotone() - cache.contenu->fin > AGE_MAX_LISTAGE) {
    cache.contenu.reset();
    return std::nullopt;
  }
  if (cache.contenu->url != url) return std::nullopt;
  auto r = std::move(cache.contenu->inventaire);
  cache.contenu.reset();
  return r;
}

std::optional<std::uint64_t> octets_manquants(std::uint64_t octets, std::optional<std::uint64_t> libre) {
  if (!libre || octets == 0) return std::nullopt;
  // The sum saturates instead of wrapping. If the margin were 20, 100 bytes with 90 free would
  // need 120 and lack 30.
  const std::uint64_t besoin = octets > UINT64_MAX - MARGE_ESTIMATION ? UINT64_MAX : octets + MARGE_ESTIMATION;
  if (besoin <= *libre) return std::nullopt;
  return besoin - *libre;
}

Resultat<Json> hors_connexion_estimer(std::string_view distant, const Horloge& horloge) {
  auto compte = comptes::compte_courant();
  if (!compte) return std::unexpected("Connectez-vous d’abord à votre compte.");
  auto chemin = normaliser_distant(distant);
  if (!chemin) return std::unexpected("Choisissez un dossier du Cloud, pas sa racine entière.");
  auto maison = dossier_personnel();
  if (!maison) return std::unexpected(fmt::format("Dossier personnel introuvable : {}", maison.error()));
  const std::string id_utilisateur(rogner_ascii(compte->compte.user_id));
  auto contexte = client_hors_connexion(compte->compte.server, id_utilisateur.empty() ? compte->compte.username : id_utilisateur,
                                        compte->autorisation, compte->compte.username);
  if (!contexte) return std::unexpected(contexte.error());
  // This temporary pair knows no files or folders, so the whole tree is requested.
  Paire paire;
  paire.distant = *chemin;
  auto inv = lister_distant(*contexte, paire, nullptr, true);
  if (!inv) return std::unexpected(message_erreur_cloud(inv.error()));
  std::uint64_t octets = 0;
  for (const auto& [_, f] : inv->fichiers) octets += f.taille;
  const auto libre = services::place_libre(*maison / DOSSIER_PAR_DEFAUT);
  const auto manque = octets_manquants(octets, libre);
  Json r = Json::object();
  // The counts are read before `inv` is moved into the cache below.
  r["fichiers"] = inv->fichiers.size();
  r["dossiers"] = inv->dossiers.size();
  r["octets"] = octets;
  r["libre"] = libre ? Json(*libre) : Json(nullptr);
  r["manque"] = manque ? Json(*manque) : Json(nullptr);
  // Locked only after the network work, so a long listing does not hold up prendre_listage; the
  // age also counts from here.
  auto& cache = verrouiller_cache_listage();
  std::lock_guard v(cache.verrou);
  cache.contenu = CacheListage::Contenu{url_fichiers(*contexte, *chemin), horloge.monotone(), std::move(*inv)};
  return r;
}

}  // namespace velto::hors_connexion
