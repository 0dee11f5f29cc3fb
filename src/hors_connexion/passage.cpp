// One synchronisation pass of an offline pair: listing, scan, plan, folder
// steps, transfers, confirmed removals on both sides, and the pass's result.
#include "hors_connexion/passage.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <future>

#include <fmt/format.h>

#include "commun/runtime.hpp"
#include "commun/textes_systeme.hpp"
#include "commun/utf8.hpp"
#include "hors_connexion/corbeille.hpp"
#include "hors_connexion/decision.hpp"
#include "hors_connexion/ecriture.hpp"
#include "hors_connexion/sous_racine.hpp"
#include "hors_connexion/transferts.hpp"
#include "services/copies.hpp"

namespace velto::hors_connexion {

namespace {

// Any one of the three marks is enough. executer_passage relies on this to tell a new pair, whose
// folder it may create, from a known one, whose missing folder must stop the pass rather than read
// as everything deleted.
bool connait_quelque_chose(const Paire& p) {
  return !p.fichiers.empty() || !p.dossiers.empty() || !p.etag_racine.empty();
}

// Hands the pair's known files, folders and root etag back unchanged, so a pass that ends early
// loses nothing it had learned. The set of announced removals stays empty.
BilanPassage bilan_d_echec(const Paire& p, int issue, std::string message) {
  BilanPassage b;
  b.issue = issue;
  b.message = std::move(message);
  b.etag_racine = p.etag_racine;
  b.fichiers = p.fichiers;
  b.dossiers = p.dossiers;
  return b;
}

// The estimate's listing is only for a pair that knows nothing; an old one goes.
void oublier_listage_perime(const Horloge& horloge) {
  auto& cache = verrouiller_cache_listage();
  std::lock_guard v(cache.verrou);
  if (cache.contenu && horloge.monotone() - cache.contenu->fin > AGE_MAX_LISTAGE) cache.contenu.reset();
}

bool statut_reussi(long s) { return s >= 200 && s <= 299; }

void etape_dossier(ContextePassage& c, const std::string& chemin, EtapeDossier etape) {
  const auto& d = c.donnees;
  // With true the stored text is reset to empty; with false an etag already there is kept and only
  // an unknown folder is added.
  auto connaitre = [&](bool remplacer) {
    std::lock_guard v(c.connus.verrou);
    if (remplacer) c.connus.valeur.dossiers[chemin] = "";
    else c.connus.valeur.dossiers.try_emplace(chemin, "");
  };
  switch (etape) {
    case EtapeDossier::Connaitre: connaitre(false); return;
    // The walk is given true, so missing intermediate folders are made along with the last one.
    // The descriptor it returns is not needed and closes at the end of the if.
    case EtapeDossier::CreerLocal:
      if (auto r = ouvrir_dossier_de_paire(d.racine, chemin, true); !r)
        noter_probleme(c, chemin, ErreurDav{ErreurDav::Genre::Locale, fmt::format("Dossier impossible à créer : {}",
                                                                   texte_systeme(r.error()))});
      else connaitre(true);
      return;
    // MKCOL does not create missing parents, so the plan has to give a parent before its children.
    // A 405 answer means something already exists at that address, and it is taken as success.
    case EtapeDossier::CreerCloud: {
      auto rq = preparer_requete(d.dav, "MKCOL", url_fichiers(d.dav, joindre_chemin(d.distant, chemin)));
      if (!rq) return noter_probleme(c, chemin, rq.error());
      auto rep = d.dav.client->echanger(*rq);
      if (!rep) noter_probleme(c, chemin, erreur_transport(rep.error()));
      else if (statut_reussi(rep->statut) || rep->statut == 405) connaitre(true);
      else noter_probleme(c, chemin, erreur_du_statut(d.dav, rep->statut));
      return;
    }
    // Removals wait for retirer, which runs once the transfers are over.
    case EtapeDossier::RetirerLocal:
    case EtapeDossier::RetirerCloud: return;
    case EtapeDossier::Oublier: oublier_sous_arbre(c, chemin); return;
  }
}

// The free-space guard; the sentence when the downloads do not fit.
std::optional<std::string> verifier_place(const EntreesPassage& e, const fs::path& racine,
                                          const std::deque<TacheTransfert>& taches) {
  // The sum stops at UINT64_MAX instead of wrapping to a small total that would seem to fit: from
  // UINT64_MAX - 5, a file of 10 bytes gives UINT64_MAX. Conflicts count because they fetch the
  // Cloud's file too.
  std::uint64_t t = 0;
  for (const auto& x : taches)
    if (x.decision.genre == GenreDecision::Telecharger || x.decision.genre == GenreDecision::Conflit)
      t = x.taille > UINT64_MAX - t ? UINT64_MAX : t + x.taille;
  // With nothing to receive, free space is not even measured, so a full disk does not hold up
  // uploads.
  if (t == 0) return std::nullopt;
  const auto libre = e.place_libre ? e.place_libre(racine) : services::place_libre(racine);
  const auto manque = octets_manquants(t, libre);
  if (!manque) return std::nullopt;
  return fmt::format(
      "Place insuffisante sur ce {0} : il manque {1} pour recevoir les fichiers du Cloud ({2} à télécharger, {3} "
      "libres, 1 Go gardé de côté). \n{4}Libérez de la place : rien n’est effacé, et ce qui part du {0} vers le "
      "Cloud continue.",
      ETIQUETTE_PC, taille_lisible(*manque), taille_lisible(t), taille_lisible(*libre), std::string(17, ' '));
}

void lancer_transferts(ContextePassage& c, std::deque<TacheTransfert> taches, const Horloge& horloge) {
  // Totals and counters are set before the first worker starts, so nothing a worker adds is wiped
  // out.
  auto& p = *c.donnees.progression;
  p.phase = std::uint8_t(Phase::Transferts);
  p.fichiers_total = taches.size();
  std::uint64_t octets = 0;
  for (const auto& t : taches) octets += t.taille;
  p.octets_total = octets;
  p.fichiers_faits = 0;
  p.octets_faits = 0;
  FileTransferts file;
  file.taches = std::move(taches);
  std::vector<std::future<void>> travailleurs;
  // The workers share one queue and one context by reference. The queue lives on this function's
  // stack, so the function must not return before the last of them has ended.
  for (std::size_t i = 0; i < TRAVAILLEURS_TRANSFERT; ++i)
    travailleurs.push_back(Runtime::partage().bloquant([&] { transferer_fichier(c, file, horloge); }));
  // An exception from one worker is swallowed here so that the wait goes on for the others;
  // leaving the loop early would destroy the queue under those still running.
  for (auto& t : travailleurs) {
    try {
      t.get();
    } catch (...) {
    }
  }
}

// Cloud removal of one file or folder the previous pass planned too.
void retirer_du_cloud(ContextePassage& c, const std::string& chemin, const std::optional<std::string>& etag,
                      bool dossier) {
  const auto& d = c.donnees;
  // Two conditions hold back a removal: it must have been planned by the previous pass as well,
  // and the path must still be absent locally when the request is about to leave, as a file may
  // have come back since the scan. Otherwise the path is left pending without a sentence.
  if (!suppression_confirmee(c, CoteSuppression::Cloud, chemin) ||
      existe_exactement(chemin_local(d.racine, chemin)))
    return noter_probleme(c, chemin, std::nullopt);
  auto r = supprimer_distant(d.dav, joindre_chemin(d.distant, chemin), etag);
  if (!r) {
    // A failed precondition on a file means the Cloud's copy no longer matches the etag the plan
    // saw. The file is kept and left pending, to be judged again, instead of being shown as an
    // error.
    if (!dossier && r.error().genre == ErreurDav::Genre::Precondition) return noter_probleme(c, chemin, std::nullopt);
    return noter_probleme(c, chemin, r.error());
  }
  // Removing a folder on the Cloud takes its contents with it, so everything known beneath is
  // forgotten too; a file takes away just its own entry.
  if (dossier) {
    oublier_sous_arbre(c, chemin);
  } else {
    std::lock_guard v(c.connus.verrou);
    oublier_fichier(c.connus.valeur.fichiers, chemin);
  }
  compter_gestes(c);
}

// Steps 14 to 16; false when a stop cut them short.
void retirer(ContextePassage& c, const PlanPassage& plan) {
  // Files go before folders, and the stop is looked at before each request. Returning here also
  // skips the local removals below.
  for (const auto& [chemin, dec] : plan.fichiers) {
    if (dec.genre != GenreDecision::SupprimerCloud) continue;
    if (arret_demande(c)) return;
    retirer_du_cloud(c, chemin, dec.etag, false);
  }
  for (const auto& [chemin, etape] : plan.dossiers) {
    if (etape != EtapeDossier::RetirerCloud) continue;
    if (arret_demande(c)) return;
    retirer_du_cloud(c, chemin, std::nullopt, true);
  }
  // Local files and folders are gathered into one list and handed over in a single call on a
  // blocking thread, files first.
  std::vector<std::string> locales;
  for (const auto& [chemin, dec] : plan.fichiers)
    if (dec.genre == GenreDecision::SupprimerPc) locales.push_back(chemin);
  for (const auto& [chemin, etape] : plan.dossiers)
    if (etape == EtapeDossier::RetirerLocal) locales.push_back(chemin);
  if (!locales.empty()) sur_fil_bloquant([&] {
      mettre_a_la_corbeille(locales, c);
      return true;
    });
}

// The context's known state, copies and problems are moved into the result:
// nothing works on the context after it.
BilanPassage conclure(ContextePassage& c, const PlanPassage& plan, std::vector<std::string> conflits) {
  BilanPassage b;
  std::set<std::string> suspens;
  {
    std::lock_guard v(c.connus.verrou);
    b.fichiers = std::move(c.connus.valeur.fichiers);
    b.dossiers = std::move(c.connus.valeur.dossiers);
  }
  {
    std::lock_guard v(c.en_suspens.verrou);
    suspens = c.en_suspens.valeur;
  }
  // A folder keeps the listing's etag only when no pending path lies beneath it. With "a/b/x.txt"
  // pending, "a" and "a/b" get an empty text while "c" keeps its etag; remembering the etag of "a"
  // would record as settled a folder that still has work left.
  const auto& etags = c.donnees.inventaire_distant.etags_dossiers;
  for (auto& [dossier, texte] : b.dossiers) {
    const bool en_attente = std::any_of(suspens.begin(), suspens.end(),
                                        [&](const std::string& p) { return est_sous_chemin(p, dossier); });
    auto e = etags.find(dossier);
    texte = !en_attente && e != etags.end() ? e->second : "";
  }
  // The root contains every path, so a single pending one is enough to empty its etag.
  b.etag_racine = suspens.empty() ? c.donnees.inventaire_distant.etag_racine : "";
  {
    std::lock_guard v(c.copies_du_passage.verrou);
    b.copies_du_passage = std::move(c.copies_du_passage.valeur);
  }
  {
    std::lock_guard v(c.problemes.verrou);
    b.problemes = std::move(c.problemes.valeur);
  }
  {
    std::lock_guard v(c.gestes.verrou);
    b.gestes = c.gestes.valeur;
  }
  b.conflits = std::move(conflits);
  // The scan ran before this pass made its own copies, so these are added behind the ones it
  // found. The joined list is cut to PROBLEMES_MAX; copies_du_passage keeps them all.
  b.conflits.insert(b.conflits.end(), b.copies_du_passage.begin(), b.copies_du_passage.end());
  if (b.conflits.size() > PROBLEMES_MAX) b.conflits.resize(PROBLEMES_MAX);
  // Removals are announced from the plan, whether carried out or not, so one held back for lack of
  // confirmation can be recognised when the next pass plans it again.
  for (const auto& [chemin, dec] : plan.fichiers) {
    if (dec.genre == GenreDecision::SupprimerPc) b.suppressions_annoncees.insert(cote_suppression(CoteSuppression::Pc, chemin));
    if (dec.genre == GenreDecision::SupprimerCloud)
      b.suppressions_annoncees.insert(cote_suppression(CoteSuppression::Cloud, chemin));
  }
  for (const auto& [chemin, etape] : plan.dossiers) {
    if (etape == EtapeDossier::RetirerLocal) b.suppressions_annoncees.insert(cote_suppression(CoteSuppression::Pc, chemin));
    if (etape == EtapeDossier::RetirerCloud)
      b.suppressions_annoncees.insert(cote_suppression(CoteSuppression::Cloud, chemin));
  }
  std::optional<std::string> passagere, erreur;
  {
    std::lock_guard v(c.erreur_passagere.verrou);
    passagere = c.erreur_passagere.valeur;
  }
  {
    std::lock_guard v(c.erreur.verrou);
    erreur = c.erreur.valeur;
  }
  // The order sets the priority: a passing failure reports offline even when an error is also
  // stored, and the plan's warning shows only when neither exists. With none of the three, issue
  // stays 0.
  if (passagere) b.issue = 1, b.message = passagere;
  else if (erreur) b.issue = 2, b.message = erreur;
  else if (plan.avertissement) b.issue = 2, b.message = plan.avertissement;
  return b;
}

}  // namespace

std::string taille_lisible(std::uint64_t octets) {
  if (octets < 1024) return fmt::format("{} octets", octets);
  static constexpr std::string_view unites[] = {"Ko", "Mo", "Go", "To"};
  double v = double(octets);
  std::size_t u = 0;
  // The first division happens before the first test, so u = 0 already means Ko: 1536 gives 1.5
  // and "1,5 Ko", 5242880 gives 5120, then 5, and "5,0 Mo". The bound on u keeps anything larger
  // in To.
  for (v /= 1024; v >= 1024 && u + 1 < std::size(unites); v /= 1024) ++u;
  char tampon[64];
  // to_chars ignores the locale and writes a point, which makes the replacement by a comma below
  // reliable.
  auto [fin, e] = std::to_chars(tampon, tampon + sizeof tampon, v, std::chars_format::fixed, 1);
  std::string texte(tampon, e == std::errc() ? fin : tampon);
  std::replace(texte.begin(), texte.end(), '.', ',');
  return fmt::format("{} {}", texte, unites[u]);
}

std::vector<std::string> copies_de_conflit(const std::map<std::string, EntreeLocale>& fichiers) {
  std::vector<std::string> r;
  for (const auto& [chemin, _] : fichiers) {
    if (r.size() == PROBLEMES_MAX) break;
    // The mark is looked for in the whole path, so a folder bearing it brings in the files beneath
    // it.
    if (chemin.find(MARQUE_CONFLIT) != std::string::npos) r.push_back(chemin);
  }
  return r;
}

// Uploads keep their relative order. The tasks are moved out one by one, and the queue is then
// replaced as a whole.
void abandonner_telechargements(std::deque<TacheTransfert>& file, ContextePassage& c) {
  std::deque<TacheTransfert> gardees;
  for (auto& t : file) {
    if (t.decision.genre == GenreDecision::Telecharger || t.decision.genre == GenreDecision::Conflit)
      noter_probleme(c, t.chemin, std::nullopt);
    else gardees.push_back(std::move(t));
  }
  file = std::move(gardees);
}

BilanPassage executer_passage(const EntreesPassage& e) {
  const Paire& paire = e.paire;
  const Horloge& horloge = *e.horloge;
  const fs::path racine(paire.local);
  std::error_code ec;
  // An error while looking counts as no folder. Creation is tried only for a pair that knows
  // nothing, and create_directories must report that it really made the folder.
  if (!fs::is_directory(racine, ec)) {
    const bool cree = !connait_quelque_chose(paire) && fs::create_directories(racine, ec) && !ec;
    if (!cree)
      return bilan_d_echec(paire, 2,
                   fmt::format("Le dossier « {} » est introuvable sur ce {} : rien n’est fait tant qu’il n’est pas revenu.",
                               utf8_avec_remplacement(paire.local), ETIQUETTE_PC));
  }

  auto& p = *e.progression;
  p.phase = std::uint8_t(Phase::Cloud);
  p.dossiers_lus = 0;
  p.fichiers_total = 0;
  std::optional<InventaireDistant> distant;
  if (!connait_quelque_chose(paire)) {
    distant = prendre_listage(url_fichiers(e.dav, paire.distant), horloge);
    // The extra one stands for the root, which is not among the listed folders.
    if (distant) p.dossiers_lus = distant->dossiers.size() + 1;
  } else {
    oublier_listage_perime(horloge);
  }
  if (!distant) {
    // This pointer aims at the one counter but shares ownership of the whole progression, which
    // therefore lives as long as anyone holds it.
    auto liste = lister_distant(e.dav, paire, std::shared_ptr<std::atomic<std::uint64_t>>(e.progression, &p.dossiers_lus),
                                e.liste_complete);
    if (!liste) {
      const ErreurDav& err = liste.error();
      // Only a passing failure is reported as offline (1). A vanished Cloud folder fails the pass
      // (2) before any plan exists, so nothing local is removed because of it.
      if (err.genre == ErreurDav::Genre::Transitoire) return bilan_d_echec(paire, 1, err.texte);
      if (err.genre == ErreurDav::Genre::Absent)
        return bilan_d_echec(paire, 2,
                     fmt::format("Le dossier « {} » n’existe plus sur le Cloud : rien n’est retiré du {}. Cessez de le "
                                 "suivre, ou recréez-le.",
                                 paire.distant, ETIQUETTE_PC));
      return bilan_d_echec(paire, 2, message_erreur_cloud(err));
    }
    distant = std::move(*liste);
  }

  p.phase = std::uint8_t(Phase::Pc);
  auto scan = sur_fil_bloquant([&] { return scanner_local(racine, horloge); });
  // Two levels of failure: the outer one means the scan gave no result at all, the inner one
  // carries the scan's own sentence.
  if (!scan) return bilan_d_echec(paire, 2, "L’examen du dossier local s’est interrompu.");
  if (!*scan) return bilan_d_echec(paire, 2, scan->error());
  InventaireLocal local = std::move(**scan);

  // The plan, the conflict copies and the problems must be drawn from both inventories before
  // these are moved into the pass's data below.
  const PlanPassage plan = planifier_passage(paire, *distant, local);
  std::vector<std::string> conflits = copies_de_conflit(local.fichiers);
  std::vector<std::string> problemes = distant->problemes;
  for (const auto& d : local.trop_profonds)
    problemes.push_back(fmt::format("« {} » : trop de sous-dossiers emboîtés, laissé tel quel des deux côtés.", d));
  if (problemes.size() > PROBLEMES_MAX) problemes.resize(PROBLEMES_MAX);

  DonneesPassage d{e.dav,       racine, paire.distant, e.horodatage, e.arret, e.progression, e.point_de_reprise,
                   std::move(*distant), std::move(local.fichiers), paire.fichiers, e.suppressions_precedentes};
  ContextePassage c(std::move(d), paire.dossiers, horloge);
  // No worker runs yet, so the value is set without its lock.
  c.problemes.valeur = std::move(problemes);

  // This moves the conflicts and the context's state out, so it may run once only; each call is a
  // return.
  auto fin = [&] { return conclure(c, plan, std::move(conflits)); };
  // Folder steps come before the transfers, so that files find their folder on the side that
  // receives them.
  for (const auto& [chemin, etape] : plan.dossiers) {
    if (arret_demande(c)) return fin();
    etape_dossier(c, chemin, etape);
  }
  std::deque<TacheTransfert> taches;
  for (const auto& [chemin, dec] : plan.fichiers) {
    switch (dec.genre) {
      case GenreDecision::Laisser: noter_probleme(c, chemin, std::nullopt); break;
      case GenreDecision::Oublier: {
        std::lock_guard v(c.connus.verrou);
        oublier_fichier(c.connus.valeur.fichiers, chemin);
        break;
      }
      case GenreDecision::Telecharger:
      case GenreDecision::Conflit: {
        // The size comes from the side being read: the Cloud's listing for downloads, the local
        // scan for uploads. A path missing there counts as 0.
        auto r = c.donnees.inventaire_distant.fichiers.find(chemin);
        taches.push_back({chemin, dec, r == c.donnees.inventaire_distant.fichiers.end() ? 0 : r->second.taille});
        break;
      }
      case GenreDecision::Envoyer: {
        auto l = c.donnees.fichiers_locaux.find(chemin);
        taches.push_back({chemin, dec, l == c.donnees.fichiers_locaux.end() ? 0 : l->second.taille});
        break;
      }
      // Planned removals pass through here untouched; retirer reads them from the plan later.
      default: break;
    }
  }
  // Lack of space drops the downloads but not the uploads, and the stored sentence makes the pass
  // end as failed unless a passing failure takes precedence.
  if (auto manque = verifier_place(e, racine, taches)) {
    abandonner_telechargements(taches, c);
    std::lock_guard v(c.erreur.verrou);
    c.erreur.valeur = std::move(manque);
  }
  lancer_transferts(c, std::move(taches), horloge);
  // All workers have ended by now, so removals do not overlap with transfers. A stop leaves them
  // all undone.
  if (!arret_demande(c)) retirer(c, plan);
  return fin();
}

}  // namespace velto::hors_connexion
