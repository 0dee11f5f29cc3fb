// The vault's status: account lookup, unlock session, last synchronisation, status record.
#include "coffre/etat_coffre.hpp"

#include <algorithm>
#include <mutex>

#include "coffre/local/fichier.hpp"
#include "coffre/situation.hpp"
#include "coffre/local/temps_coffre.hpp"
#include "comptes/credentials.hpp"

namespace velto::coffre {

namespace {

// Keeps two process-wide records in memory, the unlock session and the last synchronisation
// outcome, each behind its own mutex, and merges them with the account, the distant situation and
// the local vault into one status. coffre_etat calls etat_coffre, which resolves the account, then
// the situation, then opens the local vault; a failure on the way stops it and becomes a short
// status. The session is tied to one vault identity and a time window, and a check that finds
// either broken erases it. Building the status is not read-only: it can delete the sheet's PDF and
// rewrite the vault.
struct SessionCoffre {
  ModeSession mode = ModeSession::Code;
  std::uint64_t deverrouille_a = 0;
  std::string identite;
  std::uint64_t dernier_usage = 0;
};

struct Session {
  std::mutex verrou;
  std::optional<SessionCoffre> session;
};

Session& SESSION_COFFRE() {
  // Allocated once and not freed, so a thread still running at exit does not find the mutex
  // destroyed.
  static auto* s = new Session;
  return *s;
}

struct Synchro {
  std::mutex verrou;
  EtatSynchro etat;
};

Synchro& RESULTAT_SYNCHRO() {
  static auto* s = new Synchro;
  return *s;
}

// 0 ≤ now − depuis < DUREE_SESSION (a clock moved back fails).
bool recent(std::uint64_t depuis, std::uint64_t now) {
  // Both times must be in milliseconds, like DUREE_SESSION. A use at 1000 is still recent at
  // 300999 and no longer at 301000.
  return now >= depuis && now - depuis < static_cast<std::uint64_t>(DUREE_SESSION.count());
}

// With the session's lock held.
bool active(Session& s, const StoredAccount& compte, bool rafraichir, std::uint64_t now) {
  if (!s.session) return false;
  if (s.session->identite == identite_coffre(compte) && recent(s.session->dernier_usage, now)) {
    // Refreshed only after both tests pass, so an expired session cannot be revived by using it.
    if (rafraichir) s.session->dernier_usage = now;
    return true;
  }
  // Another account's vault or an expired delay erases the session for good: going back to the
  // former account needs a new unlock.
  s.session.reset();
  return false;
}

// Sheet state of step 5; the PDF deleted or the obsolete pending sheet forgotten.
Resultat<EtatFeuille> etat_feuille(const CoffreOuvert& coffre, const Contenu& contenu, const SituationDistante& s,
                                   const fs::path& pdf) {
  EtatFeuille f;
  const auto& attendu = contenu.feuille_a_confirmer;
  if (!attendu) {
    if (chemin_existe(pdf)) supprimer_fichier(pdf);
  } else if (s.sel_enveloppe && s.genre == GenreSituation::Pret && *s.sel_enveloppe != *attendu) {
    {
      // `contenu` was read before this lock, so the vault is read again under it; writing the
      // older copy back could undo a change made in between.
      auto garde = verrou_coffre({horloge_coffre()});
      if (!garde) return std::unexpected(garde.error());
      auto frais = ouvrir_coffre_local(coffre);
      if (!frais) return std::unexpected(frais.error());
      frais->feuille_a_confirmer.reset();
      auto ecrit = ecrire_coffre(coffre, *frais, false);
      if (!ecrit) return std::unexpected(ecrit.error());
      // Deleted only once the vault no longer waits for this sheet; a failed write leaves the file
      // and the pending mark together.
      supprimer_fichier(pdf);
    }
    if (chemin_existe(pdf)) supprimer_fichier(pdf);
  } else {
    f.en_attente = chemin_existe(pdf);
    if (!f.en_attente) f.a_faire = "nonConfirmee";
  }
  // Placed last so that a sheet the situation asks for replaces "nonConfirmee".
  if (s.genre == GenreSituation::FeuilleAFaire) f.a_faire = s.detail == DETAIL_MIGRATION ? "migration" : "absente";
  return f;
}

}  // namespace

Resultat<StoredAccount> compte_connecte() {
  auto compte = comptes::lire_compte_stocke(comptes::ENTREE_COMPTE);
  if (!compte) return std::unexpected(compte.error());
  // The outer result is the keyring read, the inner optional the account. Only a successful read
  // without an account ends the session; a keyring error leaves it as it was.
  if (!*compte) {
    oublier_cache_distant();
    verrouiller_session();
    return std::unexpected(std::string(TEXTE_AUCUN_COMPTE));
  }
  return std::move(**compte);
}

void noter_deverrouillage(const StoredAccount& compte, ModeSession mode) {
  const std::uint64_t now = maintenant_coffre();
  auto& s = SESSION_COFFRE();
  std::lock_guard v(s.verrou);
  // Both times start equal; later uses move only the last one, which lets peut_redefinir measure
  // from the unlock itself.
  s.session = SessionCoffre{mode, now, identite_coffre(compte), now};
}

void verrouiller_session() {
  auto& s = SESSION_COFFRE();
  std::lock_guard v(s.verrou);
  s.session.reset();
}

bool session_active(const StoredAccount& compte, bool rafraichir) {
  auto& s = SESSION_COFFRE();
  std::lock_guard v(s.verrou);
  return active(s, compte, rafraichir, maintenant_coffre());
}

bool peut_redefinir(const StoredAccount& compte) {
  const std::uint64_t now = maintenant_coffre();
  auto& s = SESSION_COFFRE();
  std::lock_guard v(s.verrou);
  // active comes first because it guarantees that the session exists before its mode is read. With
  // an account unlock at 0 and a use each minute, the session is still open at 300000 but this
  // returns false.
  return active(s, compte, false, now) && s.session->mode == ModeSession::Compte &&
         recent(s.session->deverrouille_a, now);
}

void noter_resultat_synchro(const Resultat<std::uint64_t>& r) {
  auto& s = RESULTAT_SYNCHRO();
  std::lock_guard v(s.verrou);
  if (r) {
    // A success replaces the whole record, while both failure branches keep the time of the last
    // success.
    s.etat = {*r, false, std::nullopt};
  } else if (r.error().starts_with(PREFIXE_CLOUD_MUET)) {
    s.etat.hors_ligne = true;
    s.etat.erreur.reset();
  } else {
    s.etat.hors_ligne = false;
    s.etat.erreur = r.error();
  }
}

EtatSynchro resultat_synchro() {
  auto& s = RESULTAT_SYNCHRO();
  std::lock_guard v(s.verrou);
  return s.etat;
}

void oublier_resultat_synchro_pour_essais() {
  auto& s = RESULTAT_SYNCHRO();
  std::lock_guard v(s.verrou);
  s.etat = {};
}

EtatCoffre etat_court(std::string_view situation, bool par_feuille, std::optional<std::string> erreur) {
  EtatCoffre e;
  // Read before `erreur` is moved from below.
  e.pret = !erreur;
  e.situation = std::string(situation);
  e.par_feuille = par_feuille;
  e.synchro = resultat_synchro();
  e.erreur = std::move(erreur);
  return e;
}

Resultat<EtatCoffre> etat_coffre() {
  auto compte = compte_connecte();
  if (!compte) return std::unexpected(compte.error());
  auto s = situation_distante(*compte);
  if (!s) return std::unexpected(s.error());
  // These two situations return before the key is needed and before the local vault is opened.
  if (s->genre == GenreSituation::Nouveau) return etat_court("nouveau", false, std::nullopt);
  if (s->genre == GenreSituation::ARejoindre) return etat_court("aRejoindre", s->detail != 0, std::nullopt);
  if (!s->cle) return std::unexpected(std::string(TEXTE_COFFRE_CHANGE));
  const CoffreOuvert coffre{*compte, *s->cle};
  auto contenu = ouvrir_coffre_local(coffre);
  if (!contenu) return std::unexpected(contenu.error());
  auto pdf = chemin_feuille_pdf(*compte);
  if (!pdf) return std::unexpected(pdf.error());
  auto feuille = etat_feuille(coffre, *contenu, *s, *pdf);
  if (!feuille) return std::unexpected(feuille.error());

  EtatCoffre e;
  e.feuille = std::move(*feuille);
  const std::uint64_t now = maintenant_coffre();
  const Essais& essais = contenu->essais;
  e.code_defini = contenu->code.has_value();
  // Without a code the vault counts as locked whatever the session says. Passing false keeps a
  // status request from prolonging the session.
  e.deverrouille = e.code_defini && session_active(*compte, false);
  e.peut_redefinir = peut_redefinir(*compte);
  e.bloque = essais.echecs >= ESSAIS_AVANT_BLOCAGE;
  if (!e.bloque && essais.prochain > now) e.attente_ms = essais.prochain - now;
  // Testing the block first keeps the unsigned subtraction from wrapping: 7 failures leave 3
  // tries, 12 leave 0.
  e.essais_restants = e.bloque ? 0 : ESSAIS_AVANT_BLOCAGE - essais.echecs;
  // The count stays 0 while locked; deleted entries remain in the list as marks and are skipped.
  if (e.deverrouille)
    e.nombre = std::count_if(contenu->entrees.begin(), contenu->entrees.end(), [](const Entree& x) { return !x.supprime; });
  e.synchro = resultat_synchro();
  // Falls back on the time stored in the vault when no success has been noted in this process.
  if (!e.synchro.derniere) e.synchro.derniere = contenu->synchro;
  if (s->genre == GenreSituation::CloudEnEchec) {
    e.synchro.hors_ligne = true;
    // An unreachable cloud is already told by `hors_ligne`, so only other failures give an error
    // text.
    if (s->erreur && !s->erreur->starts_with(PREFIXE_CLOUD_MUET)) e.synchro.erreur = *s->erreur;
  }
  return e;
}

Json ecrire_synchro_coffre(const EtatSynchro& e) {
  Json j = Json::object();
  j["derniere"] = e.derniere ? Json(*e.derniere) : Json(nullptr);
  j["horsLigne"] = e.hors_ligne;
  j["erreur"] = texte_ou_null(e.erreur);
  return j;
}

Json ecrire_etat_coffre(const EtatCoffre& e) {
  Json j = Json::object();
  j["disponible"] = e.disponible;
  j["pret"] = e.pret;
  j["situation"] = e.situation;
  j["parFeuille"] = e.par_feuille;
  j["codeDefini"] = e.code_defini;
  j["deverrouille"] = e.deverrouille;
  j["peutRedefinir"] = e.peut_redefinir;
  j["bloque"] = e.bloque;
  j["attenteMs"] = e.attente_ms;
  j["essaisRestants"] = e.essais_restants;
  j["nombre"] = e.nombre;
  Json f = Json::object();
  f["enAttente"] = e.feuille.en_attente;
  f["aFaire"] = texte_ou_null(e.feuille.a_faire);
  j["feuille"] = std::move(f);
  j["synchro"] = ecrire_synchro_coffre(e.synchro);
  j["magasin"] = std::string(TEXTE_MAGASIN);
  j["erreur"] = texte_ou_null(e.erreur);
  return j;
}

EtatCoffre coffre_etat() {
  auto e = etat_coffre();
  if (e) return std::move(*e);
  // The caller gets a record in every case; here `pret` is false although the situation reads
  // "pret".
  return etat_court("pret", false, e.error());
}

}  // namespace velto::coffre
