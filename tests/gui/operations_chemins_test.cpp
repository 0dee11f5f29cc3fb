// The path, application-information and event operations called from the
// page of "main" under the application's grant rule.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "outils_gui.hpp"

namespace velto::essais {
namespace {

// Calls the path, application and event operations by name from the page of window "main" and
// compares each JSON answer with an expected value. SetUp creates the window and goes on only once
// charge accepts its page; the tests then fill tables of Cas, which verifier plays in order.
// Refusals are checked in the same way as successes, through the error value that erreur builds.
// TearDown closes "main", so that the next test can create it afresh.
class OperationsModules : public SousLaRegleDesPermissions {
 protected:
  void SetUp() override {
    auto f = app().creer_fenetre(definition("main"));
    ASSERT_TRUE(f) << f.error();
    main_ = *f;
    ASSERT_TRUE(charge(*main_));
  }
  void TearDown() override { fermer_tout({"main"}); }

  struct Cas {
    const char* operation;
    Json arguments;
    Json attendu;
  };
  // Uses EXPECT, so a mismatch is reported with its operation and arguments and the remaining
  // cases still run. The expected Json is dumped and parsed again to be compared as a Valeur.
  void verifier(const std::vector<Cas>& cas) {
    for (const auto& c : cas)
      EXPECT_EQ(appeler_json(*main_, c.operation, c.arguments), Valeur::parse(c.attendu.dump()))
          << c.operation << " " << c.arguments.dump();
  }
  // Set by SetUp and not deleted here: the window goes away through fermer_tout, after which this
  // pointer must not be used.
  vue::Fenetre* main_ = nullptr;
};

TEST_F(OperationsModules, DossiersDeBaseEtReglesDesChemins) {
  const std::string essai = dossier_essai(), home = std::getenv("HOME");
  const std::string donnees = essai + "/donnees/fr.veltosuite.desktop";
  std::filesystem::create_directories(essai + "/config");
  // Only the download folder is defined here, which is why "Download" resolves to a path under
  // HOME while number 10 is refused as undefined. The temporary stream closes at the end of the
  // statement, so the file is complete before the first call reads it.
  std::ofstream(essai + "/config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
  const char* avant = std::getenv("XDG_RUNTIME_DIR");
  // The value is copied because the pointer from getenv need not survive the setenv below. The
  // optional keeps "not set" apart from "set but empty", which the restoration at the end relies
  // on.
  const std::optional<std::string> runtime = avant ? std::optional<std::string>(avant) : std::nullopt;
  setenv("XDG_RUNTIME_DIR", "/run/essai", 1);
  // "Resource" is expected to be the folder of the running test executable, whatever build
  // directory that is.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  // path|resolve starts from the current directory when no segment is absolute: "a" then "../b"
  // gives this directory plus "/b".
  const std::string ici = std::filesystem::current_path();
  // A base directory is given by number or by exact name: 14 answers like "AppData", while
  // "appdata" and 24 are refused. An empty "path" adds nothing, and one that climbs with ".." is
  // refused, not normalized. Joining "/a", "", "b/" and "../c" skips the empty segment and reduces
  // /a/b/../c to /a/c. normalize keeps a trailing slash ("/a/b/") where resolve drops it ("/x/y").
  // A leading dot starts no extension, so ".bashrc" answers an empty text, but "noext" is an
  // error.
  verifier({
      {"path|resolve_directory", {{"directory", "AppData"}}, donnees},
      {"path|resolve_directory", {{"directory", 14}}, donnees},
      {"path|resolve_directory", {{"directory", "AppLocalData"}, {"path", ""}}, donnees},
      {"path|resolve_directory", {{"directory", "AppLog"}, {"path", "a//b.txt"}}, donnees + "/logs/a/b.txt"},
      {"path|resolve_directory", {{"directory", "AppConfig"}}, essai + "/config/fr.veltosuite.desktop"},
      {"path|resolve_directory", {{"directory", 16}}, essai + "/cache/fr.veltosuite.desktop"},
      {"path|resolve_directory", {{"directory", "Data"}}, essai + "/donnees"},
      {"path|resolve_directory", {{"directory", "Font"}}, essai + "/donnees/fonts"},
      {"path|resolve_directory", {{"directory", "Home"}}, home},
      {"path|resolve_directory", {{"directory", "Download"}}, home + "/Téléchargements"},
      {"path|resolve_directory", {{"directory", "Runtime"}}, "/run/essai"},
      {"path|resolve_directory", {{"directory", "Resource"}}, exe},
      {"path|resolve_directory", {{"directory", 10}}, erreur("Le dossier « Video » n’est pas défini sur cet ordinateur.")},
      {"path|resolve_directory", {{"directory", "AppData"}, {"path", "a/../../x"}},
       erreur("Le chemin « a/../../x » ne doit pas remonter d’un dossier (« .. »).")},
      {"path|resolve_directory", {{"directory", "appdata"}},
       erreur("« directory » est attendu (un numéro de 1 à 23 ou le nom d’un dossier de base).")},
      {"path|resolve_directory", {{"directory", 24}},
       erreur("« directory » est attendu (un numéro de 1 à 23 ou le nom d’un dossier de base).")},
      {"path|resolve", {{"paths", {"a", "../b"}}}, ici + "/b"},
      {"path|resolve", {{"paths", {"/x", "y/"}}}, "/x/y"},
      {"path|resolve", {{"paths", {"/x", 3}}}, erreur("« paths » est attendu (une liste de textes).")},
      {"path|join", {{"paths", {"/a", "", "b/", "../c"}}}, "/a/c"},
      {"path|join", {{"paths", Json::array()}}, "."},
      {"path|normalize", {{"path", "/../a//b/./"}}, "/a/b/"},
      {"path|normalize", {{"path", ""}}, "."},
      {"path|normalize", Json::object(), erreur("« path » est attendu (un texte).")},
      {"path|dirname", {{"path", "/a/b/"}}, "/a"},
      {"path|dirname", {{"path", "/"}}, erreur("Le chemin « / » n’a pas de dossier parent.")},
      {"path|extname", {{"path", "/a/b.tar.gz"}}, ".gz"},
      {"path|extname", {{"path", ".bashrc"}}, ""},
      {"path|extname", {{"path", "noext"}}, erreur("Impossible d’obtenir l’extension de « noext ».")},
      {"path|basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, "b"},
      {"path|basename", {{"path", "/a/b.txt/"}}, "b.txt"},
      {"path|basename", {{"path", "/a/b.txt"}, {"ext", 1}}, erreur("« ext » est attendu (un texte).")},
      {"path|is_absolute", {{"path", "/a"}}, true},
      {"path|is_absolute", {{"path", "a"}}, false},
  });
  // The environment has to change between two tables, so this case cannot join the one above.
  // Without the variable, "Runtime" is refused and gets no fallback directory.
  unsetenv("XDG_RUNTIME_DIR");
  verifier({{"path|resolve_directory", {{"directory", 22}},
             erreur("Le dossier « Runtime » n’est pas défini sur cet ordinateur.")}});
  // Nothing is needed when the variable was absent at the start, since it has just been unset.
  // verifier does not abort the test, so a failed case still reaches this line.
  if (runtime) setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
}

TEST_F(OperationsModules, InformationsDeLApplication) {
  const auto& identite = app().contexte().identite;
  // These functions give the version of the WebKitGTK library loaded at run time, so the expected
  // text follows the installed library and not the headers used to build.
  const std::string cadre = fmt::format("velto-vue {}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                        webkit_get_micro_version());
  // A listener needs an event name to be registered and an unsigned id to be removed, so -1 is
  // refused as an argument before any question of whether such a listener exists.
  verifier({
      {"app|version", Json::object(), identite.version},
      {"app|name", Json::object(), identite.nom_produit},
      {"app|identifier", Json::object(), "fr.veltosuite.desktop"},
      {"app|framework_version", Json::object(), cadre},
      {"app|bundle_type", Json::object(), nullptr},  // the tests do not run from /usr/bin
      {"app|supports_multiple_windows", Json::object(), true},
      {"app|register_listener", Json::object(), erreur("« event » est attendu (un texte).")},
      {"app|remove_listener", {{"event", "resumed"}, {"id", -1}},
       erreur("« id » est attendu (un nombre entier positif).")},
  });
  // Two registrations for the same event must get different ids, otherwise removing one listener
  // could remove the other.
  auto un = appeler_json(*main_, "app|register_listener", {{"event", "resumed"}});
  auto deux = appeler_json(*main_, "app|register_listener", {{"event", "resumed"}});
  // Stops the test here if an id is not an unsigned number, because the first one is passed back
  // as an argument below.
  ASSERT_TRUE(un.is_number_unsigned() && deux.is_number_unsigned()) << un << deux;
  EXPECT_NE(un, deux);
  verifier({
      {"app|remove_listener", {{"event", "resumed"}, {"id", un}}, nullptr},
      {"app|remove_listener", {{"event", "resumed"}, {"id", un}}, nullptr},  // already gone: nothing to do
  });
}

TEST_F(OperationsModules, EvenementsDeLaPageATousOuAUneCible) {
  std::vector<Json> natifs;
  // The callback writes into the local natifs by reference, so it has to be removed through
  // retirer before this test returns.
  auto retirer = app().ecouter("essai:a", [&](const Json& c) { natifs.push_back(c); });
  // The list hangs on the page's window object so that later js calls can read it again. Awaiting
  // listen makes sure the page is subscribed before the first emit.
  ASSERT_EQ(js(*main_, "window.recus = []; await velto.listen('essai:a', e => recus.push(e.payload)); return 1;").texte,
            "1");
  // The refusal quotes the rejected name, so the expected message is built for each case.
  auto nom_refuse = [](const char* nom) {
    return erreur(fmt::format(
        "Le nom d’évènement « {} » n’est pas admis : lettres, chiffres et « - », « / », « : », « _ » seulement.", nom));
  };
  // One message covers a missing target, an unknown kind and a kind such as Window given without
  // its label.
  const Json cible_refusee = erreur(
      "« target » est attendu (un label, ou {kind, label} de genre Any, AnyLabel, App, Window, Webview ou "
      "WebviewWindow).");
  const Json essai = "essai:a";
  // Payloads are numbered so that the list received shows which calls got through: 1, null for the
  // missing payload, then 2, 3 and 4. Payload 5 names a label with no window, 6 writes "Main"
  // where labels are case-sensitive, and 7 goes to the application alone. The name rule refuses
  // the space, the empty name, the accented letter, the dot and the star.
  verifier({
      {"event|emit", {{"event", essai}, {"payload", {{"n", 1}}}}, nullptr},
      {"event|emit", {{"event", essai}}, nullptr},
      {"event|emit_to", {{"target", "main"}, {"event", essai}, {"payload", 2}}, nullptr},
      {"event|emit_to", {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}}, {"event", essai}, {"payload", 3}},
       nullptr},
      {"event|emit_to", {{"target", {{"kind", "Any"}}}, {"event", essai}, {"payload", 4}}, nullptr},
      // Targets without a page that listens: delivered nowhere, and still a success.
      {"event|emit_to", {{"target", "autre"}, {"event", essai}, {"payload", 5}}, nullptr},
      {"event|emit_to", {{"target", {{"kind", "Window"}, {"label", "Main"}}}, {"event", essai}, {"payload", 6}},
       nullptr},
      {"event|emit_to", {{"target", {{"kind", "App"}}}, {"event", essai}, {"payload", 7}}, nullptr},
      {"event|emit", {{"event", "essai a"}}, nom_refuse("essai a")},
      {"event|emit", {{"event", ""}}, nom_refuse("")},
      {"event|emit", {{"event", "évènement"}}, nom_refuse("évènement")},
      {"event|emit_to", {{"target", "main"}, {"event", "a.b"}}, nom_refuse("a.b")},
      {"event|emit_to", {{"target", {{"kind", "Window"}}}, {"event", essai}}, cible_refusee},
      {"event|emit_to", {{"event", essai}}, cible_refusee},
      {"event|listen", {{"event", essai}, {"target", {{"kind", "Fenetre"}, {"label", "main"}}}}, cible_refusee},
      {"event|listen", {{"event", "a*"}}, nom_refuse("a*")},
      {"event|unlisten", {{"event", essai}}, erreur("« eventId » est attendu (un nombre entier positif).")},
  });
  // Delivery to the page is asynchronous, so the list is read again until it matches or five
  // seconds pass. The comparison covers the order of arrival as well as the values.
  EXPECT_TRUE(attendre_en_tournant([&] { return js(*main_, "return recus;").texte == R"([{"n":1},null,2,3,4])"; },
                       std::chrono::seconds(5)))
      << js(*main_, "return recus;").texte;
  // Native listeners hear what is emitted to all, not what goes to a target.
  EXPECT_EQ(Json(natifs), Json::parse(R"([{"n":1},null])"));

  // This name passes the rule on event names, since ":", "/" and "-" are admitted. The id answered
  // here is what unlisten expects as "eventId".
  auto id = appeler_json(*main_, "event|listen", {{"event", "velto://drag-drop"}, {"target", "main"}});
  ASSERT_TRUE(id.is_number_unsigned()) << id;
  verifier({{"event|unlisten", {{"event", "velto://drag-drop"}, {"eventId", id}}, nullptr}});
  // Must come before natifs goes out of scope, because the callback still refers to it.
  retirer();
}

}  // namespace
}  // namespace velto::essais
