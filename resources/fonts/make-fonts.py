#!/usr/bin/python3
"""Makes the editor's embedded fonts from freely licensed Debian faces.

Run by hand (with Debian's python3) when the fonts should change, never at build time (the subsetter's output varies
between versions); commit the three .ttf files it writes next to this script.

Needs: python3-fonttools, fonts-dejavu-core, fonts-dejavu-extra, fonts-liberation2.

  KestrowSans-Regular.ttf            from DejaVu Sans
  KestrowSans-CondensedOblique.ttf   from DejaVu Sans Condensed Oblique
  KestrowNumbers-Regular.ttf         from Liberation Sans (metric-compatible with the number
                                     family the look-and-feel asks for)

Each face is cut to the characters the editor draws and renamed: the DejaVu (Bitstream Vera)
licence and the SIL Open Font Licence of Liberation both ask that modified copies carry a new
name. The licence texts are kept in LICENSE-DejaVu.txt and LICENSE-Liberation.txt.
"""

import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

HERE = os.path.dirname(os.path.abspath(__file__))
DEJAVU = "/usr/share/fonts/truetype/dejavu"
LIBERATION = "/usr/share/fonts/truetype/liberation2"

# Printable ASCII and Latin-1, plus the Windows Latin marks that preset names and menu texts
# carry in practice (dashes, quotes, bullet, ellipsis, euro, trade mark, a few letters) and the
# music signs for note names.
LATIN = (
    list(range(0x20, 0x7F))
    + list(range(0xA0, 0x100))
    + [0x152, 0x153, 0x160, 0x161, 0x178, 0x17D, 0x17E, 0x192, 0x2C6, 0x2DC,
       0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D, 0x201E, 0x2020, 0x2021,
       0x2022, 0x2026, 0x2030, 0x2039, 0x203A, 0x20AC, 0x2122, 0x2212, 0x266D, 0x266F]
)
# The number face also draws text of scripts other than Latin and CJK: keep Greek and Cyrillic.
OTHER_SCRIPTS = list(range(0x370, 0x400)) + list(range(0x400, 0x460))

NOTICE_DEJAVU = ("Modified for Kestrow Audio from DejaVu fonts (Bitstream Vera derived): cut to a "
                 "subset and renamed. See LICENSE-DejaVu.txt.")
NOTICE_LIBERATION = ("Modified for Kestrow Audio from Liberation Sans: cut to a subset and "
                     "renamed as the SIL Open Font License asks. See LICENSE-Liberation.txt.")


def make(source, target, family, style, codepoints, notice):
    options = subset.Options()
    options.layout_features = []      # no substitutions or positioning: one glyph per character
    options.hinting = False
    options.name_IDs = [0, 13, 14]    # copyright and licence; the names are written below
    options.name_languages = [0x409]
    options.notdef_outline = True
    options.glyph_names = False
    options.drop_tables += ["GSUB", "GPOS", "kern", "DSIG", "fpgm", "prep", "cvt ", "hdmx",
                            "LTSH", "VDMX", "PCLT", "meta", "FFTM", "gasp"]
    font = TTFont(os.path.join(source))
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=codepoints)
    subsetter.subset(font)

    name = font["name"]
    full = family + " " + style if style != "Regular" else family
    postscript = family + "-" + style
    for platform, encoding, language in ((3, 1, 0x409), (1, 0, 0)):
        for name_id, text in ((1, family), (2, style), (3, "Kestrow Audio: " + postscript),
                              (4, full), (5, "Version 1.0"), (6, postscript),
                              (16, family), (17, style)):
            name.setName(text, name_id, platform, encoding, language)
    copyright_text = name.getDebugName(0) or ""
    name.setName((copyright_text + "\n" + notice).strip(), 0, 3, 1, 0x409)
    name.setName((copyright_text + "\n" + notice).strip(), 0, 1, 0, 0)
    font["head"].fontRevision = 1.0
    font["OS/2"].achVendID = "KSTR"
    font.save(os.path.join(HERE, target))
    size = os.path.getsize(os.path.join(HERE, target))
    print(f"{target}: {len(font.getGlyphOrder())} glyphs, {size} bytes")


def main():
    # Fixed timestamps, so that a run with the same tool version writes the same bytes.
    os.environ.setdefault("SOURCE_DATE_EPOCH", "1767225600")
    make(os.path.join(DEJAVU, "DejaVuSans.ttf"), "KestrowSans-Regular.ttf",
         "KestrowSans", "Regular", LATIN, NOTICE_DEJAVU)
    make(os.path.join(DEJAVU, "DejaVuSansCondensed-Oblique.ttf"),
         "KestrowSans-CondensedOblique.ttf", "KestrowSans", "CondensedOblique", LATIN,
         NOTICE_DEJAVU)
    make(os.path.join(LIBERATION, "LiberationSans-Regular.ttf"), "KestrowNumbers-Regular.ttf",
         "KestrowNumbers", "Regular", LATIN + OTHER_SCRIPTS, NOTICE_LIBERATION)
    return 0


if __name__ == "__main__":
    sys.exit(main())
