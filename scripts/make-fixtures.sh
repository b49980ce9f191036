#!/usr/bin/env bash
# Generates the media files the tests play, with the ffmpeg command, into the
# folder given (default: build/fixtures). Files already there are kept, so the
# script is cheap to run before every test run.
#
# Each fixture is one line below: name, then the ffmpeg arguments that make it.
set -euo pipefail
out="${1:-$(dirname "$0")/../build/fixtures}"
mkdir -p "$out"

# Two seconds of colour bars with a moving frame counter, and a 1 kHz tone.
bars() { echo -f lavfi -i "testsrc2=size=$1:rate=$2:duration=${3:-2}"; }
tone() { echo -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=${1:-2}"; }

make() {
  local name="$1"; shift
  [ -s "$out/$name" ] && return 0
  local tmp="$out/.tmp-$name"
  if ! ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$tmp" ; then
    rm -f "$tmp"; echo "make-fixtures: could not make $name" >&2; return 1
  fi
  mv "$tmp" "$out/$name"
}

# 1080i 59.94 MPEG-2 4:2:2 in MXF, top field first, stereo 24-bit PCM.
make mpeg2_422_1080i5994.mxf $(bars 1920x1080 30000/1001) $(tone) -ac 2 \
  -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 17825792 \
  -flags +ilme+ildct -top 1 -field_order tt -g 12 -bf 2 -c:a pcm_s24le -f mxf
# ProRes 422 in QuickTime, 1080p 25.
make prores_1080p25.mov $(bars 1920x1080 25) $(tone) -ac 2 \
  -c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le -c:a pcm_s16le -f mov
# H.264 in MP4 and in a transport stream, 720p 50.
make h264_720p50.mp4 $(bars 1280x720 50) $(tone) -ac 2 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -b:a 128k -f mp4
make h264_720p50.ts $(bars 1280x720 50) $(tone) -ac 2 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a mp2 -b:a 192k -f mpegts
# DV (PAL) raw and in AVI.
make dv_pal.dv $(bars 720x576 25) $(tone) -ac 2 -ar 48000 \
  -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -f dv
make dv_pal.avi $(bars 720x576 25) $(tone) -ac 2 \
  -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -f avi
# Sound files.
make tone_48k_stereo.wav $(tone) -ac 2 -c:a pcm_s16le -f wav
make tone_48k_stereo.m4a $(tone) -ac 2 -c:a aac -b:a 128k -f ipod
# A still.
make bars_1920x1080.png -f lavfi -i "testsrc2=size=1920x1080:rate=1:duration=1" -frames:v 1 -f image2 -c:v png

echo "make-fixtures: media in $out"
