# shellcheck shell=bash
# Shared by scripts/measure-distant-service and scripts/campaign (sourced, not run): the real
# stack under one work folder. pcscd with vpcd, the service simulator over HTTPS (own test CA),
# virtual cards with their own command logs, and the agent offscreen pointed at a service URL.
# Every process started here is kept in PIDS and stopped by rs_cleanup, by PID.
# Needs: ROOT, BUILD, WORK set by the caller.

case $BUILD in /*) BUILD_DIR=$BUILD ;; *) BUILD_DIR=$ROOT/$BUILD ;; esac
AGENT=$BUILD_DIR/varolancard-utility
CARDSIM=$BUILD_DIR/sim/cardsim/varolan-cardsim
SERVICESIM=$BUILD_DIR/sim/service/varolan-servicesim
DELAYPROXY=$BUILD_DIR/sim/delayproxy/varolan-delayproxy
PIDS=()
AGENT_PID=""

rs_need() {
  local tool
  for tool in "$@"; do
    [ -x "$tool" ] || { echo "$(basename "$0"): $tool missing (build it first)" >&2; exit 2; }
  done
}

rs_cleanup() {
  set +e
  local ctl
  for ctl in "$WORK"/*.ctl; do
    [ -S "$ctl" ] && "$CARDSIM" control "$ctl" pull >/dev/null 2>&1
  done
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  scripts/pcscd-vpcd stop "$WORK/pcscd.pid" >/dev/null
}

# The vpcd reader is one per machine: the tests and these scripts take turns (this lock file).
rs_lock_reader() {
  exec 9>/tmp/varolan-vpcd.lock
  flock -w 900 9 || { echo "$(basename "$0"): the virtual reader stays busy" >&2; exit 1; }
}

rs_spawn() { "$@" 9>&- & PIDS+=($!); }

rs_start_service() {  # sets HTTPS_PORT, CONTROL
  scripts/pcscd-vpcd start "$WORK/pcscd.pid" >/dev/null 9>&-
  scripts/make-test-ca "$WORK/certs" >/dev/null
  rs_spawn "$SERVICESIM" --certs "$WORK/certs" --port-file "$WORK/ports" >"$WORK/servicesim.log" 2>&1
  for _ in $(seq 100); do [ -s "$WORK/ports" ] && break; sleep 0.1; done
  HTTPS_PORT=$(sed -E 's/.*https=([0-9]+).*/\1/' "$WORK/ports")
  CONTROL="http://127.0.0.1:$(sed -E 's/.*control=([0-9]+).*/\1/' "$WORK/ports")"
}

rs_new_card() {  # rs_new_card <name> <serial> [--pulled]: image, control socket, command log
  local name=$1 serial=$2
  shift 2
  "$CARDSIM" new --size 16K --serial "$serial" --out "$WORK/$name.img" --force >/dev/null 2>&1
  rs_spawn "$CARDSIM" run --image "$WORK/$name.img" --control "$WORK/$name.ctl" \
    --command-log "$WORK/$name.commands" "$@" >"$WORK/$name.log" 2>&1
  for _ in $(seq 50); do [ -S "$WORK/$name.ctl" ] && break; sleep 0.1; done
}

rs_card() { "$CARDSIM" control "$WORK/$1.ctl" "${@:2}"; }

# The agent's HOME and configuration, pointed at https://localhost:<port>/lbs; its browser
# appends "<epoch seconds> <address> <where the address led>" to $WORK/launched.txt: like a real
# browser it opens the single-use launch address once, which leads to the service's page and
# its SID.
rs_configure_agent() {  # rs_configure_agent <service https port>
  local home=$WORK/home
  rm -rf "$home" "$WORK/config"
  mkdir -p "$home/Documents/Tamberlo" "$WORK/config/varolancard" "$WORK/runtime"
  chmod 700 "$WORK/runtime"
  printf '#!/bin/sh\nt=$(date +%%s.%%N)\nto=$(curl -s -m 5 -o /dev/null -w "%%{redirect_url}" "$1")\necho "$t $* $to" >>"%s"\n' \
    "$WORK/launched.txt" >"$WORK/browser"
  chmod 700 "$WORK/browser"
  rs_choose_agent
  printf '[Settings]\nSelectedReader=Virtual PCD 00 00\nServerPort=%s\nManualBrowserOverride=%s\nManualBrowserOverrideName=Recorder\n' \
    "$AGENT_PORT" "$WORK/browser" >"$home/Documents/Tamberlo/Tamberlo.ini"
  cat >"$WORK/config/varolancard/deployment.ini" <<INI
[Deployment]
ServerURL=https://localhost:$1/lbs
FailOverServer0=http://127.0.0.1:9/lbs
FailOverServer1=http://127.0.0.1:9/lbs
CAFile=$WORK/certs/ca.pem
UpdateHost=https://localhost:$1
ReadPasswordPrimary=564331
INI
}

# The agent program and its local server's port (AGENT_PORT, normally 8080). Another agent of
# this user (a developer's, or one an earlier run left behind) would make ours end at once (one
# agent per user, known by its program name) and holds port 8080: then a copy of the build under
# another name runs, on a free port.
rs_choose_agent() {
  AGENT_PORT=8080
  local other
  other=$(pgrep -u "$(id -u)" -x "$(basename "$AGENT" | cut -c1-15)" | head -1 || true)
  if [ -n "$other" ]; then
    cp "$AGENT" "$WORK/varolan-rs-agent"
    AGENT=$WORK/varolan-rs-agent
    echo "$(basename "$0"): another agent runs (PID $other): a copy of the build runs beside it" >&2
  fi
  if ss -ltnH "sport = :$AGENT_PORT" 2>/dev/null | grep -q LISTEN; then
    AGENT_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    echo "$(basename "$0"): port 8080 is taken: the agent's local server uses $AGENT_PORT" >&2
  fi
}

# With AGENT_DISPLAY set (an X display such as Xvfb's), the agent's windows go there instead of
# offscreen. The window's texts (status lines, pop-ups) go to $WORK/ui.trace.
rs_start_agent() {  # sets AGENT_PID
  local screen=(QT_QPA_PLATFORM=offscreen) sanitizer=() v
  [ -z "${AGENT_DISPLAY:-}" ] || screen=(QT_QPA_PLATFORM=xcb DISPLAY="$AGENT_DISPLAY")
  # A sanitizer build keeps the run's sanitizer settings (suppressions of system libraries'
  # leaks among them): the agent now ends through its own exit, where the leak check runs.
  for v in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
    [ -z "${!v:-}" ] || sanitizer+=("$v=${!v}")
  done
  env -i HOME="$WORK/home" "${screen[@]}" "${sanitizer[@]}" XDG_RUNTIME_DIR="$WORK/runtime" \
    XDG_CONFIG_HOME="$WORK/config" XDG_CONFIG_DIRS="$WORK/no-system-config" PATH=/usr/bin:/bin \
    VAROLAN_UI_TRACE="$WORK/ui.trace" "$AGENT" >>"$WORK/agent.log" 2>&1 9>&- &
  AGENT_PID=$!
  PIDS+=("$AGENT_PID")
}

rs_state() { curl -s "$CONTROL/_sim/state"; }

# The live card session of a serial: "<SID> <port>", or nothing. The simulator lists sessions in
# no time order and sessions of an agent that was killed stay valid there, so the live one is the
# valid session the service heard of last (its requests are in order).
rs_session() {  # rs_session <serial>
  rs_state | python3 -c '
import json, sys
st = json.load(sys.stdin)
s = {x["sessionID"]: x for x in st["sessions"] if x["valid"] and x["cardSN"] == sys.argv[1]}
last = None
for r in st["requests"]:
    for k, v in r["params"]:
        if v in s:
            last = s[v]
if last is None and len(s) == 1:
    last = next(iter(s.values()))
print(last["sessionID"], last["port"]) if last else None' "$1"
}
