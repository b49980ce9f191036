#!/usr/bin/env bash
# Generates the media files the tests play, with the ffmpeg command, into the
# folder given (default: build/fixtures). Files already there are kept, so the
# script is cheap to run before every test run.
#
# The media are made once per machine into a cache outside the checkout and
# linked into the folder: every clone and build folder shares them, and only
# a changed script (or another ffmpeg) makes them again. The cache is
# $XDG_CACHE_HOME/vantelo/fixtures (~/.cache/vantelo/fixtures), one folder per
# version of this script, the eight last used kept. VANTELO_FIXTURE_CACHE names
# another cache folder, or "off" to make the media in the folder itself.
#
# Each fixture is one line below: name, then the ffmpeg arguments that make it.
set -euo pipefail
out="${1:-$(dirname "$0")/../build/fixtures}"
mkdir -p "$out"
destination="$out"

cache_root="${VANTELO_FIXTURE_CACHE:-}"
if [ -z "$cache_root" ]; then
  if [ -n "${XDG_CACHE_HOME:-}" ]; then cache_root="$XDG_CACHE_HOME/vantelo/fixtures"
  elif [ -n "${HOME:-}" ]; then cache_root="$HOME/.cache/vantelo/fixtures"
  else cache_root=off
  fi
fi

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

make_all() {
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
# Shorter than the audio a sound session waits for before playing (2400 frames).
make tone_50ms.wav $(tone 0.05) -ac 2 -c:a pcm_s16le -f wav
make tone_15s.wav $(tone 15) -ac 2 -c:a pcm_s16le -f wav
make tone_48k_stereo.m4a $(tone) -ac 2 -c:a aac -b:a 128k -f ipod
# AAC whose sound starts at its very first sample: a 1 kHz sine of amplitude
# 0.5 on both channels, in an MPEG-4 file, a QuickTime movie and bare ADTS.
aac_sine() { echo -f lavfi -i "aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000:d=1"; }
make aac_sine_from_start.m4a $(aac_sine) -c:a aac -b:a 192k -f ipod
make aac_sine_from_start.mov $(aac_sine) -c:a aac -b:a 192k -f mov
make aac_sine_from_start.aac $(aac_sine) -c:a aac -b:a 192k -f adts
# AIFF, whose header and first audio fit in 2 KB (a pipe that stalls after them).
make tone_200ms.aiff $(tone 0.2) -ac 2 -c:a pcm_s16be -f aiff
# A still.
make bars_1920x1080.png -f lavfi -i "testsrc2=size=1920x1080:rate=1:duration=1" -frames:v 1 -f image2 -c:v png

# Containers and codecs the movie reader tells apart.
# MPEG-2 in a DVD program stream with DVD LPCM sound (the muxer warns about
# its buffer model for LPCM; only fatal errors matter here).
make mpeg2_pal.vob $(bars 720x576 25 1) $(tone 1) -ac 2 \
  -c:v mpeg2video -b:v 2M -c:a pcm_s16be -loglevel fatal -f vob
# IMX D-10 (MPEG-2 4:2:2 intra, 50 Mb/s, 608 lines) in MXF.
make imx50_pal.mxf $(bars 720x608 25 0.2) $(tone 0.2) -ac 2 \
  -c:v mpeg2video -pix_fmt yuv422p -g 1 -flags +ildct+ilme -top 1 -dc 10 -intra_vlc 1 -non_linear_quant 1 \
  -qmin 1 -qmax 3 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 -rc_init_occupancy 2000000 -ps 1 \
  -c:a pcm_s16le -f mxf_d10
# XDCAM-style MPEG-2 4:2:2 in QuickTime: 720p 50 and 1080i 25 (top field first).
make xdcam422_720p50.mov $(bars 1280x720 50 0.5) -c:v mpeg2video -pix_fmt yuv422p -b:v 4M -g 12 -f mov
make xdcam422_1080i25.mov $(bars 1920x1080 25 0.5) \
  -c:v mpeg2video -pix_fmt yuv422p -b:v 4M -flags +ilme+ildct -top 1 -g 12 -f mov
# DV frames told apart by their size and header: DVCPRO PAL, DV NTSC, DVCPRO50 PAL.
make dvcpro_pal.dv $(bars 720x576 25 0.4) -c:v dvvideo -pix_fmt yuv411p -f dv
make dv_ntsc.dv $(bars 720x480 30000/1001 0.2) -c:v dvvideo -pix_fmt yuv411p -f dv
make dvcpro50_pal.dv $(bars 720x576 25 0.2) -c:v dvvideo -pix_fmt yuv422p -f dv
# DNxHD interlaced (compression ID 1242) and progressive (1253) in QuickTime,
# which keeps no field order, and interlaced in MXF, which does.
make dnxhd_1080i25.mov $(bars 1920x1080 25 0.12) -c:v dnxhd -b:v 120M -pix_fmt yuv422p -flags +ildct -top 1 -f mov
make dnxhd_1080p25.mov $(bars 1920x1080 25 0.2) -c:v dnxhd -b:v 36M -pix_fmt yuv422p -f mov
make dnxhd_1080i25.mxf $(bars 1920x1080 25 0.12) -c:v dnxhd -b:v 120M -pix_fmt yuv422p -flags +ildct -top 1 -f mxf
# Sound only in a QuickTime movie.
make aac_only.mov $(tone 1) -ac 2 -c:a aac -b:a 128k -f mov
# A drop-frame time-code track starting at 01:00:00;00, 29.97 frames a second.
make h264_2997_dftc.mov $(bars 320x240 30000/1001 1) \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -timecode "01:00:00;00" -metadata title="Drop-frame bars" -f mov
# One audio track of each PCM layout in a QuickTime movie.
make pcm_layouts.mov $(bars 160x120 25 0.4) $(tone 0.4) -map 0:v -map 1:a -map 1:a -map 1:a -map 1:a \
  -map 1:a -map 1:a -map 1:a -map 1:a -c:v mpeg4 -c:a:0 pcm_s16le -c:a:1 pcm_s16be -c:a:2 pcm_s24le \
  -c:a:3 pcm_s32be -c:a:4 pcm_f32le -c:a:5 pcm_f64be -c:a:6 pcm_alaw -c:a:7 pcm_mulaw -f mov
# Long-GOP H.264 (GOPs of 50 frames, 2 B frames) whose frames show their own
# index: the left half's grey is (index mod 16) x 16 + 8, the right half's
# (index / 16) x 16 + 8.
make h264_longgop_index.mov -f lavfi \
  -i "nullsrc=s=320x240:r=25:d=4,geq=lum='if(lt(X,W/2),mod(N,16)*16+8,floor(N/16)*16+8)':cb=128:cr=128" \
  -c:v libx264 -preset ultrafast -qp 12 -pix_fmt yuv420p -g 50 -bf 2 -f mov
# The same frames in a transport stream (no index: seeks search by time).
make h264_longgop_index.ts -f lavfi \
  -i "nullsrc=s=320x240:r=25:d=4,geq=lum='if(lt(X,W/2),mod(N,16)*16+8,floor(N/16)*16+8)':cb=128:cr=128" \
  -c:v libx264 -preset ultrafast -qp 12 -pix_fmt yuv420p -g 50 -bf 2 -f mpegts
# Frames that show their own index as above at 50 frames a second, in a
# transport stream (sessions dropping every other frame for a 25 output).
make h264_index_50.ts -f lavfi \
  -i "nullsrc=s=160x120:r=50:d=2,geq=lum='if(lt(X,W/2),mod(N,16)*16+8,floor(N/16)*16+8)':cb=128:cr=128" \
  -c:v libx264 -preset ultrafast -qp 12 -pix_fmt yuv420p -g 25 -bf 2 -f mpegts
# ProRes 422 HQ frames that show their own index as above (50, at 25 a second).
make prores_index.mov -f lavfi \
  -i "nullsrc=s=320x240:r=25:d=2,geq=lum='if(lt(X,W/2),mod(N,16)*16+8,floor(N/16)*16+8)':cb=128:cr=128" \
  -c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le -f mov
# The same with frame 23 cut out: the frame before it lasts two frames.
make prores_index_cut.mov -f lavfi \
  -i "nullsrc=s=320x240:r=25:d=2,geq=lum='if(lt(X,W/2),mod(N,16)*16+8,floor(N/16)*16+8)':cb=128:cr=128" \
  -vf "select='not(eq(n\,23))'" -fps_mode passthrough \
  -c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le -f mov
# The long-GOP index frames in a transport stream with frame 37 cut out: its
# time is missing from the stream, the frames around it keep theirs.
make h264_index_cut.ts -f lavfi \
  -i "nullsrc=s=320x240:r=25:d=4,geq=lum='if(lt(X,W/2),mod(N,16)*16+8,floor(N/16)*16+8)':cb=128:cr=128" \
  -vf "select='not(eq(n\,37))'" -fps_mode passthrough \
  -c:v libx264 -preset ultrafast -qp 12 -pix_fmt yuv420p -g 50 -bf 2 -f mpegts
# DNxHD frames that show their own index as above (ten, at 25 a second).
make dnxhd_index.mov -f lavfi \
  -i "nullsrc=s=1920x1080:r=25:d=0.4,geq=lum='if(lt(X,W/2),mod(N,16)*16+8,floor(N/16)*16+8)':cb=128:cr=128" \
  -c:v dnxhd -b:v 36M -pix_fmt yuv422p -f mov
# 720 x 576 MPEG-2 4:2:2 intra clips with PCM sound whose pictures carry their
# own number n in two coarse luma blocks: the left half's level is
# 32 + 12 x (n mod 16), the right half's 32 + 12 x floor(n / 16) (n up to 255,
# every level inside video range, so the number reads back from RGB as well).
# index_clip <name> p|i <first number> <seconds>: a progressive clip numbers
# its frames, 25 a second; an interlaced one (top field first, 25 frames a
# second) numbers its fields, the top field of frame k showing first + 2k and
# the bottom field first + 2k + 1. A first number lets clips continue one
# numbering. The sound (16-bit stereo, 48 kHz) carries the number too: every
# sample of frame k's 1920 is 100 x (n + 1), n being the frame's number (its
# top field's in an interlaced clip), so that silence never reads as a number.
index_clip() {
  local name="$1" scan="$2" first="$3" seconds="$4"
  local number="lum='if(lt(X,W/2),32+12*mod(N+$first,16),32+12*floor((N+$first)/16))':cb=128:cr=128"
  local video=(-c:v mpeg2video -pix_fmt yuv422p -g 1 -qscale:v 2)
  local step=1
  [ "$scan" = i ] && step=2
  local level="100*($first+$step*floor(n/1920)+1)/32768"
  local sound=(-f lavfi -i "aevalsrc=exprs='$level|$level':s=48000:d=$seconds")
  if [ "$scan" = i ]; then
    make "$name" -f lavfi -i "nullsrc=s=720x576:r=50:d=$seconds,geq=$number,tinterlace=mode=interleave_top,setfield=tff" \
      "${sound[@]}" -ac 2 "${video[@]}" -flags +ilme+ildct -top 1 -field_order tt -c:a pcm_s16le -f mov
  else
    make "$name" -f lavfi -i "nullsrc=s=720x576:r=25:d=$seconds,geq=$number" \
      "${sound[@]}" -ac 2 "${video[@]}" -c:a pcm_s16le -f mov
  fi
}
index_clip index_576p25.mov p 0 1
index_clip index_576i25.mov i 0 1
# Two clips of each kind whose numbers run on from the first to the second
# (the join of two clips played back to back).
index_clip join_576p25_first.mov p 0 1
index_clip join_576p25_second.mov p 25 1
index_clip join_576i25_first.mov i 0 1
index_clip join_576i25_second.mov i 50 1
# Thirty seconds of small bars: a long clip that reads quickly.
make bars_160x120_30s.mov $(bars 160x120 25 30) -c:v mpeg2video -g 25 -f mov
# Progressive MPEG-2 4:2:2 intra clips whose frames carry their number n as
# index_clip's do (from a first number) and whose 16-bit stereo PCM sound
# carries it too: every sample of frame k's share of the sound (the 48 kHz
# cadence of the clip's rate: frame k starts at sample floor(k x 48000 / rate))
# is 64 x (first + k + 1) on both channels.
# index_av_clip <name> <width>x<height> <rate as num/den> <first number> <frames>
index_av_clip() {
  local name="$1" size="$2" rate="$3" first="$4" frames="$5"
  local num="${rate%/*}" den="${rate#*/}"
  local number="lum='if(lt(X,W/2),32+12*mod(N+$first,16),32+12*floor((N+$first)/16))':cb=128:cr=128"
  local sound="64*($first+floor(((n+1)*$num-1)/(48000*$den))+1)/32768"
  make "$name" -f lavfi -i "nullsrc=s=$size:r=$rate,geq=$number,trim=end_frame=$frames" \
    -f lavfi -i "aevalsrc=$sound|$sound:s=48000,atrim=end_sample=$(( frames * 48000 * den / num ))" \
    -c:v mpeg2video -pix_fmt yuv422p -g 1 -qscale:v 2 -c:a pcm_s16le -f mov
}
index_av_clip index_av_576p25_a.mov 720x576 25/1 0 10
index_av_clip index_av_576p25_b.mov 720x576 25/1 50 10
index_av_clip index_av_2997_a.mov 320x240 30000/1001 0 10
index_av_clip index_av_2997_b.mov 320x240 30000/1001 50 10
index_av_clip index_av_1440x1080p25.mov 1440x1080 25/1 0 5
# The video mixer's RGB outputs: one second of pure red at 320x240.
make red_320x240p25.mov -f lavfi -i "color=c=red:s=320x240:r=25,trim=end_frame=25" \
  -c:v mpeg2video -pix_fmt yuv422p -g 1 -qscale:v 2 -f mov
# Graphic movie items: 100 frames (4 s at 25) carrying their number as above,
# three seconds of bars, and a text file named as a movie.
index_av_clip movie_index_320p25.mov 320x240 25/1 0 100
make bars_160x120_3s.mov $(bars 160x120 25 3) -c:v mpeg2video -g 25 -f mov
[ -s "$out/text_named.mov" ] || printf 'This is a text file, not a movie.\n' > "$out/text_named.mov"
# Clips for the previews whose frames carry their number n as the index clips
# do (left half 32 + 12 x (n mod 16), right half 32 + 12 x floor(n / 16)), and
# whose sound carries it too: both channels hold the level (n + 1) x 300
# (16-bit) through frame n, so that a chunk of sound tells its frame. The sound
# runs a tenth of a second past the last frame, so that the last frame's sound
# is whole whatever the rate's cadence.
# preview_clip <name> <size> <rate> <seconds> <video codec arguments...>
preview_clip() {
  local name="$1" size="$2" rate="$3" seconds="$4"; shift 4
  local sound_seconds; sound_seconds="$(awk -v s="$seconds" 'BEGIN { print s + 0.1 }')"
  make "$name" -f lavfi -i "nullsrc=s=$size:r=$rate:d=$seconds,geq=lum='if(lt(X,W/2),32+12*mod(N,16),32+12*floor(N/16))':cb=128:cr=128" \
    -f lavfi -i "aevalsrc=exprs='(floor(t*$rate)+1)*300/32768':s=48000:d=$sound_seconds:c=stereo" \
    "$@" -c:a pcm_s16le -f mov
}
x264_gop10=(-c:v libx264 -preset ultrafast -qp 12 -pix_fmt yuv420p -g 10 -keyint_min 10 -sc_threshold 0 -bf 2)
# Intra-frame only (DV), 25 frames a second.
preview_clip preview_dv_25.mov 720x576 25 2 -c:v dvvideo -pix_fmt yuv420p
# Long-GOP H.264 (a key frame every 10 frames) at 25, 29.97 and 15 frames a second.
preview_clip preview_longgop_25.mov 320x240 25 4 "${x264_gop10[@]}"
preview_clip preview_longgop_2997.mov 160x120 30000/1001 1 "${x264_gop10[@]}"
preview_clip preview_longgop_15.mov 160x120 15 2 "${x264_gop10[@]}"
# The on-air playlist's clips (1920 x 1080): each picture carries its clip
# number and a frame number as binary bars in a band across rows 440-639,
# away from the corners: bit b of the clip number is the 80-pixel bar at
# x = 160 + 80 b (three bits), bit b of the frame number the one at
# x = 480 + 80 b (eight bits), a set bit white (235), a clear one black (16),
# the rest of the picture grey. The sound (16-bit stereo, 48 kHz) is a DC
# level per frame, 64 x (n + 1) for frame n, on the cadence of the clip's
# rate (as index_av_clip's). C is made at 59.94 frames a second and then
# interlaced top field first, so the top field of frame k carries 2k and the
# bottom field 2k + 1 while its sound carries k.
# onair_picture <clip> <rate> <frames>: the filter chain of the pictures.
onair_picture() {
  local bit="gt(bitand(%s\,pow(2\,floor((X-%d)/80)))\,0)"
  local clipbit framebit
  printf -v clipbit "$bit" "$1" 160
  printf -v framebit "$bit" N 480
  echo "nullsrc=s=1920x200:r=$2,format=yuv422p,trim=end_frame=$3,geq=lum='if(between(X,160,399),16+219*$clipbit,if(between(X,480,1119),16+219*$framebit,128))':cb=128:cr=128,pad=1920:1080:0:440:color=gray"
}
onair_sound() { # onair_sound <rate> <frames>
  local num="${1%/*}" den="${1#*/}"
  local level="64*(floor(((n+1)*$num-1)/(48000*$den))+1)/32768"
  echo "aevalsrc=$level|$level:s=48000,atrim=end_sample=$(( $2 * 48000 * den / num ))"
}
make onair_a_prores.mov -f lavfi -i "$(onair_picture 1 30000/1001 90)" -f lavfi -i "$(onair_sound 30000/1001 90)" \
  -c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le -c:a pcm_s16le -f mov
make onair_b_h264.mov -f lavfi -i "$(onair_picture 2 30000/1001 150)" -f lavfi -i "$(onair_sound 30000/1001 150)" \
  -c:v libx264 -preset veryfast -crf 16 -pix_fmt yuv420p -g 30 -bf 2 -c:a pcm_s16le -f mov
make onair_c_mpeg2_1080i.mxf -f lavfi -i "$(onair_picture 3 60000/1001 60),tinterlace=mode=interleave_top,setfield=tff" \
  -f lavfi -i "$(onair_sound 30000/1001 30)" -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M \
  -bufsize 17825792 -flags +ilme+ildct -top 1 -field_order tt -g 12 -bf 2 -c:a pcm_s16le -f mxf
make onair_d_dnxhd_1080i50.mxf -f lavfi -i "$(onair_picture 4 25 50),setfield=tff" -f lavfi -i "$(onair_sound 25/1 50)" \
  -c:v dnxhd -b:v 120M -pix_fmt yuv422p -flags +ildct -top 1 -c:a pcm_s16le -f mxf
# In points on air: 36 frames (three GOPs of 12 in the MPEG-2 clip) of
# 29.97 frames a second carrying their codes as above, clip 6 MPEG-2 4:2:2
# 1080i in MXF with open GOPs and B frames, clip 7 ProRes in QuickTime, whose
# 24-bit stereo sound counts its samples from 0 (sample s is s), so that a
# sound that starts early, late or silent shows at its first sample.
onair_ramp() { echo "aevalsrc=n/8388608|n/8388608:s=48000,atrim=end_sample=$1"; }
make onair_inpoint_mpeg2_1080i.mxf -f lavfi -i "$(onair_picture 6 60000/1001 72),tinterlace=mode=interleave_top,setfield=tff" \
  -f lavfi -i "$(onair_ramp 57658)" -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M \
  -bufsize 17825792 -flags +ilme+ildct -top 1 -field_order tt -g 12 -bf 2 -sc_threshold 1000000000 -c:a pcm_s24le -f mxf
make onair_inpoint_prores.mov -f lavfi -i "$(onair_picture 7 30000/1001 36)" -f lavfi -i "$(onair_ramp 57658)" \
  -c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le -c:a pcm_s24le -f mov
# The same for H.264 with B frames in GOPs of 12 and for DNxHD, both in
# QuickTime, carrying clip numbers 2 and 4 as the on-air clips of their codecs.
make onair_inpoint_h264.mov -f lavfi -i "$(onair_picture 2 30000/1001 36)" -f lavfi -i "$(onair_ramp 57658)" \
  -c:v libx264 -preset veryfast -crf 16 -pix_fmt yuv420p -g 12 -keyint_min 12 -sc_threshold 0 -bf 2 \
  -c:a pcm_s24le -f mov
make onair_inpoint_dnxhd.mov -f lavfi -i "$(onair_picture 4 30000/1001 36)" -f lavfi -i "$(onair_ramp 57658)" \
  -c:v dnxhd -b:v 45M -pix_fmt yuv422p -c:a pcm_s24le -f mov
make onair_e_still.png -f lavfi -i "$(onair_picture 5 1 1)" -frames:v 1 -pix_fmt rgb24 -c:v png -f image2
# F: two seconds of 24-bit stereo whose samples count up by one from 0.
make onair_f_ramp.wav -f lavfi -i "aevalsrc=n/8388608|n/8388608:s=48000,atrim=end_sample=96000" \
  -c:a pcm_s24le -f wav
# The station logo of the on-air playlist: 300 x 200, half transparent.
make onair_logo.png -f lavfi -i "color=c=0xE04020@0.5:s=300x200,format=rgba" -frames:v 1 -c:v png -f image2
# CEA-608 captions in QuickTime: "Hello" in field 1 at 0 s.
if [ ! -s "$out/captions_608.mov" ]; then
  printf 'Scenarist_SCC V1.0\n\n00:00:00:00\t9420 9420 94ae 94ae 9452 9452 97a2 97a2 c8e5 ecec ef80 942c 942c 942f 942f\n' \
    > "$out/.captions_608.scc"
  make captions_608.mov $(bars 320x240 25 2) -f scc -i "$out/.captions_608.scc" -map 0 -map 1 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:s copy -f mov
  rm -f "$out/.captions_608.scc"
fi
# Uncompressed 10-bit 4:2:2 in QuickTime.
make v210_pal.mov $(bars 720x576 25 0.2) -c:v v210 -f mov
# Interlaced MPEG-2 PAL, lower field first, and NTSC (480 lines), upper field first.
make mpeg2_pal_bff.mov $(bars 720x576 25 0.2) -c:v mpeg2video -pix_fmt yuv422p -b:v 8M -flags +ilme+ildct -top 0 \
  -g 5 -f mov
make mpeg2_ntsc_tff.mov $(bars 720x480 30000/1001 0.2) -c:v mpeg2video -pix_fmt yuv422p -b:v 8M -flags +ilme+ildct \
  -top 1 -g 5 -f mov
# Long-GOP MPEG-2 in a transport stream, with sound.
make mpeg2_pal.ts $(bars 720x576 25 2) $(tone) -ac 2 -c:v mpeg2video -b:v 4M -g 12 -bf 2 -c:a mp2 -f mpegts

# H.264 in a transport stream whose picture shrinks mid-way: 640x360 for a
# second, then 320x240 (two streams joined, the second's times following on).
if [ ! -s "$out/h264_size_change.ts" ]; then
  make .size_a.ts $(bars 640x360 25 1) -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -bf 2 -f mpegts
  make .size_b.ts $(bars 320x240 25 1) -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -bf 2 \
    -output_ts_offset 1 -f mpegts
  cat "$out/.size_a.ts" "$out/.size_b.ts" > "$out/.tmp-h264_size_change.ts"
  mv "$out/.tmp-h264_size_change.ts" "$out/h264_size_change.ts"
  rm -f "$out/.size_a.ts" "$out/.size_b.ts"
fi

# Horizontal grey bands 96 lines high whose luma steps by 16 from 16 at the
# top (line n: 16 + 16 x floor(n / 96)), Cb 96, Cr 160: a row pattern the
# decoders must hand out intact, line for line. One QuickTime clip per codec.
rows() { echo -f lavfi -i "nullsrc=s=$1:r=25:d=${2:-0.4},geq=lum='16+16*floor(Y/96)':cb=96:cr=160"; }
make rows_prores.mov $(rows 1280x720 0.2) -c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le -f mov
make rows_h264.mov $(rows 1280x720) -c:v libx264 -preset ultrafast -qp 10 -pix_fmt yuv420p -g 12 -bf 2 -f mov
make rows_mpeg2.mov $(rows 720x576) -c:v mpeg2video -pix_fmt yuv420p -qscale:v 2 -g 12 -bf 2 -f mov
make rows_dv.mov $(rows 720x576 0.2) -c:v dvvideo -pix_fmt yuv420p -f mov
make rows_dnxhd.mov $(rows 1920x1080 0.2) -c:v dnxhd -b:v 36M -pix_fmt yuv422p -f mov
make rows_mjpeg.mov $(rows 1280x720 0.2) -c:v mjpeg -q:v 2 -pix_fmt yuvj422p -f mov
# IMX 50 (625 lines) whose 32 blanking lines are black (16) and whose picture
# lines alternate 200 (even coded lines) and 120 (odd): the first line handed
# out tells where the crop starts.
make imx50_rows.mxf -f lavfi \
  -i "nullsrc=s=720x608:r=25:d=0.2,geq=lum='if(lt(Y,32),16,if(mod(Y,2),120,200))':cb=128:cr=128" \
  -c:v mpeg2video -pix_fmt yuv422p -g 1 -flags +ildct+ilme -top 1 -dc 10 -intra_vlc 1 -non_linear_quant 1 \
  -qmin 1 -qmax 3 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 -rc_init_occupancy 2000000 -ps 1 -f mxf_d10
# 1080 clips of two seconds for the decoders' benchmark: long-GOP 10-bit
# 4:2:2 H.264 at 59.94, Motion-JPEG and DNxHD (ProRes and MPEG-2 above).
make h264_422p10_1080p5994.mov $(bars 1920x1080 60000/1001) -c:v libx264 -preset veryfast -pix_fmt yuv422p10le \
  -b:v 50M -maxrate 50M -bufsize 25M -g 60 -bf 2 -f mov
# The same H.264 in a transport stream (decoded on the movie reader's codec context).
make h264_422p10_1080p5994.ts -i "$out/h264_422p10_1080p5994.mov" -c copy -f mpegts
make mjpeg_1080p25.mov $(bars 1920x1080 25) -c:v mjpeg -q:v 3 -pix_fmt yuvj422p -f mov
make dnxhd_1080i25_2s.mov $(bars 1920x1080 25) -c:v dnxhd -b:v 120M -pix_fmt yuv422p -flags +ildct -top 1 -f mov
# Stills: a PNG one pixel narrower than 1080p, and small JPEG, GIF, TIFF and BMP.
still() { echo -f lavfi -i "testsrc2=size=$1:rate=1:duration=1" -frames:v 1; }
make still_1919x1080.png $(still 1920x1080) -vf "format=rgb24,crop=1919:1080:0:0" -c:v png -f image2
make still_320x240.jpg $(still 320x240) -c:v mjpeg -pix_fmt yuvj420p -f image2
make still_320x240.gif $(still 320x240) -c:v gif -f image2
make still_320x240.tiff $(still 320x240) -c:v tiff -f image2
make still_320x240.bmp $(still 320x240) -c:v bmp -f image2
# AAC in ADTS, and MP3s with cover pictures in their ID3 tags: one JPEG front
# cover (stored as made), one PNG front cover, and a PNG back cover followed by
# the JPEG front cover and a PNG artist picture.
make tone_48k_stereo.aac $(tone) -ac 2 -c:a aac -b:a 128k -f adts
make cover_160x120.jpg $(still 160x120) -c:v mjpeg -pix_fmt yuvj420p -f image2
make cover_160x120.png $(still 160x120) -c:v png -f image2
make tone_cover_jpeg.mp3 $(tone) -i "$out/cover_160x120.jpg" -map 0:a -map 1:v -ac 2 -c:a libmp3lame -c:v copy \
  -disposition:v attached_pic -metadata:s:v comment="Cover (front)" -id3v2_version 3 -f mp3
make tone_cover_png.mp3 $(tone) -i "$out/cover_160x120.png" -map 0:a -map 1:v -ac 2 -c:a libmp3lame -c:v copy \
  -disposition:v attached_pic -metadata:s:v comment="Cover (front)" -id3v2_version 3 -f mp3
make tone_three_pictures.mp3 $(tone) -i "$out/cover_160x120.png" -i "$out/cover_160x120.jpg" \
  -map 0:a -map 1:v -map 2:v -map 1:v -ac 2 -c:a libmp3lame -c:v copy -disposition:v attached_pic \
  -metadata:s:v:0 comment="Cover (back)" -metadata:s:v:1 comment="Cover (front)" \
  -metadata:s:v:2 comment="Lead artist/lead performer/soloist" -id3v2_version 3 -f mp3

# Clips for in points: 36 frames at 25 a second whose pictures show their own
# index as h264_longgop_index's do, in GOPs of 12 where the codec has GOPs,
# and whose 16-bit stereo sound carries each sample's own number s (left
# s mod 32768, right floor(s / 32768)), so that a sound that starts a sample
# early, late or silent shows.
# inpoint_clip <name> <width>x<height> <format> <video codec arguments...>
inpoint_clip() {
  local name="$1" size="$2" format="$3"; shift 3
  make "$name" -f lavfi \
    -i "nullsrc=s=$size:r=25,trim=end_frame=36,geq=lum='if(lt(X,W/2),mod(N,16)*16+8,floor(N/16)*16+8)':cb=128:cr=128" \
    -f lavfi -i "aevalsrc=exprs='mod(n\,32768)/32768|floor(n/32768)/32768':s=48000,atrim=end_sample=69120" \
    "$@" -c:a pcm_s16le -f "$format"
}
mpeg2_422_gop12=(-c:v mpeg2video -pix_fmt yuv422p -b:v 8M -minrate 8M -maxrate 8M -bufsize 2M -g 12 -sc_threshold 1000000000)
x264_gop12=(-c:v libx264 -preset ultrafast -qp 12 -pix_fmt yuv420p -g 12 -keyint_min 12 -sc_threshold 0)
# Long-GOP MPEG-2 4:2:2 in MXF: open GOPs with B frames (the second GOP's
# first B frames refer to the first GOP), closed GOPs, and no B frames.
inpoint_clip inpoint_mpeg2_422_open.mxf 320x240 mxf "${mpeg2_422_gop12[@]}" -bf 2
inpoint_clip inpoint_mpeg2_422_closed.mxf 320x240 mxf "${mpeg2_422_gop12[@]}" -bf 2 -flags +cgop
inpoint_clip inpoint_mpeg2_422_ip.mxf 320x240 mxf "${mpeg2_422_gop12[@]}" -bf 0
# The open GOPs in QuickTime, and intra-frame MPEG-2 4:2:2 in MXF.
inpoint_clip inpoint_mpeg2_422_open.mov 320x240 mov "${mpeg2_422_gop12[@]}" -bf 2
inpoint_clip inpoint_mpeg2_422_intra.mxf 320x240 mxf -c:v mpeg2video -pix_fmt yuv422p -g 1 -qscale:v 2
# H.264 with B frames: closed GOPs, and open GOPs (a recovery point instead of IDR).
inpoint_clip inpoint_h264_closed.mov 320x240 mov "${x264_gop12[@]}" -bf 2
inpoint_clip inpoint_h264_open.mov 320x240 mov "${x264_gop12[@]}" -bf 2 -x264-params open-gop=1
# Both in transport streams (no sound: the stream takes no plain PCM), where
# H.264 is decoded on the movie reader's own codec context and MPEG-2 times
# are repaired from the picture headers.
inpoint_clip inpoint_h264_closed.ts 320x240 mpegts "${x264_gop12[@]}" -bf 2 -an
inpoint_clip inpoint_mpeg2_422_open.ts 320x240 mpegts "${mpeg2_422_gop12[@]}" -bf 2 -an
# Intra-frame codecs in QuickTime, whose sound packets (1024 samples) do not
# begin on frames: ProRes, DNxHD; and DNxHD in MXF.
inpoint_clip inpoint_prores.mov 320x240 mov -c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le
inpoint_clip inpoint_dnxhd.mov 1920x1080 mov -c:v dnxhd -b:v 36M -pix_fmt yuv422p
inpoint_clip inpoint_dnxhd.mxf 1920x1080 mxf -c:v dnxhd -b:v 36M -pix_fmt yuv422p

# Hostile media: an MPEG-2 elementary stream (packets for the header
# parser), and damaged copies of small clips in damaged/: cut off at half
# their length, and with 64 bytes of their header and 64 of their middle
# flipped. The media fuzz target starts from them; the readers must refuse
# them or read them within their bytes.
make mpeg2_pal.m2v $(bars 720x576 25 0.2) -c:v mpeg2video -b:v 2M -g 4 -bf 1 -f mpeg2video
flip() { # flip <file> <offset> <count>: every byte xor 0x5A
  local file="$1" at="$2" count="$3" i b
  for ((i = at; i < at + count; i++)); do
    b="$(od -An -tu1 -j "$i" -N1 "$file" | tr -d ' ')"
    [ -n "$b" ] || break
    printf "\\$(printf '%03o' $((b ^ 0x5A)))" | dd of="$file" bs=1 seek="$i" conv=notrunc status=none
  done
}
damage() { # damage <clip> <truncated|flipped>
  local source="$out/$1" target="$out/damaged/$2-$1" size
  [ -s "$target" ] || [ ! -s "$source" ] && return 0
  mkdir -p "$out/damaged"
  size="$(stat -c %s "$source")"
  case "$2" in
    truncated) head -c $((size / 2)) "$source" > "$target.tmp" ;;
    flipped) cp "$source" "$target.tmp"; flip "$target.tmp" 16 64; flip "$target.tmp" $((size / 2)) 64 ;;
  esac
  mv "$target.tmp" "$target"
}
for clip in h264_2997_dftc.mov imx50_pal.mxf mpeg2_pal.vob pcm_layouts.mov tone_50ms.wav h264_index_50.ts; do
  damage "$clip" truncated
  damage "$clip" flipped
done
}

# Links every file of the cache folder into the destination: hard links where
# both are on one file system, symbolic links otherwise.
link_into() {
  local file
  for file in "$1"/*; do
    ln -f "$file" "$2/" 2>/dev/null || ln -sfn "$file" "$2/$(basename "$file")"
  done
}

if [ "$cache_root" = off ]; then
  make_all
else
  key=$( { cat "${BASH_SOURCE[0]}"; ffmpeg -version 2>/dev/null | head -n 1; } | sha256sum | cut -c1-16)
  cached="$cache_root/$key"
  mkdir -p "$cache_root"
  # One clone at a time makes, links or prunes; the others wait their turn.
  exec 9>"$cache_root/.lock"
  flock 9
  if [ ! -d "$cached" ]; then
    partial="$cache_root/.partial-$key-$$"
    trap 'rm -rf "$partial"' EXIT
    rm -rf "$partial"
    mkdir -p "$partial"
    out="$partial"
    make_all
    # Read-only: a test that wrote into a fixture would change it for every clone.
    chmod a-w "$partial"/*
    mv "$partial" "$cached"
    trap - EXIT
    out="$destination"
  fi
  touch "$cached"
  link_into "$cached" "$destination"
  # Versions of the script not used lately go (clones that linked them keep
  # their hard links; symbolic links are made again at their next run).
  ls -1dt "$cache_root"/*/ 2>/dev/null | tail -n +9 | while read -r old; do rm -rf "$old"; done
  flock -u 9
fi

echo "make-fixtures: media in $destination"
