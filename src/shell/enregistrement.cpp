/*
 * Runs the registration, hook and installation calls of the subsystems in one fixed sequence. The
 * calls take no arguments and hand nothing back here, so whatever they set up lives in the
 * subsystems themselves or in what they register with.
 */
#include "shell/enregistrement.hpp"

#include "alerte_mail/installation.hpp"
#include "anciens_mails/memoire.hpp"
#include "anciens_mails/mesure.hpp"
#include "cache_mail/commandes_copie.hpp"
#include "cache_mail/installation.hpp"
#include "cloud/commandes_cloud.hpp"
#include "cloud/synchro_envois.hpp"
#include "comptes/commandes_comptes.hpp"
#include "services/commandes_services.hpp"
#include "coffre/local/cle.hpp"
#include "coffre/commandes_coffre.hpp"
#include "hors_connexion/commandes_hors_connexion.hpp"
#include "mail/dossiers/commandes_dossiers.hpp"
#include "mail/lecture/commandes_lecture.hpp"
#include "mail/commandes_mail.hpp"
#include "mail/sieve/commandes_sieve.hpp"
#include "mail/accuses/commandes_accuses.hpp"
#include "mail/imap/reserve_imap.hpp"
#include "shell/editeur_docs.hpp"

namespace velto::shell {

// Each subsystem adds its own registration call here when its commands land.
void enregistrer_toutes_les_commandes() {
  comptes::enregistrer_commandes_comptes();
  services::enregistrer_commandes_services();
  coffre::brancher_crochets_comptes();
  mail::brancher_crochets_comptes();
  coffre::enregistrer_commandes_coffre();
  mail::enregistrer_commandes_dossiers();
  mail::enregistrer_commandes_lecture();
  mail::enregistrer_commandes_mail();
  mail::enregistrer_commandes_sieve();
  mail::enregistrer_commandes_accuses();
  // For the old mails and the mail cache, installation comes before the registration of their
  // commands, so a command is not reachable before its subsystem has been installed.
  anciens_mails::installer_anciens_mails();
  anciens_mails::enregistrer_commandes_anciens_mails();
  cache_mail::installer_cache_mail();
  alerte_mail::installer_alertes_mail();
  cache_mail::enregistrer_commandes_copie();
  cloud::enregistrer_commandes_cloud();
  cloud::enregistrer_commandes_synchro();
  // Unqualified because it belongs to this namespace; it adds the two "veltodocs_" commands.
  enregistrer_commandes_editeur();
  hors_connexion::enregistrer_commandes_hors_connexion();
}

}  // namespace velto::shell
