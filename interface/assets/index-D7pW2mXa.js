// Stand-in interface: shows the window once ready, records the events it
// receives and offers a small invoke helper to the end-to-end tests.
const EVENEMENTS = [
  "velto://tray-action",
  "velto://close-requested",
  "velto://mail-alerte",
  "hors-connexion",
  "cloud-telechargement",
  "cloud-modification",
];

const etat = document.getElementById("etat");

window.veltoEssais = {
  pret: false,
  evenements: [],
  invoke: (nom, args, options) => window.velto.invoke(nom, args, options),
};

async function demarrer() {
  if (!window.velto) {
    etat.textContent = "Le pont avec l’application est absent : cette page doit être ouverte dans VeltoSuite.";
    etat.className = "alerte";
    return;
  }
  for (const nom of EVENEMENTS) {
    await window.velto.listen(nom, (evenement) => {
      window.veltoEssais.evenements.push({ event: evenement.event, payload: evenement.payload });
    });
  }
  await window.velto.invoke("ready_to_show", {});
  window.veltoEssais.pret = true;
  document.body.dataset.pret = "oui";
  etat.textContent = "Interface prête.";
}

demarrer().catch((erreur) => {
  etat.textContent = "L’interface n’a pas pu démarrer : " + String(erreur);
  etat.className = "alerte";
});
//# sourceMappingURL=index-D7pW2mXa.js.map
