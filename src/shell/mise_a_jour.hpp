// The self-updater: the manifest "latest.json" of the update host, fetched over
// https with the system's certificate store; a package is installed only after
// its minisign signature verified against the configured public key, and only
// by atomically replacing the running image ($APPIMAGE).
#pragma once

#include "commun/curl_descripteurs.hpp"

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreurs.hpp"

namespace velto::shell::mise_a_jour {

inline constexpr std::string_view VERSION_COURANTE = "1.44.0";
inline constexpr std::string_view PLATEFORME = "linux-x86_64";

struct Reglages {
  std::vector<std::string> adresses;  // manifest addresses, https only
  std::string cle_publique;           // base64 of a minisign public-key file
  std::string version_courante;
  std::uint64_t taille_max_paquet = 0;  // bytes; 0 takes the build's limit
};

// The build's settings: https://{update host}/latest.json, the build's key and
// the build's package size limit.
Reglages reglages_par_defaut();

// Semantic-version precedence (a leading "v" is tolerated, build metadata is
// ignored); nullopt when either text is no version.
std::optional<std::strong_ordering> comparer_versions(std::string_view a, std::string_view b);

struct Manifeste {
  std::string version;
  std::string notes;
  std::string date;
  std::string adresse;    // of the package, https only
  std::string signature;  // base64 of the minisign signature file
};

// Reads the manifest and picks this platform's package.
Resultat<Manifeste> lire_manifeste(std::string_view texte);

// Verifies a minisign signature (prehashed "ED" or legacy "Ed", and the global
// signature over the trusted comment) of the file against the key.
Resultat<void> verifier_signature(const std::filesystem::path& fichier, std::string_view signature_base64,
                                  std::string_view cle_publique_base64);

// The certificate store the updater trusts (the common core's system store).
using velto::MagasinCertificats;
using velto::magasin_systeme;

// Asks the manifest addresses in order; nullopt when no newer version is offered.
Resultat<std::optional<Manifeste>> verifier(const Reglages& reglages);

// Progress of a download: bytes of this chunk, total announced (if any).
using Progression = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;

// The file to replace: $APPIMAGE, or the clear refusal when the program does
// not run from a replaceable image.
Resultat<std::filesystem::path> image_a_remplacer();

// Downloads the package into a temporary file beside the image and verifies
// it; a package that does not verify, or that grows past the size limit, is
// deleted. Answers the verified file.
Resultat<std::filesystem::path> telecharger(const Manifeste& manifeste, const Reglages& reglages,
                                            const Progression& progression = {});

// Replaces the image by a verified download (mode 0755, flushed, renamed).
Resultat<void> installer(const std::filesystem::path& telecharge);

// Check, download, verify and install; false when nothing newer is offered.
Resultat<bool> telecharger_et_installer(const Reglages& reglages, const Progression& progression = {});

}  // namespace velto::shell::mise_a_jour
