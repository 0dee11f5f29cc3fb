#include "shell/entree.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "aide/aide_commune.hpp"

namespace velto::shell {
namespace {

using namespace std::chrono_literals;

// The browser's side of the framing, written out byte by byte: the length is
// the machine's order, which is little-endian on the machines we build for.
static_assert(std::endian::native == std::endian::little);
std::string longueur(std::uint32_t n) {
  return {char(n & 0xFF), char(n >> 8 & 0xFF), char(n >> 16 & 0xFF), char(n >> 24 & 0xFF)};
}
std::string trame(std::string_view json) { return longueur(std::uint32_t(json.size())) + std::string(json); }

// Replies read back from the loop's output; nullopt when the bytes do not
// split into whole frames.
std::optional<std::vector<std::string>> decouper(std::string_view octets) {
  std::vector<std::string> r;
  while (!octets.empty()) {
    if (octets.size() < 4) return std::nullopt;
    auto o = [&](int k) { return std::uint32_t(std::uint8_t(octets[k])); };
    std::uint32_t n = o(0) | o(1) << 8 | o(2) << 16 | o(3) << 24;
    if (octets.size() - 4 < n) return std::nullopt;
    r.emplace_back(octets.substr(4, n));
    octets.remove_prefix(4 + n);
  }
  return r;
}

// Runs the loop with `entree` fed through a pipe by another thread (frames
// larger than a pipe's buffer need a reader on the other side) and the output
// collected in a memory file.
struct Passage {
  std::string sortie;
  bool termine = false;  // the loop returned by itself
};
Passage servir(const std::string& entree, const GestionnaireHote& g, bool fermer_entree = true) {
  ::signal(SIGPIPE, SIG_IGN);  // as the entry does; the writer may meet a closed pipe
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  int memoire = ::memfd_create("sortie", MFD_CLOEXEC);
  EXPECT_GE(memoire, 0);
  std::thread ecrivain([&, w = p[1]] {
    std::size_t fait = 0;
    while (fait < entree.size()) {
      ssize_t n = ::write(w, entree.data() + fait, entree.size() - fait);
      if (n <= 0) break;  // the loop stopped reading and its end is closed
      fait += std::size_t(n);
    }
    if (fermer_entree) ::close(w);
  });
  auto boucle = std::async(std::launch::async, [&] { boucle_hote(p[0], memoire, g); });
  Passage r;
  r.termine = boucle.wait_for(10s) == std::future_status::ready;
  ::close(p[0]);  // a writer still blocked on a loop that stopped reading gets EPIPE
  ecrivain.join();
  if (!fermer_entree) ::close(p[1]);  // lets a loop that kept waiting finish
  // The loop ends by returning: in the program nothing above it would catch.
  EXPECT_NO_THROW(boucle.get());
  off_t taille = ::lseek(memoire, 0, SEEK_END);
  r.sortie.resize(std::size_t(taille));
  EXPECT_EQ(::pread(memoire, r.sortie.data(), r.sortie.size(), 0), ssize_t(taille));
  ::close(memoire);
  return r;
}

GestionnaireHote repondre(Resultat<Json> fixe) {
  return [fixe](const Json&) { return fixe; };
}

TEST(HoteNatif, Enveloppes) {
  struct Cas {
    const char* nom;
    Resultat<Json> resultat;
    std::string reponse;
  } cas[] = {
      {"objet : ok remplace", *lire_json(R"({"ok":false,"x":1})"), R"({"ok":true,"x":1})"},
      {"objet : membres triés à chaque niveau",
       *lire_json(R"({"z":{"b":1,"a":2},"a":[{"d":1,"c":2}],"é":0,"B":1})"),
       "{\"B\":1,\"a\":[{\"c\":2,\"d\":1}],\"ok\":true,\"z\":{\"a\":2,\"b\":1},\"\xC3\xA9\":0}"},
      {"objet vide", Json::object(), R"({"ok":true})"},
      {"erreur", std::unexpected(std::string("E")), R"({"erreur":"E","ok":false})"},
      {"erreur accentuée", std::unexpected(std::string("Demande inconnue : clé")),
       R"({"erreur":"Demande inconnue : clé","ok":false})"},
      {"nombre", Json(1), R"({"ok":true,"valeur":1})"},
      {"tableau", *lire_json(R"([{"b":1,"a":2},3])"), R"({"ok":true,"valeur":[{"a":2,"b":1},3]})"},
      {"texte", Json("t"), R"({"ok":true,"valeur":"t"})"},
      {"null", Json(nullptr), R"({"ok":true,"valeur":null})"},
      {"booléen", Json(false), R"({"ok":true,"valeur":false})"},
      {"grand entier", Json(18446744073709551615ull), R"({"ok":true,"valeur":18446744073709551615})"},
  };
  for (const auto& c : cas) {
    auto p = servir(trame("{}"), repondre(c.resultat));
    EXPECT_TRUE(p.termine) << c.nom;
    EXPECT_EQ(p.sortie, trame(c.reponse)) << c.nom;
  }
  // The exact bytes of an error reply: length 25 in native order, then the text.
  auto p = servir(trame("{}"), repondre(std::unexpected(std::string("E"))));
  EXPECT_EQ(p.sortie, std::string("\x19\x00\x00\x00", 4) + R"({"erreur":"E","ok":false})");
}

// The handler echoes what it received, so that the replies show which
// requests were read, and in which order.
struct Echo {
  std::shared_ptr<std::vector<Json>> vus = std::make_shared<std::vector<Json>>();
  GestionnaireHote gestionnaire() const {
    return [v = vus](const Json& r) -> Resultat<Json> {
      v->push_back(r);
      return Json::object({{"n", v->size()}});
    };
  }
};

TEST(HoteNatif, LimitesDeLongueur) {
  // 65536 bytes of JSON: a text padded with white space, which is allowed.
  std::string juste = "\"" + std::string(1000, 'a') + "\"";
  juste.resize(65536, ' ');
  std::string trop = juste + " ";
  struct Cas {
    const char* nom;
    std::string entree;
    std::size_t reponses;
  } cas[] = {
      {"65536 octets répondus, la suite aussi", trame(juste) + trame("2"), 2},
      {"65537 octets : fin sans réponse", trame(trop) + trame("2"), 0},
      {"longueur 0 : texte vide, fin sans réponse", trame("") + trame("2"), 0},
      {"longueur énorme", longueur(0xFFFFFFFF) + trame("2"), 0},
      {"en-tête tronqué", trame("1") + std::string("\x01\x00", 2), 1},
      {"corps tronqué", trame("1") + longueur(10) + "12345", 1},
      {"rien du tout", "", 0},
  };
  for (const auto& c : cas) {
    Echo e;
    auto p = servir(c.entree, e.gestionnaire());
    EXPECT_TRUE(p.termine) << c.nom;
    auto r = decouper(p.sortie);
    ASSERT_TRUE(r) << c.nom;
    EXPECT_EQ(r->size(), c.reponses) << c.nom;
    EXPECT_EQ(e.vus->size(), c.reponses) << c.nom;
  }
  // A refused length ends the loop at once: it neither waits for nor reads
  // what follows, even while the browser keeps its end open.
  for (std::uint32_t n : {65537u, 0u}) {
    Echo e;
    auto p = servir(longueur(n) + std::string(n ? 100 : 0, ' '), e.gestionnaire(), /*fermer_entree=*/false);
    EXPECT_TRUE(p.termine) << n;
    EXPECT_EQ(p.sortie, "") << n;
  }
}

TEST(HoteNatif, RequetesTellesQuellesEtDansLOrdre) {
  Echo e;
  // Several messages in one write, some of them not objects, with white space around.
  auto p = servir(trame(R"({"type":"a"})") + trame("1") + trame(" \n\"texte\"\t") + trame("[null]"),
                  e.gestionnaire());
  ASSERT_TRUE(p.termine);
  EXPECT_EQ(p.sortie, trame(R"({"n":1,"ok":true})") + trame(R"({"n":2,"ok":true})") +
                          trame(R"({"n":3,"ok":true})") + trame(R"({"n":4,"ok":true})"));
  ASSERT_EQ(e.vus->size(), 4u);
  EXPECT_EQ((*e.vus)[0], Json::object({{"type", "a"}}));
  EXPECT_EQ((*e.vus)[1], Json(1));
  EXPECT_EQ((*e.vus)[2], Json("texte"));
  EXPECT_EQ((*e.vus)[3], Json::array({nullptr}));
}

TEST(HoteNatif, JsonInvalideTermineSansReponse) {
  using namespace std::string_literals;
  for (std::string mauvais : std::initializer_list<std::string>{
           "{", "1 2", "{\"a\":1,\"a\":2}", "\"\xFF\"", "nul", "\xEF\xBB", "{\"type\":\"a\"}\0garbage"s,
           "{\"type\":\"a\"}\0"s}) {
    Echo e;
    auto p = servir(trame("1") + trame(mauvais) + trame("3"), e.gestionnaire());
    EXPECT_TRUE(p.termine) << mauvais;
    EXPECT_EQ(p.sortie, trame(R"({"n":1,"ok":true})")) << mauvais;
  }
}

TEST(HoteNatif, EchecDuGestionnaireRepondEtContinue) {
  int appels = 0;
  auto g = [&](const Json& r) -> Resultat<Json> {
    ++appels;
    if (r == Json(1)) return std::unexpected(std::string("refusé"));
    return Json(2);
  };
  auto p = servir(trame("1") + trame("0"), g);
  EXPECT_EQ(p.sortie, trame(R"({"erreur":"refusé","ok":false})") + trame(R"({"ok":true,"valeur":2})"));
  EXPECT_EQ(appels, 2);
}

TEST(HoteNatif, GestionnaireQuiLanceUneExceptionTermineSansReponse) {
  int appels = 0;
  auto g = [&](const Json&) -> Resultat<Json> {
    ++appels;
    throw std::runtime_error("panne");
  };
  auto p = servir(trame("1") + trame("2"), g);
  EXPECT_TRUE(p.termine);
  EXPECT_EQ(p.sortie, "");
  EXPECT_EQ(appels, 1);
}

TEST(HoteNatif, SortieFermeeTermineLaBoucle) {
  ::signal(SIGPIPE, SIG_IGN);
  int entree[2], sortie[2];
  ASSERT_EQ(::pipe2(entree, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(sortie, O_CLOEXEC), 0);
  ::close(sortie[0]);  // the browser went away
  std::string octets = trame("1") + trame("2");
  ASSERT_EQ(::write(entree[1], octets.data(), octets.size()), ssize_t(octets.size()));
  int appels = 0;
  auto boucle = std::async(std::launch::async, [&] {
    boucle_hote(entree[0], sortie[1], [&](const Json&) -> Resultat<Json> {
      ++appels;
      return Json(1);
    });
  });
  // The input stays open: only the failed write can end the loop.
  EXPECT_EQ(boucle.wait_for(10s), std::future_status::ready);
  ::close(entree[1]);
  boucle.wait();
  EXPECT_EQ(appels, 1);
  ::close(entree[0]);
  ::close(sortie[1]);
}

TEST(HoteNatif, ChoixDuMode) {
  using namespace std::string_view_literals;
  struct Cas {
    std::vector<std::string_view> arguments;
    bool hote;
  } cas[] = {
      {{}, false},
      {{"chrome-extension://"}, true},  // exactly the 19 bytes
      {{"chrome-extension:/"}, false},  // 18 bytes
      {{"chrome-extension://abcdefghijklmnop/"}, true},
      {{"Chrome-extension://abcdefghijklmnop/"}, false},
      {{"CHROME-EXTENSION://abcdefghijklmnop/"}, false},
      {{"chrome-extensioN://x/"}, false},
      {{" chrome-extension://x/"}, false},
      {{"xchrome-extension://"}, false},
      {{"--minimise"}, false},
      {{"--minimise", "--parent-window=0", "chrome-extension://id/"}, true},
      {{"chrome-extension://id/", "--minimise"}, true},
      {{"chrome-extension:/", "chrome-extension://id/"}, true},
      {{"chrome-extension://\xFF\xFE"sv}, true},  // what follows the prefix is not examined
      {{"chrome-extension:\xFF/"sv}, false},
      {{""}, false},
  };
  for (const auto& c : cas) {
    std::string nom;
    for (auto a : c.arguments) nom += std::string(a) + " ";
    EXPECT_EQ(selectionne_mode_hote(c.arguments), c.hote) << nom;
  }
  // The first selecting argument is the origin handed to the host.
  EXPECT_EQ(argument_mode_hote({"chrome-extension:/", "chrome-extension://a/", "chrome-extension://b/"}),
            "chrome-extension://a/");
}

using essais::Variable;

TEST(EntreeProgramme, ModeFenetreEtRenduDmabuf) {
  struct Cas {
    std::optional<std::string> avant;
    std::string vu_par_application;
  } cas[] = {{std::nullopt, "1"}, {"0", "0"}, {"", ""}, {"1", "1"}};
  for (const auto& c : cas) {
    Variable v("WEBKIT_DISABLE_DMABUF_RENDERER", c.avant);
    std::optional<std::string> vu;
    // The program name itself never selects host mode.
    char nom[] = "chrome-extension://programme";
    char minimise[] = "--minimise";
    char* argv[] = {nom, minimise, nullptr};
    int rc = entree_programme(2, argv, [&] {
      const char* e = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
      if (e) vu = e;
      return 7;
    });
    EXPECT_EQ(rc, 7);
    ASSERT_TRUE(vu) << c.vu_par_application;
    EXPECT_EQ(*vu, c.vu_par_application);
    EXPECT_FALSE(socle::MODE_HOTE_NATIF.load());
  }
}

// Host mode as a whole, in a child process of its own (it takes over standard
// input and output, and sets a flag that nothing resets): the flag is set
// before the first request, the vault folder is made private and holds an
// empty marker, and the requests are served on standard input and output.
TEST(EntreeProgrammeDeathTest, ModeHoteComplet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        char modele[] = "/tmp/velto-hote.XXXXXX";
        if (!::mkdtemp(modele)) std::_Exit(10);
        std::string xdg = modele;
        ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        ::umask(022);
        std::string vault = xdg + "/fr.veltosuite.desktop/coffre";
        int p[2];
        if (::pipe(p) != 0) std::_Exit(11);
        std::string in = trame(R"({"type":"etat"})");
        if (::write(p[1], in.data(), in.size()) != ssize_t(in.size())) std::_Exit(12);
        ::close(p[1]);
        int m = ::memfd_create("sortie", 0);
        ::dup2(p[0], 0);
        ::dup2(m, 1);
        std::string vu_mode;
        executer_hote([&](const Json& r) -> Resultat<Json> {
          vu_mode = socle::MODE_HOTE_NATIF.load() ? "oui" : "non";
          return r;
        });
        std::string sortie(4096, '\0');
        sortie.resize(std::size_t(std::max<ssize_t>(0, ::pread(m, sortie.data(), sortie.size(), 0))));
        if (vu_mode != "oui") std::_Exit(13);
        if (sortie != trame(R"({"ok":true,"type":"etat"})")) std::_Exit(14);
        struct stat st{};
        if (::stat(vault.c_str(), &st) != 0 || (st.st_mode & 0777) != 0700) std::_Exit(15);
        if (::stat((vault + "/extension-vue").c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
          std::_Exit(16);
        std::filesystem::remove_all(xdg);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velto::shell
