#!/usr/bin/env bash
# Renders the program icon's PNGs from the SVG drawings beside this script.
# The PNGs are kept in the repository, so building needs neither librsvg nor
# ImageMagick; run this again after changing a drawing and commit the result
# (it needs the Debian packages librsvg2-bin and imagemagick).
#
# 16, 32 and 48 px are brought back to the 16 colours of the VGA palette with a
# one-bit transparency mask, as an old program icon would have them, so they stay
# sharp instead of smudged by anti-aliasing. 256 px keeps its smooth edges.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

palette=()
for c in 000000 800000 008000 808000 000080 800080 008080 c0c0c0 \
         808080 ff0000 00ff00 ffff00 0000ff ff00ff 00ffff ffffff; do
  palette+=("xc:#$c")
done
convert -size 1x1 "${palette[@]}" +append "$tmp/palette.png"

sixteen_colours() {  # in out
  convert "$1" \
    \( -clone 0 -alpha off +dither -remap "$tmp/palette.png" \) \
    \( -clone 0 -alpha extract -threshold 50% \) \
    -delete 0 -alpha off -compose CopyOpacity -composite \
    -define png:exclude-chunks=date,time "$2"
}

rsvg-convert -w 16 -h 16 trivot-16.svg -o "$tmp/16.png"
sixteen_colours "$tmp/16.png" trivot-16.png
for size in 32 48; do
  rsvg-convert -w $size -h $size trivot.svg -o "$tmp/$size.png"
  sixteen_colours "$tmp/$size.png" trivot-$size.png
done
rsvg-convert -w 256 -h 256 trivot.svg -o trivot-256.png
