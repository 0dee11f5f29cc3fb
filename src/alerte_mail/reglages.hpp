// The alert settings file "alerte-mail.json", the state reported to the
// interface `EtatAlertes`, and the eight alert commands.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "alerte_mail/contexte.hpp"
#include "commun/erreurs.hpp"
#include "commun/json.hpp"

namespace velto::alerte_mail {

inline constexpr std::uint32_t RYTHME_MINUTES = 2;
inline constexpr std::string_view TEXTE_VEILLE_ABSENTE = "La veille des nouveaux mails n’a pas démarré.";
inline constexpr std::string_view TEXTE_BOITE_INCONNUE = "Boîte de messagerie inconnue.";
inline constexpr std::string_view TEXTE_AVIS_PAR_BOITE = "L’avis boîte par boîte n’est pas encore sur l’ordinateur.";

// An object with both booleans (other keys ignored) or an array of the two;
// anything else gives true, true.
ReglagesAlerte lire_reglages_alerte(std::string_view texte);
ReglagesAlerte lire_fichier_reglages_alerte(const std::filesystem::path& chemin);
// The four lines of the file, without a final line feed.
std::string texte_reglages_alerte(const ReglagesAlerte& r);

struct EtatAlertes {
  bool disponible = false;
  bool actif = true;
  bool son = true;
};
EtatAlertes lire_etat_alertes();
Json json_etat_alertes(const EtatAlertes& e);

// The body of mail_alertes_regler once its arguments are read.
Resultat<EtatAlertes> regler_alertes(bool actif, bool son);

// Wires the eight alert commands.
void enregistrer_commandes_alertes();

}  // namespace velto::alerte_mail
