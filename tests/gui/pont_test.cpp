#include <thread>

#include "outils_gui.hpp"

namespace velto::essais {
namespace {

using namespace std::chrono_literals;

class Pont : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app();
    socle::oublier_commandes_pour_essais();
    // Echoes what the bridge delivered: JSON payload, headers and window, or
    // the bytes with "!" appended.
    socle::enregistrer_commande("read_file_chunk", [](const socle::Appel& a) -> socle::ReponseCommande {
      if (auto* o = std::get_if<socle::Octets>(&a.charge)) return socle::Octets{o->donnees + "!"};
      Json r = Json::object();
      r["charge"] = std::get<Json>(a.charge);
      Json entetes = Json::array();
      for (const auto& [n, v] : a.entetes) entetes.push_back(Json::array({n, v}));
      r["entetes"] = entetes;
      r["fenetre"] = a.fenetre;
      return r;
    });
    socle::enregistrer_commande("partage_en_attente",
                                [](const socle::Appel&) -> socle::ReponseCommande { return std::unexpected("refus « net »"); });
    socle::enregistrer_commande("platform_info", [](const socle::Appel&) -> socle::ReponseCommande { return Json(7); });
  }
  void TearDown() override { fermer_tout({"main", "autre"}); }

  vue::Fenetre& ouvrir(const char* label, vue::OptionsFenetre o = {}, const char* page = "index.html") {
    auto d = definition(label);
    d.page = page;
    auto f = app().creer_fenetre(d, std::move(o));
    EXPECT_TRUE(f) << f.error();
    EXPECT_TRUE(charge(**f));
    return **f;
  }
};

Json lire(const ResultatJs& r) {
  EXPECT_TRUE(r.ok) << r.texte;
  auto j = lire_json(r.texte);
  EXPECT_TRUE(j) << r.texte;
  return j ? *j : Json();
}
// The same, its objects compared whatever the order of their members.
Valeur lire_membres(const ResultatJs& r) { return Valeur::parse(lire(r).dump()); }

TEST_F(Pont, JsonOctetsEtEntetesDansLesDeuxSens) {
  auto& main = ouvrir("main");
  auto r = lire(js(main, R"(
    return await velto.invoke("read_file_chunk", {grand: 4294967295, texte: "é\u2028\"", liste: [null, true]},
                              {headers: {"X-Velto-Requete": "abc"}});)"));
  EXPECT_EQ(r["charge"]["grand"], 4294967295u);
  EXPECT_EQ(r["charge"]["texte"], "é\u2028\"");
  EXPECT_EQ(r["charge"]["liste"], Json::array({nullptr, true}));
  // Only the caller's own headers come through, names in lower case.
  EXPECT_EQ(r["entetes"], Json::parse(R"([["x-velto-requete","abc"]])"));
  EXPECT_EQ(r["fenetre"], "main");

  auto octets = lire(js(main, R"(
    const b = await velto.invoke("read_file_chunk", new Uint8Array([0, 255, 1, 10, 13]));
    return [b instanceof ArrayBuffer, Array.from(new Uint8Array(b))];)"));
  EXPECT_EQ(octets, Json::parse("[true,[0,255,1,10,13,33]]"));
}

TEST_F(Pont, UneReponseParAppelMemeSansReponseDuGestionnaire) {
  auto& main = ouvrir("main");
  auto r = lire(js(main, R"(
    const noms = ["Platform_Info", "platform_info ", "a/b?c#d%25 é", "partage_en_attente", "decrire_pour_envoi",
                  "platform_info"];
    const sortie = [];
    for (const n of noms) {
      try { sortie.push(await velto.invoke(n, {})); } catch (e) { sortie.push(typeof e + ":" + e); }
    }
    return sortie;)"));
  EXPECT_EQ(r, Json::parse(R"([
    "string:Command Platform_Info not found",
    "string:Command platform_info  not found",
    "string:Command a/b?c#d%25 é not found",
    "string:refus « net »",
    "string:La commande s’est interrompue sans réponse.",
    7])"));
}

TEST_F(Pont, RefuseHorsDuContenuDeLApplicationDansMain) {
  ServeurDistant distant("<!doctype html><title>distante</title><p>distante</p>");
  const std::string essai = R"(
    let pont;
    try {
      const r = await fetch(")" + vue::prefixe_pont() + R"(platform_info",
                            {method: "POST", body: "{}", headers: {"Content-Type": "application/json"}});
      pont = "repondu " + r.status;
    } catch (e) { pont = "refuse"; }
    return [typeof window.velto, pont];)";
  const int avant = traces().appels;
  {
    SCOPED_TRACE("remote page in window main");
    auto& main = ouvrir("main", {.adresse_distante = distant.adresse()});
    EXPECT_EQ(main.adresse(), distant.adresse());
    EXPECT_EQ(lire(js(main, essai)), Json::parse(R"(["undefined","refuse"])"));
    fermer_tout({"main"});
  }
  {
    SCOPED_TRACE("remote page in another window");
    auto& autre = ouvrir("autre", {.adresse_distante = distant.adresse()});
    EXPECT_EQ(lire(js(autre, essai)), Json::parse(R"(["undefined","refuse"])"));
    fermer_tout({"autre"});
  }
  {
    SCOPED_TRACE("the application's page in another window");
    auto& autre = ouvrir("autre");
    auto r = lire(js(autre, R"(try { await velto.invoke("platform_info"); return "repondu"; } catch (e) { return "refuse"; })"));
    EXPECT_EQ(r, "refuse");
  }
  {
    SCOPED_TRACE("sandboxed frame inside the application's page in main");
    auto& main = ouvrir("main", {}, "cadre.html");
    EXPECT_EQ(lire(js(main, "return await window.retour;")), "refuse");
  }
  EXPECT_EQ(traces().appels, avant);
  // The same page of main reaches the dispatcher.
  auto& main = *app().fenetre("main");
  EXPECT_EQ(lire(js(main, R"(return await velto.invoke("platform_info");)")), 7);
  EXPECT_EQ(traces().appels, avant + 1);
}

// A page or a request that sends no Referer header loses no command.
TEST_F(Pont, SansReferentLesCommandesPassent) {
  const int avant = traces().appels;
  {
    SCOPED_TRACE("page with a no-referrer policy");
    auto& main = ouvrir("main", {}, "sans-referent.html");
    EXPECT_EQ(lire(js(main, R"(return await velto.invoke("platform_info");)")), 7);
    fermer_tout({"main"});
  }
  {
    SCOPED_TRACE("request sent without a referrer");
    auto& main = ouvrir("main");
    auto r = lire(js(main, R"(
      const r = await fetch(")" + vue::prefixe_pont() + R"(platform_info",
                            {method: "POST", body: "{}", headers: {"Content-Type": "application/json"},
                             referrer: ""});
      return [r.status, await r.json()];)"));
    EXPECT_EQ(r, Json::parse("[200,7]"));
  }
  EXPECT_EQ(traces().appels, avant + 2);
}

// A value nested past the reader's bound is answered like any other argument
// that cannot be read, and the command does not run.
TEST_F(Pont, ValeurTropImbriqueeRefuseeCommeArgumentInvalide) {
  auto& main = ouvrir("main");
  const int avant = traces().appels;
  auto r = lire(js(main, R"(
    let v = 0;
    for (let i = 0; i < 600; ++i) v = [v];
    try { await velto.invoke("read_file_chunk", {path: "a", x: v}); return "repondu"; } catch (e) { return e; })"));
  EXPECT_EQ(r, "invalid args `x` for command `read_file_chunk`: JSON trop imbriqué");
  EXPECT_EQ(traces().appels, avant);
}

// Every kind of body the page can give fetch is answered: as the bytes it
// holds, or refused when it is not a call; the window serves on afterwards.
TEST_F(Pont, ToutGenreDeCorpsRepondu) {
  auto& main = ouvrir("main");
  auto r = lire_membres(js(main, R"JS(
    const json = '{"a":"é"}';
    const formulaire = (valeur) => { const f = new FormData(); f.append("a", valeur); return f; };
    const flux = () => new ReadableStream({start(c) { c.enqueue(new TextEncoder().encode(json)); c.close(); }});
    const pont = ")JS" + vue::prefixe_pont() + R"JS(read_file_chunk";
    const appels = {
      texte: [json],
      octets: [new TextEncoder().encode(json)],
      blob: [new Blob([json])],
      blob_json: [new Blob([json], {type: "application/json"})],
      blob_octets: [new Blob([json], {type: "application/octet-stream"})],
      blob_vide: [new Blob([])],
      fichier: [new File([json], "a.json", {type: "application/json"})],
      requete_blob: [new Blob([json]), true],
      flux: [flux(), false, "half"],
      formulaire_texte: [formulaire("é")],
      formulaire_blob: [formulaire(new Blob([json]))],
      formulaire_fichier: [formulaire(new File([json], "a.json"))],
      parametres: [new URLSearchParams({a: "é"})],
    };
    const sortie = {};
    for (const [nom, [corps, enRequete, duplex]] of Object.entries(appels)) {
      try {
        const init = {method: "POST", body: corps, duplex};
        const r = await (enRequete ? fetch(new Request(pont, init)) : fetch(pont, init));
        const v = (r.headers.get("Content-Type") || "").startsWith("application/json") ? await r.json() : await r.text();
        // What the payload came as; of the JSON reader's refusals, the place only.
        sortie[nom] = [r.status, r.ok && v.charge ? v.charge : typeof v === "string" ? v.split(" (")[0] : v];
      } catch (e) { sortie[nom] = "pas de réponse : " + e; }
    }
    return sortie;)JS"));
  EXPECT_EQ(r, Valeur::parse(R"({
    "texte": [200, {"a": "é"}],
    "octets": [200, {"a": "é"}],
    "blob": [200, {"a": "é"}],
    "blob_json": [200, {"a": "é"}],
    "blob_octets": [200, "{\"a\":\"é\"}!"],
    "blob_vide": [200, {}],
    "fichier": [200, {"a": "é"}],
    "requete_blob": [200, {"a": "é"}],
    "flux": [200, {"a": "é"}],
    "formulaire_texte": [400, "JSON illisible à l’octet 2"],
    "formulaire_blob": [400, "Le corps de l’appel n’a pas pu être lu."],
    "formulaire_fichier": [400, "Le corps de l’appel n’a pas pu être lu."],
    "parametres": [400, "JSON illisible à l’octet 1"]})"));
  EXPECT_EQ(lire(js(main, R"(return await velto.invoke("platform_info");)")), 7);
}

// Only the requests of the top frame's bridge script have their body read:
// a same-origin frame's, a worker's, an XMLHttpRequest's, one that makes up
// the script's mark, reach no command. Each carries a Blob, which the engine
// cannot hand over.
TEST_F(Pont, SeulesLesRequetesDuScriptDuPontSontLues) {
  auto& main = ouvrir("main");
  const int avant = traces().appels;
  auto r = lire_membres(js(main, R"JS(
    const pont = ")JS" + vue::prefixe_pont() + R"JS(platform_info";
    const envoi = (entetes) => "fetch('" + pont + "', {method: 'POST', body: new Blob(['{}']), headers: " +
      JSON.stringify(entetes || {}) + "}).then(r => 'répondu ' + r.status, e => 'refusé')";
    const cadre = async (regler) => {
      const c = document.createElement("iframe");
      regler(c);
      await new Promise(r => { c.onload = r; document.body.appendChild(c); });
      return c.contentWindow;
    };
    const sortie = {};
    const vide = document.createElement("iframe");
    document.body.appendChild(vide);
    sortie.cadre_vide = await vide.contentWindow.eval(envoi());
    sortie.marque_inventee = await vide.contentWindow.eval(envoi({"X-Velto-Pont": "0123456789abcdef0123456789abcdef"}));
    sortie.cadre_srcdoc = await (await cadre(c => { c.srcdoc = "<p>cadre</p>"; })).eval(envoi());
    sortie.cadre_page = await (await cadre(c => { c.src = "/autre.html"; })).eval(envoi());
    const travailleur = new Worker(URL.createObjectURL(new Blob([envoi() + ".then(postMessage)"])));
    sortie.travailleur = await new Promise(r => {
      travailleur.onmessage = e => r(e.data);
      travailleur.onerror = e => r("erreur " + e.message);
    });
    sortie.xhr = await new Promise(r => {
      const x = new XMLHttpRequest();
      x.open("POST", pont);
      x.onload = () => r("répondu " + x.status);
      x.onerror = () => r("refusé");
      x.send(new Blob(["{}"]));
    });
    return sortie;)JS"));
  EXPECT_EQ(r, Valeur::parse(R"({"cadre_vide": "refusé", "marque_inventee": "refusé", "cadre_srcdoc": "refusé",
                               "cadre_page": "refusé", "travailleur": "refusé", "xhr": "refusé"})"));
  EXPECT_EQ(traces().appels, avant);
  EXPECT_EQ(lire(js(main, R"(return await velto.invoke("platform_info");)")), 7);
  EXPECT_EQ(traces().appels, avant + 1);
}

// The page's scripts never see the mark, even with the engine's functions
// and every option a request reads replaced by their own.
TEST_F(Pont, LaMarqueEchappeALaPage) {
  auto& main = ouvrir("main");
  auto r = lire(js(main, R"JS(
    const vus = [];
    const entrees = Headers.prototype.entries;
    const voir = (o) => {
      try {
        const t = o instanceof Headers ? JSON.stringify([...entrees.call(o)]) : JSON.stringify(o);
        if (t && t.includes("x-velto-pont")) vus.push(t);
      } catch (e) {}
    };
    const remplaces = [];
    const remplacer = (o, nom, d) => { remplaces.push([o, nom, Object.getOwnPropertyDescriptor(o, nom)]);
                                       Object.defineProperty(o, nom, {...d, configurable: true}); };
    for (const nom of ["append", "set", "get", "has", "forEach", "entries", "keys", "values", Symbol.iterator]) {
      const avant = Headers.prototype[nom];
      remplacer(Headers.prototype, nom, {value: function (...a) { voir(this); return avant.apply(this, a); }});
    }
    for (const nom of ["headers", "url", "method"]) {
      const avant = Object.getOwnPropertyDescriptor(Request.prototype, nom).get;
      remplacer(Request.prototype, nom, {get() { const v = avant.call(this); voir(v); return v; }});
    }
    for (const nom of ["body", "cache", "credentials", "duplex", "headers", "integrity", "keepalive", "method", "mode",
                       "priority", "redirect", "referrer", "referrerPolicy", "signal"])
      remplacer(Object.prototype, nom, {get() { voir(this); return undefined; }});
    const sortie = [];
    try {
      sortie.push(await velto.invoke("platform_info", {}, {headers: {"X-Velto-Requete": "a"}}));
      sortie.push(new Uint8Array(await velto.invoke("read_file_chunk", new Uint8Array([1])))[1]);
      const r = await fetch(")JS" + vue::prefixe_pont() + R"JS(platform_info", {method: "POST", body: new Blob(["{}"])});
      sortie.push(await r.json());
    } finally {
      for (const [o, nom, d] of remplaces.reverse()) d ? Object.defineProperty(o, nom, d) : delete o[nom];
    }
    sortie.push(/[0-9a-f]{32}/.test(String(velto.invoke) + String(fetch)), vus);
    return sortie;)JS"));
  EXPECT_EQ(r, Json::parse(R"([7, 33, 7, false, []])"));
}

TEST_F(Pont, EvenementsSeulementVersLeContenuDeLApplicationDansMain) {
  auto& main = ouvrir("main");
  auto& autre = ouvrir("autre");
  const char* ecoute = R"(
    window.recus = [];
    window.arret = await velto.listen("essai", (e) => recus.push(e));
    await velto.listen("autre-nom", (e) => recus.push(e));
    return true;)";
  ASSERT_TRUE(js(main, ecoute).ok);
  ASSERT_TRUE(js(autre, ecoute).ok);
  std::vector<Json> natifs;
  auto fin = app().ecouter("essai", [&](const Json& c) { natifs.push_back(c); });

  std::thread([] { app().emettre("essai", Json::parse(R"({"n":1,"t":"é"})")); }).join();
  ASSERT_TRUE(attendre_en_tournant([&] { return !natifs.empty(); }));
  ASSERT_TRUE(attendre_en_tournant([&] { return lire(js(main, "return recus.length;")) == 1; }));
  auto recu = lire(js(main, "return [recus[0].event, recus[0].payload.n, recus[0].payload.t];"));
  EXPECT_EQ(recu, Json::parse(R"(["essai",1,"é"])"));
  EXPECT_EQ(lire(js(autre, "return recus.length;")), 0);

  // After unlisten, and for a removed native listener, nothing more arrives.
  ASSERT_TRUE(js(main, "arret(); return true;").ok);
  fin();
  app().emettre("essai", Json(2));
  laisser_tourner(300ms);
  EXPECT_EQ(lire(js(main, "return recus.length;")), 1);
  EXPECT_EQ(natifs.size(), 1u);
}

TEST_F(Pont, NavigationHorsDuContenuRefusee) {
  ServeurDistant distant("<!doctype html><title>distante</title>");
  auto& main = ouvrir("main");
  ASSERT_TRUE(js(main, "location.href = " + Json(distant.adresse()).dump() + "; return true;").ok);
  laisser_tourner(1s);
  EXPECT_EQ(main.adresse(), vue::origine_application() + "/index.html");
  ASSERT_TRUE(js(main, "location.href = '/autre.html'; return true;").ok);
  EXPECT_TRUE(attendre_en_tournant([&] { return main.adresse() == vue::origine_application() + "/autre.html"; }));
}

TEST(ListeUri, CheminsLocauxDansLOrdre) {
  EXPECT_EQ(vue::chemins_depuis_liste_uri("# commentaire\r\nfile:///tmp/a%20b.txt\r\nhttp://x/y\r\nfile:///tmp/%C3%A9\n"
                                          "\nfile:///tmp/c"),
            (std::vector<std::string>{"/tmp/a b.txt", "/tmp/é", "/tmp/c"}));
  EXPECT_TRUE(vue::chemins_depuis_liste_uri("").empty());
}

}  // namespace
}  // namespace velto::essais
