// The page side of the command bridge, injected at document start into the
// top frame of the application's own pages. "@PONT@" stands for the bridge's
// address prefix.
#pragma once

namespace velto::vue {

inline constexpr const char* SCRIPT_PONT = R"JS((() => {
  "use strict";
  if (window.top !== window || location.protocol !== "velto:" || location.host !== "localhost") return;
  if (Object.prototype.hasOwnProperty.call(window, "velto")) return;
  const PONT = "@PONT@";
  const enTexte = (e) => (typeof e === "string" ? e : String(e && e.message ? e.message : e));
  const ecouteurs = new Map();
  let prochain = 1;

  async function invoke(nom, args, options) {
    let demande;
    try {
      const entetes = new Headers((options && options.headers) || {});
      let corps;
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        entetes.set("Content-Type", "application/octet-stream");
        corps = args;
      } else {
        entetes.set("Content-Type", "application/json");
        corps = JSON.stringify(args === undefined ? {} : args);
      }
      demande = { url: PONT + encodeURIComponent(String(nom)),
                  init: { method: "POST", headers: entetes, body: corps, cache: "no-store" } };
    } catch (e) {
      throw enTexte(e);
    }
    let r;
    try {
      r = await fetch(demande.url, demande.init);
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
