/*
 * Applies fixed tables to file names: it spots refused extensions, completes a name from its MIME
 * type, rewrites a name for local use and builds a save dialog's filter. The tables are built on
 * first use and only read afterwards. Two notions of extension coexist: separer_extension cuts at
 * the last dot whatever follows, while extension_du_nom accepts only a short alphanumeric suffix.
 * Refusal and shortening rely on the first, completion and dialog filters on the second. The
 * functions are independent, so a caller that needs several of these rules must call each one.
 */
#include "services/type_de_fichier.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "commun/texte.hpp"
#include "commun/utf8.hpp"
#include "socle/noms.hpp"

namespace velto::services {
namespace {

// One scalar value of well-formed UTF-8 text: its value and its byte span.
struct Caractere {
  char32_t valeur;
  // Both are in bytes, so they can be given straight to substr or append on the text that was
  // decoded.
  std::size_t debut, longueur;
};

// The text is taken as UTF-8; each ill-formed part counts as one U+FFFD.
std::vector<Caractere> caracteres(std::string_view s) {
  std::vector<Caractere> r;
  // The loop has no increment of its own: the decoded length moves it forward, so pas_utf8 must
  // never return a length of zero here. For "aé" the entries start at bytes 0 and 1, with lengths
  // 1 and 2.
  for (std::size_t i = 0; i < s.size();) {
    auto pas = pas_utf8(s, i);
    r.push_back({pas.valeur.value_or(U'\uFFFD'), i, pas.longueur});
    i += pas.longueur;
  }
  return r;
}

// Slash and backslash are absent because nom_de_fichier_sur has already cut the name after the
// last of them.
bool est_remplace(char32_t c) {
  return c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|';
}

// The first n characters of a text.
std::string debut(std::string_view s, std::size_t n) {
  auto cs = caracteres(s);
  // This test also keeps cs[n] in range below. That entry is the first character dropped, and its
  // byte offset is where to cut: "éab" with n = 1 is cut at byte 2, never inside the é.
  if (cs.size() <= n) return std::string(s);
  return std::string(s.substr(0, cs[n].debut));
}

}  // namespace

// The table is allocated once and never destroyed, so references and pointers to its rows stay
// valid even during static destruction. Row order matters, since searches stop at the first match.
// Each row needs at least one extension, because completer_extension takes the front one.
const std::vector<TypeDeFichier>& types_de_fichier() {
  static const auto* t = new std::vector<TypeDeFichier>{
      {"Image JPEG", {"jpg", "jpeg", "jpe"}, {"image/jpeg", "image/pjpeg"}},
      {"Image PNG", {"png"}, {"image/png"}},
      {"Image GIF", {"gif"}, {"image/gif"}},
      {"Image WebP", {"webp"}, {"image/webp"}},
      {"Image HEIC", {"heic"}, {"image/heic"}},
      {"Image HEIF", {"heif"}, {"image/heif"}},
      {"Image AVIF", {"avif"}, {"image/avif"}},
      {"Image BMP", {"bmp"}, {"image/bmp"}},
      {"Image TIFF", {"tif", "tiff"}, {"image/tiff"}},
      {"Vidéo MP4", {"mp4", "m4v"}, {"video/mp4"}},
      {"Vidéo QuickTime", {"mov"}, {"video/quicktime"}},
      {"Vidéo AVI", {"avi"}, {"video/x-msvideo", "video/avi"}},
      {"Vidéo MKV", {"mkv"}, {"video/x-matroska"}},
      {"Vidéo WebM", {"webm"}, {"video/webm"}},
      {"Vidéo 3GP", {"3gp"}, {"video/3gpp"}},
      {"Son MP3", {"mp3"}, {"audio/mpeg", "audio/mp3"}},
      {"Son M4A", {"m4a"}, {"audio/mp4", "audio/x-m4a"}},
      {"Son WAV", {"wav"}, {"audio/wav", "audio/x-wav", "audio/wave"}},
      {"Son OGG", {"ogg", "oga"}, {"audio/ogg"}},
      {"Son FLAC", {"flac"}, {"audio/flac", "audio/x-flac"}},
      {"Son AAC", {"aac"}, {"audio/aac"}},
      {"Document PDF", {"pdf"}, {"application/pdf"}},
      {"Document Word", {"docx"}, {"application/vnd.openxmlformats-officedocument.wordprocessingml.document"}},
      {"Document Word 97-2003", {"doc"}, {"application/msword"}},
      {"Classeur Excel", {"xlsx"}, {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}},
      {"Classeur Excel 97-2003", {"xls"}, {"application/vnd.ms-excel"}},
      {"Présentation PowerPoint", {"pptx"},
       {"application/vnd.openxmlformats-officedocument.presentationml.presentation"}},
      {"Présentation PowerPoint 97-2003", {"ppt"}, {"application/vnd.ms-powerpoint"}},
      {"Texte OpenDocument", {"odt"}, {"application/vnd.oasis.opendocument.text"}},
      {"Classeur OpenDocument", {"ods"}, {"application/vnd.oasis.opendocument.spreadsheet"}},
      {"Présentation OpenDocument", {"odp"}, {"application/vnd.oasis.opendocument.presentation"}},
      {"Texte RTF", {"rtf"}, {"application/rtf", "text/rtf"}},
      {"Texte", {"txt"}, {"text/plain"}},
      {"Tableau CSV", {"csv"}, {"text/csv"}},
      {"Texte Markdown", {"md"}, {"text/markdown"}},
      {"Archive ZIP", {"zip"}, {"application/zip", "application/x-zip-compressed"}},
      {"Archive 7-Zip", {"7z"}, {"application/x-7z-compressed"}},
      {"Archive RAR", {"rar"}, {"application/vnd.rar", "application/x-rar-compressed"}},
      {"Message", {"eml"}, {"message/rfc822"}},
      {"Événement d’agenda", {"ics"}, {"text/calendar"}},
      {"Fiche de contact", {"vcf"}, {"text/vcard", "text/x-vcard"}},
  };
  return *t;
}

// Entries must be lower case and without a dot: est_extension_dangereuse compares them exactly
// with a lower-cased extension.
const std::vector<std::string_view>& extensions_refusees() {
  static const auto* t = new std::vector<std::string_view>{
      "aab", "ade", "adp", "apk", "apkm", "apks", "app", "appcontent-ms", "appinstaller", "application",
      "appref-ms", "appx", "appxbundle", "asp", "aspx", "asx", "bas", "bat", "bgi", "cab", "cer", "chm",
      "cmd", "cnt", "com", "cpl", "crt", "csh", "der", "diagcab", "diagcfg", "diagpkg", "dll", "drv", "exe",
      "fxp", "gadget", "grp", "hlp", "hpj", "hta", "htc", "img", "inf", "ins", "iso", "isp", "its", "jar",
      "jnlp", "js", "jse", "ksh", "library-ms", "lnk", "mad", "maf", "mag", "mam", "maq", "mar", "mas",
      "mat", "mau", "mav", "maw", "mcf", "mda", "mdb", "mde", "mdt", "mdw", "mdz", "msc", "msh", "msh1",
      "msh1xml", "msh2", "msh2xml", "mshxml", "msi", "msix", "msixbundle", "msp", "mst", "msu", "ocx", "ops",
      "osd", "pcd", "pif", "pl", "plg", "prf", "prg", "printerexport", "ps1", "ps1xml", "ps2", "ps2xml",
      "psc1", "psc2", "psd1", "psdm1", "psm1", "pst", "py", "pyc", "pyo", "pyw", "pyz", "pyzw", "reg", "scf",
      "scr", "sct", "search-ms", "searchconnector-ms", "settingcontent-ms", "shb", "shs", "sys", "theme",
      "tmp", "url", "vb", "vbe", "vbp", "vbs", "vhd", "vhdx", "vsmacros", "vsw", "webpnp", "website", "ws",
      "wsb", "wsc", "wsf", "wsh", "xapk", "xbap", "xll", "xnk", "applescript", "command", "dmg", "fileloc",
      "inetloc", "mobileconfig", "mpkg", "pkg", "scpt", "scptd", "terminal", "tool", "webloc", "workflow",
      "rdp", "appimage", "bash", "deb", "desktop", "flatpak", "flatpakref", "flatpakrepo", "rpm", "run",
      "sh", "snap",
  };
  return *t;
}

// Entries must be upper case, as nom_de_fichier_sur upper-cases the base name before its exact
// search.
const std::vector<std::string_view>& noms_reserves() {
  static const auto* t = new std::vector<std::string_view>{
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
  };
  return *t;
}

std::pair<std::string, std::string> separer_extension(std::string_view nom) {
  auto p = nom.rfind('.');
  // A leading dot does not start an extension, so ".profile" stays whole. "a.tar.gz" gives "a.tar"
  // and ".gz", and "note." gives "note" and a lone ".".
  if (p == std::string_view::npos || p == 0) return {std::string(nom), std::string()};
  return {std::string(nom.substr(0, p)), std::string(nom.substr(p))};
}

std::optional<std::string> est_extension_dangereuse(std::string_view nom) {
  auto [tronc, ext] = separer_extension(nom);
  // An empty extension or a lone dot leaves nothing to look up. Otherwise the dot is dropped and
  // the case folded, so "Setup.EXE" is searched as "exe".
  if (ext.size() <= 1) return std::nullopt;
  std::string e = minuscules_ascii(std::string_view(ext).substr(1));
  const auto& t = extensions_refusees();
  if (std::find(t.begin(), t.end(), e) != t.end()) return e;
  return std::nullopt;
}

std::optional<std::string> extension_du_nom(std::string_view nom) {
  auto p = nom.rfind('.');
  if (p == std::string_view::npos || p == 0) return std::nullopt;
  auto c = nom.substr(p + 1);
  // The size is in bytes, which equals characters for whatever the loop below lets through, since
  // it rejects non-ASCII bytes.
  if (c.empty() || c.size() > 10) return std::nullopt;
  bool lettre = false;
  for (char x : c) {
    bool l = (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z');
    bool d = x >= '0' && x <= '9';
    if (!l && !d) return std::nullopt;
    lettre = lettre || l;
  }
  // A suffix of digits alone is taken as part of the name, as in "rapport.2024", whereas "7z" and
  // "3gp" pass thanks to their letter.
  if (!lettre) return std::nullopt;
  return minuscules_ascii(c);
}

std::string completer_extension(std::string_view nom, std::optional<std::string_view> type_mime) {
  // An extension already present wins, even when the MIME type disagrees with it.
  if (extension_du_nom(nom) || !type_mime) return std::string(nom);
  std::string_view t = *type_mime;
  // Parameters are cut off before the comparison, because the table holds bare types: "Text/Plain;
  // charset=utf-8" becomes "text/plain".
  if (auto p = t.find(';'); p != std::string_view::npos) t = t.substr(0, p);
  std::string normal = minuscules_ascii(rogner_unicode(t));
  // The first row listing the type supplies its preferred extension, so "photo" with image/pjpeg
  // becomes "photo.jpg". An unknown type leaves the name unchanged.
  for (const auto& ligne : types_de_fichier())
    for (auto m : ligne.types_mime)
      if (m == normal) return fmt::format("{}.{}", nom, ligne.extensions.front());
  return std::string(nom);
}

// The order of the steps matters. Trimming follows shortening because a cut can expose a final
// space or dot, and the empty test follows trimming because a name made only of those vanishes
// there. The reserved-name test comes last, on the text that will really be used.
std::string nom_de_fichier_sur(std::string_view nom) {
  // 1. Last component.
  if (auto p = nom.find_last_of("/\\"); p != std::string_view::npos) nom = nom.substr(p + 1);
  // 2. Character filter (the text is made well-formed first).
  const std::string propre = utf8_avec_remplacement(nom);
  // Offsets from caracteres refer to propre, so kept characters must be copied from propre and not
  // from nom.
  std::string filtre;
  for (const auto& c : caracteres(propre)) {
    if (est_invisible(c.valeur)) continue;
    if (est_remplace(c.valeur))
      filtre += '_';
    else
      filtre.append(propre, c.debut, c.longueur);
  }
  // 3. Length.
  if (caracteres(filtre).size() > LONGUEUR_MAX_NOM) {
    // The stem is shortened rather than the extension, so the type survives: with ".pdf", 4
    // characters counting the dot, 116 remain for the stem. An extension over 16 characters is
    // treated as ordinary text and the whole name is cut at 120.
    auto [tronc, ext] = separer_extension(filtre);
    std::size_t n = caracteres(ext).size();
    if (n <= LONGUEUR_MAX_EXTENSION)
      filtre = debut(tronc, LONGUEUR_MAX_NOM - n) + ext;
    else
      filtre = debut(filtre, LONGUEUR_MAX_NOM);
  }
  // 4. Trim.
  std::string r = retirer_points_espaces_finaux(rogner_unicode(filtre));
  // 5. Empty.
  if (r.empty()) return std::string(NOM_DE_REPLI);
  // 6. Reserved device names.
  std::string_view avant = r;
  // The base name ends at the first dot, not the last, so "con.tar.gz" is tested as "CON" and
  // becomes "_con.tar.gz". Spaces before that dot are dropped for the test only.
  if (auto p = avant.find('.'); p != std::string_view::npos) avant = avant.substr(0, p);
  std::string base = majuscules_ascii(rogner_unicode_fin(avant));
  const auto& reserves = noms_reserves();
  if (std::find(reserves.begin(), reserves.end(), base) != reserves.end()) r.insert(r.begin(), '_');
  return r;
}

socle::OptionsDialogue filtres_enregistrement(socle::OptionsDialogue options, std::string_view nom) {
  options.nom_propose = std::string(nom);
  auto ext = extension_du_nom(nom);
  // The proposed name is already set at this point; without a usable extension no filter is added.
  if (!ext) return options;
  socle::FiltreFichiers f;
  // The name's own extension goes first and the rest of its row follows without repeating it:
  // "photo.jpeg" gives jpeg, jpg, jpe.
  f.extensions.push_back(*ext);
  const TypeDeFichier* ligne = nullptr;
  for (const auto& t : types_de_fichier())
    if (std::find(t.extensions.begin(), t.extensions.end(), *ext) != t.extensions.end()) {
      ligne = &t;
      break;
    }
  if (ligne) {
    f.nom = std::string(ligne->libelle);
    for (auto e : ligne->extensions)
      if (e != *ext) f.extensions.emplace_back(e);
  } else {
    // An extension missing from the table still gets a filter, for example "Fichier XYZ" for
    // "plan.xyz".
    f.nom = fmt::format("Fichier {}", majuscules_ascii(*ext));
  }
  // Filters already in the options are kept, and this one goes after them.
  options.filtres.push_back(std::move(f));
  return options;
}

}  // namespace velto::services
