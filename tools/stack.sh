#!/usr/bin/env bash
# Starts and stops the test stack: one pcscd with a reader for each of N
# virtual keys (qx_vkey), and optionally a token server. Used by the CTest
# fixture "qx_stack", the main job and the benchmarks. Run it inside
# tools/isolate.sh: pcscd's socket (/run/pcscd) and the TCP ports are
# per namespace. The readers use the test reader driver libqxvkeyifd.so
# (vkey/ifd/): one single-slot reader per key. With --driver vpcd they use
# Debian's vsmartcard-vpcd driver instead: one entry, two readers
# "QXTokenServerV5 Test 00 00" and "... 00 01" on ports 35963 and 35964, for
# at most two keys, whose readers can only be left out together (vpcd keeps
# its state per slot number, so a second entry would share the first's).
# A key is pulled out of its reader and put back alone (remove-key,
# insert-key) with either driver: the key drops its card link and stays
# away, the reader reports its card gone while pcscd keeps running, so the
# other keys, their PC/SC handles and the token server's token IDs stay.
#
#   stack.sh start --dir DIR [--keys N] [--driver vkey|vpcd] [--bin-dir BIN] [--lib-dir LIB]
#                  [--keep-state] [--models M0,M1,...] [--key-settings INI] [--app]
#                  [--tokenserver PROGRAM [ARGS...]]
#       Stops a stack that DIR still records, writes the reader folder
#       DIR/readers (one entry per key), starts pcscd -f -c DIR/readers
#       (log DIR/pcscd.log) and keys 0..N-1 (default N=2; programs from BIN,
#       default $QX_BIN_DIR or build/bin; driver from LIB, default BIN/../lib),
#       waits until pcscd has powered every key up (asked for its ATR), then
#       starts PROGRAM with ARGS (log DIR/tokenserver.log) and waits until it
#       listens on its abstract socket "@<program file name>.socket".
#       Key I: state DIR/keyI.state (wiped unless --keep-state: a factory-new
#       key), control socket DIR/keyI.ctl, log DIR/keyI.log, model MI of
#       --models (plain, line: protected line "H57", display: "R83T83"; default
#       plain), personalised from INI (the host's QuillVela.ini; default: the
#       file named by $QX_AUX_INI, else the auxiliary library's defaults); with
#       --app each key gets the application DF 4D01 as the host's creation
#       leaves it (user PIN the default user PIN, administrator PIN 12345678;
#       `qx_vkeyctl CTL mkapp`, kept when the state is kept), TCP port
#       35963+I, reader "QXTokenServerV5 Key I XX 00" (XX: I in two hex
#       digits; a left-out reader's place is held by "QXParked Key I XX 00").
#   stack.sh stop --dir DIR
#       Stops the token server, pcscd and the keys (by recorded PID only) and
#       waits until they are gone.
#   stack.sh restart-pcscd --dir DIR [--readers-off I,J,...]
#       Restarts pcscd with the readers of the listed keys left out (none
#       listed: all readers back): every key leaves and comes back, as when
#       pcscd itself restarts. The keys keep running and keep their state; a
#       pulled key stays pulled.
#   stack.sh remove-key --dir DIR I
#       Pulls key I out of its reader (`qx_vkeyctl CTL pull`) and waits until
#       PC/SC shows the reader empty. pcscd, the other keys and the reader
#       stay; the key keeps its files and loses its power-on state.
#   stack.sh insert-key --dir DIR I
#       Puts key I back (`qx_vkeyctl CTL insert`) and waits until pcscd has
#       powered it up and PC/SC shows it present.
#   stack.sh status --dir DIR           show the recorded processes
#
# DIR/stack.env (shell-sourceable) records: QX_STACK_DIR, QX_STACK_SCRIPT,
# QX_STACK_BIN_DIR, QX_STACK_LIB_DIR, QX_STACK_KEYS, QX_PCSCD_PID,
# QX_TOKENSERVER_PID and QX_TOKENSERVER_NAME (empty when none), QX_READERS_OFF
# (comma list), QX_KEYS_PULLED (comma list of pulled keys), and per key I:
# QX_KEYI_PID, QX_KEYI_READER, QX_KEYI_CTL, QX_KEYI_STATE, QX_KEYI_PORT,
# QX_KEYI_ATR, QX_KEYI_MODEL, QX_KEYI_PRESENT (1, or 0 while the key is pulled
# or its reader is left out).
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
script="$top/tools/stack.sh"
readonly base_port=35963 parked_port=36963
readonly vpcd_driver=/usr/lib/pcsc/drivers/serial/libifdvpcd.so

# A failing start takes down what it had started (the logs stay).
cleanup_on_die=0
die() {
  echo "stack.sh: $*" >&2
  if ((cleanup_on_die)); then
    cleanup_on_die=0
    stop_all || true
  fi
  exit 1
}

usage() {
  sed -n '/^#   stack.sh start/,/^#   stack.sh status/p' "$script" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

if [[ "${1:-}" == --help ]]; then
  echo "usage: tools/stack.sh start|stop|restart-pcscd|remove-key|insert-key|status --dir DIR [OPTIONS]"
  echo "The test stack: pcscd with a reader for each virtual key, the keys and"
  echo "optionally a token server; run it inside tools/isolate.sh."
  sed -n '/^#   stack.sh start/,/^#   stack.sh status/p' "$script" | sed 's/^# \{0,1\}//'
  exit 0
fi

# ---- processes ---------------------------------------------------------------

# True while PID runs the program named NAME (a zombie counts as gone).
alive() {
  local pid=$1 name=$2 state
  [[ -n "$pid" && -r /proc/$pid/stat ]] || return 1
  state=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [[ "$state" != Z && "$state" != X ]] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- "$name"
}

# Stops PID (if it still runs NAME) and waits until it is gone.
stop_pid() {
  local pid=$1 name=$2 i
  alive "$pid" "$name" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 200; i++)); do
    alive "$pid" "$name" || return 0
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do
    alive "$pid" "$name" || return 0
    sleep 0.05
  done
  die "process $pid ($name) does not end"
}

# Starts a program detached from our terminal and pipes; prints its PID.
spawn() {
  local log=$1
  shift
  setsid "$@" </dev/null >>"$log" 2>&1 &
  echo $!
}

# ---- stack.env -------------------------------------------------------------

load_env() {
  [[ -f "$dir/stack.env" ]] || die "no stack recorded in $dir"
  # shellcheck disable=SC1091
  source "$dir/stack.env"
}

write_env() {
  local i tmp="$dir/stack.env.tmp"
  {
    printf 'QX_STACK_DIR=%q\n' "$dir"
    printf 'QX_STACK_SCRIPT=%q\n' "$script"
    printf 'QX_STACK_BIN_DIR=%q\n' "$bin_dir"
    printf 'QX_STACK_LIB_DIR=%q\n' "$lib_dir"
    printf 'QX_STACK_KEYS=%q\n' "$keys"
    printf 'QX_STACK_DRIVER=%q\n' "$driver"
    printf 'QX_PCSCD_PID=%q\n' "$pcscd_pid"
    printf 'QX_TOKENSERVER_PID=%q\n' "$tokenserver_pid"
    printf 'QX_TOKENSERVER_NAME=%q\n' "$tokenserver_name"
    printf 'QX_READERS_OFF=%q\n' "$readers_off"
    printf 'QX_KEYS_PULLED=%q\n' "$pulled"
    for ((i = 0; i < keys; i++)); do
      printf 'QX_KEY%d_PID=%q\n' "$i" "${key_pid[$i]}"
      printf 'QX_KEY%d_READER=%q\n' "$i" "$(reader_name "$i")"
      printf 'QX_KEY%d_CTL=%q\n' "$i" "$dir/key$i.ctl"
      printf 'QX_KEY%d_STATE=%q\n' "$i" "$dir/key$i.state"
      printf 'QX_KEY%d_PORT=%q\n' "$i" "$((base_port + i))"
      printf 'QX_KEY%d_ATR=%q\n' "$i" "${key_atr[$i]:-}"
      printf 'QX_KEY%d_MODEL=%q\n' "$i" "${key_model[$i]:-plain}"
      printf 'QX_KEY%d_PRESENT=%q\n' "$i" "$(is_off "$i" || is_pulled "$i" && echo 0 || echo 1)"
    done
  } >"$tmp"
  mv "$tmp" "$dir/stack.env"
}

# Reads the recorded stack into the variables write_env writes.
read_state() {
  load_env
  bin_dir=$QX_STACK_BIN_DIR
  lib_dir=$QX_STACK_LIB_DIR
  keys=$QX_STACK_KEYS
  driver=${QX_STACK_DRIVER:-vkey}
  pcscd_pid=$QX_PCSCD_PID
  tokenserver_pid=$QX_TOKENSERVER_PID
  tokenserver_name=${QX_TOKENSERVER_NAME:-}
  readers_off=$QX_READERS_OFF
  pulled=${QX_KEYS_PULLED:-}
  key_pid=()
  key_atr=()
  local i v
  for ((i = 0; i < keys; i++)); do
    v="QX_KEY${i}_PID"; key_pid[i]=${!v}
    v="QX_KEY${i}_ATR"; key_atr[i]=${!v}
    v="QX_KEY${i}_MODEL"; key_model[i]=${!v:-plain}
  done
}

# ---- readers and keys --------------------------------------------------------

reader_name() {
  if [[ $driver == vpcd ]]; then
    printf 'QXTokenServerV5 Test 00 %02X' "$1"
  else
    printf 'QXTokenServerV5 Key %d %02X 00' "$1" "$1"
  fi
}

is_off() { [[ ",$readers_off," == *",$1,"* ]]; }
is_pulled() { [[ ",$pulled," == *",$1,"* ]]; }
# True when pcscd should show a key in key I's reader.
in_reader() { ! is_off "$1" && ! is_pulled "$1"; }

# The comma list $1 without the number $2, and with it when $3 is 1.
list_with() {
  local out=() k current
  IFS=, read -r -a current <<<"$1"
  for k in "${current[@]}"; do [[ -n "$k" && "$k" != "$2" ]] && out+=("$k"); done
  [[ $3 != 1 ]] || out+=("$2")
  (IFS=,; echo "${out[*]}")
}

# One reader entry per key, in key order, so that pcscd numbers key I's reader
# I ("QXTokenServerV5 Key I 0I 00"). A key whose reader is left out gets a
# parked entry in its place (a name without the "QXTokenServerV5" prefix, on a
# port no key uses), so the other readers keep their names.
write_readers() {
  local i
  rm -rf "$dir/readers"
  mkdir -p "$dir/readers"
  if [[ $driver == vpcd ]]; then
    # Both slots of the one entry; left out only as a whole.
    if [[ -z "$readers_off" ]]; then
      printf 'FRIENDLYNAME "QXTokenServerV5 Test"\nDEVICENAME /dev/null:0x%X\nLIBPATH %s\nCHANNELID 0x%X\n' \
        "$base_port" "$vpcd_driver" "$base_port" >"$dir/readers/vpcd.conf"
    fi
    return
  fi
  for ((i = 0; i < keys; i++)); do
    if is_off "$i"; then
      printf 'FRIENDLYNAME "QXParked Key %d"\nDEVICENAME vkey:%d\nLIBPATH %s\n\n' \
        "$i" "$((parked_port + i))" "$lib_dir/libqxvkeyifd.so"
    else
      printf 'FRIENDLYNAME "QXTokenServerV5 Key %d"\nDEVICENAME vkey:%d\nLIBPATH %s\n\n' \
        "$i" "$((base_port + i))" "$lib_dir/libqxvkeyifd.so"
    fi
  done >"$dir/readers/readers.conf"
}

atr_requests() {
  local s
  s=$("$bin_dir/qx_vkeyctl" "$dir/key$1.ctl" status 2>/dev/null) || { echo 0; return; }
  sed -n 's/.*atr_requests=\([0-9]*\).*/\1/p' <<<"$s"
}

# Starts pcscd and waits until every key with a reader has been asked for its
# ATR more often than before (counts in the array `before`).
start_pcscd() {
  local i
  write_readers
  pcscd_pid=$(spawn "$dir/pcscd.log" pcscd -f -c "$dir/readers")
  write_env
  for ((i = 0; i < keys; i++)); do
    in_reader "$i" || continue
    "$bin_dir/qx_vkeyctl" "$dir/key$i.ctl" wait-atr "$((before[i] + 1))" 15000 ||
      die "key $i was not asked for its ATR (see $dir/pcscd.log, $dir/key$i.log)"
  done
  local present=()
  for ((i = 0; i < keys; i++)); do in_reader "$i" && present+=("$(reader_name "$i")"); done
  ((${#present[@]} == 0)) || "$bin_dir/qx_pcsc_probe" --wait 15000 "${present[@]}" ||
    die "PC/SC does not show every key (see $dir/pcscd.log)"
}

# True while a Unix socket of this namespace listens under NAME (flag
# __SO_ACCEPTCON; the token server binds its name before it listens).
listening() {
  awk -v name="$1" '$4 == "00010000" && $8 == name { found = 1 } END { exit !found }' /proc/net/unix
}

# Waits until an abstract Unix socket is listening in this namespace.
wait_socket() {
  local name=$1 pid=$2 prog=$3 i
  for ((i = 0; i < 200; i++)); do
    listening "$name" && return 0
    alive "$pid" "$prog" || die "$prog ended at start (see $dir/tokenserver.log)"
    sleep 0.05
  done
  die "$prog does not listen on $name (see $dir/tokenserver.log)"
}

stop_all() {
  local i
  [[ -f "$dir/stack.env" ]] || return 0
  read_state
  if [[ -n "$tokenserver_pid" ]]; then stop_pid "$tokenserver_pid" "$tokenserver_name"; fi
  stop_pid "$pcscd_pid" pcscd
  for ((i = 0; i < keys; i++)); do stop_pid "${key_pid[$i]}" qx_vkey; done
  rm -f "$dir/stack.env"
}

restart_pcscd() {
  local i
  for ((i = 0; i < keys; i++)); do before[i]=$(atr_requests "$i"); done
  stop_pid "$pcscd_pid" pcscd
  start_pcscd
  write_env
}

# ---- commands ------------------------------------------------------------------

cmd=${1:-}
[[ -n "$cmd" ]] || usage
shift
dir="" keys=2 driver=vkey bin_dir=${QX_BIN_DIR:-$top/build/bin} lib_dir="" keep_state=0 off_arg="" key_arg=""
models_arg="" key_settings=${QX_AUX_INI:-} with_app=0
tokenserver=()
while (($#)); do
  case $1 in
    --dir) dir=$2; shift 2 ;;
    --keys) keys=$2; shift 2 ;;
    --driver) driver=$2; shift 2 ;;
    --bin-dir) bin_dir=$2; shift 2 ;;
    --lib-dir) lib_dir=$2; shift 2 ;;
    --keep-state) keep_state=1; shift ;;
    --models) models_arg=$2; shift 2 ;;
    --key-settings) key_settings=$2; shift 2 ;;
    --app) with_app=1; shift ;;
    --readers-off) off_arg=$2; shift 2 ;;
    --tokenserver) shift; tokenserver=("$@"); break ;;
    [0-9]*) key_arg=$1; shift ;;
    *) usage ;;
  esac
done
[[ -n "$dir" ]] || usage
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

if [[ "${QX_ISOLATED:-}" != 1 && "${QX_STACK_SHARED_OK:-}" != 1 ]]; then
  die "run me inside tools/isolate.sh (pcscd and its socket must not be shared)"
fi

declare -a key_pid=() key_atr=() key_model=() before=()
pcscd_pid="" tokenserver_pid="" tokenserver_name="" readers_off="" pulled=""

case $cmd in
  start)
    [[ "$keys" =~ ^[0-9]+$ ]] && ((keys >= 1 && keys <= 16)) || die "--keys must be 1..16"
    case $driver in
      vkey) ;;
      vpcd) ((keys <= 2)) || die "the vpcd driver serves at most 2 keys"
            [[ -f "$vpcd_driver" ]] || die "no $vpcd_driver (install vsmartcard-vpcd)" ;;
      *) die "--driver vkey|vpcd" ;;
    esac
    for p in qx_vkey qx_vkeyctl qx_pcsc_probe; do
      [[ -x "$bin_dir/$p" ]] || die "no $p in $bin_dir (build first)"
    done
    [[ -n "$lib_dir" ]] || lib_dir=$(cd "$bin_dir/.." && pwd)/lib
    [[ $driver == vpcd || -f "$lib_dir/libqxvkeyifd.so" ]] || die "no libqxvkeyifd.so in $lib_dir (build first)"
    IFS=, read -r -a want_models <<<"$models_arg"
    for m in "${want_models[@]}"; do
      [[ $m == plain || $m == line || $m == display ]] || die "--models: plain, line or display, not $m"
    done
    [[ -z "$key_settings" || -r "$key_settings" ]] || die "cannot read key settings $key_settings"
    want_keys=$keys want_bin=$bin_dir want_lib=$lib_dir want_driver=$driver
    stop_all
    cleanup_on_die=1
    keys=$want_keys bin_dir=$want_bin lib_dir=$want_lib driver=$want_driver readers_off="" pulled="" pcscd_pid="" tokenserver_pid="" tokenserver_name=""
    for ((i = 0; i < keys; i++)); do
      ((keep_state)) || rm -f "$dir/key$i.state"
      rm -f "$dir/key$i.ctl"
      : >"$dir/key$i.log"
      key_model[i]=${want_models[$i]:-plain}
      key_opts=(--model "${key_model[$i]}")
      [[ -z "$key_settings" ]] || key_opts+=(--settings "$key_settings")
      key_pid[i]=$(spawn "$dir/key$i.log" "$bin_dir/qx_vkey" --port "$((base_port + i))" \
        --state "$dir/key$i.state" --control "$dir/key$i.ctl" --key-id "$i" "${key_opts[@]}")
      before[i]=0
    done
    if ((with_app)); then
      for ((i = 0; i < keys; i++)); do
        for ((t = 0; t < 100; t++)); do [[ -S "$dir/key$i.ctl" ]] && break; sleep 0.05; done
        out=$("$bin_dir/qx_vkeyctl" "$dir/key$i.ctl" mkapp 4D01 - 12345678 2>&1) ||
          [[ $out == *"cannot create the application DF"* ]] || die "key $i: mkapp failed: $out"
      done
    fi
    : >"$dir/pcscd.log"
    start_pcscd
    for ((i = 0; i < keys; i++)); do
      key_atr[i]=$(sed -n 's/.*ATR \([0-9A-F]*\).*/\1/p' "$dir/key$i.log" | head -n1)
    done
    if ((${#tokenserver[@]})); then
      : >"$dir/tokenserver.log"
      exe=$(command -v "${tokenserver[0]}") || die "no program ${tokenserver[0]}"
      tokenserver_name=$(basename "$(readlink -f "$exe")")
      tokenserver_pid=$(spawn "$dir/tokenserver.log" "${tokenserver[@]}")
      write_env
      wait_socket "@$tokenserver_name.socket" "$tokenserver_pid" "$tokenserver_name"
    fi
    write_env
    echo "stack up in $dir: pcscd $pcscd_pid, $keys key(s)${tokenserver_pid:+, token server $tokenserver_pid}"
    ;;
  stop)
    stop_all
    ;;
  restart-pcscd)
    read_state
    [[ -z "$off_arg" || "$off_arg" =~ ^[0-9]+(,[0-9]+)*$ ]] || die "--readers-off I,J,..."
    readers_off=$off_arg
    [[ $driver != vpcd || -z "$readers_off" || $(tr ',' '\n' <<<"$readers_off" | sort -u | wc -l) == "$keys" ]] ||
      die "with the vpcd driver the keys' readers leave only together"
    restart_pcscd
    ;;
  remove-key)
    read_state
    [[ "$key_arg" =~ ^[0-9]+$ ]] && ((key_arg < keys)) || die "$cmd needs a key number below $keys"
    on_reader=0
    in_reader "$key_arg" && on_reader=1
    "$bin_dir/qx_vkeyctl" "$dir/key$key_arg.ctl" pull >/dev/null || die "key $key_arg does not leave its reader"
    pulled=$(list_with "$pulled" "$key_arg" 1)
    write_env
    ((on_reader == 0)) || "$bin_dir/qx_pcsc_probe" --wait-empty 15000 "$(reader_name "$key_arg")" ||
      die "PC/SC still shows key $key_arg (see $dir/pcscd.log)"
    ;;
  insert-key)
    read_state
    [[ "$key_arg" =~ ^[0-9]+$ ]] && ((key_arg < keys)) || die "$cmd needs a key number below $keys"
    is_pulled "$key_arg" || exit 0
    before=$(atr_requests "$key_arg")
    "$bin_dir/qx_vkeyctl" "$dir/key$key_arg.ctl" insert >/dev/null || die "key $key_arg does not go back"
    pulled=$(list_with "$pulled" "$key_arg" 0)
    write_env
    if ! is_off "$key_arg"; then
      "$bin_dir/qx_vkeyctl" "$dir/key$key_arg.ctl" wait-atr "$((before + 1))" 15000 ||
        die "key $key_arg was not powered up again (see $dir/pcscd.log, $dir/key$key_arg.log)"
      "$bin_dir/qx_pcsc_probe" --wait 15000 "$(reader_name "$key_arg")" ||
        die "PC/SC does not show key $key_arg (see $dir/pcscd.log)"
    fi
    ;;
  status)
    read_state
    alive "$pcscd_pid" pcscd && echo "pcscd $pcscd_pid running" || echo "pcscd $pcscd_pid gone"
    for ((i = 0; i < keys; i++)); do
      s=$("$bin_dir/qx_vkeyctl" "$dir/key$i.ctl" status 2>/dev/null || echo unreachable)
      echo "key $i pid ${key_pid[$i]} $(is_off "$i" && echo "reader off" || echo "reader on")$(is_pulled "$i" && echo ", pulled"): $s"
    done
    if [[ -n "$tokenserver_pid" ]]; then echo "token server $tokenserver_pid"; fi
    ;;
  *) usage ;;
esac
