// Requests to the old-mail import service: checks, body, and the POST.
#include "anciens_mails/service.hpp"

#include <openssl/crypto.h>

#include <mutex>

#include <fmt/format.h>

#include "comptes/boites.hpp"
#include "comptes/credentials.hpp"
#include "commun/texte.hpp"
#include "mail/erreurs_mail.hpp"
#include "services/reseau.hpp"
#include "velto/reglages.hpp"

namespace velto::anciens_mails {

using mail::erreur_mail;
namespace code = mail::code;

// Prepares and sends a request to the old-mail import service. lire_demande_service turns the
// caller's JSON into a DemandeService; verifier_demande checks it against the provider table, the
// kept measure and the stored account, then has the passwords sealed into a JSON body. The
// resulting authorization and body are what poster_au_service sends, to an address such as
// url_service builds, and lire_reponse_service sorts the answer. The exchange delay is one value
// shared by the process and returned by reference, so a change applies to later exchanges.
std::chrono::milliseconds& delai_echange_service() {
  static std::chrono::milliseconds d = DELAI_ECHANGE_SERVICE;
  return d;
}

namespace {

std::string secret_absent() { return erreur_mail(code::secret_absent, PHRASE_RECONNEXION); }
std::string injoignable() { return erreur_mail(code::service_injoignable, PHRASE_SERVICE_INJOIGNABLE); }

// Covers the whole capacity and not just the size, so that remains of a longer earlier text are
// overwritten too.
void effacer(std::string& s) {
  OPENSSL_cleanse(s.data(), s.capacity());
  s.clear();
}

}  // namespace

// The authorization carries the account's credentials, so both texts are wiped on every way out,
// errors included.
DemandeVerifiee::~DemandeVerifiee() {
  effacer(autorisation);
  effacer(corps);
}

// Checks presence and type only; whether the values are acceptable is decided later by
// verifier_demande.
Resultat<DemandeService> lire_demande_service(const Json& v) {
  if (!v.is_object()) return std::unexpected(std::string("un objet est attendu"));
  DemandeService d;
  for (auto [nom, cible] : {std::pair{"fournisseur", &d.fournisseur}, std::pair{"hote", &d.hote},
                            std::pair{"adresse", &d.adresse}, std::pair{"destination", &d.destination}}) {
    auto m = membre(v, nom);
    if (!m) return std::unexpected(fmt::format("missing field `{}`", nom));
    if (!m->is_string()) return std::unexpected(fmt::format("`{}` doit être un texte", nom));
    *cible = m->get<std::string>();
  }
  // A missing `mois` and a null one both leave the field empty. A 0 is read without error here and
  // refused in verifier_demande.
  if (auto m = membre(v, "mois"); m && !m->is_null()) {
    auto n = json_u32(*m);
    if (!n) return std::unexpected(fmt::format("`mois` : {}", n.error()));
    d.mois = *n;
  }
  // Unlike `mois`, a null here is an error, since it is not a boolean. When the key is missing,
  // the struct's default stands.
  if (auto m = membre(v, "prouverDestination"); m) {
    if (!m->is_boolean()) return std::unexpected(std::string("`prouverDestination` doit être un booléen"));
    d.prouverDestination = m->get<bool>();
  }
  return d;
}

// ---- Destination ----------------------------------------------------------------

Resultat<std::string> choisir_destination(std::string_view destination, std::string_view adresse_compte,
                                          const std::vector<std::string>& boites) {
  // Both sides are compared in lowercase, but what is returned is the stored spelling, not the one
  // in the request.
  auto voulue = minuscules_unicode(rogner_unicode(destination));
  if (!voulue) return std::unexpected(erreur_generique());
  if (voulue->empty()) return std::unexpected(refus_requete(PHRASE_DESTINATION_INCONNUE));
  // The account's own address is tried before the boxes, and only if it contains an "@".
  if (adresse_compte.find('@') != std::string_view::npos && minuscules_unicode(adresse_compte) == *voulue)
    return std::string(adresse_compte);
  for (const auto& b : boites)
    if (minuscules_unicode(b) == *voulue) return b;
  return std::unexpected(refus_requete(PHRASE_DESTINATION_INCONNUE));
}

bool preuve_destination_requise(bool prouver, std::string_view destination, std::string_view utilisateur) {
  return prouver || minuscules_unicode(destination) != minuscules_unicode(utilisateur);
}

// ---- Body -------------------------------------------------------------------------

Resultat<Json> corps_requete_service(const ValeursCorps& v, const CleService& cle) {
  // Both passwords are sealed with these same values, so phase, user, addresses and time must be
  // the ones meant for this request. boite and mesure in `v` must not be null; the two password
  // pointers may be.
  ParametresScellement p{v.phase, v.utilisateur, v.boite->adresse, v.destination, v.t, RoleMotDePasse::Source};
  Json source = Json::object();
  source["adresse"] = v.boite->adresse;
  source["fournisseur"] = v.boite->fournisseur;
  source["hote"] = v.boite->hote;
  // Without a password the key is left out of the object altogether, not set to null.
  if (v.mot_de_passe) {
    auto s = sceller_mot_de_passe(*v.mot_de_passe, p, cle);
    if (!s) return std::unexpected(erreur_generique());
    source["motDePasseChiffre"] = s->en_json();
  }
  Json destination = Json::object();
  destination["adresse"] = v.destination;
  if (v.mot_de_passe_destination) {
    // The role must change before the second sealing, or the destination's password would be
    // sealed under the source's role.
    p.role = RoleMotDePasse::Destination;
    auto s = sceller_mot_de_passe(*v.mot_de_passe_destination, p, cle);
    if (!s) return std::unexpected(erreur_generique());
    destination["motDePasseChiffre"] = s->en_json();
  }
  Json mesure = Json::object();
  mesure["exact"] = v.mesure->exact;
  mesure["messages"] = v.mesure->messages;
  mesure["octets"] = v.mesure->octets;
  mesure["octetsParMois"] = v.mesure->octetsParMois;
  Json corps = Json::object();
  corps["langue"] = "fr";
  corps["appli"] = VERSION_APPLI;
  corps["source"] = std::move(source);
  corps["destination"] = std::move(destination);
  corps["mesure"] = std::move(mesure);
  // An absent month count is sent as an explicit null, unlike the passwords above.
  corps["mois"] = v.mois ? Json(*v.mois) : Json(nullptr);
  return corps;
}

// ---- Checks -----------------------------------------------------------------------

namespace {

// Finds the measure already kept for this box and writes it to `copie`, which is touched only on
// success. The key of the source is returned so the caller can refer to the same measure.
Resultat<CleMemoire> mesure_valide(const BoiteAdmise& boite, const MotDePasse* mdp, MesureBoite& copie) {
  auto memoire = memoire_anciens_mails();
  if (!memoire) return std::unexpected(erreur_generique());
  auto& m = **memoire;
  auto maintenant = m.horloge().monotone();
  // Held until the function returns: the keys and the measure are all obtained under the one lock,
  // and the result leaves as the caller's own object, usable once the lock is released.
  std::lock_guard l(m.verrou());
  auto source = m.cle_source(boite.hote, boite.adresse);
  if (!source) return std::unexpected(source.error());
  // Stays empty without a password, and mesure_retenue then receives a null pointer in place of
  // the attempt's key.
  std::optional<CleMemoire> essai;
  if (mdp) {
    auto e = m.cle_essai(boite.hote, boite.adresse, *mdp);
    if (!e) return std::unexpected(e.error());
    essai = *e;
  }
  auto retenue = m.mesure_retenue(*source, essai ? &*essai : nullptr, maintenant);
  if (!retenue) return std::unexpected(retenue.error());
  copie = std::move(*retenue);
  return *source;
}

Resultat<std::uint64_t> maintenant_unix_secondes() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // number: -1 second would become 18446744073709551615.
  if (d.count() < 0) return std::unexpected(erreur_generique());
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

// Runs the checks in order and stops at the first failure. The request's own values come first,
// then the kept measure, and only then the stored account and passwords. A null `mdp` means the
// request has no source password.
Resultat<DemandeVerifiee> verifier_demande(const DemandeService& d, PhaseService phase, const MotDePasse* mdp) {
  auto table = acceder_table_fournisseurs();
  if (!table) return std::unexpected(table.error());
  auto boite = admettre_adresse_serveur(**table, d.fournisseur, d.hote, d.adresse);
  if (!boite) return std::unexpected(boite.error());
  if (mdp)
    if (auto v = verifier_mot_de_passe(mdp->vue()); !v) return std::unexpected(v.error());
  if (d.mois && (*d.mois < 1 || *d.mois > MOIS_MAX_SERVICE))
    return std::unexpected(refus_requete("Ce nombre de mois n’est pas valable."));
  MesureBoite mesure;
  auto source = mesure_valide(*boite, mdp, mesure);
  if (!source) return std::unexpected(source.error());
  auto compte = comptes::lire_compte_stocke("account");
  // An unreadable account and an absent one get the same answer, which asks the user to reconnect.
  if (!compte || !*compte) return std::unexpected(secret_absent());
  auto autorisation = comptes::autorisation_basic((*compte)->server, (*compte)->username);
  if (!autorisation || !*autorisation) return std::unexpected(secret_absent());
  auto boites = comptes::lister_boites_enregistrees();
  // If the list of boxes cannot be read, an empty one is used, so the account's own address can
  // still be chosen.
  auto choisie = choisir_destination(d.destination, comptes::adresse_du_compte(**compte),
                                     boites ? *boites : std::vector<std::string>{});
  if (!choisie) return std::unexpected(choisie.error());
  std::optional<MotDePasse> mdp_destination;
  // The stored password is read only when a proof is needed; otherwise the body carries none for
  // the destination.
  if (preuve_destination_requise(d.prouverDestination, *choisie, (*compte)->username)) {
    auto lu = comptes::mot_de_passe_boite_ou_compte(*choisie);
    if (!lu)
      return std::unexpected(erreur_mail(
          code::secret_absent, fmt::format("Le mot de passe de {} n’est pas enregistré dans VeltoSuite : ajoutez-la "
                                           "dans le Mail, avec le « + » à côté de « Boîtes ».",
                                           *choisie)));
    // Takes the bytes out of the looked-up string and wipes it, leaving the password in the buffer
    // that MotDePasse erases itself.
    mdp_destination = MotDePasse::prendre(lu->mot_de_passe);
  }
  // The body and the sealing use the lowercase form, while the password lookup above used the
  // stored spelling.
  auto destination = minuscules_unicode(*choisie);
  if (!destination) return std::unexpected(erreur_generique());
  auto t = maintenant_unix_secondes();
  if (!t) return std::unexpected(t.error());
  auto cle = cle_publique_service();
  if (!cle) return std::unexpected(erreur_generique());
  // `v` mostly points to locals of this function, so they must stay alive and unmoved until
  // corps_requete_service returns.
  ValeursCorps v{&*boite, *destination, (*compte)->username, &mesure, d.mois, *t, phase, mdp,
                 mdp_destination ? &*mdp_destination : nullptr};
  auto corps = corps_requete_service(v, *cle);
  if (!corps) return std::unexpected(corps.error());
  DemandeVerifiee r;
  r.autorisation = std::move(**autorisation);
  r.corps = ecrire_json_trie(*corps);
  r.cle_source = *source;
  return r;
}

// ---- The exchange -------------------------------------------------------------------

std::string url_service(PhaseService phase) {
  // Any phase other than Preparer leads to "lancer", so a phase added to the enum needs its own
  // case here.
  return fmt::format("https://{}/webhook/anciens-mails/{}", reglages::hote_compte,
                     phase == PhaseService::Preparer ? "preparer" : "lancer");
}

// A CR or LF would end the header line and let the rest pass as another header; a NUL would cut a
// C string short. The explicit length 3 is needed, since the view would otherwise stop before the
// NUL.
bool valeur_entete_valide(std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) == v.npos; }

// Only 429 has its own message. Any other status but 200, a body that is not JSON, or one without
// a text `etat` all count as the service being unreachable.
Resultat<Json> lire_reponse_service(long statut, std::string_view corps) {
  if (statut == 429) return std::unexpected(erreur_mail(code::trop_vite, "Trop d’essais en peu de temps. Réessayez dans une minute."));
  if (statut != 200) return std::unexpected(injoignable());
  auto v = lire_json(corps);
  if (!v) return std::unexpected(injoignable());
  auto etat = membre(*v, "etat");
  if (!etat || !etat->is_string()) return std::unexpected(injoignable());
  return std::move(*v);
}

// CLIENT_ANCIENS_MAILS: libcurl's global state, set up once per process by the
// shared client (a failure is tried again by the next request); each exchange
// takes a handle of its own with the client's settings, and keeps no
// connection.
Resultat<Json> poster_au_service(std::string_view corps, std::string_view url, std::string_view autorisation) {
  // Both checks come before the transfer is built, so a refused address or header value sends
  // nothing.
  if (!services::hote_autorise(url)) return std::unexpected(erreur_generique());
  if (!valeur_entete_valide(autorisation)) return std::unexpected(secret_absent());
  std::string reponse;
  bool trop_long = false;
  services::Transfert t{.adresse = std::string(url),
                        .entetes = {"authorization: ", "content-type: application/json", "accept: application/json"},
                        .corps = corps,
                        .confiance = services::ConfianceTransfert::Systeme,
                        .delai_connexion = DELAI_CONNEXION_SERVICE,
                        .delai_total = delai_echange_service(),
                        .recevoir = [&](std::string_view morceau) {
                          // Tested before appending, so `reponse` never grows past the limit; an
                          // answer of exactly the maximum size is accepted. The flag records why
                          // the reception was stopped.
                          if (reponse.size() + morceau.size() > TAILLE_MAX_REPONSE_SERVICE) {
                            trop_long = true;
                            return false;
                          }
                          reponse.append(morceau);
                          return true;
                        }};
  // front() must remain the authorization header. The value is added after the struct is built
  // because an initializer list copies its strings, and effacer below would not reach such a copy.
  t.entetes.front().append(autorisation);
  auto r = services::transferer(t);
  // Done before the result is examined, so the header is wiped whether the transfer succeeded or
  // not.
  effacer(t.entetes.front());
  // A failure to start the client is a local problem and gets the generic error; the other
  // failures, and an answer that is too long, are reported as an unreachable service.
  if (!r && r.error().genre == services::EchecTransfert::Genre::Demarrage) return std::unexpected(erreur_generique());
  if (!r || trop_long) return std::unexpected(injoignable());
  return lire_reponse_service(r->statut, reponse);
}

}  // namespace velto::anciens_mails
