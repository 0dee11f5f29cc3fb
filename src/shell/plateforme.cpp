/*
 * Works out the distribution version, and builds the platform record and the tooltip for unread
 * messages. version_distribution_du_systeme collects the raw texts from lsb_release and
 * os-release; version_distribution then picks and normalises a value from these texts alone, so it
 * can be called with any sample. A source that cannot be read becomes an empty text, and "Unknown"
 * is the last resort.
 */
#include "shell/plateforme.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <optional>
#include <vector>

#include "commun/fichiers.hpp"
#include "commun/texte.hpp"

namespace velto::shell {

namespace {

// The blanks around the fields of a line of lsb_release or os-release.
constexpr std::string_view BLANCS_CHAMP = " \t\r";

std::string_view sans_blancs(std::string_view s) { return rogner_octets(s, BLANCS_CHAMP); }

// "Release:\t12" in the output of lsb_release.
std::optional<std::string> champ_lsb(std::string_view sortie, std::string_view nom) {
  for (auto l : decouper(sortie, '\n')) {
    auto d = l.find(':');
    if (d == std::string_view::npos) continue;
    // The first colon splits the line, so a value may contain colons itself. The first matching
    // line wins.
    if (sans_blancs(l.substr(0, d)) == nom) return std::string(sans_blancs(l.substr(d + 1)));
  }
  return std::nullopt;
}

// VERSION_ID="12" in os-release (quotes optional, single or double).
std::optional<std::string> champ_os_release(std::string_view texte, std::string_view nom) {
  for (auto l : decouper(texte, '\n')) {
    l = sans_blancs(l);
    auto e = l.find('=');
    if (e == std::string_view::npos || l.substr(0, e) != nom) continue;
    auto v = sans_blancs(l.substr(e + 1));
    // Only a matching pair is removed; the size test keeps a lone quote from counting as both
    // ends.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    return std::string(v);
  }
  return std::nullopt;
}

// Placeholder words count as missing too, so that "n/a" from lsb_release lets os-release supply
// the value.
bool absent(const std::optional<std::string>& v) {
  if (!v || v->empty()) return true;
  std::string b = minuscules_ascii(*v);
  return b == "n/a" || b == "none" || b == "unknown";
}

bool roulante(const std::string& v) {
  std::string b = minuscules_ascii(v);
  return b == "rolling" || b == "rolling release";
}

// Up to three dot-separated runs of decimal digits, each fitting 64 bits.
std::optional<std::string> numerotee(const std::string& v) {
  std::vector<unsigned long long> parts;
  std::string_view r = v;
  while (true) {
    auto p = r.find('.');
    auto morceau = r.substr(0, p);
    // Refuses "12." and "1..2", which have an empty piece, and caps a piece at 18 digits so that n
    // cannot overflow.
    if (morceau.empty() || morceau.size() > 18) return std::nullopt;
    unsigned long long n = 0;
    for (char c : morceau) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    parts.push_back(n);
    if (p == std::string_view::npos) break;
    r.remove_prefix(p + 1);
  }
  // Four or more pieces are no error: the caller then shows the distribution's text unchanged.
  if (parts.size() > 3) return std::nullopt;
  // Missing pieces become zero, and numbers are printed without leading zeros: "12" gives "12.0.0"
  // and "22.04" gives "22.4.0".
  parts.resize(3, 0);
  return fmt::format("{}.{}.{}", parts[0], parts[1], parts[2]);
}

}  // namespace

std::string version_distribution(std::string_view lsb, std::string_view os_release) {
  auto version = champ_lsb(lsb, "Release");
  auto nom_code = champ_lsb(lsb, "Codename");
  if (absent(version)) version = champ_os_release(os_release, "VERSION_ID");
  if (absent(version)) {
    auto construction = champ_os_release(os_release, "BUILD_ID");
    // BUILD_ID is accepted only when it says "rolling"; other build names are not versions.
    if (!absent(construction) && roulante(*construction)) version = construction;
  }
  if (absent(nom_code)) nom_code = champ_os_release(os_release, "VERSION_CODENAME");
  if (absent(version)) return "Unknown";
  if (roulante(*version)) {
    // A code name that is missing or merely repeats "rolling" adds nothing, so it is left out of
    // the label.
    if (absent(nom_code) || roulante(*nom_code)) return "Rolling Release";
    return fmt::format("Rolling Release ({})", *nom_code);
  }
  if (auto n = numerotee(*version)) return *n;
  return *version;
}

std::string version_distribution_du_systeme() {
  std::string lsb;
  gchar* sortie = nullptr;
  gint statut = 0;
  const gchar* argv[] = {"lsb_release", "-a", nullptr};
  if (g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                   &sortie, nullptr, &statut, nullptr)) {
    // Output is used only after a successful exit. sortie starts as null, so the g_free below is
    // valid even when the program could not be started.
    if (g_spawn_check_wait_status(statut, nullptr) && sortie) lsb = sortie;
  }
  g_free(sortie);
  auto os = lire_fichier("/etc/os-release");
  // The second path is the standard fallback location for the same file.
  if (!os) os = lire_fichier("/usr/lib/os-release");
  return version_distribution(lsb, os ? *os : std::string());
}

Json info_plateforme(const std::string& version_os, const std::string& version_application, bool zone) {
  Json r = Json::object();
  r["os"] = "linux";
  r["os_version"] = version_os;
  r["arch"] = "x86_64";
  r["app_version"] = version_application;
  r["supports_tray"] = zone;
  r["supports_autostart"] = true;
  return r;
}

std::string info_bulle_non_lus(std::uint32_t nombre) {
  if (nombre == 0) return "VeltoSuite";
  if (nombre == 1) return "VeltoSuite \u2014 1 message non lu";
  return fmt::format("VeltoSuite \u2014 {} messages non lus", nombre);
}

}  // namespace velto::shell
