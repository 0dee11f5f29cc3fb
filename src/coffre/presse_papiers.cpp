// The clipboard guard: the copy through the GUI main context, the pending
// fingerprint and the thread that clears it once its delay is over.
#include "coffre/presse_papiers.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "coffre/code_appareil.hpp"
#include "coffre/entrees.hpp"
#include "coffre/local/fichier.hpp"
#include "coffre/local/temps_coffre.hpp"
#include "commun/crypto.hpp"
#include "socle/presse_papiers.hpp"

namespace velto::coffre {

namespace {

// Guards copie_en_attente only. No function here holds it while waiting for the GUI thread, a wait
// that can last ATTENTE_FIL_GUI.
std::mutex verrou_copie;
std::optional<std::uint32_t> copie_en_attente;  // under verrou_copie
std::atomic<int> fils_effacement{0};

// Runs `travail` on the GUI main context and waits for its report within
// ATTENTE_FIL_GUI of the vault's clock; none when no report came.
std::optional<bool> sur_fil_gui_borne(std::function<bool()> travail) {
  auto& p = socle::presse_papiers();
  if (!p.poster) return std::nullopt;
  struct Rapport {
    std::mutex m;
    std::condition_variable cv;
    std::optional<bool> valeur;
  };
  // Shared with the posted closure because the wait can give up first: a closure that runs late
  // still finds a live mutex and condition variable.
  auto rapport = std::make_shared<Rapport>();
  p.poster([rapport, travail = std::move(travail)] {
    const bool v = travail();
    {
      std::lock_guard l(rapport->m);
      rapport->valeur = v;
    }
    rapport->cv.notify_all();
  });
  auto& h = horloge_coffre();
  std::unique_lock l(rapport->m);
  // The predicate covers a report that arrived before the wait began, whose notification nobody
  // heard.
  h.attendre_jusqua(l, rapport->cv, h.monotone() + ATTENTE_FIL_GUI, [&] { return rapport->valeur.has_value(); });
  return rapport->valeur;
}

// Body of the detached thread. After the pause it claims the pending copy under the lock, so a
// copy already claimed by vider_presse_papiers_en_attente, or replaced by one with another
// fingerprint, is left alone.
void effacer_presse_papiers(std::uint32_t empreinte) {
  horloge_coffre().pause(DELAI_EFFACEMENT);
  bool a_effacer = false;
  {
    std::lock_guard l(verrou_copie);
    if (copie_en_attente == empreinte) {
      copie_en_attente.reset();
      a_effacer = true;
    }
  }
  if (a_effacer) effacer_si_inchange(empreinte);
}

}  // namespace

std::uint32_t empreinte_copie(std::string_view texte) {
  const auto d = sha256(texte);
  // Bytes 01 02 03 04 give 0x01020304. Each byte is widened to 32 bits before its shift.
  return std::uint32_t{d[0]} << 24 | std::uint32_t{d[1]} << 16 | std::uint32_t{d[2]} << 8 | std::uint32_t{d[3]};
}

Resultat<std::uint32_t> coffre_copier(std::string_view id) {
  auto coffre = exiger_deverrouille();
  if (!coffre) return std::unexpected(coffre.error());
  auto contenu = ouvrir_coffre_local(*coffre);
  if (!contenu) return std::unexpected(contenu.error());
  // Tombstones keep their id in the list, so a deleted entry is reported as gone like an unknown
  // id.
  auto it = std::find_if(contenu->entrees.begin(), contenu->entrees.end(),
                         [&](const Entree& e) { return e.id == id && !e.supprime; });
  if (it == contenu->entrees.end()) return std::unexpected(std::string(TEXTE_ENTREE_DISPARUE));
  const std::uint32_t empreinte = empreinte_copie(it->mot_de_passe);
  auto pose = sur_fil_gui_borne([mot_de_passe = it->mot_de_passe] {
    auto& p = socle::presse_papiers();
    return p.ecrire && p.ecrire(mot_de_passe);
  });
  // No report in time, no write function and a refused write all give the same error, and no
  // clearing is scheduled.
  if (!pose || !*pose) return std::unexpected(std::string(TEXTE_PRESSE_PAPIERS_INDISPONIBLE));
  {
    std::lock_guard l(verrou_copie);
    copie_en_attente = empreinte;
  }
  // Counted before the thread starts, so effacements_en_cours cannot miss one that is just being
  // launched.
  ++fils_effacement;
  try {
    std::thread([empreinte] {
      effacer_presse_papiers(empreinte);
      --fils_effacement;
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be started: the count is taken back and the copy still succeeds. The
    // fingerprint stays pending, so vider_presse_papiers_en_attente can still clear it.
    --fils_effacement;
  }
  return static_cast<std::uint32_t>(DELAI_EFFACEMENT.count());
}

void effacer_si_inchange(std::uint32_t empreinte) {
  (void)sur_fil_gui_borne([empreinte] {
    auto& p = socle::presse_papiers();
    if (!p.lire || !p.ecrire) return false;
    auto texte = p.lire();
    // The clipboard is read again on the GUI thread just before the write, so text copied since
    // from elsewhere is not erased.
    if (!texte || empreinte_copie(*texte) != empreinte) return false;
    return p.ecrire("");
  });
}

void vider_presse_papiers_en_attente() {
  std::optional<std::uint32_t> empreinte;
  {
    std::lock_guard l(verrou_copie);
    // Taking and resetting in one locked step lets either this call or the delayed thread do the
    // clearing, not both.
    empreinte = std::exchange(copie_en_attente, std::nullopt);
  }
  if (empreinte) effacer_si_inchange(*empreinte);
}

int effacements_en_cours() { return fils_effacement.load(); }

}  // namespace velto::coffre
