// The three-way plan: file table, stability, mass-deletion guard, office
// files, folder steps, in that order.
#include "hors_connexion/decision.hpp"

#include <string_view>

#include <fmt/format.h>

#include "hors_connexion/dav.hpp"

namespace velto::hors_connexion {
namespace {

using Genre = GenreDecision;
using E = EtapeDossier;

// The path of an element of a path-ordered map or set.
const std::string& cle_de(const std::string& s) { return s; }
// Lets the walks below take maps and sets alike. It returns a reference to the stored key, valid
// as long as the element is.
template <typename V>
const std::string& cle_de(const std::pair<const std::string, V>& p) {
  return p.first;
}

// True when the path is one of `ensemble` or lies under one of them.
bool a_ou_sous(const std::set<std::string>& ensemble, const std::string& chemin) {
  // Looks up the path and then each of its ancestors: for "a/b/c" that is "a/b/c", "a" and "a/b".
  // The cost follows the depth of the path, not the size of the set.
  if (ensemble.empty()) return false;
  if (ensemble.contains(chemin)) return true;
  for (auto p = chemin.find('/'); p != std::string::npos; p = chemin.find('/', p + 1))
    if (ensemble.contains(chemin.substr(0, p))) return true;
  return false;
}

// The entries of a path-ordered map or set that lie under `dossier`, which are
// contiguous: they all begin with "dossier/".
template <typename Conteneur>
auto debut_sous(const Conteneur& c, const std::string& dossier) {
  // The slash matters: "a-b" sorts between "a" and "a/b", so a walk starting at "a" would stop
  // before reaching the descendants.
  return c.lower_bound(dossier + "/");
}

template <typename Conteneur, typename Predicat>
bool un_sous(const Conteneur& c, const std::string& dossier, Predicat p) {
  for (auto i = debut_sous(c, dossier); i != c.end() && est_sous_chemin(cle_de(*i), dossier); ++i)
    if (p(*i)) return true;
  return false;
}


// Compares the last known state with both sides; at least one pointer must be set. With known size
// 10 and etag "x", a cloud etag still "x" and a local size of 12 give Envoyer with "x", the cloud
// version the upload starts from. Had the cloud etag changed too, it would be Conflit.
Decision decision_de_table(const Connu* k, const EntreeDistante* r, const EntreeLocale* l) {
  if (k && r && l) {
    const bool etag_change = r->etag != k->e;
    // Size and modification time stand for the content, which is not read here.
    const bool local_inchange = k->l == l->taille && k->m == l->modifie;
    if (etag_change) return {local_inchange ? Genre::Telecharger : Genre::Conflit, std::nullopt};
    if (!local_inchange) return {Genre::Envoyer, k->e};
    return {Genre::Rien, std::nullopt};
  }
  // A deletion is passed on only if the other side has not changed since; otherwise the changed
  // file wins and is brought back. The next line applies the same rule the other way round.
  if (k && r) return r->etag == k->e ? Decision{Genre::SupprimerCloud, k->e} : Decision{Genre::Telecharger, std::nullopt};
  if (k && l) return {k->l == l->taille && k->m == l->modifie ? Genre::SupprimerPc : Genre::Envoyer, std::nullopt};
  if (k) return {Genre::Oublier, std::nullopt};
  // Without a known state nothing tells which side is newer, so two files met for the first time
  // are a conflict.
  if (r && l) return {Genre::Conflit, std::nullopt};
  if (r) return {Genre::Telecharger, std::nullopt};
  return {Genre::Envoyer, std::nullopt};
}

// Walks the union of three path-ordered maps or sets, once, in byte order.
template <typename A, typename B, typename C, typename F>
void pour_l_union(const A& a, const B& b, const C& c, F rappel) {
  // Each turn takes the smallest key under the three iterators and advances only those standing on
  // it. With {x}, {x, y} and {}, the callback gets x with two pointers, then y with one; a null
  // pointer means absent there.
  auto ia = a.begin();
  auto ib = b.begin();
  auto ic = c.begin();
  while (ia != a.end() || ib != b.end() || ic != c.end()) {
    const std::string* cle = nullptr;
    auto plus_petite = [&cle](const std::string& k) {
      if (!cle || k < *cle) cle = &k;
    };
    if (ia != a.end()) plus_petite(cle_de(*ia));
    if (ib != b.end()) plus_petite(cle_de(*ib));
    if (ic != c.end()) plus_petite(cle_de(*ic));
    const std::string k = *cle;
    auto prendre = [&k](auto& i, const auto& conteneur) {
      if (i == conteneur.end() || cle_de(*i) != k) return decltype(&*i)(nullptr);
      return &*(i++);
    };
    auto pa = prendre(ia, a);
    auto pb = prendre(ib, b);
    auto pc = prendre(ic, c);
    rappel(k, pa, pb, pc);
  }
}

void decisions_de_fichiers(const Paire& paire, const InventaireDistant& distant, const InventaireLocal& local,
                           PlanPassage& plan) {
  pour_l_union(paire.fichiers, distant.fichiers, local.fichiers, [&](const std::string& cle, auto k, auto r, auto l) {
    Decision d;
    // Tested before the table, because a blocked file missing from the local listing would
    // otherwise look deleted on the PC and lead to SupprimerCloud.
    if (a_ou_sous(local.bloques, cle)) {
      d.genre = Genre::Laisser;
    } else {
      d = decision_de_table(k ? &k->second : nullptr, r ? &r->second : nullptr, l ? &l->second : nullptr);
      const bool retenue = d.genre == Genre::Telecharger || d.genre == Genre::Envoyer || d.genre == Genre::Conflit ||
                           d.genre == Genre::SupprimerPc;
      // A local file that is not stable is left for now, as its size and date cannot support a
      // decision. Rien needs no such change.
      if (l && !l->second.stable && retenue) d = {Genre::Laisser, std::nullopt};
    }
    // The union comes in key order, so the end is always the right hint and insertion needs no
    // search.
    plan.fichiers.emplace_hint(plan.fichiers.end(), cle, std::move(d));
  });
}

// The share is 90 % in whole numbers: of 100 known files, 90 deletions reach it and 89 do not. The
// minimum keeps small folders out of the guard.
bool garde_declenchee(std::uint64_t supprimes, std::uint64_t connus) {
  return supprimes >= GARDE_SUPPRESSIONS_MIN && 10 * supprimes >= 9 * connus;
}

struct Declenchement {
  bool pc = false;
  bool cloud = false;
};

// Counts the planned deletions per side against the known files, then turns those of a tripped
// side into Laisser. Each deletion needs a known file, so both sides cannot reach 90 % together
// while any file is known, and one warning is enough.
Declenchement garde_des_suppressions(const Paire& paire, PlanPassage& plan) {
  std::uint64_t p = 0, c = 0;
  for (const auto& [chemin, d] : plan.fichiers) {
    p += d.genre == Genre::SupprimerPc;
    c += d.genre == Genre::SupprimerCloud;
  }
  const std::uint64_t k = paire.fichiers.size();
  Declenchement g{garde_declenchee(p, k), garde_declenchee(c, k)};
  if (g.pc)
    plan.avertissement = fmt::format(
        "{0} fichiers ont disparu du Cloud d’un coup : par prudence, rien n’est retiré du {1}. Si c’est voulu, "
        "supprimez-les aussi du {1}, ou cessez de suivre ce dossier.",
        p, ETIQUETTE_PC);
  if (g.cloud)
    plan.avertissement = fmt::format(
        "{} fichiers ont disparu du {} d’un coup (disque débranché ?) : par prudence, rien n’est retiré du Cloud. "
        "Si c’est voulu, supprimez-les aussi depuis le Cloud, ou cessez de suivre ce dossier.",
        c, ETIQUETTE_PC);
  for (auto& [chemin, d] : plan.fichiers)
    if ((g.pc && d.genre == Genre::SupprimerPc) || (g.cloud && d.genre == Genre::SupprimerCloud)) d = {Genre::Laisser, std::nullopt};
  return g;
}

void fichiers_ouverts(const InventaireLocal& local, PlanPassage& plan) {
  for (const auto& chemin : local.ouverts) {
    auto i = plan.fichiers.find(chemin);
    if (i == plan.fichiers.end()) continue;
    auto g = i->second.genre;
    // Only decisions that touch the local file are put off; sending an open file remains allowed.
    if (g == Genre::Telecharger || g == Genre::Conflit || g == Genre::SupprimerPc) i->second = {Genre::Laisser, std::nullopt};
  }
}

EtapeDossier etape_de_table(const std::string& f, bool k, bool r, bool l, const Paire& paire,
                            const InventaireDistant& distant, const std::set<std::string>& presents,
                            const PlanPassage& plan) {
  if (r && l) return E::Connaitre;
  if (!k && r) return E::CreerLocal;
  if (!k) return E::CreerCloud;
  auto inconnu = [&paire](const std::string& d) { return !paire.dossiers.contains(d); };
  if (r) {
    // A known folder gone from the PC is removed from the cloud only if nothing under it has to
    // stay. One file marked Telecharger or Laisser, or one cloud subfolder not yet known, is
    // enough to create it again locally.
    const bool garder = un_sous(plan.fichiers, f, [](const auto& e) {
      return e.second.genre != Genre::SupprimerCloud && e.second.genre != Genre::Oublier;
    }) || un_sous(distant.dossiers, f, inconnu);
    return garder ? E::CreerLocal : E::RetirerCloud;
  }
  if (l) {
    const bool garder = un_sous(plan.fichiers, f, [](const auto& e) {
      return e.second.genre != Genre::SupprimerPc && e.second.genre != Genre::Oublier;
    }) || un_sous(presents, f, inconnu);
    return garder ? E::CreerCloud : E::RetirerLocal;
  }
  return E::Oublier;
}

void etapes_de_dossiers(const Paire& paire, const InventaireDistant& distant, const InventaireLocal& local,
                        Declenchement garde, PlanPassage& plan) {
  // Known folders under a blocked path count as present on the PC.
  std::set<std::string> presents = local.dossiers;
  // Without this, a known folder hidden by a blocked path would look deleted on the PC and could
  // be removed from the cloud.
  if (!local.bloques.empty())
    for (const auto& [d, texte] : paire.dossiers)
      if (a_ou_sous(local.bloques, d)) presents.insert(d);
  std::map<std::string, EtapeDossier> etapes;
  pour_l_union(paire.dossiers, distant.dossiers, presents, [&](const std::string& f, auto k, auto r, auto l) {
    etapes.emplace_hint(etapes.end(), f, etape_de_table(f, k != nullptr, r != nullptr, l != nullptr, paire, distant, presents, plan));
  });
  // Removing a folder takes everything under it along.
  std::vector<std::string> retraits;
  for (const auto& [f, e] : etapes)
    if (e == E::RetirerLocal || e == E::RetirerCloud) retraits.push_back(f);
  // The removals were listed first because this loop erases from the same map. A parent sorts
  // before its children, so a child is already gone when its turn comes and is skipped; only the
  // topmost removal remains.
  for (const auto& f : retraits) {
    if (!etapes.contains(f)) continue;
    const std::string fin = f + "0";  // "/" + 1: just past every path under f
    plan.fichiers.erase(plan.fichiers.lower_bound(f + "/"), plan.fichiers.lower_bound(fin));
    etapes.erase(etapes.lower_bound(f + "/"), etapes.lower_bound(fin));
  }
  for (auto& [f, e] : etapes)
    if (a_ou_sous(local.bloques, f)) e = E::Connaitre;
  for (auto i = etapes.begin(); i != etapes.end();) {
    const bool connu = paire.dossiers.contains(i->first);
    // When a guard has tripped, the files left alone make their known folders look worth creating
    // again on the side that lost them. Those steps are dropped, so the vanished tree is not
    // rebuilt empty; folders not yet known are still created.
    const bool retire = connu && ((garde.pc && i->second == E::CreerCloud) || (garde.cloud && i->second == E::CreerLocal));
    i = retire ? etapes.erase(i) : std::next(i);
  }
  plan.dossiers = std::move(etapes);
}

}  // namespace

// The order matters: the guard must count deletions before open files turn some into Laisser, and
// the folder steps read the final file decisions.
PlanPassage planifier_passage(const Paire& paire, const InventaireDistant& distant, const InventaireLocal& local) {
  PlanPassage plan;
  decisions_de_fichiers(paire, distant, local, plan);
  const Declenchement garde = garde_des_suppressions(paire, plan);
  fichiers_ouverts(local, plan);
  etapes_de_dossiers(paire, distant, local, garde, plan);
  return plan;
}

}  // namespace velto::hors_connexion
