// Records what the content policy let through on csp-essai.html. The test
// reads window.veltoCsp once `fini` is true:
//   inline      true when the inline script ran (it must not)
//   cadre       "charge" when the frame's page was loaded, else "vide"
//   requete     "refusee" when the fetch to an unlisted host was blocked by
//               the policy, "envoyee" when it got an answer, "echec" when it
//               failed without a policy violation
//   violations  the directives reported by securitypolicyviolation events
window.veltoCsp = { fini: false, inline: false, cadre: "inconnu", requete: "en-cours", violations: [] };

const ADRESSE = "https://unlisted.example/";

document.addEventListener("securitypolicyviolation", (e) => {
  window.veltoCsp.violations.push({ directive: e.effectiveDirective || e.violatedDirective, adresse: e.blockedURI });
});

function etatDuCadre() {
  const cadre = document.getElementById("cadre");
  let doc = null;
  try {
    doc = cadre && cadre.contentDocument;
  } catch (_) {
    doc = null;
  }
  return doc && doc.getElementById("contenu") ? "charge" : "vide";
}

async function essayer() {
  let reponse = null;
  try {
    reponse = await fetch(ADRESSE);
  } catch (_) {
    reponse = null;
  }
  // Violation reports are queued as tasks: let them arrive.
  await new Promise((fin) => setTimeout(fin, 200));
  const bloquee = window.veltoCsp.violations.some(
    (v) => v.directive === "connect-src" && String(v.adresse).startsWith("https://unlisted.example"));
  window.veltoCsp.requete = reponse ? "envoyee" : bloquee ? "refusee" : "echec";
  window.veltoCsp.cadre = etatDuCadre();
  window.veltoCsp.fini = true;
  document.documentElement.dataset.fini = "oui";
}

window.addEventListener("load", () => {
  essayer();
});
