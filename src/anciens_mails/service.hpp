// Requests to the old-mail import service: the checks of a request, the body
// with its sealed passwords, and the POST to the service's webhooks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "anciens_mails/enveloppe.hpp"
#include "anciens_mails/memoire.hpp"
#include "anciens_mails/mod.hpp"
#include "commun/erreurs.hpp"
#include "commun/json.hpp"

namespace velto::anciens_mails {

inline constexpr std::string_view VERSION_APPLI = "1.44.0";
inline constexpr std::uint32_t MOIS_MAX_SERVICE = 1000;
inline constexpr std::size_t TAILLE_MAX_REPONSE_SERVICE = 262144;
inline constexpr std::chrono::seconds DELAI_CONNEXION_SERVICE{20};
inline constexpr std::chrono::seconds DELAI_ECHANGE_SERVICE{60};

inline constexpr std::string_view PHRASE_RECONNEXION = "Reconnectez-vous à VeltoSuite, puis réessayez.";
inline constexpr std::string_view PHRASE_SERVICE_INJOIGNABLE =
    "Le service VeltoSuite ne répond pas. Réessayez dans quelques minutes.";
inline constexpr std::string_view PHRASE_DESTINATION_INCONNUE =
    "Cette boîte n’est pas une de vos boîtes VeltoMail dans VeltoSuite.";

// The whole-exchange limit, which tests shorten.
std::chrono::milliseconds& delai_echange_service();

// The argument of anciens_mails_preparer (and, with the password, of anciens_mails_lancer).
struct DemandeService {
  std::string fournisseur, hote, adresse, destination;
  std::optional<std::uint32_t> mois;
  bool prouverDestination = false;
};
// Reads the members; the standard argument text names `demande` and the command.
Resultat<DemandeService> lire_demande_service(const Json& v);

struct DemandeVerifiee {
  std::string autorisation;
  std::string corps;
  CleMemoire cle_source{};
  ~DemandeVerifiee();
};

// The destination as chosen (stored form), or the requete_invalide text.
Resultat<std::string> choisir_destination(std::string_view destination, std::string_view adresse_compte,
                                          const std::vector<std::string>& boites);
bool preuve_destination_requise(bool prouver, std::string_view destination, std::string_view utilisateur);

struct ValeursCorps {
  const BoiteAdmise* boite = nullptr;
  std::string destination;  // lower case
  std::string utilisateur;
  const MesureBoite* mesure = nullptr;
  std::optional<std::uint32_t> mois;
  std::uint64_t t = 0;
  PhaseService phase = PhaseService::Preparer;
  const MotDePasse* mot_de_passe = nullptr;       // a launch's
  const MotDePasse* mot_de_passe_destination = nullptr;  // when proof is needed
};
Resultat<Json> corps_requete_service(const ValeursCorps& v, const CleService& cle);

// The blocking checks; `mot_de_passe` only for a launch.
Resultat<DemandeVerifiee> verifier_demande(const DemandeService& d, PhaseService phase, const MotDePasse* mot_de_passe);

// "https://{account host}/webhook/anciens-mails/preparer" or ".../lancer".
std::string url_service(PhaseService phase);

// True when the text may go into a header value (no CR, LF or NUL).
bool valeur_entete_valide(std::string_view valeur);

// POSTs the body and answers the service's JSON value, or an error text.
Resultat<Json> poster_au_service(std::string_view corps, std::string_view url, std::string_view autorisation);

// The answer of one exchange, for the tests of its reading.
Resultat<Json> lire_reponse_service(long statut, std::string_view corps);

}  // namespace velto::anciens_mails
