// The pass context's outcomes: pending items, problems, forgetting, deletion keys.
#include "hors_connexion/contexte.hpp"

#include <fmt/format.h>

#include "hors_connexion/sous_racine.hpp"

namespace velto::hors_connexion {

// The starting files are copied into connus rather than moved, so donnees.connus_au_depart stays
// the fixed reference the trash checks compare against, while connus changes as items are handled.
ContextePassage::ContextePassage(DonneesPassage d, std::map<std::string, std::string> dossiers_connus,
                                 const Horloge& horloge)
    : donnees(std::move(d)) {
  connus.valeur.fichiers = donnees.connus_au_depart;
  connus.valeur.dossiers = std::move(dossiers_connus);
  dernier_point.valeur = horloge.monotone();
}

// Every call marks the path pending, even with no issue, which is how an item is put off without a
// message to show.
void noter_probleme(ContextePassage& c, std::string_view chemin, const std::optional<ErreurDav>& issue) {
  {
    // The inner block releases this lock before another one is taken, since no two locks of the
    // context may be held together.
    std::lock_guard v(c.en_suspens.verrou);
    c.en_suspens.valeur.emplace(chemin);
  }
  if (!issue) return;
  using G = ErreurDav::Genre;
  switch (issue->genre) {
    case G::Transitoire: {
      std::lock_guard v(c.erreur_passagere.verrou);
      // Later unreachable-cloud texts are dropped, so one outage gives one message.
      if (!c.erreur_passagere.valeur) c.erreur_passagere.valeur = message_erreur_cloud(*issue);
      return;
    }
    case G::Absent: return;
    case G::Precondition:
    case G::Definitive:
    case G::Locale: {
      std::string phrase = fmt::format("« {} » : {}", chemin, message_erreur_cloud(*issue));
      std::lock_guard v(c.problemes.verrou);
      if (c.problemes.valeur.size() < PROBLEMES_MAX) c.problemes.valeur.push_back(std::move(phrase));
      return;
    }
  }
}

std::optional<Connu> oublier_fichier(std::map<std::string, Connu>& fichiers, std::string_view chemin) {
  auto i = fichiers.find(std::string(chemin));
  if (i == fichiers.end()) return std::nullopt;
  Connu c = std::move(i->second);
  fichiers.erase(i);
  return c;
}

namespace {
// Clears the path itself, then the range of its descendants. For "a/b" the range runs from "a/b/"
// up to "a/b0": "a/b/c" goes, while "a/b-x", which sorts before the range, stays.
template <typename V>
void effacer_a_ou_sous(std::map<std::string, V>& m, const std::string& chemin) {
  m.erase(chemin);
  m.erase(m.lower_bound(chemin + "/"), m.lower_bound(chemin + "0"));  // "0" follows "/"
}
}  // namespace

void oublier_sous_arbre(ContextePassage& c, std::string_view chemin) {
  const std::string p(chemin);
  std::lock_guard v(c.connus.verrou);
  effacer_a_ou_sous(c.connus.valeur.fichiers, p);
  effacer_a_ou_sous(c.connus.valeur.dossiers, p);
}

void compter_gestes(ContextePassage& c, std::uint64_t n) {
  std::lock_guard v(c.gestes.verrou);
  c.gestes.valeur += n;
}

// The side is part of the key, so a deletion planned on the PC never confirms one planned in the
// cloud for the same path.
std::string cote_suppression(CoteSuppression cote, std::string_view chemin) {
  return fmt::format("{}:{}", cote == CoteSuppression::Pc ? "pc" : "cloud", chemin);
}

bool suppression_confirmee(const ContextePassage& c, CoteSuppression cote, std::string_view chemin) {
  return c.donnees.suppressions_precedentes.contains(cote_suppression(cote, chemin));
}

fs::path chemin_local(const fs::path& racine, std::string_view relatif) {
  fs::path p = racine;
  for (auto nom : noms_du_chemin(relatif)) p /= std::string(nom);
  return p;
}

}  // namespace velto::hors_connexion
