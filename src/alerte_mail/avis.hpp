// New-mail notifications: their texts, the thread that shows one and waits
// for its click or closing, and what a click does (the main window shown, the
// interface told which box and message to open).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerte_mail/contexte.hpp"
#include "mail/enregistrements_mail.hpp"
#include "socle/notifications.hpp"

namespace velto::alerte_mail {

inline constexpr std::string_view EVENEMENT_ALERTE = "velto://mail-alerte";
inline constexpr std::string_view NOM_APPLICATION_AVIS = "VeltoSuite";
inline constexpr std::string_view SON_NOUVEAU_MAIL = "message-new-email";
inline constexpr std::string_view CAPACITE_BALISAGE = "body-markup";
inline constexpr std::size_t LONGUEUR_TITRE = 60;
inline constexpr std::size_t LONGUEUR_LIGNE = 120;
inline constexpr std::size_t LONGUEUR_ENTREE_GROUPEE = 90;
// How long a notification thread waits for its click or closing.
inline constexpr std::chrono::milliseconds ATTENTE_MAX_AVIS = std::chrono::hours(1);

struct ContenuAvis {
  std::string titre;
  std::string lignes_corps[2];
  std::optional<std::string> message_id;
};

// The first address's trimmed name, else its address, else "Expéditeur inconnu".
std::string nom_expediteur(const std::vector<mail::MailAddressDto>& de);
// The trimmed subject, or "(Sans objet)".
std::string sujet_ou_defaut(std::string_view sujet);
// Every run of Unicode white space made one blank, none at either end; past
// `n` characters, the first n − 1 and "…".
std::string tronquer_texte(std::string_view texte, std::size_t n);
// `messages`: not empty, highest uid first, one per uid.
ContenuAvis composer_avis(std::string_view boite, const std::vector<mail::MailHeaderDto>& messages);

// "&", "<" and ">" as entities, for a server that reads the body as markup.
std::string echapper_balisage(std::string_view texte);
// The notification of `contenu`; the body escaped when `balisage`.
socle::Notification avis_nouveau_mail(const ContenuAvis& contenu, bool son, bool balisage);

// Shows the notification and waits (at most `attente`) for its outcome; a
// click on "default" opens the message. Nothing is reported.
void notifier_nouveau_mail(const ContenuAvis& contenu, bool son, const std::string& boite,
                           const ApplicationAlertes& application,
                           std::chrono::milliseconds attente = ATTENTE_MAX_AVIS);
// notifier_nouveau_mail on a detached thread; a thread that cannot start is dropped.
void lancer_avis(const ContenuAvis& contenu, bool son, const std::string& boite,
                 const ApplicationAlertes& application);
// The outcome of one notification.
void reponse_notification(const socle::IssueNotification& issue, const ApplicationAlertes& application,
                          const std::string& boite, const std::optional<std::string>& message_id);
// The main window shown, then EVENEMENT_ALERTE {"boite", "messageId"}.
void ouvrir_depuis_alerte(const ApplicationAlertes& application, const std::string& boite,
                          const std::optional<std::string>& message_id);

}  // namespace velto::alerte_mail
