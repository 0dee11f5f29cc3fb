// New-mail notifications: texts, the notification thread, the click.
#include "alerte_mail/avis.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "commun/texte.hpp"
#include "commun/utf8.hpp"

namespace velto::alerte_mail {

namespace {

// Returned uncut: composer_avis applies the length limit to sender and subject together, so a long
// name leaves less room for the subject.
std::string entree(const mail::MailHeaderDto& m) {
  return fmt::format("{} : {}", nom_expediteur(m.from), sujet_ou_defaut(m.subject));
}

// The running program's file name: the desktop resolves it as an icon name.
std::string icone_programme() {
  // With the error_code overload a failed link read does not throw; it gives an empty icon name
  // and the notification is still built.
  std::error_code e;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", e);
  return e ? std::string() : exe.filename().string();
}

}  // namespace

std::string nom_expediteur(const std::vector<mail::MailAddressDto>& de) {
  if (de.empty()) return "Expéditeur inconnu";
  const auto& a = de.front();
  // A name made only of white space counts as missing and falls through to the address.
  if (a.name) {
    std::string nom = rogner_unicode(*a.name);
    if (!nom.empty()) return nom;
  }
  // Trimming serves only as the blank test here; the address itself is returned as it was given.
  if (!rogner_unicode(a.email).empty()) return a.email;
  return "Expéditeur inconnu";
}

std::string sujet_ou_defaut(std::string_view sujet) {
  std::string s = rogner_unicode(sujet);
  return s.empty() ? std::string("(Sans objet)") : s;
}

std::string tronquer_texte(std::string_view texte, std::size_t n) {
  auto [resserre, longueur] = blancs_resserres(texte);
  // A limit of 0 means no limit: the whole text comes back with its blanks collapsed.
  if (longueur <= n || n == 0) return resserre;
  std::string r;
  std::size_t i = 0;
  // One place is kept for the "…": with n = 5 and eight characters, pris runs from 0 to 3, so four
  // characters are copied and the mark is the fifth. Each step advances by a whole UTF-8 sequence,
  // so a cut never splits one.
  for (std::size_t pris = 0; pris + 1 < n && i < resserre.size(); ++pris) {
    auto p = pas_utf8(resserre, i);
    r.append(resserre, i, p.longueur);
    i += p.longueur;
  }
  return r + "…";
}

ContenuAvis composer_avis(std::string_view boite, const std::vector<mail::MailHeaderDto>& messages) {
  ContenuAvis a;
  const std::size_t c = messages.size();
  // An empty list gives empty texts and no message id.
  if (c == 0) return a;
  const auto& premier = messages[0];
  if (c == 1) {
    a.titre = tronquer_texte(nom_expediteur(premier.from), LONGUEUR_TITRE);
    a.lignes_corps[0] = tronquer_texte(sujet_ou_defaut(premier.subject), LONGUEUR_LIGNE);
    a.lignes_corps[1] = fmt::format("Dans {}", boite);
    // Only a lone message carries its id. For a group, message_id stays unset, so a click names
    // the box but no message. A blank id is treated as absent.
    if (premier.messageId && !rogner_unicode(*premier.messageId).empty()) a.message_id = premier.messageId;
    return a;
  }
  a.titre = fmt::format("{} nouveaux mails dans {}", c, boite);
  a.lignes_corps[0] = tronquer_texte(entree(premier), LONGUEUR_LIGNE);
  if (c == 2) {
    a.lignes_corps[1] = tronquer_texte(entree(messages[1]), LONGUEUR_LIGNE);
  } else {
    // Two entries are already shown, so the rest is c − 2: three messages give "et 1 autre", five
    // give "et 3 autres".
    std::string reste = c == 3 ? std::string("et 1 autre") : fmt::format("et {} autres", c - 2);
    // The suffix is added after the cut so that it is never truncated itself. The entry is held to
    // 90 characters instead of 120 to leave it room: with "et 3 autres" the line reaches at most
    // 104.
    a.lignes_corps[1] = fmt::format("{} — {}", tronquer_texte(entree(messages[1]), LONGUEUR_ENTREE_GROUPEE), reste);
  }
  return a;
}

// A single pass over the input, so the "&" of an entity just written is not escaped again. Working
// byte by byte is fine for UTF-8, whose multibyte sequences contain no ASCII bytes.
std::string echapper_balisage(std::string_view texte) {
  std::string r;
  r.reserve(texte.size());
  for (char ch : texte) {
    switch (ch) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      default: r.push_back(ch);
    }
  }
  return r;
}

socle::Notification avis_nouveau_mail(const ContenuAvis& contenu, bool son, bool balisage) {
  socle::Notification n;
  n.titre = contenu.titre;
  std::string corps = contenu.lignes_corps[0] + "\n" + contenu.lignes_corps[1];
  // Only the body is escaped; the title is passed on unchanged in both cases.
  n.corps = balisage ? echapper_balisage(corps) : corps;
  n.icone = icone_programme();
  // The key "default" must stay the same as the one reponse_notification compares with, or clicks
  // would be ignored.
  n.actions = {{"default", "Ouvrir"}};
  n.delai_ms = -1;
  n.son = son;
  if (son)
    n.indices = {{"sound-name", std::string(SON_NOUVEAU_MAIL)}};
  else
    n.indices = {{"suppress-sound", true}};
  return n;
}

void notifier_nouveau_mail(const ContenuAvis& contenu, bool son, const std::string& boite,
                           const ApplicationAlertes& application, std::chrono::milliseconds attente) {
  // A server that reads the body as markup gets the same visible text.
  bool balisage = false;
  // If the capabilities cannot be read, balisage stays false and the body is sent as plain text.
  if (auto capacites = socle::capacites_notifications())
    balisage = std::find(capacites->begin(), capacites->end(), CAPACITE_BALISAGE) != capacites->end();
  auto issue = socle::notifier_et_attendre(avis_nouveau_mail(contenu, son, balisage), attente);
  // Either a failed call or an absent outcome ends here without a message.
  if (!issue || !*issue) return;
  reponse_notification(**issue, application, boite, contenu.message_id);
}

void lancer_avis(const ContenuAvis& contenu, bool son, const std::string& boite,
                 const ApplicationAlertes& application) {
  try {
    // Everything is captured by value, because the detached thread can outlive the caller's
    // references while it waits for the click.
    std::thread([contenu, son, boite, application] { notifier_nouveau_mail(contenu, son, boite, application); })
        .detach();
  } catch (const std::system_error&) {
    // No thread: this notification is not shown; the watcher goes on.
  }
}

void reponse_notification(const socle::IssueNotification& issue, const ApplicationAlertes& application,
                          const std::string& boite, const std::optional<std::string>& message_id) {
  // Any other outcome, such as a closing, opens nothing.
  if (issue.genre == socle::IssueNotification::Genre::Action && issue.action == "default")
    ouvrir_depuis_alerte(application, boite, message_id);
}

void ouvrir_depuis_alerte(const ApplicationAlertes& application, const std::string& boite,
                          const std::optional<std::string>& message_id) {
  application.afficher_principale();
  Json charge = Json::object();
  charge["boite"] = boite;
  // The "messageId" key is present in either case, as null when no single message is meant.
  charge["messageId"] = message_id ? Json(*message_id) : Json(nullptr);
  application.emettre(EVENEMENT_ALERTE, charge);
}

}  // namespace velto::alerte_mail
