#!/usr/bin/env bash
# Whole batch updates of the Windows program under wine against the Linux
# ifb-sim over loopback TCP: the program as client and as server of the
# board, then a board that rejects the image and one whose OTA receiver never
# connects back. The upload runs through cmd.exe /C with our espota.exe, as on
# a technician's PC. Run by ctest (see windows.cmake) with wine's settings in
# the environment; usage: batch-under-wine.sh BIN_DIR IFB_SIM WORK_DIR
set -uo pipefail
# wine takes the Japanese locale (code page 932) from LC_ALL; this machine's
# own tools need not have it.
wine_locale=${LC_ALL:-ja_JP.UTF-8}
unset LC_ALL
bin=$1 sim=$2 work=$3
rm -rf "$work" && mkdir -p "$work" || exit 1
failures=0
fail() { echo "FAIL [$row]: $*"; failures=$((failures + 1)); }
# The program writes its console output in the ANSI code page (932).
utf8() { iconv -f CP932 -t UTF-8 "$1"; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# A loopback address of this run's own for the OTA receiver (UDP 3232), so
# that runs beside other tests never meet.
ota_host=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))

# Installs a portable copy into $1 (program folder + settings) with the board link
# settings given as the rest of the arguments (key=value).
install_copy() {
  local app=$1; shift
  mkdir -p "$app/Vardelintool"
  cp "$bin/ifb-updater.exe" "$bin/espota.exe" "$app/"
  local winapp
  winapp=$(LC_ALL=$wine_locale winepath -w "$app" 2>/dev/null)
  {
    printf '[Option]\r\n'
    # The first of two same keys counts: the row's own go first.
    for kv in "$@"; do printf '%s\r\n' "$kv"; done
    printf 'ComPort=COM9\r\nComSpeed=4\r\nUseUSB=2\r\nCHK_IFB_TIME=3000\r\nCONECT_WAIT_TIME=2000\r\n'
    printf 'Prog_WAIT_TIME=8000\r\nUSBWait_Mode=0\r\n'
    printf 'App_ESPOta=%s\\espota.exe\r\n' "$winapp"
  } >"$app/Vardelintool/ifb-updater.ini"
}

# The board's operation mode at the end: the last it was switched to, or the
# one it started with.
final_mode() {
  python3 - "$1" <<'PY'
import json, sys
mode = -1
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e.get("event") == "start": mode = e.get("mode", -1)
    if e.get("event") == "mode_change": mode = e.get("to", -1)
print(mode)
PY
}

# run NAME SERVER(0|1) EXPECTED_EXIT EXPECTED_TEXT [ifb-sim options...]; $extra:
# more settings lines.
extra=()
run() {
  row=$1
  local server=$2 want_rc=$3 want_text=$4; shift 4
  local dir=$work/$row app=$work/$row/app
  mkdir -p "$dir"
  local simargs=(--log "$dir/sim.log" --restart-ms 1500 --ota-host "$ota_host" "$@")
  local link=()
  if [ "$server" = 1 ]; then
    local port
    port=$(free_port)
    link=(fTCPServer=1 "TCPPort=$port")
    simargs=(--tcp-connect "127.0.0.1:$port" "${simargs[@]}")
  else
    simargs=(--tcp-listen 0 "${simargs[@]}")
  fi
  "$sim" "${simargs[@]}" >"$dir/sim.out" 2>&1 &
  local sim_pid=$!
  for _ in $(seq 100); do [ -s "$dir/sim.out" ] && break; sleep 0.05; done
  if [ "$server" = 0 ]; then
    local where
    where=$(head -1 "$dir/sim.out")
    link=(fTCPServer=0 TCPServAddr=127.0.0.1 "TCPServPort=${where##*:}")
  fi
  install_copy "$app" "${link[@]}" "${extra[@]}"
  local start=$SECONDS
  LC_ALL=$wine_locale timeout 180 wine "$app/ifb-updater.exe" --batch --yes >"$dir/out.raw" 2>"$dir/err.raw" </dev/null
  local rc=$?
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  utf8 "$dir/out.raw" >"$dir/out.txt"
  utf8 "$dir/err.raw" >"$dir/err.txt"
  echo "== $row: exit $rc in $((SECONDS - start)) s"
  [ "$rc" = "$want_rc" ] || fail "exit $rc, expected $want_rc"
  grep -qF -- "$want_text" "$dir/out.txt" "$dir/err.txt" || fail "no line \"$want_text\""
  local mode
  mode=$(final_mode "$dir/sim.log")
  [ "$mode" = 3 ] || fail "the board was left in mode $mode, not 3"
  grep -q '"event":"invitation"' "$dir/sim.log" || fail "espota.exe never invited the board"
  [ ! -e "$app/Vardelintool/UOf.bin" ] || fail "the firmware file was left behind"
  if [ "$failures" != 0 ] || [ "${IFB_SHOW_LOGS:-0}" = 1 ]; then
    echo "-- stdout"; grep -v '^\.*$' "$dir/out.txt"; echo "-- stderr"; cat "$dir/err.txt"
  fi
}

run client-ok 0 0 "IFB-ROMVer : 1022IFB00"
# The log of a good update, as the technician sees it (scripts/test-windows
# prints it).
{
  echo "-- stdout"
  grep -v '^\.*$' "$work/client-ok/out.txt"
  echo "-- stderr"
  cat "$work/client-ok/err.txt"
} >"$work/good-update.log"
cat "$work/good-update.log"
grep -qF "Link: TCP client, 127.0.0.1:" "$work/client-ok/err.txt" || fail "no TCP client line"
run server-ok 1 0 "IFB-ROMVer : 1022IFB00"
grep -qF "Link: TCP server, port " "$work/server-ok/err.txt" || fail "no TCP server line"
run image-rejected 0 1 "NG-B01: ボードがファームウェアを受け付けませんでした。" --ota-result br
# espota.exe gives up after two invitations of 10 s each; the wait for the
# board's verdict must outlast them.
extra=(Prog_WAIT_TIME=40000)
run no-connect-back 0 3 "NG-U03" --ota-no-connect-back
extra=()
grep -qF "IFB-ROMVer : 1022IFB00" "$work/image-rejected/out.txt" && row=image-rejected fail "reports the new version"

[ "$failures" = 0 ] && echo "All runs as expected" || echo "$failures check(s) failed"
[ "$failures" = 0 ]
