// Small helpers of the desktop-services tests: a private temporary folder, file
// writing with a chosen modification time, and header values encoded as the
// interface sends them.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace velto::essais {

namespace fs = std::filesystem;

class DossierTemporaire {
 public:
  DossierTemporaire() {
    std::string modele = (fs::temp_directory_path() / "velto-services.XXXXXX").string();
    chemin_ = ::mkdtemp(modele.data());
  }
  ~DossierTemporaire() {
    std::error_code ec;
    fs::permissions(chemin_, fs::perms::owner_all, ec);
    fs::remove_all(chemin_, ec);
  }
  const fs::path& chemin() const { return chemin_; }
  fs::path operator/(std::string_view n) const { return chemin_ / n; }

 private:
  fs::path chemin_;
};

inline void ecrire(const fs::path& p, std::string_view contenu) {
  fs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (::write(fd, contenu.data(), contenu.size()) != ssize_t(contenu.size())) std::abort();
  ::close(fd);
}

// Sets the entry's own modification time (links are not followed).
inline void dater(const fs::path& p, std::int64_t secondes, long nanos = 0) {
  timespec t[2] = {{secondes, nanos}, {secondes, nanos}};
  ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

// Percent-encodes every byte outside unreserved ASCII, as the interface does.
inline std::string encoder_pourcent(std::string_view s) {
  std::string r;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~')
      r += char(c);
    else
      r += fmt::format("%{:02X}", c);
  }
  return r;
}

}  // namespace velto::essais
