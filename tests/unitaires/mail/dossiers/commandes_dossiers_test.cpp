/*
 * Calls the folder commands by name through the command registry and checks which ones tell the
 * cache hooks that a box changed. The registry, the hooks and the reserve's connection
 * dependencies are process-wide, so the test installs its own before the first call and puts them
 * back at the end. A separate test checks that an exception thrown inside blocking work comes back
 * as an error result.
 */
#include "aide/aide_repartiteur.hpp"
#include "mail/dossiers/commandes_dossiers.hpp"
#include "mail/fil_bloquant.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "mail/crochets_copie.hpp"
#include "mail/imap/reserve_imap.hpp"
#include "socle/commandes.hpp"

namespace velto::mail {
namespace {

using velto::essais::appeler;

TEST(CommandesMail, TacheInterrompue) {
  auto r = sur_fil_bloquant([]() -> Resultat<Json> { throw std::runtime_error("plus de mémoire"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "interne: La tâche de messagerie s’est interrompue : plus de mémoire");
}

// Which commands record a change of the box, and when.
TEST(CommandesMail, ChangementsNotesPourLeCache) {
  socle::oublier_commandes_pour_essais();
  enregistrer_commandes_dossiers();
  auto& c = mail::crochets_cache_mail();
  auto sauve = c;
  std::vector<std::string> notes;
  c.noter_changement = [&](std::string_view b) { notes.emplace_back(b); };
  DependancesReserve d;
  d.mot_de_passe = [](std::string_view) -> std::expected<MotDePasseImap, std::string> {
    return MotDePasseImap{"pw", false};
  };
  // Connecting fails in every case, so a note expected by the table is made without any success
  // from the server: the delete notes its box, create and rename do not.
  d.connecter = [](std::string_view, std::string_view, bool) -> ResultatSession {
    return std::unexpected(std::string("reseau: Le serveur de messagerie ne répond pas. x"));
  };
  reserve().changer_dependances(std::move(d));

  struct Cas {
    const char* nom;
    Json charge;
    bool note;
  } cas[] = {
      {"mail_create_folder", {{"username", "U@x"}, {"folder", "A"}}, false},
      {"mail_rename_folder", {{"username", "U@x"}, {"folder", "A"}, {"target", "B"}}, false},
      {"mail_delete_folder", {{"username", "U@x"}, {"folder", "A"}}, true},
      {"mail_delete_folder", {{"username", "U@x"}, {"folder", "A"}, {"trash", nullptr}}, true},
      {"mail_delete_folder", {{"username", "U@x"}, {"folder", "INBOX"}, {"trash", "Trash"}}, true},
  };
  for (const auto& k : cas) {
    notes.clear();
    auto r = appeler(k.nom, k.charge);
    ASSERT_FALSE(r) << k.nom;
    // The box is noted once, spelled as the caller gave it, capital included.
    EXPECT_EQ(notes, k.note ? std::vector<std::string>{"U@x"} : std::vector<std::string>{}) << k.nom << k.charge;
  }
  // A missing argument stops the command before anything runs.
  notes.clear();
  auto manque = appeler("mail_delete_folder", {{"username", "U@x"}});
  ASSERT_FALSE(manque);
  EXPECT_NE(manque.error().find("folder"), std::string::npos) << manque.error();
  EXPECT_TRUE(notes.empty());

  // The installed hook captures the local notes by reference, so it must not outlive this test.
  c = sauve;
  reserve().changer_dependances({});
  socle::oublier_commandes_pour_essais();
}

}  // namespace
}  // namespace velto::mail
