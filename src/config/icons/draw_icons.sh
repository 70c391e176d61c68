#!/bin/sh
# Redraws the program's icon set (32, 64, 128 and 256 pixels) with ImageMagick: a rounded
# square in an indigo-to-teal gradient carrying a white "V". The PNGs are committed; the build
# decodes 32x32.png into the window icon.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 1024x1024 -define gradient:direction=SouthEast gradient:'#3b2a8f'-'#0f9d9a' \
  "$work/fill.png"
convert -size 1024x1024 xc:black -fill white -draw 'roundrectangle 48,48 975,975 200,200' \
  "$work/mask.png"
convert "$work/fill.png" "$work/mask.png" -alpha off -compose CopyOpacity -composite \
  "$work/square.png"
convert "$work/square.png" -fill none -stroke white -strokewidth 120 \
  -draw 'stroke-linecap round stroke-linejoin round polyline 300,300 512,730 724,300' \
  "$work/icon.png"

for size in 32 64 128 256; do
  convert "$work/icon.png" -filter Lanczos -resize "${size}x${size}" -strip -depth 8 \
    -define png:color-type=6 "${size}x${size}.png"
done
