// Helpers of the alert tests: a context of their own on a temporary folder
// with a manual clock and an application handle whose window states a case
// sets, recording what it was asked to show and emit.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "aide/services/aide.hpp"
#include "alerte_mail/contexte.hpp"
#include "mail/enregistrements_mail.hpp"

namespace velto::alerte_mail::essais {

// The window "main" as a case wants it; a query given as nullopt fails.
struct EtatFenetre {
  bool existe = true;
  std::optional<bool> visible = true, minimisee = false, focus = true;
};

class FausseApplication {
 public:
  // The returned functions capture this object, so it must outlive each handle it gives out.
  ApplicationAlertes poignee() {
    ApplicationAlertes a;
    // Builds one query from a pointer to the field it reads. The field is read at each call, so a
    // later fenetre() also changes the answers of handles already given out. With visible set to
    // nullopt, only principale_visible fails.
    auto lire = [this](std::optional<bool> EtatFenetre::*q) {
      return [this, q]() -> Resultat<bool> {
        std::lock_guard l(verrou_);
        if (!(etat_.*q)) return std::unexpected(std::string("pas de réponse"));
        return *(etat_.*q);
      };
    };
    a.principale_existe = [this] {
      std::lock_guard l(verrou_);
      return etat_.existe;
    };
    a.principale_visible = lire(&EtatFenetre::visible);
    a.principale_minimisee = lire(&EtatFenetre::minimisee);
    a.principale_focus = lire(&EtatFenetre::focus);
    // Showing is only recorded: the window's state stays as the case set it until the next
    // fenetre().
    a.afficher_principale = [this] {
      std::lock_guard l(verrou_);
      faits_.push_back("afficher");
    };
    a.emettre = [this](std::string_view e, const Json& charge) {
      std::lock_guard l(verrou_);
      faits_.push_back(std::string(e) + " " + ecrire_json(charge));
    };
    return a;
  }
  // Replaces the whole state: a field the case leaves out returns to its default, not to its
  // previous value.
  void fenetre(EtatFenetre e) {
    std::lock_guard l(verrou_);
    etat_ = e;
  }
  // Returns a copy of everything recorded since construction, in call order; reading does not
  // clear it.
  std::vector<std::string> faits() {
    std::lock_guard l(verrou_);
    return faits_;
  }

 private:
  // Guards both etat_ and faits_, so the handle may be called from another thread than the case's.
  std::mutex verrou_;
  EtatFenetre etat_;
  std::vector<std::string> faits_;
};

class ContexteAlertes {
 public:
  explicit ContexteAlertes(ReglagesAlerte r = {}, std::int64_t depart_ms = 1'700'000'000'000)
      : horloge_(depart_ms), veille_(app_.poignee(), dossier_ / "alerte-mail.json", r, horloge_) {
    // There is a single replacement slot, so contexts must not overlap: the end of one would also
    // remove the other's.
    remplacer_veille_alertes_pour_essais(&veille_);
  }
  ~ContexteAlertes() { remplacer_veille_alertes_pour_essais(nullptr); }
  ContexteAlertes(const ContexteAlertes&) = delete;
  ContexteAlertes& operator=(const ContexteAlertes&) = delete;

  VeilleAlertes& veille() { return veille_; }
  HorlogeManuelle& horloge() { return horloge_; }
  FausseApplication& application() { return app_; }
  const velto::essais::DossierTemporaire& dossier() const { return dossier_; }

 private:
  // The order of these members matters: veille_ is built from the three others, so it comes last
  // and is destroyed first.
  velto::essais::DossierTemporaire dossier_;
  FausseApplication app_;
  HorlogeManuelle horloge_;
  VeilleAlertes veille_;
};

inline mail::MailHeaderDto message(std::uint32_t uid, std::string de, std::string sujet,
                                   std::optional<std::string> nom = std::nullopt) {
  mail::MailHeaderDto m;
  m.uid = uid;
  m.folder = "INBOX";
  m.subject = std::move(sujet);
  m.from = {{std::move(de), std::move(nom)}};
  // Derived from uid alone, so uid 7 gives an identifier starting with "m7@", and two messages
  // with the same uid share it.
  m.messageId = "m" + std::to_string(uid) + "@courriel.test";
  return m;
}

}  // namespace velto::alerte_mail::essais
