// The page side of the command bridge, injected at document start into the
// top frame of the application's own pages. "@PONT@" stands for the bridge's
// address prefix, "@MARQUE@" for the window's bridge mark.
#pragma once

namespace velto::vue {

// Gives the application's pages `window.velto`, with `invoke` to call commands and `listen` to
// subscribe to events, and replaces `window.fetch`. Both `invoke` and the new `fetch` end in the
// engine's fetch captured at the start; `marquees` adds the mark, which in `fetch` happens only
// when the resolved URL begins with `PONT`. `invoke` posts buffers as raw bytes and the rest as
// JSON, then returns bytes or parsed JSON, or throws the parsed value on an error status.
// `__velto_recevoir` walks a copy of the listeners, so a callback may unsubscribe during delivery,
// and rethrows a callback's error from a timer so that the remaining ones still run.
inline constexpr const char* SCRIPT_PONT = R"JS((() => {
  "use strict";
  if (window.top !== window || location.protocol !== "velto:" || location.host !== "localhost") return;
  if (Object.prototype.hasOwnProperty.call(window, "velto")) return;
  const PONT = "@PONT@";
  const MARQUE = "@MARQUE@";
  const enTexte = (e) => (typeof e === "string" ? e : String(e && e.message ? e.message : e));
  const ecouteurs = new Map();
  let prochain = 1;

  // Only requests carrying the window's mark reach the bridge, and the mark
  // never passes through anything the page's scripts could have replaced: the
  // engine's own functions are taken here, before any script of the page
  // runs, and a request's options and headers are objects without a
  // prototype (the engine reads nothing of the page's to convert them).
  const appliquer = Reflect.apply;
  const fetchNatif = window.fetch;
  const Requete = window.Request;
  const Entetes = window.Headers;
  const lecteur = (o, nom) => Object.getOwnPropertyDescriptor(o.prototype, nom).get;
  const adresseDe = lecteur(Requete, "url");
  const methodeDe = lecteur(Requete, "method");
  const entetesDe = lecteur(Requete, "headers");
  const cloner = Requete.prototype.clone;
  const lireOctets = Requete.prototype.arrayBuffer;
  const parcourir = Entetes.prototype.forEach;
  const commencePar = String.prototype.startsWith;

  function marquees(entetes) {
    const r = { __proto__: null };
    appliquer(parcourir, entetes, [(valeur, nom) => { r[nom] = valeur; }]);
    r["x-velto-pont"] = MARQUE;
    return r;
  }

  // The engine cannot hand the window a body that holds a Blob (a Blob, a
  // File, a FormData with one): every body bound for the bridge leaves the
  // page as its bytes, with the headers the page's request had (a FormData's
  // boundary among them). A body the page cannot read either (a FormData
  // with a Blob) goes as none, said unreadable, for the bridge to refuse.
  // Other addresses are fetched as they were asked for.
  async function fetch(entree, init) {
    const requete = new Requete(entree, init);
    if (!appliquer(commencePar, appliquer(adresseDe, requete, []), [PONT])) return appliquer(fetchNatif, window, [requete]);
    const suite = { __proto__: null, headers: marquees(appliquer(entetesDe, requete, [])) };
    const methode = appliquer(methodeDe, requete, []);
    if (methode !== "GET" && methode !== "HEAD") {
      try {
        suite.body = await appliquer(lireOctets, appliquer(cloner, requete, []), []);
      } catch (e) {
        suite.body = new ArrayBuffer(0);
        suite.headers["x-velto-pont-corps"] = "illisible";
      }
    }
    return appliquer(fetchNatif, window, [new Requete(requete, suite)]);
  }
  window.fetch = fetch;

  async function invoke(nom, args, options) {
    let demande;
    try {
      const entetes = marquees(new Entetes((options && options.headers) || {}));
      let corps;
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        entetes["content-type"] = "application/octet-stream";
        corps = args;
      } else {
        entetes["content-type"] = "application/json";
        corps = JSON.stringify(args === undefined ? {} : args);
      }
      demande = { url: PONT + encodeURIComponent(String(nom)),
                  init: { __proto__: null, method: "POST", headers: entetes, body: corps, cache: "no-store" } };
    } catch (e) {
      throw enTexte(e);
    }
    let r;
    try {
      r = await appliquer(fetchNatif, window, [demande.url, demande.init]);
    } catch (e) {
      throw "Le pont de commandes ne répond pas : " + enTexte(e);
    }
    const type = r.headers.get("Content-Type") || "";
    if (r.ok && type.startsWith("application/octet-stream")) return await r.arrayBuffer();
    let valeur;
    try {
      valeur = JSON.parse(await r.text());
    } catch (e) {
      throw "Le pont de commandes a répondu de façon illisible.";
    }
    if (r.ok) return valeur;
    throw valeur;
  }

  function listen(evenement, rappel) {
    if (typeof rappel !== "function") return Promise.reject("Un rappel est attendu.");
    const id = prochain++;
    ecouteurs.set(id, { evenement: String(evenement), rappel });
    return Promise.resolve(() => { ecouteurs.delete(id); });
  }

  function recevoir(message) {
    for (const e of Array.from(ecouteurs.values())) {
      if (e.evenement !== message.event) continue;
      try {
        e.rappel({ event: message.event, payload: message.payload });
      } catch (err) {
        setTimeout(() => { throw err; });
      }
    }
  }

  const fige = { enumerable: false, writable: false, configurable: false };
  Object.defineProperty(window, "velto", { value: Object.freeze({ invoke, listen }), ...fige });
  Object.defineProperty(window, "__velto_recevoir", { value: recevoir, ...fige });
})();)JS";

}  // namespace velto::vue
