#!/usr/bin/env python3
"""Draws the application's icons: the PNG icons of the stand-in interface,
the 32 x 32 RGBA default window icon, the 512 x 512 application icon that the
build scales to the icon theme's sizes, and the 256 x 256 folder image of the
offline folders (carried in the binary as src/hors_connexion/image_dossier.cpp). Run from the repository's root:
    python3 configuration/dessiner-icones.py
The outputs are committed; the build does not run this script."""
import math
import struct
import zlib

BLEU_HAUT = (0x1E, 0x4F, 0xD8)
BLEU_BAS = (0x3B, 0x82, 0xF6)


def distance_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def couverture(d):
    return max(0.0, min(1.0, 0.5 - d))


def boite_arrondie(cx, cy, x0, y0, x1, y1, rayon):
    """Signed distance to a rounded rectangle."""
    mx, my = (x0 + x1) / 2, (y0 + y1) / 2
    qx = abs(cx - mx) - ((x1 - x0) / 2 - rayon)
    qy = abs(cy - my) - ((y1 - y0) / 2 - rayon)
    return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - rayon


def distance_v(cx, cy, pts):
    """Distance to the V: two strokes meeting at the bottom."""
    return min(distance_segment(cx, cy, *pts[0], *pts[1]), distance_segment(cx, cy, *pts[1], *pts[2]))


def peindre(taille, pixel):
    """RGBA bytes, straight alpha, rows from the top: pixel(cx, cy, fond) gives
    the four values at a pixel's centre over its row's blue."""
    sortie = bytearray()
    for y in range(taille):
        cy = y + 0.5
        t = y / max(1, taille - 1)
        fond = tuple(round(h + (b - h) * t) for h, b in zip(BLEU_HAUT, BLEU_BAS))
        for x in range(taille):
            sortie += bytes(pixel(x + 0.5, cy, fond))
    return bytes(sortie)


def dessiner(taille, masquable=False):
    """The application's rounded square with the white V."""
    s = float(taille)
    rayon = 0.0 if masquable else 0.22 * s
    echelle = 0.62 if masquable else 0.8  # the V stays inside the safe zone
    demi = 0.5 * s
    pts = [(-0.30, -0.28), (0.0, 0.30), (0.30, -0.28)]
    pts = [(demi + x * s * echelle, demi + y * s * echelle) for x, y in pts]
    epaisseur = max(1.2, 0.075 * s * echelle / 0.8)

    def pixel(cx, cy, fond):
        a_fond = couverture(boite_arrondie(cx, cy, 0.0, 0.0, s, s, rayon))
        a_v = couverture(distance_v(cx, cy, pts) - epaisseur / 2) * a_fond
        r, g, b = (round(f + (255 - f) * a_v) for f in fond)
        return r, g, b, round(255 * a_fond)

    return peindre(taille, pixel)


def dessiner_dossier(taille):
    """A folder (tab and body) in the application's blues with the white V."""
    s = float(taille)
    onglet = (0.08 * s, 0.16 * s, 0.46 * s, 0.40 * s)
    corps = (0.06 * s, 0.26 * s, 0.94 * s, 0.86 * s)
    pts = [(0.36 * s, 0.44 * s), (0.50 * s, 0.72 * s), (0.64 * s, 0.44 * s)]
    epaisseur = 0.055 * s

    def pixel(cx, cy, fond):
        a_corps = couverture(boite_arrondie(cx, cy, *corps, 0.06 * s))
        a_onglet = couverture(boite_arrondie(cx, cy, *onglet, 0.04 * s))
        # The tab sits behind the body, a shade darker.
        a_fond = max(a_corps, a_onglet)
        teinte = fond if a_corps >= a_onglet else tuple(round(c * 0.8) for c in fond)
        a_v = couverture(distance_v(cx, cy, pts) - epaisseur / 2) * a_corps
        r, g, b = (round(f + (255 - f) * a_v) for f in teinte)
        return r, g, b, round(255 * a_fond)

    return peindre(taille, pixel)


def source_cpp(octets):
    lignes = [", ".join("0x%02x" % o for o in octets[i:i + 16]) for i in range(0, len(octets), 16)]
    return ("// The folder image of the offline folders, drawn by configuration/dessiner-icones.py.\n"
            "#include \"hors_connexion/decoration.hpp\"\n\n"
            "namespace velto::hors_connexion {\n\n"
            "namespace {\n\n"
            "constexpr unsigned char IMAGE[] = {\n    " + ",\n    ".join(lignes) + ",\n};\n\n"
            "}  // namespace\n\n"
            "std::string_view image_dossier_veltosuite() {\n"
            "  return {reinterpret_cast<const char*>(IMAGE), sizeof IMAGE};\n"
            "}\n\n"
            "}  // namespace velto::hors_connexion\n")


def png(taille, rgba):
    def morceau(genre, donnees):
        return struct.pack(">I", len(donnees)) + genre + donnees + struct.pack(">I", zlib.crc32(genre + donnees))

    lignes = b"".join(b"\x00" + rgba[y * taille * 4:(y + 1) * taille * 4] for y in range(taille))
    return (b"\x89PNG\r\n\x1a\n" + morceau(b"IHDR", struct.pack(">IIBBBBB", taille, taille, 8, 6, 0, 0, 0))
            + morceau(b"IDAT", zlib.compress(lignes, 9)) + morceau(b"IEND", b""))


def main():
    icones = {
        "apple-touch-icon.png": (180, False),
        "veltosuite-32.png": (32, False),
        "veltosuite-192.png": (192, False),
        "veltosuite-512.png": (512, False),
        "veltosuite-masquable-512.png": (512, True),
    }
    for nom, (taille, masquable) in icones.items():
        with open("interface/icones/" + nom, "wb") as f:
            f.write(png(taille, dessiner(taille, masquable)))
    with open("configuration/icone-fenetre-32.rgba", "wb") as f:
        f.write(dessiner(32))
    with open("configuration/icone-application-512.png", "wb") as f:
        f.write(png(512, dessiner(512)))
    dossier = png(256, dessiner_dossier(256))
    with open("configuration/dossier-veltosuite.png", "wb") as f:
        f.write(dossier)
    with open("src/hors_connexion/image_dossier.cpp", "w") as f:
        f.write(source_cpp(dossier))


main()
