// Describing chosen files and folders for sending, and reading their bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"
#include "commun/tampon_aligne.hpp"
#include "socle/commandes.hpp"

namespace velto::services {

inline constexpr std::uint64_t LIMITE_MORCEAU = 67108864;  // 64 MiB per read
inline constexpr int PROFONDEUR_MAX_ENVOI = 32;
inline constexpr std::size_t FICHIERS_MAX_ENVOI = 20000;

struct FichierAEnvoyer {
  std::filesystem::path chemin;  // as found, for the registry
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified_at;
  std::string folder;
};

struct DescriptionEnvoi {
  std::vector<FichierAEnvoyer> files;
  std::vector<std::string> folders;
  std::vector<std::string> unreadable;
};

Json en_json(const FichierAEnvoyer& f);
Json en_json(const DescriptionEnvoi& d);

// At most `longueur` bytes from `position`; blocking.
Resultat<std::string> lire_morceau(const std::filesystem::path& chemin, std::uint64_t position,
                                   std::uint64_t longueur);
// The same into `tampon`'s memory when it is large enough (a caller reading
// chunk after chunk keeps its pages instead of faulting in new ones), which
// begins on a page as the file's cached pages do, for the kernel's copy.
Resultat<TamponAligne> lire_morceau(const std::filesystem::path& chemin, std::uint64_t position,
                                    std::uint64_t longueur, TamponAligne tampon);

// Modification time in Unix milliseconds; nothing before 1970.
std::optional<std::int64_t> temps_modification_ms(const struct stat& st);

// Fills the description with the content of one folder of a chosen folder.
Resultat<void> parcourir_pour_envoi(const std::filesystem::path& dossier, const std::string& relatif, int profondeur,
                                    DescriptionEnvoi& acc);

Resultat<DescriptionEnvoi> decrire_pour_envoi(std::string_view chemin);
Resultat<Json> file_info_for_upload(std::string_view chemin);
Resultat<std::string> read_file_chunk(std::string_view chemin, std::uint64_t position, std::uint64_t longueur);

// Command handlers.
socle::ReponseCommande commande_decrire_pour_envoi(const socle::Appel& a);
socle::ReponseCommande commande_file_info_for_upload(const socle::Appel& a);
socle::ReponseCommande commande_read_file_chunk(const socle::Appel& a);
socle::ReponseCommande commande_partage_en_attente(const socle::Appel& a);

}  // namespace velto::services
