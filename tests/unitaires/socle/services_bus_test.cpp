// Notifications and the opener against fake peers on the session bus.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "aide/bus_essai.hpp"
#include "commun/fichiers.hpp"
#include "socle/notifications.hpp"
#include "socle/ouvreur.hpp"

namespace velto::socle {
namespace {

namespace fs = std::filesystem;
using namespace velto::essais;

// Gives each test an empty folder of its own and skips it when there is no session bus to put the
// fake peers on.
class PluginBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus_session_present()) GTEST_SKIP() << "no session bus";
    dossier_ = fs::temp_directory_path() / fmt::format("velto-plugins-bus-{}", ::getpid());
    // A run that was killed may have left a folder under the same process number.
    fs::remove_all(dossier_);
    fs::create_directories(dossier_);
  }
  void TearDown() override { fs::remove_all(dossier_); }

  // Calls a method of the mock interface of a dbusmock peer.
  static void emettre(const char* nom, const char* chemin, const char* interface, const char* signal,
                      const char* signature, GVariant* args) {
    GDBusConnection* c = connexion_essai();
    // The caller's args are placed in the tuple as they are by @av, which also takes over their
    // floating reference. The call gives up after 5000 ms.
    GVariant* r = g_dbus_connection_call_sync(c, nom, chemin, "org.freedesktop.DBus.Mock", "EmitSignal",
                                              g_variant_new("(sss@av)", interface, signal, signature, args), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // A fatal assertion in a helper leaves only the helper; the test that called it goes on.
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    g_object_unref(c);
  }

  fs::path dossier_;
};

TEST_F(PluginBus, NotificationActionEtFermetureRevenues) {
  auto journal = (dossier_ / "notifications.log").string();
  // The fake server writes the calls it receives to the log, which is how the test sees what was
  // sent.
  FauxPair serveur("notification_daemon", "org.freedesktop.Notifications", journal);
  ASSERT_TRUE(serveur.pret());

  // Guards issues, which the callback fills while the test is polling it.
  std::mutex m;
  std::vector<std::string> issues;
  auto suite = [&](const IssueNotification& i) {
    std::lock_guard l(m);
    issues.push_back(i.genre == IssueNotification::Genre::Action ? "action " + i.action
                                                                  : fmt::format("fermee {}", i.raison));
  };
  Notification n{"Nouveau message", "De : alice", "", {{"default", "Ouvrir"}, {"lire", "Lire"}}, -1, false};
  auto id = notifier(n, suite);
  ASSERT_TRUE(id) << id.error();
  // Sent with the same callback, so both outcomes land in one list and their order can be checked.
  auto id2 = notifier({"Second", "", "", {}, 5000, true}, suite);
  ASSERT_TRUE(id2);
  EXPECT_NE(*id, *id2);

  // The server was given the texts and the actions as key/label pairs.
  ASSERT_TRUE(attendre([&] { return lire_fichier(journal).value_or("").find("Second") != std::string::npos; }));
  auto trace = *lire_fichier(journal);
  EXPECT_NE(trace.find("Notify \"VeltoSuite\" 0 \"\" \"Nouveau message\" \"De : alice\" [\"default\", \"Ouvrir\", "
                       "\"lire\", \"Lire\"]"),
            std::string::npos)
      << trace;

  // A click on an action, then the closing of the other one.
  GVariantBuilder a;
  g_variant_builder_init(&a, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&a, "v", g_variant_new_uint32(*id));
  g_variant_builder_add(&a, "v", g_variant_new_string("lire"));
  emettre("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "", "ActionInvoked", "us",
          g_variant_builder_end(&a));
  // Closes the second notification through the program's own call; the outcome must come back by
  // the server's signal, like the click.
  ASSERT_TRUE(fermer_notification(*id2));
  ASSERT_TRUE(attendre([&] {
    std::lock_guard l(m);
    return issues.size() == 2;
  }));
  std::lock_guard l(m);
  // The reason is passed on as the server sent it, here 1. Two entries and no more: the click on
  // the first notification is told once, and with the key of the action, lire, not its label.
  EXPECT_EQ(issues, (std::vector<std::string>{"action lire", "fermee 1"}));
}

// Any program on the bus may send the server's signals: only those of the
// server that gave the id count.
TEST_F(PluginBus, SignalDUnAutreProgrammeIgnore) {
  FauxPair serveur("notification_daemon", "org.freedesktop.Notifications");
  ASSERT_TRUE(serveur.pret());
  std::mutex m;
  std::vector<std::string> issues;
  auto id = notifier({"Titre", "", "", {{"default", "Ouvrir"}}, -1, true}, [&](const IssueNotification& i) {
    std::lock_guard l(m);
    issues.push_back(i.genre == IssueNotification::Genre::Action ? "action " + i.action : "fermee");
  });
  ASSERT_TRUE(id) << id.error();
  // A connection of its own has its own unique bus name, so its signal carries another sender
  // although path, interface, member and id are all right.
  GDBusConnection* autre = connexion_essai();
  ASSERT_TRUE(g_dbus_connection_emit_signal(autre, nullptr, "/org/freedesktop/Notifications",
                                            "org.freedesktop.Notifications", "ActionInvoked",
                                            g_variant_new("(us)", *id, "default"), nullptr));
  // Emitting only queues the signal; the flush sends it out before the server is asked for its
  // own.
  ASSERT_TRUE(g_dbus_connection_flush_sync(autre, nullptr, nullptr));
  g_object_unref(autre);
  // Sent after it, by the server: the bus hands the two on in that order.
  GVariantBuilder a;
  g_variant_builder_init(&a, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&a, "v", g_variant_new_uint32(*id));
  g_variant_builder_add(&a, "v", g_variant_new_uint32(2));
  emettre("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "", "NotificationClosed", "uu",
          g_variant_builder_end(&a));
  ASSERT_TRUE(attendre([&] {
    std::lock_guard l(m);
    return !issues.empty();
  }));
  std::lock_guard l(m);
  // Had the foreign signal counted, "action default" would stand first in the list.
  EXPECT_EQ(issues, std::vector<std::string>{"fermee"});
}

TEST_F(PluginBus, NotificationAttendueSansReponse) {
  FauxPair serveur("notification_daemon", "org.freedesktop.Notifications");
  ASSERT_TRUE(serveur.pret());
  // Nobody answers within the 100 ms: that is a successful call with nothing in it, not an error.
  auto r = notifier_et_attendre({"Titre", "", "", {}, -1, true}, std::chrono::milliseconds(100));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST_F(PluginBus, NotificationDontUnTexteNEstPasValide) {
  FauxPair serveur("notification_daemon", "org.freedesktop.Notifications");
  ASSERT_TRUE(serveur.pret());
  // D-Bus strings must be valid UTF-8 without a zero byte. Each row breaks this in another field:
  // a lead byte with nothing after it, a zero in the middle, kept by giving the length 3, and the
  // three-byte form of the surrogate U+D800.
  for (const Notification& n : {Notification{"\xC3", "", "", {}, -1, true},
                                Notification{"Titre", std::string("a\0b", 3), "", {}, -1, true},
                                Notification{"Titre", "", "\xED\xA0\x80", {}, -1, true}}) {
    auto r = notifier(n, [](const IssueNotification&) {});
    ASSERT_FALSE(r) << n.titre;
    EXPECT_EQ(r.error(), "La notification n’est pas un texte valide.");
  }
}

// The reveal's outcome, turning this thread's main context until it comes;
// `immediate` tells whether it came before reveler_chemin returned.
Resultat<void> reveler(const fs::path& chemin, bool& immediate) {
  // The callback writes to this local by reference, which holds because the function does not
  // return before the outcome is there.
  std::optional<Resultat<void>> issue;
  reveler_chemin(chemin, [&](Resultat<void> r) { issue = std::move(r); });
  // Read before the main context is turned, since afterwards an outcome would be present in either
  // case.
  immediate = issue.has_value();
  while (!issue) g_main_context_iteration(nullptr, TRUE);
  return *issue;
}

TEST_F(PluginBus, RevelerParLeGestionnaireDeFichiers) {
  auto fichier = dossier_ / "un fichier.txt";
  ASSERT_TRUE(ecrire_fichier_etat(fichier, "x"));
  bool immediate = false;
  // Without a file manager or a portal, the failure is told, later.
  EXPECT_FALSE(reveler(fichier, immediate));
  EXPECT_FALSE(immediate);
  auto journal = (dossier_ / "fm.log").string();
  {
    // The fake file manager lives only in this block; its log is read after it has gone.
    FauxPair gestionnaire(modele_essai("faux_gestionnaire_fichiers.py"), "org.freedesktop.FileManager1", journal);
    ASSERT_TRUE(gestionnaire.pret());
    auto r = reveler(fichier, immediate);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(immediate);
  }
  auto trace = lire_fichier(journal).value_or("");
  // The path is sent as a file URI, so the space becomes %20 while the slashes stay.
  EXPECT_NE(trace.find(fmt::format("ShowItems [\"file://{}/un%20fichier.txt\"]", dossier_.string())), std::string::npos)
      << trace;
  // A missing item is answered before the call returns, so a caller that
  // cannot wait still tells it.
  auto absent = reveler(dossier_ / "absent", immediate);
  EXPECT_TRUE(immediate);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), fmt::format("Le fichier « {}/absent » est introuvable.", dossier_.string()));
}

TEST_F(PluginBus, OuvrirSansShellAvecLApplicationDuBureau) {
  // A stand-in "gio" on PATH records its arguments one per line.
  auto bin = dossier_ / "bin";
  fs::create_directories(bin);
  auto trace = dossier_ / "gio.args";
  // The third argument is the address, after open and --; one that contains echec makes the script
  // exit with 4. Each run overwrites the trace, so it has to be read before the next call.
  ASSERT_TRUE(ecrire_fichier_etat(bin / "gio", fmt::format("#!/bin/sh\nfor a; do echo \"$a\"; done > '{}'\n"
                                                           "case \"$3\" in *echec*) exit 4;; esac\n",
                                                           trace.string())));
  fs::permissions(bin / "gio", fs::perms::owner_all);
  // Copied into a string because setenv may invalidate the pointer that getenv returned. PATH is
  // put back before the first assertion, as a failing one would leave the test at once.
  std::string ancien = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + ancien).c_str(), 1);
  auto r = ouvrir_adresse("mailto:a@b.test?subject=$(touch /tmp/x);`id`");
  // Read straight after the call, which therefore has to wait for gio to finish.
  auto args = lire_fichier(trace);
  auto echec = ouvrir_adresse("https://echec.test/");
  // The trace file is itself the path opened, as it exists by now.
  auto chemin = ouvrir_chemin(dossier_ / "gio.args");
  auto args_chemin = lire_fichier(trace);
  ::setenv("PATH", ancien.c_str(), 1);
  ASSERT_TRUE(r) << r.error();
  // The $(...) and the backticks arrive unchanged as one argument, which shows that no shell
  // expanded them. The -- keeps what follows from being taken for an option.
  EXPECT_EQ(args, "open\n--\nmailto:a@b.test?subject=$(touch /tmp/x);`id`\n");
  EXPECT_FALSE(echec);
  ASSERT_TRUE(chemin) << chemin.error();
  EXPECT_EQ(args_chemin, fmt::format("open\n--\nfile://{}/gio.args\n", dossier_.string()));
  // A line break within an address is refused, and so is a path that is not absolute.
  EXPECT_FALSE(ouvrir_adresse("https://a.test/\n--x"));
  EXPECT_FALSE(ouvrir_chemin("relatif.txt"));
}

}  // namespace
}  // namespace velto::socle
