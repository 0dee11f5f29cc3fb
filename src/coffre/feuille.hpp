// The recovery sheet: a one-page PDF drawn and laid out by hand (its text
// measures, encoding, drawing steps, objects and cross-reference table), and
// its writing to the sheet's path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "coffre/local/mod.hpp"
#include "commun/erreurs.hpp"
#include "comptes/jumelage.hpp"

namespace velto::coffre {

// A4 portrait, in points.
inline constexpr double LARGEUR_PAGE = 595.28;
inline constexpr double HAUTEUR_PAGE = 841.89;
// The right edge that right-aligned text ends on.
inline constexpr double BORD_DROIT = 539;
inline constexpr std::size_t CARACTERES_DATE = 40;
inline constexpr double INTERLIGNE = 1.35;
inline constexpr std::string_view PREFIXE_QR_FEUILLE = "veltosuite-coffre:1:";

// The three standard fonts, in resource order F1, F2, F3.
enum class Police : std::uint8_t { Helvetica = 0, HelveticaGras = 1, CourierGras = 2 };

struct Couleur {
  double r, g, b;
};

// The text between the parentheses of a text operator: WinAnsi bytes, "(",
// ")" and "\" escaped, "?" for what WinAnsi cannot show.
std::string encoder_winansi(std::string_view texte);
// Width in thousandths of the font size.
std::uint32_t largeur_helvetica(std::string_view texte, Police police);
// The shortest decimal form (22, 10.5, 0.545) and the fixed one; never the locale's.
std::string nombre_court(double v);
std::string nombre_fixe(double v, int decimales);

// The content stream being drawn.
class FluxPdf {
 public:
  void couleur(Couleur c);
  void rectangle_plein(Couleur c, double x, double y, double l, double h);
  void cadre(Couleur c, double x, double y, double l, double h, double epaisseur);
  void texte_pdf(Police police, std::string_view texte, double x, double y, double taille);
  void texte_a_droite(Police police, std::string_view texte, double y, double taille);
  void texte_centre(Police police, std::string_view texte, double cx, double y, double taille);
  // Wrapped greedily at spaces; the y below its last line.
  double paragraphe(Police police, std::string_view texte, double x, double y, double largeur, double taille);
  // Operator text written as it is.
  void brut(std::string_view s) { flux_ += s; }
  const std::string& texte() const { return flux_; }

 private:
  std::string flux_;
};

// What the sheet prints, derived from the account, the secret and the date.
struct TextesFeuille {
  std::string compte;  // "{display} ({name})" or the name
  std::string cloud;   // host of the server, else the server as stored
  std::string date;    // without control characters, at most 40 characters
  std::string code;    // 7 groups of 4
  std::string qr;      // "veltosuite-coffre:1:{name}:{code}"
};
TextesFeuille textes_feuille(const StoredAccount& compte, std::string_view secret, std::string_view date);

// The content stream of the page.
std::string dessiner_feuille(const TextesFeuille& textes, const comptes::MatriceQr& qr);
// The whole file around a content stream: header, eight objects, xref, trailer.
std::string fichier_pdf(std::string_view flux);
// The sheet's bytes, or "QR code impossible : {}".
Resultat<std::string> octets_feuille(const StoredAccount& compte, std::string_view secret, std::string_view date);

// Writes the sheet to chemin_feuille_pdf (folders 0700, the file 0600 through
// a temporary and a rename), then asks the desktop to open it, a failure
// there ignored. "Feuille de secours : {}" when it cannot be written.
Resultat<void> feuille_pdf(const StoredAccount& compte, std::string_view secret, std::string_view date);

}  // namespace velto::coffre
