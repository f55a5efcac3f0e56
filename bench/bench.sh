#!/usr/bin/env bash
# Measures Duoscope on the simulated camera and on MJPEG written by other
# encoders, against the floor of its per-set work and against GStreamer
# pipelines showing the same frames. Prints one table and keeps it in
# BUILD_DIR/bench.md; with --update-readme it also goes into bench/README.md
# between the bench markers.
#   bench/bench.sh BUILD_DIR [SECONDS] [--update-readme]   (./dev bench builds, then runs it)
set -euo pipefail
source "$(dirname "$0")/lib.sh"  # $root, $build, $work and the helpers
seconds=${2:-20}
update_readme=${3:-}
tck=$(getconf CLK_TCK)

cpu=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
cores=$(nproc)
echo "== $cpu, $cores cores; load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== floor: the per-set work without a window (Google Benchmark)"
export VANTRA_SIM_SCENARIO=$root/bench/frames.json
"$build/bin/floor_bench" --benchmark_format=json >"$work/floor.json"
floor() { calc "$(jq ".benchmarks[] | select(.name | startswith(\"$1\")) | .cpu_time" "$work/floor.json")"; }
floor_ms=$(floor BM_PacedAt30)
floor_hot_ms=$(floor BM_BackToBack)
mkdir "$work/jpeg"
"$build/bin/floor_bench" --dump "$work/jpeg"
unset VANTRA_SIM_SCENARIO

start_xvfb

# recording NAME WIDTH HEIGHT COMMAND...: a folder $work/NAME of 60 colour
# frames written by another encoder (COMMAND writes them to the file pattern
# given as its last argument) and one depth picture, with a scenario that
# plays it.
recording() {
    local name=$1 width=$2 height=$3
    shift 3
    mkdir -p "$work/$name/color" "$work/$name/depth"
    "$@" "$work/$name/color/%04d.jpg" >/dev/null 2>&1 ||
        { echo "making the $name recording failed: $*" >&2 && exit 1; }
    cp "$work/depth.png" "$work/$name/depth/"
    cat >"$work/$name.json" <<JSON
{ "devices": [ { "profiles": {
      "depth": [ {"format": "Y16", "width": 640, "height": 480, "fps": 30} ],
      "color": [ {"format": "MJPG", "width": $width, "height": $height, "fps": 30} ] } } ],
  "stream": { "realtime": true, "source": "$name" } }
JSON
}
echo "== recordings made by other encoders"
ffmpeg -loglevel error -f lavfi -i "nullsrc=s=640x480,geq=lum='2000+X'" -frames:v 1 \
    -pix_fmt gray16le "$work/depth.png"
gst() { gst-launch-1.0 -q videotestsrc num-buffers=60 pattern=smpte horizontal-speed=4 \
    ! "video/x-raw,format=$1,width=1280,height=720" ! jpegenc ! multifilesink location="$2"; }
ff() { ffmpeg -loglevel error -f lavfi -i "testsrc2=size=$2:rate=30" -frames:v 60 \
    -pix_fmt "$1" -c:v mjpeg -q:v 3 "$3"; }
recording gst-420 1280 720 gst I420
recording gst-422 1280 720 gst Y42B
recording ffmpeg-420 1280 720 ff yuvj420p 1280x720
recording ffmpeg-422 1280 720 ff yuvj422p 1280x720
recording ffmpeg-422-1080p 1920 1080 ff yuvj422p 1920x1080
# The built-in scene at 1920 x 1080, the reference for the recording of that size.
sed 's/"width": 1280, "height": 720/"width": 1920, "height": 1080/' "$root/bench/viewer.json" \
    >"$work/scene-1080p.json"

# viewer_run SCENARIO [COMMAND...]: Duoscope (or the command) on it for
# $seconds s from the moment its window shows to the ESC that ends it; leaves
# the CPU clock ticks and minor page faults of its threads, summed by role, in
# $work/roles (and of all but the SDK's as the role "viewer"), and sets shown,
# run_s and peak_kb. OpenCV's worker threads are started by the processing
# thread and carry its name, so they count with it.
viewer_run() {
    start_duoscope "$@"
    local pid=$viewer_pid t0 t1
    thread_ticks "$pid" >"$work/ticks0"
    t0=$(now)
    sleep "$seconds"
    thread_ticks "$pid" >"$work/ticks1"
    t1=$(now)
    peak_kb=$(kb VmHWM "$pid")
    stop_duoscope
    run_s=$(calc "$t1 - $t0")
    shown=$(sim_stat framesets_read)
    awk -v pid="$pid" '
        FNR == NR { ticks0[$1] = $2; faults0[$1] = $3; next }
        { role = $1 == pid ? "main" : $4 == "duo-capture" ? "capture" : $4 == "duo-process" ? "process" \
                 : $4 ~ /^vt-/ ? "sdk" : "toolkit"
          ticks[role] += $2 - ticks0[$1]; faults[role] += $3 - faults0[$1]
          if (role != "sdk") ticks["viewer"] += $2 - ticks0[$1] }
        END { for (r in ticks) print r, ticks[r], faults[r] }' "$work/ticks0" "$work/ticks1" >"$work/roles"
}
role() { awk -v r="$1" '$1 == r {t = $2} END {print t + 0}' "$work/roles"; }
faults() { awk -v r="$1" '$1 == r {t = $3} END {print t + 0}' "$work/roles"; }
per_set() { calc "($1) * 1000 / $tck / $shown"; }

# The peer on the camera that Duoscope reads: vantrasrc of this build's
# GStreamer plugin on the built-in scene, with the profiles that Duoscope
# picks (MJPG 1280 x 720 and Y16 640 x 480 at 30 fps), and GStreamer doing
# Duoscope's work: the colour frames decoded (jpegdec), the 16-bit depth
# frames turned into 8-bit grey (videoconvert), each scaled to 640 x 480,
# side by side in one 1280 x 480 window. Each pad has a queue, so that the
# colour and the depth work run on threads of their own, as GStreamer's
# pipelines with a source of two pads do.
plugin_dir=$build/gstreamer/plugins
[ -f "$plugin_dir/libgstvantra.so" ] ||
    { echo "$plugin_dir/libgstvantra.so is missing: configure $build with -DVANTRA_GSTREAMER=ON" >&2 && exit 1; }
camera_pipeline=(compositor name=mix sink_1::xpos=640 ! videoconvert ! ximagesink
    vantrasrc name=camera
    camera.color ! "image/jpeg,width=1280,height=720,framerate=30/1" ! queue ! jpegdec
    ! videoscale ! "video/x-raw,width=640,height=480" ! mix.sink_0
    camera.depth ! "video/x-raw,format=GRAY16_LE,width=640,height=480,framerate=30/1" ! queue
    ! videoconvert ! "video/x-raw,format=GRAY8" ! videoscale ! "video/x-raw,width=640,height=480"
    ! mix.sink_1)
# camera_run: that pipeline for $seconds s from the moment its window shows
# to SIGINT, which sets it to NULL and so has the SDK write its statistics.
# Appends to $work/vantrasrc.runs the sets read per second, the CPU per set
# of all threads but the SDK's (vt-sim), which is what Duoscope's row counts
# too, and the QoS messages that a late frame raises. Sets are the SDK's
# framesets_read, as for Duoscope.
camera_run() {
    echo "== round $round of $rounds: GStreamer with vantrasrc on the scene for $seconds s"
    rm -f "$work/stats.json"
    VANTRA_SIM_SCENARIO=$root/bench/viewer.json VANTRA_SIM_STATS=$work/stats.json \
        GST_PLUGIN_PATH=$plugin_dir gst-launch-1.0 -m "${camera_pipeline[@]}" >"$work/gst.log" 2>&1 &
    gst_pid=$!
    [ -n "$(wait_window gst-launch-1.0)" ] ||
        { cat "$work/gst.log" >&2 && echo "GStreamer with vantrasrc showed no window" >&2 && exit 1; }
    local t0 t1 ticks status=0
    thread_ticks "$gst_pid" >"$work/ticks0"
    t0=$(now)
    sleep "$seconds"
    thread_ticks "$gst_pid" >"$work/ticks1"
    t1=$(now)
    kill -INT "$gst_pid"
    wait "$gst_pid" || status=$?
    gst_pid=""
    [ -f "$work/stats.json" ] ||
        { cat "$work/gst.log" >&2 && echo "GStreamer with vantrasrc ended ($status) without the SDK's statistics" >&2 && exit 1; }
    ticks=$(awk 'FNR == NR { t0[$1] = $2; next } $4 !~ /^vt-/ { t += $2 - t0[$1] } END { print t + 0 }' \
        "$work/ticks0" "$work/ticks1")
    shown=$(sim_stat framesets_read)
    echo "$(calc "$shown / ($t1 - $t0)") $(per_set "$ticks") $(grep -c '(qos)' "$work/gst.log" || true)" \
        >>"$work/vantrasrc.runs"
}

# The sources take turns, three rounds of $seconds s each, and each figure
# is the median of its three: the machine is shared, and a slow spell then
# falls on every source alike instead of on one. Each source's CPU per set is
# compared with the built-in scene's of its size.
# The Python example viewer (python/examples/duoscope.py) runs after Duoscope
# on each source in each round, on the vantra package of this build.
python_viewer=(env "PYTHONPATH=$build/python" /usr/bin/python3 "$root/python/examples/duoscope.py")
sources=(scene gst-420 gst-422 ffmpeg-420 ffmpeg-422 scene-1080p ffmpeg-422-1080p)
rounds=3
for round in $(seq $rounds); do
    for source in "${sources[@]}"; do
        scenario=$work/$source.json
        [ "$source" = scene ] && scenario=$root/bench/viewer.json
        echo "== round $round of $rounds: Duoscope on $source for $seconds s"
        viewer_run "$scenario"
        # rate, CPU per set, faults per set, latency p50 and p99, CPU per
        # set of all threads but the SDK's
        echo "$(calc "$shown / $run_s") $(per_set "$(role main) + $(role capture) + $(role process)")" \
             "$(calc "($(faults main) + $(faults capture) + $(faults process)) / $shown")" \
             "$(sim_stat latency_ms_p50) $(sim_stat latency_ms_p99) $(per_set "$(role viewer)")" \
             >>"$work/$source.runs"
        if [ "$source" = scene ] && [ "$round" = 2 ]; then
            # The detail rows below are those of the scene's middle round.
            cp "$work/roles" "$work/scene.roles"
            scene_shown=$shown scene_run_s=$run_s scene_peak_kb=$peak_kb
            scene_dropped=$(($(sim_stat framesets_delivered) - $(sim_stat framesets_read)))
        fi
        echo "== round $round of $rounds: duoscope.py on $source for $seconds s"
        viewer_run "$scenario" "${python_viewer[@]}"
        # rate, CPU per set of all threads but the SDK's
        echo "$(calc "$shown / $run_s") $(per_set "$(role viewer)")" >>"$work/$source.py.runs"
        if [ "$source" = scene ]; then camera_run; fi
    done
done
# The start on the built-in scene, five times: the time from starting
# Duoscope to its first picture, and the latency p99 of its first 3 s (from
# the start to ESC), to set beside the p99 of whole runs.
for run in $(seq 5); do
    echo "== start-up $run of 5: Duoscope on the scene for its first 3 s"
    start_duoscope "$root/bench/viewer.json"
    sleep 3
    stop_duoscope
    echo "$first_picture_ms $(sim_stat latency_ms_p99)" >>"$work/startup.runs"
done
startup_median() { sort -n -k"$1" "$work/startup.runs" | awk -v c="$1" 'NR == 3 {print $c}'; }
startup_range() { sort -n -k"$1" "$work/startup.runs" | awk -v c="$1" 'NR == 1 {lo = $c} END {print lo " to " $c}'; }

# median SOURCE COLUMN: the middle one of the source's rounds.
median() { sort -n -k"$2" "$work/$1.runs" | awk -v c="$2" -v n=$(((rounds + 1) / 2)) 'NR == n {print $c}'; }
: >"$work/sources.md"
python_row=""
for source in "${sources[@]}"; do
    python_row+="${python_row:+; }$source $(median "$source.py" 2) / $(median "$source" 6)"
    python_row+=" ($(median "$source.py" 1) / $(median "$source" 1) sets/s)"
    cpu_ms=$(median "$source" 2)
    case $source in scene) scene_ms=$cpu_ms ref_ms=$cpu_ms ;; scene-1080p) ref_ms=$cpu_ms ;; esac
    echo "| $source | $(median "$source" 1) | $cpu_ms | $(calc "$cpu_ms / $ref_ms") |" \
         "$(median "$source" 3) | $(median "$source" 4) / $(median "$source" 5) |" >>"$work/sources.md"
done
cp "$work/scene.roles" "$work/roles"
camera_ms=$(median vantrasrc 2)
viewer_ms=$(median scene 6)  # Duoscope's threads but the SDK's, as the camera peer counts
camera_qos=$(awk '{printf "%s%s", (NR > 1 ? ", " : ""), $3}' "$work/vantrasrc.runs")
shown=$scene_shown run_s=$scene_run_s peak_kb=$scene_peak_kb
ours_ms=$scene_ms

# gst_run PIPELINE...: GStreamer showing the scene's frames for $seconds s
# from the moment its window shows; sets gst_ms, its CPU per frame (frames
# counted as time x 30), and gst_qos, the QoS messages that a late frame
# raises.
gst_run() {
    echo "== GStreamer: $* for $seconds s"
    gst-launch-1.0 -m "$@" >"$work/gst.log" 2>&1 &
    gst_pid=$!
    [ -n "$(wait_window gst-launch-1.0)" ] || { cat "$work/gst.log" >&2 && echo "GStreamer showed no window" >&2 && exit 1; }
    local g0 g1 ticks0 ticks1
    g0=$(now)
    ticks0=$(process_ticks "$gst_pid")
    sleep "$seconds"
    ticks1=$(process_ticks "$gst_pid")
    g1=$(now)
    kill -INT "$gst_pid"
    wait "$gst_pid" || true
    gst_pid=""
    gst_qos=$(grep -c '(qos)' "$work/gst.log" || true)
    gst_ms=$(calc "($ticks1 - $ticks0) * 1000 / $tck / (($g1 - $g0) * 30)")
}
colour_src=(multifilesrc location="$work/jpeg/%03d.jpg" index=0 loop=true caps="image/jpeg,framerate=30/1")
# One colour stream at its own size.
gst_run "${colour_src[@]}" ! jpegdec ! videoconvert ! ximagesink
single_ms=$gst_ms single_qos=$gst_qos
# Duoscope's work: the colour frames decoded, the 16-bit depth frames turned
# into 8-bit grey, each scaled to 640 x 480, side by side in one window.
gst_run compositor name=mix sink_1::xpos=640 ! videoconvert ! ximagesink \
    "${colour_src[@]}" ! jpegdec ! videoscale ! video/x-raw,width=640,height=480 ! mix.sink_0 \
    multifilesrc location="$work/jpeg/%03d.raw" index=0 loop=true \
    ! rawvideoparse format=gray16-le width=640 height=480 framerate=30/1 \
    ! videoconvert ! video/x-raw,format=GRAY8 ! videoscale ! video/x-raw,width=640,height=480 ! mix.sink_1
duo_ms=$gst_ms duo_qos=$gst_qos

table() {
    echo "Measured on $cpu, $cores cores, $(date +%Y-%m-%d); Duoscope on each source, in turns," \
         "$rounds rounds of $run_s s on Xvfb, the median of the rounds; GStreamer for $run_s s;" \
         "$(. /etc/os-release && echo "$PRETTY_NAME"), OpenCV $(pkg-config --modversion opencv4)." \
         "CPU and page faults are those of Duoscope's main, capture and processing threads."
    echo
    echo "| colour frames from | sets shown per second (of 30) | CPU per shown set, ms | vs. the scene of that size | minor page faults per set | latency p50 / p99, ms |"
    echo "|---|---|---|---|---|---|"
    cat "$work/sources.md"
    echo "| target | at least 29.5 | | at most 1.15 | under 10 | p99 under 33 |"
    echo
    echo "The built-in scene in detail:"
    echo
    echo "| measure | result | target |"
    echo "|---|---|---|"
    echo "| time from start to the first picture (median of 5 starts; all) | $(startup_median 1) ms ($(startup_range 1)) | |"
    echo "| latency p99 of the first 3 s (median of 5 starts; all) / of whole runs (above) | $(startup_median 2) ms ($(startup_range 2)) / $(median scene 5) ms | p99 under 33 |"
    echo "| sets dropped (delivered - shown, whole run) | $scene_dropped | |"
    echo "| - processing / capture / main | $(per_set "$(role process)") / $(per_set "$(role capture)") / $(per_set "$(role main)") ms | |"
    echo "| - Qt's own threads, not counted above | $(per_set "$(role toolkit)") ms | |"
    echo "| - the simulated camera's thread (vt-sim), not counted above | $(per_set "$(role sdk)") ms | |"
    echo "| main thread's CPU share | $(fmt=%.2f calc "$(role main) * 100 / $tck / $run_s") % of a core | under 1 % |"
    echo "| duoscope.py / Duoscope on each source in the same rounds: CPU per shown set of all threads but the SDK's, ms (sets shown per second) | $python_row | |"
    echo "| peak RSS of the viewer process | $(calc "$peak_kb / 1024") MB | |"
    echo "| floor: the same work without a window, one set every 1/30 s (process CPU per set) | $floor_ms ms | |"
    echo "| floor, sets back to back with warm caches | $floor_hot_ms ms | |"
    echo "| ours / floor (one set every 1/30 s) | $(calc "$ours_ms / $floor_ms") | at most 1.3 |"
    echo "| ours / floor (back to back) | $(calc "$ours_ms / $floor_hot_ms") | |"
    echo "| GStreamer, one colour stream at its size: jpegdec ! videoconvert ! ximagesink (QoS messages: $single_qos) | $single_ms ms per frame | |"
    echo "| ours / GStreamer, one colour stream | $(calc "$ours_ms / $single_ms") | |"
    echo "| GStreamer doing Duoscope's work: colour decoded, depth to grey, each scaled to 640 x 480, joined by compositor, one window (QoS messages: $duo_qos) | $duo_ms ms per set | |"
    echo "| ours / GStreamer, the same work | $(calc "$ours_ms / $duo_ms") | |"
    echo "| GStreamer doing Duoscope's work on the same camera: vantrasrc on the scene in each round after Duoscope, colour decoded, depth to grey, each scaled to 640 x 480, joined by compositor, one window; CPU per set read of all threads but the SDK's, the median of the rounds (QoS messages per round: $camera_qos) | $camera_ms ms per set ($(median vantrasrc 1) sets/s) | |"
    echo "| ours / GStreamer on the same camera, both of all threads but the SDK's (Duoscope: $viewer_ms ms) | $(calc "$viewer_ms / $camera_ms") | |"
}
table >"$work/bench.md"
keep_table bench "$update_readme"
