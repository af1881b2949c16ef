#!/usr/bin/env bash
# Runs inside the tool namespace that netns-run made (see scripts/screenshots):
# plant, Xvfb, the tool, then the three pictures.
set -euo pipefail
work=$1 build=$2 geometry=$3 scale=$4 out=$5
time_scale=0.05
# A display of its own: the X sockets are shared with every other namespace
# of the machine, so a fixed number would meet another run's tool.
display=
for n in $(seq $((100 + $$ % 500)) 999); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=:$n; break; }
done
[ -n "$display" ] || { echo "no free X display" >&2; exit 1; }

ip netns exec "$QMT_NETNS_PLANT" "$build/sim/quintor-sim" --config "$work/plant.conf" \
  --control "$work/sim.sock" --time-scale "$time_scale" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
Xvfb "$display" -screen 0 "${geometry}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
tool_pid=
cleanup() {
  [ -n "$tool_pid" ] && kill -TERM "$tool_pid" 2>/dev/null || true
  kill -TERM "$sim_pid" "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 1 100); do
  grep -q '^READY' "$work/sim.out" 2>/dev/null && break
  sleep 0.1
done
grep -q '^READY' "$work/sim.out" || { cat "$work/sim.err" >&2; exit 1; }
export DISPLAY=$display
for _ in $(seq 1 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

# A settings folder of its own: the user's column widths never show here.
export XDG_CONFIG_HOME=$work/config-$geometry
export XDG_DATA_HOME=$work/data-$geometry
export QT_SCALE_FACTOR=$scale
# The release team's key in the tool's keyring.
"$build/cli/qmt" keys import "$work/release-team.asc" >/dev/null
cd "$work"
# --debug: the status texts on standard error tell when the transfer runs.
QMT_TIME_SCALE="$time_scale" "$build/app/quintor-maintenance-tool" --debug >"$work/tool.log" 2>&1 &
tool_pid=$!

shot() {  # shot NAME WINDOW: the window as the screen shows it
  import -window "$2" "$out/$1.png"
  echo "  $out/$1.png"
}
main=$(xdotool search --sync --name '^Valdren QUINTOR Maintenance Tool$' | head -n 1)
xdotool windowfocus --sync "$main"
sleep 3  # the first search and its painting
shot window-search "$main"

# Firmware by keyboard: the path field has the focus, "..." is next. First
# the file SHA256SUMS disagrees with, then the one it lists.
choose() {
  xdotool key Tab space
  dialog=$(xdotool search --sync --name '^Select Firmware File$' | head -n 1)
  xdotool windowfocus --sync "$dialog"
  xdotool type --delay 20 "$1"
  xdotool key Return
  # Gone, and the file read and checked.
  for _ in $(seq 1 100); do
    xdotool search --name '^Select Firmware File$' >/dev/null 2>&1 || break
    sleep 0.1
  done
  sleep 1
  xdotool windowfocus --sync "$main"
}
choose firmware9_0_0_1.qn
shot window-firmware-refused "$main"
xdotool key shift+Tab
choose firmware9_0_0_0.qn
shot window-firmware-signed "$main"
xdotool key alt+s alt+u
# The confirmation names the devices, the version and the file's SHA-256.
confirm=$(xdotool search --sync --name '^Firmware Update$' | head -n 1)
xdotool windowfocus --sync "$confirm"
sleep 0.5
xdotool key alt+y
prompt=$(xdotool search --sync --name '^Enter Password$' | head -n 1)
xdotool windowfocus --sync "$prompt"
xdotool type --delay 20 KRW60718
xdotool key Return
# Into the first transfer: the progress bar in the Status cell.
for _ in $(seq 1 400); do
  grep -qE ' [3-9][0-9] %$' "$work/tool.log" && break
  sleep 0.05
done
shot window-campaign "$main"
summary=$(xdotool search --sync --name '^Firmware Update$' | head -n 1)
sleep 1
shot window-summary root
xdotool windowfocus --sync "$summary"
xdotool key Return

# The history of that campaign: the campaign above, its devices below.
xdotool windowfocus --sync "$main"
xdotool key alt+h
history=$(xdotool search --sync --name '^Campaign History$' | head -n 1)
sleep 1
shot window-history "$history"
xdotool windowfocus --sync "$history"
xdotool key Escape

# An empty search behind a firewall that drops the answers: the hint.
xdotool windowfocus --sync "$main"
xdotool key alt+c
wait "$tool_pid" || true
nft add table inet qmt_shots
nft 'add chain inet qmt_shots input { type filter hook input priority 0; policy drop; }'
QMT_TIME_SCALE="$time_scale" "$build/app/quintor-maintenance-tool" >>"$work/tool.log" 2>&1 &
tool_pid=$!
main=$(xdotool search --sync --name '^Valdren QUINTOR Maintenance Tool$' | head -n 1)
sleep 3
shot window-empty-search "$main"
nft delete table inet qmt_shots
