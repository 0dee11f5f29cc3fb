// The recovery sheet PDF, written by hand: the page must be exactly these
// eight objects with an uncompressed content stream and the standard fonts
// left unembedded, a layout no PDF library writes.
#include "coffre/feuille.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "coffre/local/codes_coffre.hpp"
#include "commun/fichiers.hpp"
#include "commun/texte.hpp"
#include "commun/utf8.hpp"
#include "services/copies.hpp"
#include "services/reseau.hpp"
#include "velto/reglages.hpp"

namespace velto::coffre {

namespace {

// Draws the recovery sheet as one page of PDF operators at fixed coordinates, then wraps that
// stream in a complete file. feuille_pdf runs the chain: the texts are derived from the account,
// the QR matrix is made from one of them, the page is drawn into a FluxPdf, and the objects and
// their byte offsets are added around it. FluxPdf only appends, so later shapes cover earlier
// ones, and a colour or line width stays in force until the next one is set. Coordinates are in
// points with y growing upwards, so moving down the page means subtracting.
constexpr Couleur ACCENT{0.545, 0.102, 0.102};
constexpr Couleur NOIR{0, 0, 0};
constexpr Couleur GRIS{0.4, 0.4, 0.4};
constexpr Couleur GRIS_FONCE{0.15, 0.15, 0.15};
constexpr Couleur GRIS_CLAIR{0.8, 0.8, 0.8};
constexpr Couleur FOND_ALERTE{0.99, 0.95, 0.95};

// Indexed by the value of Police, as is the next table; both must keep the order of the enum and
// of the page's font resources.
constexpr std::array<std::string_view, 3> NOMS_POLICES = {"F1", "F2", "F3"};
constexpr std::array<std::string_view, 3> POLICES_DE_BASE = {"Helvetica", "Helvetica-Bold", "Courier-Bold"};

// The characters outside Latin-1 that WinAnsi has, with their bytes.
struct OctetWinAnsi {
  char32_t c;
  unsigned char octet;
};
// The narrow no-break space has no byte of its own and borrows that of the ordinary no-break
// space.
constexpr std::array<OctetWinAnsi, 12> WINANSI = {{{U'Œ', 0x8C}, {U'œ', 0x9C}, {U'–', 0x96}, {U'—', 0x97},
                                                   {U'‘', 0x91}, {U'’', 0x92}, {U'“', 0x93}, {U'”', 0x94},
                                                   {U'•', 0x95}, {U'…', 0x85}, {U'\u202F', 0xA0}, {U'€', 0x80}}};

// One row of the width table: these characters, in Helvetica and in Helvetica-Bold.
struct LigneLargeurs {
  std::u32string_view caracteres;
  std::uint16_t normal, gras;
};
constexpr std::array<LigneLargeurs, 21> LARGEURS = {{
    {U" \u00A0Î\u202F", 278, 278},
    {U"cksvxyzç", 500, 556},
    {U"ft", 278, 333},
    {U"ijlîï", 222, 278},
    {U"m", 833, 889},
    {U"r", 333, 389},
    {U"w", 722, 778},
    {U"àâäèéêëôöùûü", 556, 611},
    {U"ÀÂÈÉÊ", 667, 722},
    {U"ÇÙÛ", 722, 722},
    {U"Ô", 778, 778},
    {U"CDHNRU", 722, 722},
    {U"FTZ", 611, 611},
    {U"GOQ", 778, 778},
    {U"I", 278, 278},
    {U"J", 500, 556},
    {U"L", 556, 611},
    {U"M", 833, 833},
    {U"W", 944, 944},
    {U"!',./:;’", 278, 333},
    {U"()-", 333, 333},
}};
constexpr LigneLargeurs CHIFFRES{U"0123456789?«»–", 556, 611};
constexpr LigneLargeurs AROBASE{U"@", 1015, 975};
constexpr LigneLargeurs LONGS{U"—…", 1000, 1000};
constexpr LigneLargeurs MINUSCULES{U"", 556, 611};  // the other letters a–z
constexpr LigneLargeurs MAJUSCULES{U"", 667, 722};  // the other capitals A–Z
constexpr LigneLargeurs AUTRES{U"", 600, 650};

const LigneLargeurs& ligne_de(char32_t c) {
  for (const auto& l : LARGEURS)
    if (l.caracteres.find(c) != std::u32string_view::npos) return l;
  for (const auto* l : {&CHIFFRES, &AROBASE, &LONGS})
    if (l->caracteres.find(c) != std::u32string_view::npos) return *l;
  // The ranges come after the tables, so "i" gets its own 222 and only letters without a row get
  // the common width.
  if (c >= U'a' && c <= U'z') return MINUSCULES;
  if (c >= U'A' && c <= U'Z') return MAJUSCULES;
  return AUTRES;
}

// Each scalar value of the text (an ill-formed sequence as U+FFFD).
template <typename F>
void pour_chaque(std::string_view texte, F&& f) {
  for (std::size_t i = 0; i < texte.size();) {
    auto p = pas_utf8(texte, i);
    f(p.valeur.value_or(U'\uFFFD'));
    // Advances by the sequence's byte length, so an accented letter is visited once and not once
    // per byte.
    i += p.longueur;
  }
}

std::string remplacer_tout(std::string s, std::string_view de, std::string_view par) {
  // Resumes after the inserted text, so a replacement that contains the searched text is not
  // replaced again. `de` must not be empty, as an empty match would never run out.
  for (std::size_t i = 0; (i = s.find(de, i)) != std::string::npos; i += par.size()) s.replace(i, de.size(), par);
  return s;
}

std::string nombres(std::initializer_list<double> v, int decimales) {
  std::string r;
  for (double x : v) {
    if (!r.empty()) r += ' ';
    r += nombre_fixe(x, decimales);
  }
  return r;
}

// The rounded square of the logo, then the white mark inside it.
void logo(FluxPdf& f) {
  // `k` is `r` times about 0.5523, the usual ratio for drawing a quarter circle with one cubic
  // curve: 7.875 gives 4.349.
  constexpr double x0 = 56, y0 = 770, x1 = 92, y1 = 806, r = 7.875, k = 4.349;
  auto pt = [&](std::initializer_list<double> v, std::string_view op) {
    f.brut(nombres(v, 2));
    f.brut(" ");
    f.brut(op);
    f.brut("\n");
  };
  f.couleur(ACCENT);
  pt({x0 + r, y0}, "m");
  pt({x1 - r, y0}, "l");
  pt({x1 - r + k, y0, x1, y0 + r - k, x1, y0 + r}, "c");
  pt({x1, y1 - r}, "l");
  pt({x1, y1 - r + k, x1 - r + k, y1, x1 - r, y1}, "c");
  pt({x0 + r, y1}, "l");
  pt({x0 + r - k, y1, x0, y1 - r + k, x0, y1 - r}, "c");
  pt({x0, y0 + r}, "l");
  pt({x0, y0 + r - k, x0 + r - k, y0, x0 + r, y0}, "c");
  f.brut("h\nf\n1 1 1 rg\n");
  // A "V" with a bar under it.
  constexpr std::array<std::array<double, 2>, 7> v = {
      {{63, 799}, {69.5, 799}, {74, 784.5}, {78.5, 799}, {85, 799}, {77, 780}, {71, 780}}};
  constexpr std::array<std::array<double, 2>, 4> barre = {{{65, 775}, {83, 775}, {83, 777.5}, {65, 777.5}}};
  auto polygone = [&](const auto& points) {
    for (std::size_t i = 0; i < points.size(); ++i)
      f.brut(fmt::format("{} {} {}\n", nombre_fixe(points[i][0], 2), nombre_fixe(points[i][1], 2), i ? "l" : "m"));
    f.brut("h\n");
  };
  polygone(v);
  polygone(barre);
  // The V and the bar share one path and one fill. They do not overlap (the V stops at 780, the
  // bar at 777.5), so the even-odd rule leaves no hole.
  f.brut("f*\n");
}

void qr(FluxPdf& f, const comptes::MatriceQr& m) {
  const int n = m.cote;
  // The eight extra modules are the blank margin of four on each side that scanners need. A matrix
  // of 37 gives 180 / 45 = 4 points per module and a margin of 16.
  const double s = 180.0 / (n + 8);
  f.brut("0 0 0 rg\n");
  for (int r = 0; r < n; ++r)
    for (int a = 0; a < n;) {
      if (!m.sombre(a, r)) {
        ++a;
        continue;
      }
      // A run of dark modules becomes one rectangle, which avoids hairline gaps between neighbours
      // and shortens the stream. The bound is tested before the module is read.
      int b = a;
      while (b < n && m.sombre(b, r)) ++b;
      // Row 0 is at the top, but a rectangle starts at its lower edge, hence r + 5: four margin
      // modules and the row's own height. With modules of 4 points, row 0 sits at 558 - 20 = 538.
      f.brut(nombres({69 + s * (a + 4), 558 - s * (r + 5), s * (b - a), s}, 2));
      f.brut(" re\n");
      a = b;
    }
  f.brut("f\n");
}

struct Section {
  std::string_view titre, texte;
};
// The order is the layout: even positions go to the left column, odd ones to the right, from top
// to bottom.
constexpr std::array<Section, 4> SECTIONS = {{
    {"Sur un nouveau PC",
     "Installez VeltoSuite et connectez-vous à votre compte. Ouvrez « Mon coffre », choisissez « J’ai ma feuille de "
     "secours », puis tapez le code ci-dessus."},
    {"Sur un téléphone",
     "Dans l’application VeltoSuite, ouvrez « Mon coffre », touchez « Scanner un QR code » et visez le QR code de "
     "cette feuille."},
    {"Plus simple : un appareil encore relié",
     "Sur votre PC, dans « Mon coffre », cliquez sur « Ajouter un appareil » : un QR code valable 5 minutes "
     "s’affiche."},
    {"Où la ranger",
     "Avec vos papiers importants, à l’abri des regards. Ne la photographiez pas, ne la rangez ni sur votre Cloud ni "
     "dans vos mails : avec elle et le mot de passe de votre compte, on ouvre votre coffre."},
}};

}  // namespace

std::string encoder_winansi(std::string_view texte) {
  std::string r;
  pour_chaque(texte, [&](char32_t c) {
    // Bare parentheses or a backslash would end or alter the PDF string they stand in.
    if (c == U'(' || c == U')' || c == U'\\') {
      r += '\\';
      r += char(c);
    } else if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) {
      // In these two ranges the character's code is also its WinAnsi byte. Codes 0x7F to 0x9F are
      // left out because WinAnsi gives that zone other meanings.
      r += char(static_cast<unsigned char>(c));
    } else {
      auto it = std::find_if(WINANSI.begin(), WINANSI.end(), [c](const OctetWinAnsi& o) { return o.c == c; });
      r += it != WINANSI.end() ? char(it->octet) : '?';
    }
  });
  return r;
}

std::uint32_t largeur_helvetica(std::string_view texte, Police police) {
  // Expects the plain UTF-8 text; measuring the encoded form would count the escaping backslashes
  // as printed characters.
  std::uint32_t l = 0;
  pour_chaque(texte, [&](char32_t c) {
    if (police == Police::CourierGras)
      l += 600;
    else
      l += police == Police::Helvetica ? ligne_de(c).normal : ligne_de(c).gras;
  });
  return l;
}

std::string nombre_court(double v) {
  std::array<char, 64> b;
  // The shortest form may use an exponent for very small or very large values, which PDF numbers
  // do not allow; colours and sizes here stay in the ordinary range.
  auto r = std::to_chars(b.data(), b.data() + b.size(), v);
  return std::string(b.data(), r.ptr);
}

std::string nombre_fixe(double v, int decimales) {
  std::array<char, 64> b;
  auto r = std::to_chars(b.data(), b.data() + b.size(), v, std::chars_format::fixed, decimales);
  return std::string(b.data(), r.ptr);
}

void FluxPdf::couleur(Couleur c) {
  const auto t = fmt::format("{} {} {}", nombre_court(c.r), nombre_court(c.g), nombre_court(c.b));
  // Sets the fill and the stroke colour together, so text, filled shapes and outlines drawn next
  // all follow it.
  flux_ += fmt::format("{0} rg {0} RG\n", t);
}

void FluxPdf::rectangle_plein(Couleur c, double x, double y, double l, double h) {
  // This colour stays in force afterwards, so text drawn on the rectangle needs its own colour set
  // first.
  couleur(c);
  flux_ += nombres({x, y, l, h}, 2) + " re f\n";
}

void FluxPdf::cadre(Couleur c, double x, double y, double l, double h, double epaisseur) {
  couleur(c);
  // The stroke is centred on the edge: a thickness of 2.5 reaches 1.25 points outside the given
  // rectangle.
  flux_ += fmt::format("{} w {} re S\n", nombre_court(epaisseur), nombres({x, y, l, h}, 2));
}

void FluxPdf::texte_pdf(Police police, std::string_view texte, double x, double y, double taille) {
  // Each BT resets the text position, so x and y count from the page's corner and not from the
  // previous text.
  flux_ += fmt::format("BT /{} {} Tf {} {} Td (", NOMS_POLICES[std::size_t(police)], nombre_court(taille),
                       nombre_fixe(x, 1), nombre_fixe(y, 1));
  flux_ += encoder_winansi(texte);
  flux_ += ") Tj ET\n";
}

void FluxPdf::texte_a_droite(Police police, std::string_view texte, double y, double taille) {
  // Widths are thousandths of the size: "Mon coffre" in bold measures 5166, or 51.66 points at
  // size 10, so it starts at 487.34.
  texte_pdf(police, texte, BORD_DROIT - largeur_helvetica(texte, police) * taille / 1000, y, taille);
}

void FluxPdf::texte_centre(Police police, std::string_view texte, double cx, double y, double taille) {
  texte_pdf(police, texte, cx - largeur_helvetica(texte, police) * taille / 1000 / 2, y, taille);
}

double FluxPdf::paragraphe(Police police, std::string_view texte, double x, double y, double largeur, double taille) {
  // No-break spaces keep French quotation marks and colons attached to their word, since the split
  // below only cuts at ordinary spaces.
  std::string t = remplacer_tout(std::string(texte), "« ", "«\u00A0");
  t = remplacer_tout(std::move(t), " »", "\u00A0»");
  t = remplacer_tout(std::move(t), " :", "\u00A0:");
  if (t.empty()) return y;
  std::vector<std::string> lignes;
  std::string ligne;
  for (auto mot : decouper(t, ' ')) {
    std::string candidat = ligne.empty() ? std::string(mot) : ligne + " " + std::string(mot);
    // A word wider than the column is accepted on an empty line and overflows; without the first
    // test an empty line would be printed before it.
    if (!ligne.empty() && largeur_helvetica(candidat, police) * taille / 1000 > largeur) {
      lignes.push_back(std::move(ligne));
      ligne = std::string(mot);
    } else {
      ligne = std::move(candidat);
    }
  }
  // The last line is still in hand when the words run out.
  lignes.push_back(std::move(ligne));
  for (const auto& l : lignes) {
    texte_pdf(police, l, x, y, taille);
    // The result is one line step below the last baseline: three lines of size 9.5 from 432 end at
    // 432 - 3 × 12.825 = 393.525.
    y -= taille * INTERLIGNE;
  }
  return y;
}

TextesFeuille textes_feuille(const StoredAccount& compte, std::string_view secret, std::string_view date) {
  TextesFeuille t;
  const std::string nom = nom_connecte(compte);
  const std::string affiche = rogner_unicode(compte.display_name);
  t.compte = affiche.empty() ? nom : fmt::format("{} ({})", affiche, nom);
  auto url = services::analyser_url(compte.server);
  // A server address that cannot be parsed, or has no host, is printed as stored rather than left
  // blank.
  t.cloud = url && url->hote && !url->hote->empty() ? *url->hote : compte.server;
  std::size_t gardes = 0;
  pour_chaque(date, [&](char32_t c) {
    // Counts characters and not bytes, so the limit cannot cut a multi-byte character in two.
    if (est_controle(c) || gardes >= CARACTERES_DATE) return;
    ajouter_utf8(t.date, c);
    ++gardes;
  });
  t.code = formater_code_secours(secret, false);
  // Reuses the printed code, so scanning and typing give the same text.
  t.qr = fmt::format("{}{}:{}", PREFIXE_QR_FEUILLE, nom, t.code);
  return t;
}

std::string dessiner_feuille(const TextesFeuille& t, const comptes::MatriceQr& m) {
  using P = Police;
  FluxPdf f;
  // 826 + 15.89 is the page height, so the band touches the top edge.
  f.rectangle_plein(ACCENT, 0, 826, LARGEUR_PAGE, 15.89);
  logo(f);
  f.couleur(NOIR);
  f.texte_pdf(P::HelveticaGras, "VeltoSuite", 102, 780, 22);
  f.couleur(GRIS);
  f.texte_a_droite(P::HelveticaGras, "Mon coffre", 792, 10);
  f.texte_a_droite(P::Helvetica, "Feuille de secours", 778, 10);

  f.rectangle_plein(FOND_ALERTE, 56, 664, 483, 90);
  // Drawn after the background, which would otherwise cover the inner half of the stroke.
  f.cadre(ACCENT, 56, 664, 483, 90, 2.5);
  f.couleur(ACCENT);
  // 297.5 is the middle of the box: 56 + 483 / 2.
  f.texte_centre(P::HelveticaGras, "DOCUMENT À CONSERVER", 297.5, 722, 25);
  f.texte_centre(P::HelveticaGras, "C’est le seul document qui permet de récupérer vos mots de passe.", 297.5, 700,
                 12.5);
  f.texte_centre(P::HelveticaGras, "Ne le jetez pas.", 297.5, 682, 12.5);

  f.couleur(NOIR);
  f.texte_pdf(P::HelveticaGras, "Feuille de secours de votre coffre", 56, 632, 17);
  const std::array<std::array<std::string_view, 2>, 3> lignes = {
      {{"Compte", t.compte}, {"Cloud", t.cloud}, {"Créée le", t.date}}};
  double y = 610;
  for (const auto& [libelle, valeur] : lignes) {
    f.couleur(GRIS);
    f.texte_pdf(P::HelveticaGras, libelle, 56, y, 10.5);
    f.couleur(NOIR);
    f.texte_pdf(P::Helvetica, valeur, 118, y, 10.5);
    y -= 15;
  }

  f.cadre(NOIR, 56, 348, 206, 216, 1.2);
  qr(f, m);
  f.couleur(GRIS);
  f.texte_centre(P::Helvetica, "À scanner avec votre téléphone", 159, 360, 9);

  f.cadre(NOIR, 276, 348, 263, 216, 1.2);
  // The band ends at 534 + 30 = 564, flush with the top of the frame.
  f.rectangle_plein(ACCENT, 276, 534, 263, 30);
  f.brut("1 1 1 rg\n");
  f.texte_pdf(P::HelveticaGras, "VOTRE CODE DE SECOURS", 290, 544, 11.5);
  f.couleur(NOIR);
  const auto groupes = decouper(t.code, '-');
  std::string haut, bas;
  for (std::size_t i = 0; i < groupes.size(); ++i) {
    // Seven groups are split into four and three. The upper line then has 19 characters of 11.7
    // points, 222.3 in all, and fits in the frame from 290.
    std::string& l = i < 4 ? haut : bas;
    if (!l.empty()) l += '-';
    l += groupes[i];
  }
  f.texte_pdf(P::CourierGras, haut, 290, 498, 19.5);
  f.texte_pdf(P::CourierGras, bas, 290, 470, 19.5);
  f.couleur(GRIS_CLAIR);
  f.brut(fmt::format("0.8 w {} m {} l S\n", nombres({290, 448}, 2), nombres({525, 448}, 2)));
  f.couleur(GRIS_FONCE);
  f.paragraphe(P::Helvetica,
               "Tapez-le dans « Mon coffre » sur un nouveau PC, ou scannez le QR code avec votre téléphone. Il ne "
               "contient ni la lettre O, ni I, ni L : ce sont des chiffres. Les tirets ne comptent pas.",
               290, 432, 235, 9.5);

  f.rectangle_plein(ACCENT, 56, 282, 5, 48);
  f.couleur(NOIR);
  f.paragraphe(P::HelveticaGras,
               "Si vous perdez cette feuille ET tous vos appareils, personne ne pourra ouvrir votre coffre, pas même "
               "Orvanel.",
               72, 314, 467, 12.5);

  std::array<double, 2> colonnes = {258, 258};
  for (std::size_t k = 0; k < SECTIONS.size(); ++k) {
    const double x = k % 2 == 0 ? 56 : 308.5;
    // A reference, so each section moves its own column down and the next one there starts below
    // it, whatever the text's length.
    double& yc = colonnes[k % 2];
    f.couleur(ACCENT);
    f.texte_pdf(P::HelveticaGras, SECTIONS[k].titre, x, yc, 11);
    f.couleur(GRIS_FONCE);
    // The text starts 15 points under its title, and 12 more points separate it from the next
    // title.
    yc = f.paragraphe(P::Helvetica, SECTIONS[k].texte, x, yc - 15, 230.5, 9.5) - 12;
  }
  f.couleur(GRIS_FONCE);
  f.paragraphe(P::Helvetica,
               "Vos mots de passe sont chiffrés sur vos appareils avant d’être copiés sur votre Cloud : seuls vos "
               "appareils reliés, et ce code, peuvent les ouvrir. Si vous refaites votre feuille dans « Mon coffre », "
               "VeltoSuite n’accepte plus celle-ci : détruisez-la.",
               56, std::min(colonnes[0], colonnes[1]) - 4, 483, 9.5);
  f.couleur(ACCENT);
  f.brut("1 w 56 54 m 539 54 l S\n");
  f.couleur(GRIS);
  f.texte_pdf(P::Helvetica,
              fmt::format("VeltoSuite — Orvanel, {} · {}", reglages::ville_editeur, reglages::domaine_web), 56, 40,
              8.5);
  f.texte_a_droite(P::Helvetica, fmt::format("Feuille créée le {}", t.date), 40, 8.5);
  return f.texte();
}

std::string fichier_pdf(std::string_view flux) {
  // The second line is a PDF comment with bytes above 127, which marks the file as binary for
  // tools that would otherwise convert its line ends.
  std::string s = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  // Position gives the object number, counted from 1, and the references between objects are
  // written as fixed numbers: moving an element breaks them.
  std::array<std::string, 8> corps = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
      "/F2 6 0 R /F3 7 0 R >> >> >>",
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", flux.size(), flux),
      "",
      "",
      "",
      "<< /Title (Feuille de secours - Mon coffre VeltoSuite) /Producer (VeltoSuite) >>",
  };
  // Fills the three places left empty above, objects 5 to 7, which the page's resources name F1 to
  // F3.
  for (std::size_t i = 0; i < 3; ++i)
    corps[4 + i] =
        fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /{} /Encoding /WinAnsiEncoding >>", POLICES_DE_BASE[i]);
  std::array<std::size_t, 8> positions{};
  for (std::size_t i = 0; i < corps.size(); ++i) {
    // Noted before the object is appended, in bytes from the start of the file. The header takes
    // 15 bytes, so object 1 is at 15.
    positions[i] = s.size();
    s += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, corps[i]);
  }
  const std::size_t xref = s.size();
  // One more than the objects, because entry 0 is the head of the free list.
  s += fmt::format("xref\n0 {}\n0000000000 65535 f \n", corps.size() + 1);
  // Each entry must take exactly 20 bytes, as readers jump to it by multiplication; the space
  // before the line end is part of that count.
  for (auto p : positions) s += fmt::format("{:010} 00000 n \n", p);
  s += fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info 8 0 R >>\nstartxref\n{}\n%%EOF\n", corps.size() + 1, xref);
  return s;
}

Resultat<std::string> octets_feuille(const StoredAccount& compte, std::string_view secret, std::string_view date) {
  const auto t = textes_feuille(compte, secret, date);
  auto m = comptes::matrice_qr(t.qr);
  // A QR failure stops here, before any file is touched, so a sheet written earlier stays as it
  // was.
  if (!m) return std::unexpected(m.error());
  return fichier_pdf(dessiner_feuille(t, *m));
}

Resultat<void> feuille_pdf(const StoredAccount& compte, std::string_view secret, std::string_view date) {
  auto chemin = chemin_feuille_pdf(compte);
  if (!chemin) return std::unexpected(chemin.error());
  auto octets = octets_feuille(compte, secret, date);
  if (!octets) return std::unexpected(octets.error());
  if (auto e = ecrire_fichier_etat(*chemin, *octets); !e)
    return std::unexpected(fmt::format("Feuille de secours : {}", e.error()));
  (void)services::ouvrir_avec_le_poste(chemin->string());
  // Success means that the file is written, not that a viewer has opened it.
  return {};
}

}  // namespace velto::coffre
