// The three-way plan: the file table with its overrides, the folder steps,
// and the mass-deletion guard.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "hors_connexion/decision.hpp"

namespace velto::hors_connexion {
namespace {

using Genre = GenreDecision;
using E = EtapeDossier;

// Reference for the tables: ETag "e1", 5 bytes, date 1000. The Cloud counts as changed when its
// ETag differs, the PC when size or date does.
const Connu CONNU{"e1", 5, 1000, 5};
// Size, date, then whether the file has settled. False in the last field means that it is still
// being written.
const EntreeLocale INCHANGE{5, 1000, true};
const EntreeLocale MODIFIE{6, 2000, true};
const EntreeLocale EN_ECRITURE{6, 2000, false};
// Same size and date as the known state, so the pending write is the one thing that can alter the
// decision.
const EntreeLocale INCHANGE_EN_ECRITURE{5, 1000, false};

// The three states the planner compares: what the pair knew, what the Cloud holds and what the PC
// holds. Whatever a test leaves empty counts as absent on that side.
struct Etats {
  Paire paire;
  InventaireDistant distant;
  InventaireLocal local;
  PlanPassage planifier() const { return planifier_passage(paire, distant, local); }
};

// Each row describes one file alone. A deletion yields to a change on the other side: erased from
// the PC with "e2" on the Cloud is downloaded, erased from the Cloud but modified here is sent.
// New on both sides is a conflict even when the sizes agree.
TEST(Plan, TableDesFichiers) {
  struct Cas {
    const char* quoi;
    std::optional<Connu> connu;
    std::optional<std::string> etag_cloud;
    std::optional<EntreeLocale> local;
    bool ouvert, sous_bloque;
    // The second value is the Cloud ETag on which the action depends. It is set when a known Cloud
    // copy is to be replaced or deleted, and empty when the Cloud has no copy or the action
    // changes nothing there.
    Decision attendu;
  } cas[] = {
      {"ETag changé, local inchangé", CONNU, "e2", INCHANGE, false, false, {Genre::Telecharger, {}}},
      {"ETag changé, local modifié", CONNU, "e2", MODIFIE, false, false, {Genre::Conflit, {}}},
      {"ETag pareil, local modifié", CONNU, "e1", MODIFIE, false, false, {Genre::Envoyer, "e1"}},
      {"taille seule modifiée", CONNU, "e1", EntreeLocale{6, 1000, true}, false, false, {Genre::Envoyer, "e1"}},
      {"date seule modifiée", CONNU, "e1", EntreeLocale{5, 1001, true}, false, false, {Genre::Envoyer, "e1"}},
      {"rien n'a bougé", CONNU, "e1", INCHANGE, false, false, {Genre::Rien, {}}},
      {"effacé du PC, ETag pareil", CONNU, "e1", {}, false, false, {Genre::SupprimerCloud, "e1"}},
      {"effacé du PC, ETag changé", CONNU, "e2", {}, false, false, {Genre::Telecharger, {}}},
      {"effacé du Cloud, local inchangé", CONNU, {}, INCHANGE, false, false, {Genre::SupprimerPc, {}}},
      {"effacé du Cloud, local modifié", CONNU, {}, MODIFIE, false, false, {Genre::Envoyer, {}}},
      {"effacé des deux côtés", CONNU, {}, {}, false, false, {Genre::Oublier, {}}},
      {"nouveau des deux côtés", {}, "e2", INCHANGE, false, false, {Genre::Conflit, {}}},
      {"nouveau sur le Cloud", {}, "e2", {}, false, false, {Genre::Telecharger, {}}},
      {"nouveau sur le PC", {}, {}, INCHANGE, false, false, {Genre::Envoyer, {}}},
      // A file still being written is left alone, except where nothing was to be done.
      {"en écriture, ETag changé", CONNU, "e2", EN_ECRITURE, false, false, {Genre::Laisser, {}}},
      {"en écriture, rien n'a bougé", CONNU, "e1", INCHANGE_EN_ECRITURE, false, false, {Genre::Rien, {}}},
      {"en écriture, envoi", CONNU, "e1", EN_ECRITURE, false, false, {Genre::Laisser, {}}},
      {"en écriture, nouveau sur le PC", {}, {}, EN_ECRITURE, false, false, {Genre::Laisser, {}}},
      {"en écriture, effacé du Cloud", CONNU, {}, INCHANGE_EN_ECRITURE, false, false, {Genre::Laisser, {}}},
      // Files an office application holds open are not replaced or removed, but still sent.
      {"ouvert, effacé du Cloud", CONNU, {}, INCHANGE, true, false, {Genre::Laisser, {}}},
      {"ouvert, ETag changé", CONNU, "e2", INCHANGE, true, false, {Genre::Laisser, {}}},
      {"ouvert, conflit", {}, "e2", INCHANGE, true, false, {Genre::Laisser, {}}},
      {"ouvert, envoi", CONNU, "e1", MODIFIE, true, false, {Genre::Envoyer, "e1"}},
      // Under an unreadable folder nothing happens on either side.
      {"bloqué, ETag changé", CONNU, "e2", INCHANGE, false, true, {Genre::Laisser, {}}},
      {"bloqué, absent partout", CONNU, {}, {}, false, true, {Genre::Laisser, {}}},
      {"bloqué, nouveau sur le Cloud", {}, "e2", {}, false, true, {Genre::Laisser, {}}},
  };
  for (const auto& c : cas) {
    // The block is placed on the folder "b" and not on the file, so these rows also check that it
    // extends to what lies below.
    const std::string chemin = c.sous_bloque ? "b/f" : "f";
    Etats e;
    if (c.connu) e.paire.fichiers[chemin] = *c.connu;
    if (c.etag_cloud) e.distant.fichiers[chemin] = EntreeDistante{{}, *c.etag_cloud, 5};
    if (c.local) e.local.fichiers[chemin] = *c.local;
    if (c.ouvert) e.local.ouverts.insert(chemin);
    if (c.sous_bloque) e.local.bloques.insert("b");
    auto plan = e.planifier();
    // One entry is required even for Rien, Laisser and Oublier: the planner records those
    // decisions instead of omitting the file. Stopping here also protects the lookup on the next
    // line.
    ASSERT_EQ(plan.fichiers.size(), 1u) << c.quoi;
    EXPECT_EQ(plan.fichiers.at(chemin), c.attendu) << c.quoi;
    // Losing a single file is far below the mass-deletion guard, so no row may produce a warning.
    EXPECT_FALSE(plan.avertissement) << c.quoi;
  }
}

// With the three states empty, the plan equals a default one: no step, no decision and no warning.
TEST(Plan, RienNullePart) {
  EXPECT_EQ(Etats{}.planifier(), PlanPassage{});
}

// A known folder missing on one side is removed from the other unless something below it is new or
// changed there, in which case it is created again where it was missing. With d/x at "e1" on both
// records the folder goes, and with "e2" it comes back and the file is downloaded.
TEST(Plan, EtapesDesDossiers) {
  struct Cas {
    const char* quoi;
    // The first three are the folders known to the pair, on the Cloud and on the PC. The last
    // lists the folders that could not be read, where an absence proves nothing.
    std::set<std::string> connus, cloud, pc, bloques;
    std::map<std::string, Connu> fichiers_connus;
    std::map<std::string, std::string> fichiers_cloud;  // path to ETag
    std::map<std::string, EntreeLocale> fichiers_pc;
    // A removal is listed once, at the top of the subtree, and the folders below it get no step of
    // their own.
    std::map<std::string, EtapeDossier> etapes;
    // Files taken along by a folder removal are missing here, because a separate deletion would
    // repeat the work. Files under a folder that is created again keep their decision.
    std::map<std::string, Decision> decisions;
  } cas[] = {
      {"des deux côtés", {}, {"d"}, {"d"}, {}, {}, {}, {}, {{"d", E::Connaitre}}, {}},
      {"nouveau sur le Cloud", {}, {"d"}, {}, {}, {}, {}, {}, {{"d", E::CreerLocal}}, {}},
      {"nouveau sur le PC", {}, {}, {"d"}, {}, {}, {}, {}, {{"d", E::CreerCloud}}, {}},
      {"disparu des deux côtés", {"d"}, {}, {}, {}, {}, {}, {}, {{"d", E::Oublier}}, {}},
      {"effacé du PC avec son fichier",
       {"d"}, {"d"}, {}, {}, {{"d/x", CONNU}}, {{"d/x", "e1"}}, {},
       {{"d", E::RetirerCloud}}, {}},
      {"effacé du PC, le Cloud y a gagné un sous-dossier",
       {"d"}, {"d", "d/neuf"}, {}, {}, {}, {}, {},
       {{"d", E::CreerLocal}, {"d/neuf", E::CreerLocal}}, {}},
      {"effacé du PC, le Cloud y a changé un fichier",
       {"d"}, {"d"}, {}, {}, {{"d/x", CONNU}}, {{"d/x", "e2"}}, {},
       {{"d", E::CreerLocal}}, {{"d/x", {Genre::Telecharger, {}}}}},
      {"effacé du Cloud avec son fichier",
       {"d"}, {}, {"d"}, {}, {{"d/x", CONNU}}, {}, {{"d/x", INCHANGE}},
       {{"d", E::RetirerLocal}}, {}},
      {"effacé du Cloud, le PC y a un nouveau fichier",
       {"d"}, {}, {"d"}, {}, {}, {}, {{"d/y", INCHANGE}},
       {{"d", E::CreerCloud}}, {{"d/y", {Genre::Envoyer, {}}}}},
      {"effacé du Cloud, le PC y a un nouveau sous-dossier",
       {"d"}, {}, {"d", "d/s"}, {}, {}, {}, {},
       {{"d", E::CreerCloud}, {"d/s", E::CreerCloud}}, {}},
      // Removing "a" takes "a/b" along but neither "a b" nor "ab", which sort around it.
      {"retrait emboîté",
       {"a", "a b", "a/b", "ab"}, {"a b", "ab"}, {"a", "a b", "a/b", "ab"}, {}, {{"a/b/x", CONNU}}, {},
       {{"a/b/x", INCHANGE}}, {{"a", E::RetirerLocal}, {"a b", E::Connaitre}, {"ab", E::Connaitre}}, {}},
      // Known folders under an unreadable one count as present on the PC.
      {"sous un dossier illisible",
       {"b", "b/s"}, {"b", "b/s"}, {"b"}, {"b"}, {{"b/s/x", CONNU}}, {{"b/s/x", "e2"}}, {},
       {{"b", E::Connaitre}, {"b/s", E::Connaitre}}, {{"b/s/x", {Genre::Laisser, {}}}}},
      {"dossier illisible inconnu du Cloud",
       {}, {}, {"b"}, {"b"}, {}, {}, {}, {{"b", E::Connaitre}}, {}},
  };
  for (const auto& c : cas) {
    Etats e;
    for (const auto& d : c.connus) e.paire.dossiers[d] = "";
    e.distant.dossiers = c.cloud;
    e.local.dossiers = c.pc;
    e.local.bloques = c.bloques;
    e.paire.fichiers = c.fichiers_connus;
    // The size is the known one, so the ETag alone can mark the Cloud file as changed.
    for (const auto& [p, etag] : c.fichiers_cloud) e.distant.fichiers[p] = EntreeDistante{{}, etag, 5};
    e.local.fichiers = c.fichiers_pc;
    auto plan = e.planifier();
    // Whole maps are compared, so a superfluous step or decision fails a case just as a missing
    // one does.
    EXPECT_EQ(plan.dossiers, c.etapes) << c.quoi;
    EXPECT_EQ(plan.fichiers, c.decisions) << c.quoi;
  }
}

// The rows frame the guard from both sides. 90 lost of 100 trigger it and 89 do not; 20 of 20 do
// and 19 of 19 do not. 19 of 21 is above nine tenths but stays under 20 losses, so both limits
// have to be reached.
TEST(Plan, GardeDesSuppressionsMassives) {
  // The side from which the files vanished. The guard then protects the copies left on the other
  // side.
  enum class Perte { Cloud, Pc };
  struct Cas {
    int connus, disparus;
    Perte perte;
    const char* dossier;  // "" for files at the root
    Decision decision;
    // Three meanings: absent for no warning, empty for a warning whose text is not compared, and
    // otherwise the exact text.
    std::optional<std::string> avertissement;
    bool etape_du_dossier;
  } cas[] = {
      {100, 90, Perte::Cloud, "", {Genre::Laisser, {}},
       "90 fichiers ont disparu du Cloud d’un coup : par prudence, rien n’est retiré du PC. Si c’est voulu, "
       "supprimez-les aussi du PC, ou cessez de suivre ce dossier.",
       false},
      {100, 89, Perte::Cloud, "", {Genre::SupprimerPc, {}}, {}, false},
      {19, 19, Perte::Pc, "", {Genre::SupprimerCloud, "e1"}, {}, false},
      {20, 20, Perte::Pc, "", {Genre::Laisser, {}},
       "20 fichiers ont disparu du PC d’un coup (disque débranché ?) : par prudence, rien n’est retiré du Cloud. "
       "Si c’est voulu, supprimez-les aussi depuis le Cloud, ou cessez de suivre ce dossier.",
       false},
      // A folder that vanished with its files is neither re-created on the other side nor removed.
      {20, 20, Perte::Cloud, "d/", {Genre::Laisser, {}}, "", false},
      {20, 20, Perte::Pc, "d/", {Genre::Laisser, {}}, "", false},
      {21, 19, Perte::Cloud, "d/", {Genre::SupprimerPc, {}}, {}, true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(fmt::format("{} sur {} disparus {}", c.disparus, c.connus, c.dossier));
    Etats e;
    const std::string d = c.dossier;
    // The pair knows the folder and the surviving side still has it, so "d" counts as vanished
    // along with its files.
    if (!d.empty()) {
      e.paire.dossiers["d"] = "";
      (c.perte == Perte::Cloud ? e.local.dossiers.insert("d") : e.distant.dossiers.insert("d"));
    }
    for (int i = 0; i < c.connus; ++i) {
      // The first files by number are the lost ones. Only they are placed under "d", so in the row
      // of 21 the two survivors, f019 and f020, sit at the root and do not keep the folder from
      // being removed.
      const bool disparu = i < c.disparus;
      const std::string p = fmt::format("{}f{:03}", disparu ? d : "", i);
      e.paire.fichiers[p] = CONNU;
      // A lost file stays on the side opposite to the loss with its ETag, size and date unchanged,
      // so without the guard it would be deleted there.
      if (!disparu || c.perte == Perte::Pc) e.distant.fichiers[p] = EntreeDistante{{}, "e1", 5};
      if (!disparu || c.perte == Perte::Cloud) e.local.fichiers[p] = INCHANGE;
    }
    auto plan = e.planifier();
    if (c.avertissement && !c.avertissement->empty()) {
      EXPECT_EQ(plan.avertissement, c.avertissement);
    }
    // Checked apart from the text, so the rows with an empty text still require a warning.
    EXPECT_EQ(plan.avertissement.has_value(), c.avertissement.has_value());
    // When the guard acts, the folder gets no step at all: creating it again would undo a wanted
    // deletion, and removing it would take the protected files along.
    EXPECT_EQ(plan.dossiers.contains("d"), c.etape_du_dossier);
    if (c.etape_du_dossier) continue;  // the folder's removal took its files along
    for (int i = 0; i < c.disparus; ++i)
      EXPECT_EQ(plan.fichiers.at(fmt::format("{}f{:03}", d, i)), c.decision) << i;
  }
}

}  // namespace
}  // namespace velto::hors_connexion
