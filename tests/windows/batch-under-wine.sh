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

# The Windows name wine gives a path of this machine.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Installs a portable copy into $1 (program folder + settings) with espota.exe
# in $2 and the board link settings given as the rest of the arguments
# (key=value). The settings file is in code page 932, as Windows keeps it.
install_copy() {
  local app=$1 tools=$2; shift 2
  mkdir -p "$app/Vardelintool" "$tools"
  cp "$bin/ifb-updater.exe" "$app/"
  cp "$bin/espota.exe" "$tools/"
  {
    printf '[Option]\r\n'
    # The first of two same keys counts: the row's own go first.
    for kv in "$@"; do printf '%s\r\n' "$kv"; done
    printf 'ComPort=COM9\r\nComSpeed=4\r\nUseUSB=2\r\nCHK_IFB_TIME=3000\r\nCONECT_WAIT_TIME=2000\r\n'
    printf 'Prog_WAIT_TIME=8000\r\nUSBWait_Mode=0\r\n'
    printf 'App_ESPOta=%s\\espota.exe\r\n' "$(windows_path "$tools")"
  } | iconv -f UTF-8 -t CP932 >"$app/Vardelintool/ifb-updater.ini"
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
# more settings lines; $app_sub, $tool_sub: the program's and espota.exe's
# folders under the row's folder; $invited: 0 when espota.exe must not run.
extra=() app_sub=app tool_sub="" invited=1
run() {
  row=$1
  local server=$2 want_rc=$3 want_text=$4; shift 4
  local dir=$work/$row app=$work/$row/$app_sub tools=$work/$row/${tool_sub:-$app_sub}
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
  install_copy "$app" "$tools" "${link[@]}" "${extra[@]}"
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
  if [ "$invited" = 1 ]; then
    grep -q '"event":"invitation"' "$dir/sim.log" || fail "espota.exe never invited the board"
  else
    ! grep -q '"event":"invitation"' "$dir/sim.log" || fail "an upload tool invited the board"
  fi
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
# board's verdict must outlast them, also on a loaded machine where wine is slow.
extra=(Prog_WAIT_TIME=90000)
run no-connect-back 0 3 "NG-U03" --ota-no-connect-back
extra=()
grep -qF "IFB-ROMVer : 1022IFB00" "$work/image-rejected/out.txt" && row=image-rejected fail "reports the new version"

# Program and tool folders the upload command must carry through cmd.exe /C
# unchanged: blanks, & and ^ inside its quotes, Japanese held in code page
# 932. cmd.exe expands %NAME% even inside quotes, so a path holding '%' is
# refused before anything runs: otherwise IFB_DECOY would lead it to the
# espota.exe planted in decoy/, which the operator never chose.
app_sub="app a&b ^c"
run folder-blanks-amp-caret 0 0 "IFB-ROMVer : 1022IFB00"
# wine reaches a file with a Japanese name only when this machine has the
# locale it runs under (otherwise it takes file names as ASCII).
if locale -a | grep -qix 'ja_JP.utf8'; then
  app_sub=app tool_sub="ツール 置き場"
  run folder-japanese 0 0 "IFB-ROMVer : 1022IFB00"
  row=folder-japanese
  tool_line=$(printf 'App_ESPOta=%s\\espota.exe' "$(windows_path "$work/$row/$tool_sub")" | iconv -f UTF-8 -t CP932)
  grep -qaF "$tool_line" "$work/$row/app/Vardelintool/ifb-updater.ini" ||
    fail "the Japanese tool path did not come back in code page 932"
else
  echo "== folder-japanese: skipped, no locale ja_JP.UTF-8 here (localedef -i ja_JP -f UTF-8 ja_JP.UTF-8)"
fi
mkdir -p "$work/folder-percent-tool/decoy"
cp "$bin/espota.exe" "$work/folder-percent-tool/decoy/"
export IFB_DECOY='x\..\decoy'
refused="NG: パスに「%」があるため書換ツールを起動しませんでした"
app_sub=app tool_sub="tools %IFB_DECOY%" invited=0
run folder-percent-tool 0 3 "$refused"
tool_sub="" app_sub="app %PATH%"
run folder-percent-program 0 3 "$refused"
grep -qF "NG-U05" "$work/folder-percent-program/out.txt" || row=folder-percent-program fail "no NG-U05"
app_sub=app invited=1
unset IFB_DECOY

# An upload tool that is not there, a folder, or a batch file. Batch mode
# cannot browse for another tool: the choice is given up, as on Linux. A
# batch file is no program: cmd.exe would run it as a script of its own (the
# password among its arguments open to its expansion), so it is refused
# before anything runs, as is a name without .exe, which cmd.exe would resolve
# to whatever espota.bat or espota.cmd lies beside it.
invited=0
tool_dir=$work/tool-missing/app
extra=("App_ESPOta=$(windows_path "$tool_dir")\\nowhere\\espota.exe")
run tool-missing 0 16 "Upload tool not found: $(windows_path "$tool_dir")\\nowhere\\espota.exe"
mkdir -p "$work/tool-folder/app/folder/espota.exe"
extra=("App_ESPOta=$(windows_path "$work/tool-folder/app/folder")\\espota.exe")
run tool-folder 0 16 "Upload tool not found: $(windows_path "$work/tool-folder/app/folder")\\espota.exe"
not_a_program="NG: 書換ツールが実行ファイル（.exe）ではないため起動しませんでした"
for kind in bat bare; do
  row=tool-$kind
  chosen=$work/$row/chosen
  mkdir -p "$chosen"
  printf '@echo off\r\necho ran>"%s"\r\n' "$(windows_path "$work/$row/marker.txt")" >"$chosen/espota.bat"
  cp "$chosen/espota.bat" "$chosen/espota.cmd"
  name=espota.bat
  if [ "$kind" = bare ]; then
    name=espota
    printf 'not a program\r\n' >"$chosen/espota"
  fi
  extra=("App_ESPOta=$(windows_path "$chosen")\\$name")
  run "$row" 0 3 "$not_a_program"
  grep -qF "NG-U05" "$work/$row/out.txt" || fail "no NG-U05"
  [ ! -e "$work/$row/marker.txt" ] || fail "$name ran a batch file"
done
extra=() invited=1

[ "$failures" = 0 ] && echo "All runs as expected" || echo "$failures check(s) failed"
[ "$failures" = 0 ]
