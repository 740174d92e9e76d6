#!/usr/bin/env bash
# Draws the window's images into resources/images with ImageMagick.
# Shapes are given in the image's own pixels and drawn eight times larger,
# then scaled down, which gives clean anti-aliased edges. Each glyph is also
# drawn at twice its size as <name>@2x.png, from the same shapes, for scaled
# displays: Qt picks that file by its name where the device pixel ratio is
# above 1. The arrows and the product icons are drawn at twice the size they
# are shown at already. The PNGs are committed, so the build never needs
# ImageMagick; run this again after changing a shape.
set -euo pipefail
cd "$(dirname "$0")/../images"

S=8 # 16 while the @2x images are drawn
white80='rgba(255,255,255,0.8)'
white55='rgba(255,255,255,0.55)'
blue='#007AFF'
round='stroke-linecap round stroke-linejoin round'

# Scales "x,y" pairs (and lone numbers) of an MVG text by S.
up() {
    local out=() word
    for word in $1; do
        if [[ $word =~ ^[0-9.]+(,[0-9.]+)?$ ]]; then
            local x=${word%%,*} y=${word#*,}
            if [[ $word == *,* ]]; then
                out+=("$(awk -v a="$x" -v b="$y" -v s=$S 'BEGIN { printf "%g,%g", a * s, b * s }')")
            else
                out+=("$(awk -v a="$x" -v s=$S 'BEGIN { printf "%g", a * s }')")
            fi
        else
            out+=("$word")
        fi
    done
    echo "${out[*]}"
}

save() {
    convert - -filter Lanczos -resize "$1x$1" -define png:exclude-chunks=date,time -strip "PNG32:$2"
}

# draw <size> <out> <convert options with MVG in image pixels...>
draw() {
    local size=$1 out=$2
    shift 2
    local args=() a
    for a in "$@"; do args+=("$(up "$a")"); done
    convert -size "$((size * S))x$((size * S))" xc:none "${args[@]}" png:- | save "$((size * S / 8))" "$out"
}

# glyph <size> <out> <options...>: the image and its @2x twin, the same
# shapes drawn on twice the pixels.
glyph() {
    local size=$1 out=$2
    shift 2
    draw "$size" "$out" "$@"
    S=16 draw "$size" "${out%.png}@2x.png" "$@"
}

# tile <size> <gradient> <out> <glyph options...>: rounded tile with a
# diagonal gradient under a glyph.
tile() {
    local size=$1 gradient=$2 out=$3
    shift 3
    local big=$((size * S)) radius=$((size * S * 22 / 100))
    local args=() a
    for a in "$@"; do args+=("$(up "$a")"); done
    convert -size "${big}x${big}" -define gradient:angle=135 "gradient:$gradient" \
        \( -size "${big}x${big}" xc:none -fill white -draw "roundrectangle 0,0 $((big - 1)),$((big - 1)) $radius,$radius" \) \
        -alpha set -compose DstIn -composite -compose Over "${args[@]}" png:- | save "$size" "$out"
}

# Title strip (32 x 32 buttons, 10 px glyphs).
glyph 32 minimize.png -stroke "$white80" -strokewidth 1.5 -draw "$round line 11,16 21,16"
glyph 32 close.png -stroke "$white80" -strokewidth 1.5 -draw "$round line 11,11 21,21" -draw "$round line 21,11 11,21"

# Chevrons of the Custom button, shown at 16 x 16.
draw 32 'arrow_down@2x.png' -fill none -stroke "$white80" -strokewidth 3 -draw "$round polyline 10,13 16,19 22,13"
draw 32 'arrow_up@2x.png' -fill none -stroke "$white80" -strokewidth 3 -draw "$round polyline 10,19 16,13 22,19"

# Folder of the workspace browse button.
glyph 32 browser.png -fill none -stroke "$white55" -strokewidth 1.5 \
    -draw "$round path 'M 9,11 L 14,11 L 16,13 L 23,13 L 23,22 L 9,22 Z'"

# Check box: 14 px when unticked, 16 px when ticked.
glyph 14 checkbox_off.png -fill 'rgba(255,255,255,0.04)' -stroke "$white55" -strokewidth 1 \
    -draw "roundrectangle 0.75,0.75 13.25,13.25 3,3"
tick="$round polyline 4.5,8.5 7,11 11.5,5.5"
glyph 16 checkbox_on.png -fill "$blue" -draw "roundrectangle 0,0 15.9,15.9 3,3" \
    -fill none -stroke white -strokewidth 2 -draw "$tick"
glyph 16 checkbox_on_disable.png -fill '#2B4160' -draw "roundrectangle 0,0 15.9,15.9 3,3" \
    -fill none -stroke 'rgba(255,255,255,0.6)' -strokewidth 2 -draw "$tick"

# Radio pair of the scope buttons.
glyph 16 radio_unselect.png -fill none -stroke "$white55" -strokewidth 1 -draw "circle 8,8 8,1.5"
glyph 16 radio_select.png -fill "$blue" -draw "circle 8,8 8,1" -fill white -draw "circle 8,8 8,5"

# Product icons (80 px, shown at 40 px): a cube for Render, a play mark for
# the Launcher.
tile 80 '#8C8FE2-#A675FF' render_icon.png -fill none -stroke white -strokewidth 5 \
    -draw "$round path 'M 40,17 L 60,28.5 L 60,51.5 L 40,63 L 20,51.5 L 20,28.5 Z'" \
    -draw "$round polyline 20,28.5 40,40 60,28.5" -draw "$round line 40,40 40,63"
tile 80 '#3D9BFF-#0058D6' launcher_icon.png -fill white -stroke white -strokewidth 6 \
    -draw "$round path 'M 32,25 L 57,40 L 32,55 Z'"

# Application icon: an arrow into a tray, in every size of the ICO.
tile 256 '#8C8FE2-#007AFF' app_icon_256.png -fill none -stroke white -strokewidth 20 \
    -draw "$round line 128,52 128,146" \
    -draw "$round polyline 88,108 128,148 168,108" \
    -draw "$round polyline 58,150 58,196 198,196 198,150"
convert app_icon_256.png -define icon:auto-resize=256,64,48,32,16 app_icon.ico
rm app_icon_256.png
