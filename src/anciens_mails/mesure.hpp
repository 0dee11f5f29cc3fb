// Measurement of an old mailbox: the IMAP probe under its time budget, the
// refused networks, the TCP and TLS steps and the command that runs them.
#pragma once

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "anciens_mails/memoire.hpp"
#include "anciens_mails/mod.hpp"
#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "commun/temps.hpp"
#include "mail/imap/imap.hpp"

namespace velto::anciens_mails {

inline constexpr std::chrono::seconds BUDGET_MESURE{120};
inline constexpr std::chrono::seconds DELAI_ECHANGES_MESURE{45};
inline constexpr std::chrono::seconds DELAI_CONNEXION_MESURE{15};
inline constexpr std::chrono::seconds DELAI_LOGOUT{3};
inline constexpr std::size_t CONNEXIONS_MAX_MESURE = 4;
inline constexpr std::size_t DOSSIERS_MAX_MESURE = 1000;
inline constexpr std::uint32_t MESSAGES_PAR_FETCH = 5000;
inline constexpr std::size_t MOIS_MESURES = 240;
inline constexpr std::uint64_t TAILLE_MOYENNE_PAR_DEFAUT = 75000;
// The internal text of a read refused after the deadline (never shown).
inline constexpr std::string_view TEXTE_TEMPS_ECOULE = "temps de mesure écoulé";

// Durations that tests shorten.
struct ReglagesMesure {
  std::chrono::milliseconds budget = BUDGET_MESURE;
  std::chrono::milliseconds echanges = DELAI_ECHANGES_MESURE;
  std::chrono::milliseconds connexion = DELAI_CONNEXION_MESURE;
};
ReglagesMesure& reglages_mesure();

// The measurement's deadline, absent until the measuring phase starts.
class EcheanceMesure {
 public:
  explicit EcheanceMesure(const Horloge& horloge) : horloge_(horloge) {}
  void poser(std::optional<Instant> echeance);
  bool depassee() const;
  const Horloge& horloge() const { return horloge_; }

 private:
  const Horloge& horloge_;
  mutable std::mutex verrou_;
  std::optional<Instant> echeance_;
};

// A stream that refuses every read from the stream below it once the
// deadline has passed (a time-out failure, the stream left unread).
class FluxEcheance final : public mail::imap::Flux {
 public:
  FluxEcheance(std::unique_ptr<mail::imap::Flux> flux, std::shared_ptr<EcheanceMesure> echeance)
      : flux_(std::move(flux)), echeance_(std::move(echeance)) {}
  mail::imap::Resultat<std::size_t> lire(char* tampon, std::size_t n) override;
  mail::imap::Resultat<void> ecrire(std::string_view octets) override { return flux_->ecrire(octets); }
  mail::imap::Resultat<std::size_t> lire_sans_attendre(char* tampon, std::size_t n) override;

 private:
  std::unique_ptr<mail::imap::Flux> flux_;
  std::shared_ptr<EcheanceMesure> echeance_;
};

// The probe's hold on its connection: the deadline and the session, whose
// second descriptor changes the receive time-out and shuts the socket down.
struct ControleConnexion {
  std::shared_ptr<EcheanceMesure> echeance;
  mail::imap::Session* session = nullptr;
  std::chrono::milliseconds echanges = DELAI_ECHANGES_MESURE;
};

// Stores the deadline, then sets the receive time-out from the time left
// (at most `echanges`, at least 1 s; `echanges` without a deadline).
void regler_echeance(ControleConnexion& controle, std::optional<Instant> echeance);
void couper_connexion(ControleConnexion& controle);

enum class RefusMesure { MotDePasseRefuse, MotDePasseApplication };
using IssueSonde = std::variant<MesureBoite, RefusMesure, std::string>;

struct ParametresSonde {
  std::string hote, adresse;
  bool gmail = false;
  int annee = 1970, mois = 1;  // the current month, local time
  std::chrono::milliseconds budget = BUDGET_MESURE;
};

// The dialogue with the old server, from its greeting to LOGOUT.
IssueSonde sonder_ancienne_boite(mail::imap::Session& session, ControleConnexion& controle,
                                 const ParametresSonde& p, const MotDePasse& mot_de_passe);

// Error builders of the measurement ({} = the admitted host).
std::string erreur_injoignable(std::string_view hote);
std::string erreur_reponse_inattendue(std::string_view hote);
std::string erreur_trop_de_connexions(std::string_view hote);
std::string erreur_verification_impossible(std::string_view hote);
std::string erreur_mot_de_passe_refuse(std::string_view hote);
std::string erreur_mot_de_passe_application(std::string_view nom_fournisseur);
std::string erreur_certificat_invalide(std::string_view hote);
std::string erreur_adresse_privee();
std::string erreur_mesure_imap(std::string_view hote, const mail::imap::Echec& e);

bool a_attribut(const std::vector<std::string>& attributs, std::string_view nom);
bool est_delai_depasse(const mail::imap::Echec& e);
bool demande_mot_de_passe_application(std::string_view texte);
// Modified UTF-7 folder names; the raw name when it does not decode.
std::string decoder_nom_imap(std::string_view brut);
// Index of an INTERNALDATE among the 240 months before (annee, mois), and the
// (year, month) it names; none for the month when the date does not read.
struct MoisMessage {
  std::size_t indice = 0;
  std::optional<std::pair<int, int>> mois;
};
MoisMessage mois_du_message(std::string_view date_interne, int annee, int mois);

// Spreads `estimation` over the counters in proportion to their values, the
// remainder (or everything when they are all 0) to counter 0.
void repartir_estimation(std::array<std::uint64_t, MOIS_MESURES>& compteurs, std::uint64_t estimation);

// Judges one resolved address against the refused networks.
bool adresse_interdite(const sockaddr* adresse);

// The measurement as the command answers it, members in their order.
Json mesure_en_json(const MesureBoite& m);

struct DemandeMesure {
  std::string fournisseur, hote, adresse;
  MotDePasse motDePasse;
};
// Reads the object or the array of four texts; the password is moved out of
// the node, whose text is overwritten.
Resultat<DemandeMesure> lire_demande_mesure(Json& valeur);

// The blocking body of anciens_mails_mesurer.
Resultat<MesureBoite> mesurer_ancienne_boite(DemandeMesure demande);

void enregistrer_commandes_anciens_mails();

}  // namespace velto::anciens_mails
