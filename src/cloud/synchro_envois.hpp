// The folder-sync commands: settings, folders, the queue of files to send, its
// scan of the synced folders, the set-aside files and the reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commun/json.hpp"
#include "socle/commandes.hpp"

namespace velto::cloud {

inline constexpr int PROFONDEUR_MAX_SYNCHRO = 24;
inline constexpr std::size_t FICHIERS_MAX_PAR_SCAN = 2000;
inline constexpr std::size_t ENVOIS_MAX_PAR_APPEL = 30;
inline constexpr std::uint64_t TAILLE_MAX_SYNCHRO = 8589934592;  // 8 GiB
inline constexpr std::uint64_t DUREE_MIS_DE_COTE_MS = 1800000;   // 30 minutes

inline constexpr std::string_view REFUS_DESTINATION =
    "La destination doit être un chemin absolu, par exemple /Dossiers synchronisés.";
// A file reported sent that lies in no synced folder.
inline constexpr std::string_view REFUS_HORS_DOSSIERS = "Ce fichier n’est dans aucun dossier synchronisé.";

struct EnvoiPrecedent {
  std::string etag;
  std::optional<std::string> nom;
};

struct ProchainEnvoi {
  std::string chemin;   // full local path
  std::string relatif;  // below the synced folder, "/"-separated
  std::string dossier;  // the synced folder's nom
  std::uint64_t taille = 0;
  std::uint64_t modifie = 0;  // Unix ms
  std::optional<EnvoiPrecedent> precedent;
};

Json json_prochain_envoi(const ProchainEnvoi& p);

// The next files to send (at most 30), scanning the folders when the queue is empty.
std::vector<ProchainEnvoi> synchro_prochains();

// Drops every waiting file.
void vider_file_synchro();
// Tests: forget the set-aside files too.
void oublier_file_synchro_pour_essais();

socle::ReponseCommande commande_synchro_etat(const socle::Appel& a);
socle::ReponseCommande commande_synchro_reglages(const socle::Appel& a);
socle::ReponseCommande commande_synchro_ajouter_dossier(const socle::Appel& a);
socle::ReponseCommande commande_synchro_retirer_dossier(const socle::Appel& a);
socle::ReponseCommande commande_synchro_prochains(const socle::Appel& a);
socle::ReponseCommande commande_synchro_marquer_envoye(const socle::Appel& a);
socle::ReponseCommande commande_synchro_signaler_erreur(const socle::Appel& a);
socle::ReponseCommande commande_synchro_oublier(const socle::Appel& a);

// Wires the eight commands and the exit write.
void enregistrer_commandes_synchro();

}  // namespace velto::cloud
