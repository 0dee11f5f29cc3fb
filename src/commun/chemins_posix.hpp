// Path texts under the POSIX rules the interface's path operations follow:
// normalize, join, resolve, dirname, extname, basename, is-absolute.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// ".", ".." and repeated slashes folded; a trailing slash kept; "" → ".".
std::string normaliser_posix(std::string_view chemin);
// The non-empty parts joined by "/" and normalized; nothing → ".".
std::string joindre_posix(const std::vector<std::string>& parties);
// From the last part back to the first absolute one, against `dossier_courant`
// when none is; normalized, without a trailing slash.
std::string resoudre_posix(const std::vector<std::string>& parties, std::string_view dossier_courant);
// The folder part: "/a/b/" → "/a", "a" → "."; an error for "" and "/", which have none.
std::expected<std::string, std::string> dossier_posix(std::string_view chemin);
// The extension with its dot ("a.tar.gz" → ".gz", ".bashrc" → "", "a." → ".");
// an error when the last name holds no dot at all.
std::expected<std::string, std::string> extension_posix(std::string_view chemin);
// The last name, trailing slashes ignored, without `suffixe` when it ends with
// it and is longer ("/a/b.txt", ".txt" → "b").
std::string nom_posix(std::string_view chemin, std::string_view suffixe = {});
inline bool absolu_posix(std::string_view chemin) { return !chemin.empty() && chemin.front() == '/'; }

}  // namespace velto
