#include "mail/imap/connexion_imap.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "commun/crypto.hpp"
#include "commun/hachage.hpp"
#include "commun/texte.hpp"
#include "commun/textes_systeme.hpp"
#include "commun/utf8.hpp"
#include "comptes/boites.hpp"
#include "mail/erreurs_mail.hpp"
#include "velto/reglages.hpp"

namespace velto::mail {

namespace {

constexpr std::uint16_t port_imap = 993;

Resultat<std::array<std::uint64_t, 2>> cles_empreinte() {
  auto k0 = u64_aleatoire();
  if (!k0) return std::unexpected(k0.error());
  auto k1 = u64_aleatoire();
  if (!k1) return std::unexpected(k1.error());
  return std::array{*k0, *k1};
}

// Process-wide state, never destroyed (threads may outlive static destructors).
struct EtatConnexions {
  std::mutex verrou_carte;
  std::map<std::string, std::shared_ptr<std::mutex>> verrous;
  std::mutex verrou_refus;
  std::set<std::pair<std::string, std::uint64_t>> refus_connus;  // REFUS_CONNUS
  // The fingerprint keys, drawn once; without them no session is opened (refus_memorise).
  Resultat<std::array<std::uint64_t, 2>> cles = cles_empreinte();
};

EtatConnexions& etat() {
  static auto* e = new EtatConnexions;
  return *e;
}

std::shared_ptr<std::mutex> verrou_de_connexion(const std::string& cle) {
  std::lock_guard l(etat().verrou_carte);
  auto& v = etat().verrous[cle];
  if (!v) v = std::make_shared<std::mutex>();
  return v;
}

}  // namespace

std::string texte_refus(bool repli) {
  if (repli)
    return "La messagerie a refusé le mot de passe de votre compte VeltoSuite. C’est le même que pour le Cloud : "
           "reconnectez-vous avec « Se reconnecter ». S’il est encore refusé, choisissez-en un nouveau avec « Mot de "
           "passe oublié ? » sur l’écran de connexion.";
  return "La messagerie refuse le mot de passe enregistré pour cette boîte. Retapez-le avec « Mot de passe de la "
         "boîte » : d’ici là, VeltoSuite ne le représente plus, pour que le serveur ne bloque pas votre connexion.";
}

std::expected<int, std::string> connecter_tcp(std::uint16_t port) {
  return connecter_tcp_vers(reglages::hote_mail, port);
}

std::string cle_utilisateur(std::string_view u) {
  if (!utf8_valide(u)) return minuscules_ascii(u);
  gchar* m = g_utf8_strdown(u.data(), static_cast<gssize>(u.size()));
  std::string r(m);
  g_free(m);
  return r;
}

std::uint64_t empreinte_session(std::string_view utilisateur, std::string_view mot_de_passe) {
  std::string o = cle_utilisateur(utilisateur);
  o.push_back('\xFF');
  o.append(mot_de_passe);
  o.push_back('\xFF');
  auto cles = etat().cles.value_or(std::array<std::uint64_t, 2>{});
  return siphash13_64(cles[0], cles[1], o);
}

bool trop_de_connexions(std::string_view texte) {
  auto t = majuscules_ascii(texte);
  return t.find("SIMULTANEOUS CONNECTIONS") != std::string::npos || t.find("TOO MANY CONNECTIONS") != std::string::npos;
}

bool est_refus_identifiants(std::string_view texte) {
  if (trop_de_connexions(texte)) return false;
  auto t = majuscules_ascii(utf8_avec_remplacement(texte));
  if (t.starts_with("["))
    return t.starts_with("[AUTHENTICATIONFAILED]") || t.starts_with("[EXPIRED]") ||
           t.starts_with("[AUTHORIZATIONFAILED]");
  return t.find("TEMPORAR") == std::string::npos && t.find("UNAVAILABLE") == std::string::npos &&
         t.find("TRY AGAIN") == std::string::npos;
}

std::expected<void, std::string> refus_memorise(std::string_view utilisateur, std::string_view mot_de_passe,
                                                bool repli) {
  if (!etat().cles) return std::unexpected(erreur_mail(code::interne, etat().cles.error()));
  auto paire = std::make_pair(cle_utilisateur(utilisateur), empreinte_session(utilisateur, mot_de_passe));
  std::lock_guard l(etat().verrou_refus);
  if (etat().refus_connus.contains(paire))
    return std::unexpected(erreur_mail(code::identifiants_refuses, texte_refus(repli)));
  return {};
}

void noter_refus_connu(std::string_view utilisateur, std::string_view mot_de_passe) {
  auto paire = std::make_pair(cle_utilisateur(utilisateur), empreinte_session(utilisateur, mot_de_passe));
  std::lock_guard l(etat().verrou_refus);
  etat().refus_connus.insert(std::move(paire));
}

void oublier_refus_connus(const std::optional<std::string>& utilisateur) {
  std::lock_guard l(etat().verrou_refus);
  auto& s = etat().refus_connus;
  if (!utilisateur) {
    s.clear();
    return;
  }
  auto cle = cle_utilisateur(*utilisateur);
  for (auto it = s.begin(); it != s.end();) it = it->first == cle ? s.erase(it) : std::next(it);
}

std::expected<MotDePasseImap, std::string> mot_de_passe_imap(std::string_view utilisateur) {
  auto r = comptes::mot_de_passe_boite_ou_compte(utilisateur);
  if (r) return MotDePasseImap{std::move(r->mot_de_passe), r->repli};
  auto c = r.error().genre == comptes::GenreEchecMotDePasse::Refuse ? code::identifiants_refuses : code::secret_absent;
  return std::unexpected(erreur_mail(c, r.error().texte));
}

std::expected<std::string, std::string> mot_de_passe_boite(std::string_view adresse) {
  auto r = comptes::mot_de_passe_boite_ou_compte(adresse);
  if (!r) return std::unexpected(std::move(r.error().texte));
  return std::move(r->mot_de_passe);
}

ResultatSession ouvrir_session_tls(std::string_view hote, std::uint16_t port, const DelaisTcp& delais) {
  auto liaison = [&](std::string_view phrase) {
    return std::unexpected(
        erreur_mail(code::reseau, fmt::format("La liaison chiffrée avec {} n’a pas pu être établie. {}", hote, phrase)));
  };
  if (auto conf = configuration_tls(); !conf) return liaison(conf.error());
  auto fd = connecter_tcp_vers(hote, port, delais);
  if (!fd)
    return std::unexpected(erreur_mail(code::reseau, fmt::format("Le serveur de messagerie ne répond pas. {}", fd.error())));
  int double_fd = ::fcntl(*fd, F_DUPFD_CLOEXEC, 0);
  if (double_fd < 0) {
    int e = errno;
    ::close(*fd);
    return std::unexpected(erreur_mail(
        code::reseau, fmt::format("Le serveur de messagerie ne répond pas. La connexion ne se laisse pas régler : {}",
                                  texte_systeme(e))));
  }
  auto flux = etablir_tls(*fd, hote);
  if (!flux) {
    ::close(double_fd);
    if (est_erreur_certificat(flux.error()))
      return std::unexpected(erreur_mail(
          code::certificat_invalide,
          phrase_certificat_non_reconnu(hote) +
              " Tant qu’il n’est pas corrigé sur le serveur, personne ne peut garantir que vous parlez bien à "
              "votre messagerie."));
    return liaison(flux.error().texte);
  }
  return std::make_unique<imap::Session>(std::move(*flux), double_fd);
}

SessionOuErreur connecter_imap_avec_genre(std::string_view utilisateur, std::string_view mot_de_passe, bool repli,
                                          const Ouvreur& ouvrir) {
  auto verrou = verrou_de_connexion(cle_utilisateur(utilisateur));  // map lock released here
  std::lock_guard tenu(*verrou);
  if (auto r = refus_memorise(utilisateur, mot_de_passe, repli); !r) return std::unexpected(r.error());
  auto session = ouvrir();
  if (!session) return std::unexpected(std::move(session.error()));
  auto& s = **session;
  if (auto a = s.accueil(); !a) {
    s.couper();
    return std::unexpected(erreur_imap_genre(a.error(), "l’accueil du serveur"));
  }
  auto r = s.executer(imap::Commande("LOGIN").chaine(utilisateur).chaine(mot_de_passe));
  if (r) return std::move(*session);
  s.couper();  // dropped without LOGOUT
  if (r.error().genre != imap::GenreEchec::No) return std::unexpected(erreur_imap_genre(r.error(), "la connexion"));
  if (!est_refus_identifiants(r.error().texte))
    return std::unexpected(erreur_mail(
        code::reseau, fmt::format("La messagerie ne peut pas vérifier votre mot de passe pour l’instant ({}). "
                                  "Réessayez dans quelques minutes.",
                                  r.error().texte)));
  noter_refus_connu(utilisateur, mot_de_passe);
  if (repli) comptes::noter_refus_repli(utilisateur);
  return std::unexpected(erreur_mail(code::identifiants_refuses, texte_refus(repli)));
}

ResultatSession connecter_imap_avec(std::string_view utilisateur, std::string_view mot_de_passe, bool repli,
                                    const Ouvreur& ouvrir) {
  return texte_seul(connecter_imap_avec_genre(utilisateur, mot_de_passe, repli, ouvrir));
}

SessionOuErreur connecter_imap_genre(std::string_view utilisateur, std::string_view mot_de_passe, bool repli) {
  return connecter_imap_avec_genre(utilisateur, mot_de_passe, repli,
                                   [] { return ouvrir_session_tls(reglages::hote_mail, port_imap); });
}

ResultatSession connecter_imap(std::string_view utilisateur, std::string_view mot_de_passe, bool repli) {
  return texte_seul(connecter_imap_genre(utilisateur, mot_de_passe, repli));
}

}  // namespace velto::mail
