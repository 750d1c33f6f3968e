#!/usr/bin/env bash
# Draws the fake product server's pictures and clips
# (tests/fixtures/product-server/media/) from the built-in artwork in seed/:
# what creators could have uploaded to the product server, that is animated
# GIFs, animated PNGs, animated WebPs, frame sequences, still pictures that
# get a motion preset, and videos.
#
#   tools/make_fixture_media.sh [OUTPUT_DIR]
#
# Each picture is one seed SVG rendered with rsvg-convert, recoloured and set
# in motion frame by frame with ImageMagick (a bob, a sway, a squash, a pulse,
# a flicker, or two poses taking turns), then written by ImageMagick (GIF,
# PNG) or ffmpeg (animated PNG, animated WebP, MP4). Nothing is random, and
# the encoders are told to leave out dates and version strings, so a run
# writes the same files as the last one.
#
# The fixture's one SVG (dancing-frog-remix.svg) and the older small test
# patterns (the GIF search's gif-*.gif and gif-clip.mp4, retro-tv.gif, the
# pixel-flame and wave-hand frames, balloon, star-sticker and donut,
# ocean-waves.webm) are kept as they are and not made here.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/tests/fixtures/product-server/media}
seed="$here/seed"
work=$(mktemp -d /tmp/kobalune-fixture-media.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# ImageMagick without dates, text chunks or a different palette per run.
png_clean=(-strip -define png:exclude-chunks=date,time,tEXt,zTXt,iTXt)

# Renders a seed SVG to fit inside WxH, centred on a transparent WxH canvas,
# with a margin of M pixels so that the motion never leaves the canvas:
# render NAME.svg W H M OUT.png [IMAGEMAGICK OPTIONS...]
render() {
  local svg=$1 w=$2 h=$3 m=$4 target=$5
  shift 5
  rsvg-convert --keep-aspect-ratio -w $((w - 2 * m)) -h $((h - 2 * m)) "$seed/$svg" -o "$work/render.png"
  convert "$work/render.png" "$@" -background none -gravity center -extent "${w}x${h}" "${png_clean[@]}" "PNG32:$target"
}

# One frame of a motion: frame BASE.png N COUNT MOTION AMOUNT OUT.png
# The phase runs once round the circle over the COUNT frames, so each clip
# loops without a jump.
frame() {
  local base=$1 n=$2 count=$3 motion=$4 amount=$5 target=$6 w h s c
  read -r w h < <(identify -format '%w %h\n' "$base")
  read -r s c < <(awk -v n="$n" -v k="$count" 'BEGIN { a = 6.283185307 * n / k; printf "%.4f %.4f\n", sin(a), cos(a) }')
  local srt
  case $motion in
    # Up and down.
    bob) srt=$(awk -v s="$s" -v a="$amount" -v w="$w" -v h="$h" 'BEGIN { printf "%g,%g 1 0 %g,%g", w/2, h/2, w/2, h/2 - a*s }') ;;
    # Up and down twice as fast, leaning into the hop.
    hop) srt=$(awk -v s="$s" -v a="$amount" -v w="$w" -v h="$h" 'BEGIN { t = s < 0 ? -s : s; printf "%g,%g 1 %g %g,%g", w/2, h/2, a/3*s, w/2, h/2 - a*t }') ;;
    # Turning to and fro about the middle.
    sway) srt=$(awk -v s="$s" -v a="$amount" -v w="$w" -v h="$h" 'BEGIN { printf "%g,%g 1 %g %g,%g", w/2, h/2, a*s, w/2, h/2 }') ;;
    # Wider and lower, then narrower and taller, standing on the bottom edge.
    squash) srt=$(awk -v s="$s" -v a="$amount" -v w="$w" -v h="$h" 'BEGIN { printf "%g,%g %g,%g 0 %g,%g", w/2, h, 1 + a*s, 1 - a*s, w/2, h }') ;;
    # Growing and shrinking about the middle.
    pulse) srt=$(awk -v s="$s" -v a="$amount" -v w="$w" -v h="$h" 'BEGIN { printf "%g,%g %g 0 %g,%g", w/2, h/2, 1 + a*s, w/2, h/2 }') ;;
    # Hovering with a tilt.
    tilt) srt=$(awk -v s="$s" -v c="$c" -v a="$amount" -v w="$w" -v h="$h" 'BEGIN { printf "%g,%g 1 %g %g,%g", w/2, h/2, a/2*c, w/2, h/2 - a*s }') ;;
    # Brighter and darker, in place.
    flicker)
      convert "$base" -modulate "$(awk -v s="$s" -v a="$amount" 'BEGIN { printf "%d", 100 + a*s }')" "${png_clean[@]}" "PNG32:$target"
      return ;;
    *) echo "unknown motion $motion" >&2; exit 1 ;;
  esac
  convert "$base" -virtual-pixel transparent -background none -distort SRT "$srt" "${png_clean[@]}" "PNG32:$target"
}

# The COUNT frames of a motion as $work/NAME-01.png ...:
# frames NAME BASE.png COUNT MOTION AMOUNT
frames() {
  local name=$1 base=$2 count=$3 motion=$4 amount=$5 n
  for ((n = 0; n < count; n++)); do
    frame "$base" "$n" "$count" "$motion" "$amount" "$(printf '%s/%s-%02d.png' "$work" "$name" $((n + 1)))"
  done
}

# Two poses taking turns, each held for HOLD frames, with a bob:
# turns NAME A.png B.png HOLD AMOUNT
turns() {
  local name=$1 a=$2 b=$3 hold=$4 amount=$5 n=0 pose i
  for pose in "$a" "$b"; do
    for ((i = 0; i < hold; i++)); do
      frame "$pose" "$n" $((2 * hold)) bob "$amount" "$(printf '%s/%s-%02d.png' "$work" "$name" $((n + 1)))"
      n=$((n + 1))
    done
  done
}

# Writers, from $work/NAME-NN.png at FPS frames per second.
to_gif() { # to_gif NAME FPS OUT.gif
  convert -delay "$((100 / $2))" -dispose Background -loop 0 "$work/$1"-[0-9][0-9].png -channel A -threshold 50% +channel "$3"
}
to_apng() { # to_apng NAME FPS OUT.png: with a palette of 128 colours, a tenth the size
  ffmpeg -v error -y -framerate "$2" -i "$work/$1-%02d.png" \
    -vf "split[a][b];[a]palettegen=max_colors=128:reserve_transparent=1:stats_mode=full[p];[b][p]paletteuse=dither=none:alpha_threshold=128" \
    -plays 0 -f apng -pred mixed -fflags +bitexact "$3"
}
to_webp() { # to_webp NAME FPS OUT.webp
  ffmpeg -v error -y -framerate "$2" -i "$work/$1-%02d.png" -c:v libwebp_anim -loop 0 -lossless 0 -quality 80 -pix_fmt yuva420p -fflags +bitexact "$3"
}
to_frames() { # to_frames NAME OUT-PREFIX: OUT-PREFIX-001.png ...
  local file n=1
  for file in "$work/$1"-[0-9][0-9].png; do
    convert "$file" "${png_clean[@]}" "PNG32:$(printf '%s-%03d.png' "$2" "$n")"
    n=$((n + 1))
  done
}

# --- The three characters, each with a picture per state ---------------------

# Moss the Frog: the dancing frog in a mossier green; idle (animated PNG),
# walk (GIF), sleep (animated WebP, darker and breathing slowly).
render dancing-frog.svg 140 120 8 "$work/moss.png" -modulate 100,90,92
render dancing-frog.svg 140 120 8 "$work/moss-night.png" -modulate 70,70,92
frames moss-idle "$work/moss.png" 8 bob 4
to_apng moss-idle 8 "$out/moss-idle.png"
frames moss-walk "$work/moss.png" 8 hop 6
to_gif moss-walk 10 "$out/moss-walk.gif"
frames moss-sleep "$work/moss-night.png" 8 squash 0.04
to_webp moss-sleep 4 "$out/moss-sleep.webp"

# Comet Fox: the kitsune; idle (GIF, swaying), run (four PNG frames, hopping).
render kitsune.svg 150 140 10 "$work/fox.png"
frames comet-fox-idle "$work/fox.png" 8 sway 4
to_gif comet-fox-idle 8 "$out/comet-fox-idle.gif"
frames comet-fox-run "$work/fox.png" 4 hop 8
to_frames comet-fox-run "$out/comet-fox-run"

# Bit Bot: the robot in orange; idle (animated WebP), wave (animated PNG,
# the waving pose taking turns with the standing one).
render robot-idle.svg 120 140 8 "$work/bot.png" -modulate 100,110,40
render robot-wave.svg 120 140 8 "$work/bot-wave.png" -modulate 100,110,40
frames bit-bot-idle "$work/bot.png" 8 bob 4
to_webp bit-bot-idle 8 "$out/bit-bot-idle.webp"
turns bit-bot-wave "$work/bot.png" "$work/bot-wave.png" 3 3
to_apng bit-bot-wave 6 "$out/bit-bot-wave.png"

# --- Pictures and effects ---------------------------------------------------

# GIFs.
render cat-idle.svg 120 96 6 "$work/loaf.png" -modulate 100,80,108
frames cat-loaf "$work/loaf.png" 8 squash 0.03
to_gif cat-loaf 6 "$out/cat-loaf.gif"
render sparkles.svg 112 112 4 "$work/confetti.png" -modulate 100,130,130 -background '#1b1b3a' -flatten
frames confetti-pop "$work/confetti.png" 8 flicker 30
to_gif confetti-pop 8 "$out/confetti-pop.gif"
render snowman.svg 112 128 8 "$work/snowman.png"
frames frosty-snowman "$work/snowman.png" 8 sway 5
to_gif frosty-snowman 8 "$out/frosty-snowman.gif"
render pumpkin.svg 128 120 4 "$work/pumpkin.png" -modulate 100,100,90
frames haunted-pumpkin "$work/pumpkin.png" 6 flicker 35
to_gif haunted-pumpkin 6 "$out/haunted-pumpkin.gif"
render cat-walk.svg 128 104 6 "$work/ninja.png" -modulate 55,30,100
frames ninja-cat "$work/ninja.png" 8 hop 6
to_gif ninja-cat 10 "$out/ninja-cat.gif"
render sparkles.svg 112 112 6 "$work/fireflies.png" -modulate 100,120,70
frames firefly-swarm "$work/fireflies.png" 6 pulse 0.12
to_gif firefly-swarm 6 "$out/firefly-swarm.gif"
render duck-idle.svg 120 120 6 "$work/duck.png"
render duck-quack.svg 120 120 6 "$work/duck-quack.png"
turns loud-duck "$work/duck.png" "$work/duck-quack.png" 3 2
to_gif loud-duck 6 "$out/loud-duck.gif"
render cat-sleep.svg 128 96 6 "$work/nap.png" -modulate 100,0
frames nap-cat "$work/nap.png" 8 squash 0.03
to_gif nap-cat 4 "$out/nap-cat.gif"

# Animated PNGs.
render gift-idle.svg 112 120 6 "$work/gift.png"
render gift-open.svg 112 120 6 "$work/gift-open.png"
turns gift-stack "$work/gift.png" "$work/gift-open.png" 4 3
to_apng gift-stack 6 "$out/gift-stack.png"
render pixel-heart.svg 112 100 12 "$work/heart.png"
frames beating-heart "$work/heart.png" 6 pulse 0.1
to_apng beating-heart 8 "$out/beating-heart.png"
render baby-dragon.svg 128 112 8 "$work/dragon.png" -modulate 100,110,145
frames tiny-dragon "$work/dragon.png" 8 tilt 5
to_apng tiny-dragon 8 "$out/tiny-dragon.png"

# Animated WebPs.
render slime.svg 128 112 10 "$work/slime.png" -modulate 100,110,160
frames boss-slime "$work/slime.png" 8 squash 0.07
to_webp boss-slime 8 "$out/boss-slime.webp"
render ufo.svg 128 120 8 "$work/saucer.png" -modulate 100,100,130
frames flying-saucer "$work/saucer.png" 8 tilt 6
to_webp flying-saucer 8 "$out/flying-saucer.webp"
render jellyfish.svg 96 128 10 "$work/jelly.png" -modulate 100,110,75
frames bubble-jelly "$work/jelly.png" 8 bob 6
to_webp bubble-jelly 8 "$out/bubble-jelly.webp"
render plant.svg 96 128 8 "$work/spinach.png" -modulate 100,130,95
frames ispanak-kafa "$work/spinach.png" 8 sway 5
to_webp ispanak-kafa 8 "$out/ispanak-kafa.webp"

# A frame sequence.
render sparkles.svg 96 96 6 "$work/sakura.png" -modulate 100,90,40
frames sakura-sparkles "$work/sakura.png" 4 pulse 0.15
to_frames sakura-sparkles "$out/sakura-sparkles"

# Stills that the server gives a motion preset.
render pixel-ghost.svg 112 112 4 "$out/ghost-lantern.png" -modulate 100,100,80
render controller.svg 128 96 4 "$out/arcade-pad.png"
render coffee.svg 104 120 4 "$out/warm-mug.png"
render cassette.svg 128 88 4 "$out/mixtape.png" -modulate 100,100,170
# A still without motion, for the drafts and the uploads under review.
render boba.svg 100 100 6 "$out/work-in-progress.png" -modulate 100,15

# A video: an aurora's colours drifting over two seconds, in MP4.
ffmpeg -v error -y -f lavfi -i "gradients=s=160x96:c0=0x0b1a3a:c1=0x3ddc97:c2=0x7aa2ff:c3=0x14304f:nb_colors=4:speed=0.03:d=2:r=12:seed=7" \
  -c:v libx264 -preset veryslow -crf 30 -pix_fmt yuv420p -movflags +faststart -an -fflags +bitexact -flags:v +bitexact -map_metadata -1 "$out/aurora-ribbon.mp4"

ls -l "$out"
