#!/usr/bin/env bash
# Moves one file between two copies of Ruvo (two processes running the real window,
# offscreen) and, in the same run, between the blocking reference pair of the same wire
# format and over a raw TCP copy; then sends the file from the reference sender to a Ruvo
# receiver twice, once with each block in one send() and once as header and payload in two
# sends with Nagle on, and the two-send sender to the reference receiver. Prints MB/s,
# blocks/s, CPU seconds and peak memory of each side, the longest gap in each window's
# event handling (and, beside it, of a bare timer), and the ratios. Loopback always; as root
# also across two network namespaces joined by a veth pair with MTU 1500. Each link with
# both ends on one CPU and on two. Last, the peak memory of a Ruvo pair for a 1 MiB file
# and for a big one (the file and its received copy take twice its size in $TMPDIR), and
# which goals are met. Then offers of several files over the lane (ruvo-cli to ruvo-cli):
# 2000 files of 4 KiB against one file of the same total, and a folder of 8 files against
# one file of the big size (skipped with the big size 0). Last, one file sent ruvo-cli to
# ruvo-cli over LocalSend (HTTPS) against the same file over the lane.
#
#   bench/run.sh [size-in-MiB (default 64)] [big-file-MiB for the memory check (default
#                1024; 0 skips it)] [runs of each pair (default 1)]
#                [LocalSend file in MiB (default 256; 0 skips it)]
#
# On a machine shared with other work, each pair can be run several times: the fastest run
# counts (other work only ever slows a run down), and the longest event gap of all runs.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-64}
big_mib=${2:-1024}
runs=${3:-1}
localsend_mib=${4:-256}
build=build-bench
export QT_QPA_PLATFORM=offscreen

command -v /usr/bin/time >/dev/null || { echo "bench/run.sh needs /usr/bin/time (apt-get install time)"; exit 1; }
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target ruvo-harness ruvo-cli refpair delayrelay >/dev/null
harness=$PWD/$build/tests/harness/ruvo-harness
refpair=$PWD/$build/bench/refpair
relay=$PWD/$build/bench/delayrelay
cli=$PWD/$build/src/cli/ruvo-cli

work=$(mktemp -d)
netns_made=""
cleanup() {
  if [ -n "$netns_made" ]; then
    ip netns del ruvo-bench-a 2>/dev/null || true
    ip netns del ruvo-bench-b 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

file=$work/payload.bin
head -c $((size_mib * 1048576)) /dev/urandom >"$file"

# Where the goals are checked at the end: "<name>|<figure>|<met: 1 or 0>" lines.
goals=$work/goals
: >"$goals"
goal() {  # <name> <figure> <awk condition on x>
  awk -v name="$1" -v x="$2" "BEGIN { printf \"%s|%s|%d\\n\", name, x, ($3) ? 1 : 0 }" >>"$goals"
}

# run_case <kind> <file> <cpu-recv> <cpu-send> <ns-recv> <ns-send> <address>
#   kind: ruvo  Ruvo to Ruvo            ref    reference pair        raw  raw TCP copy
#         lane  Ruvo to Ruvo over the fast lane (windows)
#         cli   ruvo-cli to ruvo-cli (classic protocol)
#         one   reference sender, one send per block, to a Ruvo receiver
#         split reference sender, header and payload in two sends with Nagle on, to Ruvo
#         refsplit  the same split sender to the reference receiver
# Sets: ms (transfer time), cpu_recv cpu_send (CPU seconds), peak_r peak_s (KiB), gap_r gap_s
# (ms, "-" for a side that is not a window), gap_c (the bare timer's, ms, Ruvo pairs only).
# With relay_us set, the sender reaches the receiver through two delay relays (its port and
# the lane's), each direction delayed by relay_us microseconds.
run_case() {
  local kind=$1 payload=$2 cpu_r=$3 cpu_s=$4 ns_r=$5 ns_s=$6 addr=$7
  local in_r=() in_s=()
  [ -n "$ns_r" ] && in_r=(ip netns exec "$ns_r")
  [ -n "$ns_s" ] && in_s=(ip netns exec "$ns_s")
  local port=$((20000 + RANDOM % 20000))
  local send_port=$port relays=()
  if [ -n "${relay_us:-}" ]; then
    send_port=$((port + 2000))
    "$relay" "$send_port" 127.0.0.1 "$port" "$relay_us" >/dev/null &
    relays+=($!)
    "$relay" $((send_port + 1)) 127.0.0.1 $((port + 1)) "$relay_us" >/dev/null &
    relays+=($!)
  fi
  local out=$work/$kind
  rm -rf "$out" && mkdir -p "$out/recv" "$out/cfg-r" "$out/cfg-s"
  local receiver_cmd sender_cmd
  case $kind in
    ruvo | one | split)
      receiver_cmd=("$harness" --listen-port "$port" --config "$out/cfg-r" --folder "$out/recv"
        --accept --exit-after-transfer)
      ;;
    lane)
      receiver_cmd=("$harness" --lane --listen-port "$port" --config "$out/cfg-r" --folder
        "$out/recv" --accept --exit-after-transfer)
      ;;
    cli) receiver_cmd=("$cli" receive --classic --dir "$out/recv" --accept --once --port "$port") ;;
    ref | refsplit) receiver_cmd=("$refpair" recv "$port" "$out/recv") ;;
    raw) receiver_cmd=("$refpair" rawrecv "$port" "$out/recv/$(basename "$payload")") ;;
  esac
  case $kind in
    ruvo)
      sender_cmd=("$harness" --listen-port 0 --connect-port "$send_port" --config "$out/cfg-s"
        --send "$payload" --to "$addr" --exit-after-transfer)
      ;;
    lane)
      sender_cmd=("$harness" --lane --listen-port 0 --connect-port "$send_port" --config
        "$out/cfg-s" --send "$payload" --to "$addr" --exit-after-transfer)
      ;;
    cli) sender_cmd=("$cli" send "$payload" "$addr" --classic --port "$send_port") ;;
    ref | one) sender_cmd=("$refpair" send "$addr" "$send_port" "$payload") ;;
    split | refsplit) sender_cmd=("$refpair" send "$addr" "$send_port" "$payload" split) ;;
    raw) sender_cmd=("$refpair" rawsend "$addr" "$send_port" "$payload") ;;
  esac

  # Beside a Ruvo pair, a bare 10 ms timer on the receiver's CPU: the gaps the machine
  # itself causes (other work, the kernel's write-back) show in it too.
  local ticker=""
  if [ "$kind" = ruvo ] || [ "$kind" = lane ]; then
    taskset -c "$cpu_r" "$refpair" ticks 10 >"$out/ticks" &
    ticker=$!
  fi
  "${in_r[@]}" taskset -c "$cpu_r" /usr/bin/time -f "%e %U %S %M" -o "$out/time-r" \
    "${receiver_cmd[@]}" >"$out/log-r" 2>&1 &
  local receiver=$!
  sleep 0.5
  local start end
  start=$(date +%s%N)
  "${in_s[@]}" taskset -c "$cpu_s" /usr/bin/time -f "%e %U %S %M" -o "$out/time-s" \
    "${sender_cmd[@]}" >"$out/log-s" 2>&1
  wait "$receiver"
  end=$(date +%s%N)
  for r in "${relays[@]}"; do kill "$r" 2>/dev/null; wait "$r" 2>/dev/null || true; done
  gap_c=-
  if [ -n "$ticker" ]; then
    kill -TERM "$ticker" && wait "$ticker" || true
    gap_c=$(awk '/^max-tick-gap-ms/ {print $2}' "$out/ticks")
  fi
  cmp -s "$payload" "$out/recv/$(basename "$payload")" || {
    echo "$kind: the received file differs"
    exit 1
  }

  gap_r=- gap_s=-
  if [ "$kind" = ruvo ] || [ "$kind" = lane ] || [ "$kind" = one ] || [ "$kind" = split ]; then
    # The receiving window's own clock, from its click on "Recibir" to the end.
    ms=$(awk '/^transfer-ms/ {print $2}' "$out/log-r")
    gap_r=$(awk '/^max-tick-gap-ms/ {print $2}' "$out/log-r")
  else
    ms=$(((end - start) / 1000000))
  fi
  if [ "$kind" = ruvo ] || [ "$kind" = lane ]; then
    gap_s=$(awk '/^max-tick-gap-ms/ {print $2}' "$out/log-s")
  fi
  [ "$ms" -gt 0 ] || ms=1
  read -r cpu_recv peak_r <<<"$(awk '{printf "%.2f %d", $2 + $3, $4}' "$out/time-r")"
  read -r cpu_send peak_s <<<"$(awk '{printf "%.2f %d", $2 + $3, $4}' "$out/time-s")"
  rm -rf "$out"
}

# run_case, <runs> times: leaves the figures of the fastest run; the longest gap of a Ruvo
# window in any run goes into max_gap, the bare timer's beside it into max_gap_c.
run_best() {
  local best=() run
  for ((run = 0; run < runs; run++)); do
    run_case "$@"
    if [ "$1" = ruvo ] || [ "$1" = lane ]; then
      max_gap=$(printf "%s\n" "$max_gap" "$gap_r" "$gap_s" | sort -n | tail -1)
      max_gap_c=$(printf "%s\n" "$max_gap_c" "$gap_c" | sort -n | tail -1)
    fi
    if [ ${#best[@]} -eq 0 ] || [ "$ms" -lt "${best[0]}" ]; then
      best=("$ms" "$cpu_recv" "$cpu_send" "$peak_r" "$peak_s" "$gap_r" "$gap_s")
    fi
  done
  read -r ms cpu_recv cpu_send peak_r peak_s gap_r gap_s <<<"${best[*]}"
}

row() {  # <label> <kind> <bytes>
  local bytes=$3
  local blocks=$(((bytes + 2047) / 2048))
  awk -v label="$1" -v kind="$2" -v b="$bytes" -v n="$blocks" -v ms="$ms" -v cr="$cpu_recv" \
    -v cs="$cpu_send" -v pr="$peak_r" -v ps="$peak_s" -v gr="$gap_r" -v gs="$gap_s" 'BEGIN {
    printf "%-24s %-8s %6.1f %9.0f %6.2f %6.2f %7.3f %9d %9d %5s %5s\n", label, kind,
      b / 1e6 / (ms / 1000), n / (ms / 1000), cr, cs, (cr + cs) / (b / 1048576), pr, ps, gr, gs }'
}

header() {
  printf "%-24s %-8s %6s %9s %6s %6s %7s %9s %9s %5s %5s\n" link pair MB/s blocks/s cpu-r \
    cpu-s cpu/MiB peak-r peak-s gap-r gap-s
}

# One link and CPU placement: the five pairs, then their ratios on one line.
run_link() {
  local label=$1 cpu_r=$2 cpu_s=$3 ns_r=$4 ns_s=$5 addr=$6
  local bytes
  bytes=$(stat -c %s "$file")
  declare -A rate cpu_mib
  local kind
  for kind in ruvo lane cli ref raw one split refsplit; do
    run_best "$kind" "$file" "$cpu_r" "$cpu_s" "$ns_r" "$ns_s" "$addr"
    row "$label" "$kind" "$bytes"
    rate[$kind]=$(awk -v b="$bytes" -v ms="$ms" 'BEGIN {print b / ms}')
    cpu_mib[$kind]=$(awk -v c="$cpu_recv" -v d="$cpu_send" -v b="$bytes" 'BEGIN {print (c + d) / (b / 1048576)}')
    [ "$kind" = lane ] && lane_cpu="$cpu_recv $cpu_send"
  done
  local lane_classic lane_raw
  lane_classic=$(awk -v a="${rate[lane]}" -v r="${rate[ruvo]}" 'BEGIN {printf "%.1f", a / r}')
  lane_raw=$(awk -v a="${rate[lane]}" -v r="${rate[raw]}" 'BEGIN {printf "%.2f", a / r}')
  read -r lane_cr lane_cs <<<"$lane_cpu"
  printf "%-24s lane/ruvo (classic) %s   lane/raw %s   lane CPU s/GiB: receiver %.2f sender %.2f\n" \
    "" "$lane_classic" "$lane_raw" \
    "$(awk -v c="$lane_cr" -v b="$bytes" 'BEGIN {print c / (b / 1073741824)}')" \
    "$(awk -v c="$lane_cs" -v b="$bytes" 'BEGIN {print c / (b / 1073741824)}')"
  goal "$label: lane/classic >= 10" "$lane_classic" "x >= 10"
  goal "$label: lane/raw >= 0.6" "$lane_raw" "x >= 0.6"
  local to_ref split_ratio ref_split_ratio cpu_ratio
  to_ref=$(awk -v a="${rate[ruvo]}" -v r="${rate[ref]}" 'BEGIN {printf "%.2f", a / r}')
  split_ratio=$(awk -v s="${rate[split]}" -v o="${rate[one]}" 'BEGIN {printf "%.2f", s / o}')
  ref_split_ratio=$(awk -v s="${rate[refsplit]}" -v o="${rate[ref]}" 'BEGIN {printf "%.2f", s / o}')
  # (99 when the reference used no measurable CPU: a file too small to tell)
  cpu_ratio=$(awk -v a="${cpu_mib[ruvo]}" -v r="${cpu_mib[ref]}" 'BEGIN {printf "%.2f", (r > 0 ? a / r : 99)}')
  printf "%-24s ruvo/ref %s   split/one (Ruvo receiver) %s   cpu/MiB ruvo/ref %s   ruvo/raw %.4f\n" \
    "" "$to_ref" "$split_ratio" "$cpu_ratio" "$(awk -v a="${rate[ruvo]}" -v w="${rate[raw]}" 'BEGIN {print a / w}')"
  printf "%-24s split/one (reference receiver) %s   cli/ref %.2f\n" "" "$ref_split_ratio" \
    "$(awk -v a="${rate[cli]}" -v r="${rate[ref]}" 'BEGIN {print a / r}')"
  if [ "$cpu_r" = "$cpu_s" ]; then
    goal "$label: ruvo/ref >= 0.75" "$to_ref" "x >= 0.75"
  else
    goal "$label: ruvo/ref >= 0.9" "$to_ref" "x >= 0.9"
  fi
  goal "$label: split/one >= 0.9" "$split_ratio" "x >= 0.9"
  goal "$label: cpu/MiB ruvo/ref <= 1.5" "$cpu_ratio" "x <= 1.5"
}

echo "File: $size_mib MiB. MB = 10^6 bytes; cpu-r, cpu-s: CPU seconds of the receiving and the"
echo "sending process (start-up included); cpu/MiB: both together per MiB; peak: largest resident"
echo "size in KiB; gap: longest pause of a window's 10 ms timer, in ms."
echo "Pairs: ruvo = Ruvo to Ruvo (windows, classic protocol); lane = the same over the fast lane; cli = ruvo-cli to ruvo-cli (classic); ref = reference pair; raw = raw TCP copy; one, split = reference"
echo "sender to a Ruvo receiver, each block in one send, or in two sends with Nagle on; refsplit ="
echo "the two-send sender to the reference receiver (what the split costs without Ruvo)."
echo "Each pair run $runs time(s), the fastest shown. Load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
header
max_gap=0 max_gap_c=0
last_cpu=$(($(nproc) - 1))
run_link "loopback, one CPU" 0 0 "" "" 127.0.0.1
run_link "loopback, two CPUs" 0 "$last_cpu" "" "" 127.0.0.1

if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null; then
  ip netns add ruvo-bench-a && ip netns add ruvo-bench-b && netns_made=1
  ip link add ruvo-va type veth peer name ruvo-vb
  ip link set ruvo-va netns ruvo-bench-a
  ip link set ruvo-vb netns ruvo-bench-b
  ip -n ruvo-bench-a addr add 10.231.0.1/24 dev ruvo-va
  ip -n ruvo-bench-b addr add 10.231.0.2/24 dev ruvo-vb
  for ns in ruvo-bench-a ruvo-bench-b; do
    ip -n $ns link set lo up
  done
  ip -n ruvo-bench-a link set ruvo-va mtu 1500 up
  ip -n ruvo-bench-b link set ruvo-vb mtu 1500 up
  run_link "veth MTU 1500, one CPU" 0 0 ruvo-bench-b ruvo-bench-a 10.231.0.2
  run_link "veth MTU 1500, two CPUs" 0 "$last_cpu" ruvo-bench-b ruvo-bench-a 10.231.0.2
else
  echo "(not root: the veth pair between two network namespaces is skipped)"
fi

# A link with a round trip: each direction through a relay that delays it. The classic pair
# asks for one block per round trip, so it moves a smaller file (the same for every delay).
echo
echo "Through the delay relay (loopback, two CPUs): raw TCP, the lane, and the classic pair"
header
relay_file=$work/relay.bin
head -c $((4 * 1048576)) /dev/urandom >"$relay_file"
for relay_us in 250 1000; do
  bytes=$(stat -c %s "$file")
  label="relay ${relay_us} us each way"
  run_best raw "$file" 0 "$last_cpu" "" "" 127.0.0.1
  row "$label" raw "$bytes"
  raw_rate=$(awk -v b="$bytes" -v ms="$ms" 'BEGIN {print b / ms}')
  run_best lane "$file" 0 "$last_cpu" "" "" 127.0.0.1
  row "$label" lane "$bytes"
  lane_rate=$(awk -v b="$bytes" -v ms="$ms" 'BEGIN {print b / ms}')
  run_best ruvo "$relay_file" 0 "$last_cpu" "" "" 127.0.0.1
  row "$label" ruvo $((4 * 1048576))
  ratio=$(awk -v a="$lane_rate" -v r="$raw_rate" 'BEGIN {printf "%.2f", a / r}')
  printf "%-24s lane/raw %s\n" "" "$ratio"
  goal "$label: lane/raw >= 0.9" "$ratio" "x >= 0.9"
done
unset relay_us

if [ "$big_mib" -gt 0 ]; then
  echo
  echo "Peak memory of a Ruvo pair (loopback, one CPU) for a 1 MiB and a $big_mib MiB file:"
  header
  small=$work/small.bin big=$work/big.bin
  head -c 1048576 /dev/urandom >"$small"
  # Written out, not sparse: reading the holes of a sparse file stalls the reader in the
  # kernel for 10-20 ms every 8 MiB on ext4 here (a plain C loop of pread shows it too),
  # which is no property of the program and would show as event gaps of both windows. (The
  # gaps of this run are shown but not judged: see the README.)
  # Flushed to disk first, as a file that waits to be sent would be: its own write-back
  # would otherwise run during the transfer.
  head -c $((big_mib * 1048576)) /dev/zero >"$big"
  sync "$big"
  run_case ruvo "$small" 0 0 "" "" 127.0.0.1
  row "1 MiB" ruvo 1048576
  small_r=$peak_r small_s=$peak_s
  run_case ruvo "$big" 0 0 "" "" 127.0.0.1
  row "$big_mib MiB" ruvo $((big_mib * 1048576))
  big_r=$peak_r big_s=$peak_s
  run_case lane "$small" 0 "$last_cpu" "" "" 127.0.0.1
  row "1 MiB" lane 1048576
  lane_small_r=$peak_r lane_small_s=$peak_s
  run_case lane "$big" 0 "$last_cpu" "" "" 127.0.0.1
  row "$big_mib MiB" lane $((big_mib * 1048576))
  goal "lane peak memory, receiver: growth (KiB) <= 8192" "$((peak_r - lane_small_r))" "x <= 8192"
  goal "lane peak memory, sender: growth (KiB) <= 8192" "$((peak_s - lane_small_s))" "x <= 8192"
  goal "lane window gap during the $big_mib MiB transfer (ms) < 20" \
    "$(printf "%s\n" "$gap_r" "$gap_s" | sort -n | tail -1)" "x < 20"
  rm -f "$big"
  # 2 MB = 2 * 10^6 bytes, in KiB.
  goal "peak memory, receiver: growth (KiB) <= 1953" "$((big_r - small_r))" "x <= 1953"
  goal "peak memory, sender: growth (KiB) <= 1953" "$((big_s - small_s))" "x <= 1953"
fi

# cli_lane <path> [localsend]: ruvo-cli sends the file or folder at <path> to ruvo-cli over
# the fast lane, or over LocalSend (HTTPS) with "localsend" (loopback, receiver on the first
# CPU, sender on the last), each with a configuration folder of its own; sets ms (from the
# sender's start to the receiver's end, both processes' start-up and the TLS handshake
# included, as for every case it is compared with).
cli_lane() {
  local payload=$1 port=$((20000 + RANDOM % 20000)) out=$work/entries
  local ls_port=$((port + 2)) target=127.0.0.1 target_opts=()
  if [ "${2:-}" = localsend ]; then
    target=localsend://127.0.0.1:$ls_port
  else
    target_opts=(--port "$port")
  fi
  rm -rf "$out" && mkdir -p "$out/recv" "$out/cfg-r" "$out/cfg-s"
  XDG_CONFIG_HOME=$out/cfg-r taskset -c 0 "$cli" receive --dir "$out/recv" --accept --once \
    --no-announce --port "$port" --localsend-port "$ls_port" >"$out/log-r" 2>&1 &
  local receiver=$! tries
  for ((tries = 0; tries < 100; tries++)); do
    grep -q "Esperando ofertas" "$out/log-r" 2>/dev/null && break
    sleep 0.05
  done
  local start end
  start=$(date +%s%N)
  XDG_CONFIG_HOME=$out/cfg-s taskset -c "$last_cpu" "$cli" send "${target_opts[@]}" \
    "$payload" "$target" >"$out/log-s" 2>&1
  wait "$receiver"
  end=$(date +%s%N)
  ms=$(((end - start) / 1000000))
  [ "$ms" -gt 0 ] || ms=1
  diff -r "$payload" "$out/recv/$(basename "$payload")" >/dev/null || {
    echo "entries: the received copy of $(basename "$payload") differs"
    exit 1
  }
  rm -rf "$out"
}

# cli_lane_best <path> [localsend]: the fastest of <runs> runs, in ms.
cli_lane_best() {
  local best="" run
  for ((run = 0; run < runs; run++)); do
    cli_lane "$1" "${2:-}"
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  ms=$best
}

echo
echo "Several files in one offer over the lane (ruvo-cli to ruvo-cli, loopback, two CPUs; ms"
echo "from the sender's start to the receiver's end, start-up and handshake included):"
many=$work/many
mkdir -p "$many"
head -c $((2000 * 4096)) /dev/urandom >"$work/many.bin"
split -a 4 -d -b 4096 "$work/many.bin" "$many/f"
cli_lane_best "$many"
many_ms=$ms
cli_lane_best "$work/many.bin"
one_ms=$ms
printf "  2000 files x 4 KiB: %6d ms   one file of 8000 KiB: %6d ms   ratio %.2f\n" \
  "$many_ms" "$one_ms" "$(awk -v a="$many_ms" -v b="$one_ms" 'BEGIN {print a / b}')"
goal "2000 x 4 KiB / one 8000 KiB file (time) <= 3" \
  "$(awk -v a="$many_ms" -v b="$one_ms" 'BEGIN {printf "%.2f", a / b}')" "x <= 3"
rm -rf "$many" "$work/many.bin"
if [ "$big_mib" -gt 0 ]; then
  folder=$work/folder
  mkdir -p "$folder"
  for i in 1 2 3 4 5 6 7 8; do
    head -c $((big_mib * 1048576 / 8)) /dev/urandom >"$folder/file$i.bin"
  done
  cat "$folder"/file*.bin >"$work/whole.bin"
  sync "$folder" "$work/whole.bin"
  cli_lane_best "$folder"
  folder_ms=$ms
  cli_lane_best "$work/whole.bin"
  whole_ms=$ms
  printf "  folder of 8 x %d MiB: %6d ms   one file of %d MiB: %6d ms   ratio %.2f\n" \
    $((big_mib / 8)) "$folder_ms" "$big_mib" "$whole_ms" \
    "$(awk -v a="$folder_ms" -v b="$whole_ms" 'BEGIN {print a / b}')"
  goal "folder of 8 files / one file of $big_mib MiB (time) <= 1.1" \
    "$(awk -v a="$folder_ms" -v b="$whole_ms" 'BEGIN {printf "%.2f", a / b}')" "x <= 1.1"
  rm -rf "$folder" "$work/whole.bin"
fi

if [ "$localsend_mib" -gt 0 ]; then
  echo
  echo "One file of $localsend_mib MiB ruvo-cli to ruvo-cli (loopback, two CPUs; ms as above):"
  head -c $((localsend_mib * 1048576)) /dev/urandom >"$work/localsend.bin"
  cli_lane_best "$work/localsend.bin" localsend
  localsend_ms=$ms
  cli_lane_best "$work/localsend.bin"
  lane_ms=$ms
  printf "  LocalSend (HTTPS): %6d ms (%.1f MB/s)   lane: %6d ms (%.1f MB/s)   ratio %.2f\n" \
    "$localsend_ms" "$(awk -v m="$localsend_ms" -v s="$localsend_mib" 'BEGIN {print s * 1.048576 / (m / 1000)}')" \
    "$lane_ms" "$(awk -v m="$lane_ms" -v s="$localsend_mib" 'BEGIN {print s * 1.048576 / (m / 1000)}')" \
    "$(awk -v a="$localsend_ms" -v b="$lane_ms" 'BEGIN {print a / b}')"
  rm -f "$work/localsend.bin"
fi

goal "longest gap of a Ruvo window, $size_mib MiB runs (ms) < 20" "$max_gap" "x < 20"
gap_note="longest gap of a bare 10 ms timer on the same CPU meanwhile: $max_gap_c ms"

echo
echo "Goals:"
awk -F'|' '{ printf "  %-52s %8s  %s\n", $1, $2, $3 ? "met" : "NOT MET" }' "$goals"
echo "  ($gap_note)"
