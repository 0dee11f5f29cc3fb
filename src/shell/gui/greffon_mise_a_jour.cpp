// The updater plugin: check, download (progress told to the page) and install, each answered later.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/gui/emplacements.hpp"
#include "shell/gui/outils_greffons.hpp"
#include "shell/mise_a_jour.hpp"

namespace velto::shell {

using namespace greffons;

namespace {

// What the steps hand each other: the update offered by the last check, the
// file of the last download.
struct Telechargement {
  // Guards the two fields below. It is held only to copy or swap them, never during a check, a
  // download or an installation.
  std::mutex verrou;
  std::optional<mise_a_jour::Manifeste> propose;
  std::optional<std::filesystem::path> fichier;
};

// The steps, each run on the blocking pool.
struct Etapes {
  // Shared by the copies of Etapes, so a download finds what an earlier check stored even though
  // each operation builds its own Etapes.
  std::shared_ptr<Telechargement> t;
  vue::Application* app;
  // Settings as they were when the operation was called; later changes to the context do not reach
  // a running job.
  mise_a_jour::Reglages reglages;

  // A successful check replaces the stored offer, and clears it when there is no update. A failed
  // check leaves the previous offer in place.
  Resultat<std::optional<mise_a_jour::Manifeste>> verifier() const {
    auto m = mise_a_jour::verifier(reglages);
    if (m) {
      std::lock_guard l(t->verrou);
      t->propose = *m;
    }
    return m;
  }

  // Works on a copy of the offer, so the lock is free during the transfer and another check can
  // run meanwhile.
  Resultat<void> telecharger() const {
    std::optional<mise_a_jour::Manifeste> m;
    {
      std::lock_guard l(t->verrou);
      m = t->propose;
    }
    if (!m) return std::unexpected(std::string("Aucune mise à jour n’est proposée."));
    auto* a = app;
    // Progress is emitted from inside the download. With an unknown size the page receives, for
    // example, recus 1024 and total null, and must not compute a percentage.
    auto f = mise_a_jour::telecharger(*m, reglages, [a](std::uint64_t n, std::optional<std::uint64_t> total) {
      a->emettre("velto://mise-a-jour", Json{{"recus", n}, {"total", total ? Json(*total) : Json(nullptr)}});
    });
    if (!f) return std::unexpected(f.error());
    // Recorded only after success: a failed download keeps the file of an earlier one. The offer
    // is not consumed and can be downloaded again.
    std::lock_guard l(t->verrou);
    t->fichier = *f;
    return {};
  }

  Resultat<void> installer() const {
    std::optional<std::filesystem::path> f;
    {
      std::lock_guard l(t->verrou);
      // Swapping takes the file out of the shared state, so of two simultaneous installs only one
      // gets it. Even if the installation then fails, a new download is needed before trying
      // again.
      f.swap(t->fichier);
    }
    if (!f) return std::unexpected(std::string("Aucune mise à jour n’a été téléchargée."));
    return mise_a_jour::installer(*f);
  }
};

}  // namespace

vue::Greffon greffon_mises_a_jour() {
  return {
      "updater", [](vue::Application& app) -> Resultat<void> {
        auto t = std::make_shared<Telechargement>();
        auto* a = &app;
        // Called when the operation arrives, before the job is queued, so the context is read on
        // the calling thread and the job gets its own settings.
        auto etapes = [t, a] {
          auto r = mise_a_jour::reglages_par_defaut();
          const auto& c = a->contexte().mise_a_jour;
          // Values from the context replace the defaults only when set: an empty list, an empty
          // string or a size of 0 leaves the default in place.
          if (!c.adresses.empty()) r.adresses = c.adresses;
          if (!c.cle_publique.empty()) r.cle_publique = c.cle_publique;
          if (c.taille_max_paquet) r.taille_max_paquet = c.taille_max_paquet;
          if (!a->contexte().identite.version.empty()) r.version_courante = a->contexte().identite.version;
          return Etapes{t, a, std::move(r)};
        };
        // Null means that no update is offered, as opposed to an error, which means the check
        // failed.
        app.enregistrer_operation_differee("updater|check", [etapes](const vue::Appelant&, const Json&, socle::Repondeur r) {
          repondre_apres(std::move(r), [e = etapes()]() -> socle::ReponseCommande {
            auto m = e.verifier();
            if (!m) return std::unexpected(m.error());
            if (!*m) return Json(nullptr);
            return Json{{"version", (*m)->version}, {"notes", (*m)->notes}, {"date", (*m)->date}};
          });
        });
        app.enregistrer_operation_differee(
            "updater|download", [etapes](const vue::Appelant&, const Json&, socle::Repondeur r) {
              repondre_apres(std::move(r), [e = etapes()] { return socle::nul_ou_erreur(e.telecharger()); });
            });
        app.enregistrer_operation_differee("updater|install", [etapes](const vue::Appelant&, const Json&, socle::Repondeur r) {
          repondre_apres(std::move(r), [e = etapes()] { return socle::nul_ou_erreur(e.installer()); });
        });
        // Runs the three steps in one job and stops at the first error. It answers false when
        // nothing is offered and true once installed.
        app.enregistrer_operation_differee("updater|download_and_install",
                                           [etapes](const vue::Appelant&, const Json&, socle::Repondeur r) {
                                             repondre_apres(std::move(r), [e = etapes()]() -> socle::ReponseCommande {
                                               auto m = e.verifier();
                                               if (!m) return std::unexpected(m.error());
                                               if (!*m) return Json(false);
                                               // The download reads the offer back from the shared
                                               // state, where verifier has just put it, and not
                                               // from m.
                                               if (auto d = e.telecharger(); !d) return std::unexpected(d.error());
                                               if (auto i = e.installer(); !i) return std::unexpected(i.error());
                                               return Json(true);
                                             });
                                           });
        return {};
      }};
}

}  // namespace velto::shell
