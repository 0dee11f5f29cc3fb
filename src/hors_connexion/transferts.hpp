// The file transfers of an offline pass: eight workers over the shared queue,
// one-request and resumable chunked uploads, streamed downloads, checkpoints.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "commun/runtime.hpp"
#include "commun/temps.hpp"
#include "hors_connexion/contexte.hpp"

namespace velto::hors_connexion {

inline constexpr std::size_t TRAVAILLEURS_TRANSFERT = 8;
// The one-request limit and the chunk size.
inline constexpr std::uint64_t TAILLE_MORCEAU = 10'485'760;
inline constexpr std::size_t TAMPON_TELECHARGEMENT = std::size_t(1) << 20;
inline constexpr std::chrono::seconds DELAI_ENVOI{900};
inline constexpr std::chrono::seconds INTERVALLE_POINT_DE_REPRISE{30};
inline constexpr std::string_view FIN_TEMPORAIRE = ".veltosuite-telechargement";

// Runs `f` on a blocking thread and waits for it; nothing when it did not complete.
template <typename F>
auto sur_fil_bloquant(F&& f) -> std::optional<std::invoke_result_t<std::decay_t<F>>> {
  try {
    return Runtime::partage().bloquant(std::forward<F>(f)).get();
  } catch (...) {
    return std::nullopt;
  }
}

// ".{nom}{fin}" ("fichier" for an empty name); a name too long for that keeps
// its start, cut at a UTF-8 boundary, then "~" and the hash of the whole name.
std::string nom_temporaire(std::string_view nom, std::string_view fin = FIN_TEMPORAIRE);

// "velto-hc-{hash:016x}-{taille:x}" of the key text "{path}:{size}:{mtime}:{sha256}".
std::string dossier_d_envoi(std::string_view chemin_distant, std::uint64_t taille, std::uint64_t modifie,
                            std::string_view empreinte_hex);

// The SHA-256 of a local file read in chunk-sized slices, as lower-case hex.
ResultatDav<std::string> empreinte_fichier(const fs::path& chemin);

bool arret_demande(ContextePassage& contexte);
void noter_transfert(ContextePassage& contexte, const std::string& chemin, Connu connu);

// A conflict new on both sides whose two files are already the same.
std::optional<Connu> fichiers_identiques(const ContextePassage& contexte, const std::string& chemin);

// The new normalised ETag of the cloud file.
ResultatDav<std::string> envoyer_fichier(ContextePassage& contexte, const std::string& chemin_distant,
                                         const fs::path& chemin_local, std::uint64_t taille, std::uint64_t modifie,
                                         const std::optional<std::string>& etag);
ResultatDav<std::string> envoyer_par_morceaux(ContextePassage& contexte, const std::string& chemin_distant,
                                              const fs::path& chemin_local, std::uint64_t taille,
                                              std::uint64_t modifie, const std::optional<std::string>& etag);

// Downloads one file and writes it out; with `conflit` an existing local file
// always becomes a conflict copy.
ResultatDav<void> recevoir_fichier(ContextePassage& contexte, const std::string& chemin, bool conflit);

// Blocking: takes tasks from the front of the queue until it is empty or the
// pass must stop.
void transferer_fichier(ContextePassage& contexte, FileTransferts& file, const Horloge& horloge);

}  // namespace velto::hors_connexion
