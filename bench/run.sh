#!/usr/bin/env bash
# `make bench`: builds a release binary in build-bench, runs every scenario against corehelper and
# its anchor in turn, and records what it measured; bench/report.py turns that into one table and
# the same rows as CSV under bench/results/.
#
# Everything it starts (the service, its cores, nginx) it stops again, on failure and Ctrl-C too.
# It stays on loopback: the service on its fixed 127.0.0.1:47890, nginx on 47891 (HTTP/1.1) and
# 47892 (h2c). The service's port is shared with the end-to-end tests, so it waits until the port
# is free before each start; or, as root, give it a loopback of its own, where nothing else can
# take the port: `unshare -n sh -c 'ip link set lo up && make bench'` (it needs no other network
# once its packages are installed). Knobs: BENCH_SECONDS (per load run, default 5), BENCH_ROUNDS
# (rounds, default 5; each side runs once a round, the median of each round's ratio counts),
# BENCH_ONLY (the sections to run, named in a list with spaces between, from those in SECTIONS
# below; every one by default), e.g. `BENCH_ONLY=attacks bench/run.sh`. The machine is shared: run
# it when `uptime` shows little load.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build-bench
SECONDS_PER_RUN=${BENCH_SECONDS:-5}
ROUNDS=${BENCH_ROUNDS:-5}
SECTIONS="memory idle http1 h2 intake attacks connections endless cancelled loaded-stop start micro"
for section in ${BENCH_ONLY:-}; do
    if [[ " $SECTIONS " != *" $section "* ]]; then
        echo "BENCH_ONLY: no section $section; the sections: $SECTIONS" >&2
        exit 2
    fi
done
# Whether BENCH_ONLY leaves in any of the sections named.
wanted() {
    local section
    [ -z "${BENCH_ONLY:-}" ] && return 0
    for section; do [[ " $BENCH_ONLY " == *" $section "* ]] && return 0; done
    return 1
}
PORT=47890
NGINX_H1=47891
NGINX_H2=47892
CONNECTIONS=64

# ---- Tools and build ----------------------------------------------------------------------------
if [ "$(uname -s)" != Linux ]; then
    echo "make bench runs on Linux only: it reads the service's figures from /proc" >&2
    exit 1
fi
scripts/deps.sh wrk nghttp2-client nginx-light libbenchmark-dev procps iproute2 openssl python3
# g++ 12 at -O3 sees a maybe-uninitialized std::variant member in src/routes/routes.cpp that the
# plain build (-O2) does not: it stays a warning here, every other warning an error.
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCOREHELPER_BENCH=ON -DCOREHELPER_TESTS=OFF \
    -DCOREHELPER_WERROR=ON -DCMAKE_CXX_FLAGS=-Wno-error=maybe-uninitialized >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target corehelper corehelper_microbench bench_core \
    bench_client digest_bench
SERVICE=$BUILD/corehelper
CORE=$BUILD/bench/bench_core
CLIENT=$BUILD/bench/bench_client

# ---- Cleanup: everything started here is stopped by its own pid --------------------------------
# The cores are launched from here: a directory only root may change (the service refuses a core
# under /tmp, where anyone may add names beside it), open to be searched like an installed one.
WORK=$(mktemp -d /var/corehelper-bench.XXXXXX)
chmod 0755 "$WORK"
SERVICE_PID=""
NGINX_PID=""

stop_service() {
    [ -n "$SERVICE_PID" ] || return 0
    if kill -0 "$SERVICE_PID" 2>/dev/null; then
        "$CLIENT" stop >/dev/null 2>&1 || true
        # A core outlives a killed service, so its children go first.
        local children
        children=$(pgrep -P "$SERVICE_PID" || true)
        [ -z "$children" ] || kill -KILL $children 2>/dev/null || true
        kill -TERM "$SERVICE_PID" 2>/dev/null || true
        wait "$SERVICE_PID" 2>/dev/null || true
    fi
    SERVICE_PID=""
}

stop_nginx() {
    [ -n "$NGINX_PID" ] || return 0
    kill -TERM "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=""
}

cleanup() {
    local rc=$?
    trap - EXIT INT TERM
    stop_service
    stop_nginx
    rm -rf "$WORK"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# 1,000 held connections and wrk's 64 need more descriptors than the usual 1024.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

# ---- Helpers ------------------------------------------------------------------------------------
port_busy() { [ -n "$(ss -Hltn "sport = :$1")" ]; }

# Starts the service with TOKEN=$1 once the shared port is free; retries when another process
# takes the port first. The reply of /ping proves that the listener is ours.
start_service() {
    local token=$1 deadline=$((SECONDS + 180))
    while ((SECONDS < deadline)); do
        if port_busy "$PORT"; then
            echo "  port $PORT is taken (tests running?); waiting" >&2
            sleep 2
            continue
        fi
        TOKEN=$token "$SERVICE" 2>>"$WORK/service.log" &
        SERVICE_PID=$!
        local i
        for i in $(seq 50); do
            kill -0 "$SERVICE_PID" 2>/dev/null || break
            if [ "$("$CLIENT" get /ping 2>/dev/null)" = "$token" ] &&
                kill -0 "$SERVICE_PID" 2>/dev/null; then
                return 0
            fi
            sleep 0.1
        done
        stop_service
    done
    echo "could not start the service on port $PORT" >&2
    return 1
}

require_service() {
    kill -0 "$SERVICE_PID" 2>/dev/null || { echo "the service died; see $WORK/service.log" >&2; return 1; }
}

# One record a line of JSON with named fields, for report.py: record KIND NAME=VALUE... (see
# bench/record.py).
RESULTS=$WORK/results.jsonl
record() { python3 "$ROOT/bench/record.py" "$RESULTS" "$@"; }

# wrk against URL; bench/wrk.lua writes its summary to WORK/NAME as JSON, its text goes beside.
wrk_run() {
    WRK_RECORD="$WORK/$2" wrk -t "$(nproc)" -c "$CONNECTIONS" -d "${SECONDS_PER_RUN}s" \
        -s "$ROOT/bench/wrk.lua" --latency "$1" >"$WORK/$2.txt"
}

cpu_ticks() { read -ra stat <"/proc/$SERVICE_PID/stat" && echo $((stat[13] + stat[14])); }
# The scheduler's run time of all the threads of the given processes (the service's by default),
# in nanoseconds.
run_ns() {
    local total=0 ns _ pid f
    for pid in "${@:-$SERVICE_PID}"; do
        for f in /proc/"$pid"/task/*/schedstat; do
            read -r ns _ <"$f" 2>/dev/null && total=$((total + ns))
        done
    done
    echo "$total"
}

# h2load against URL with prior knowledge; its output goes to WORK/NAME.
h2load_run() {
    timeout 120 h2load -t "$(nproc)" -c "$CONNECTIONS" -m 10 -n "$1" "$2" >"$WORK/$3" || true
}

# ---- Anchors: nginx with its own prefix on the next two ports -----------------------------------
# A VM may hide the processor's name: its family and model still tell which it is.
CPU_MODEL="$(lscpu | sed -n 's/^Model name: *//p' | head -1) (family $(lscpu |
    sed -n 's/^CPU family: *//p' | head -1), model $(lscpu | sed -n 's/^Model: *//p' | head -1))"
echo "== corehelper benchmarks on $CPU_MODEL, $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
record run seconds="$SECONDS_PER_RUN"

cp "$CORE" "$WORK/bench_core"
CORE=$WORK/bench_core
TOKEN=$(sha256sum "$CORE" | cut -d' ' -f1)

if wanted http1 h2; then
mkdir -p "$WORK/nginx/logs" "$WORK/nginx/temp" "$WORK/nginx/html"
cat >"$WORK/nginx/nginx.conf" <<EOF
worker_processes $(nproc);
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    server_tokens off;
    # Never close a benchmark connection.
    keepalive_requests 1000000000;
    keepalive_timeout 600s;
    default_type "text/plain; charset=utf-8";
    client_body_temp_path $WORK/nginx/temp/body;
    proxy_temp_path $WORK/nginx/temp/proxy;
    fastcgi_temp_path $WORK/nginx/temp/fastcgi;
    uwsgi_temp_path $WORK/nginx/temp/uwsgi;
    scgi_temp_path $WORK/nginx/temp/scgi;
    server {
        listen 127.0.0.1:$NGINX_H1;
        listen 127.0.0.1:$NGINX_H2 http2;
        # The same 64 bytes that GET /ping answers.
        location / { return 200 "$TOKEN"; }
        # The body of GET /logs with the full ring, scenario 3's anchor (written later); sendfile
        # is off, nginx's own default.
        location = /logs { root $WORK/nginx/html; sendfile off; open_file_cache max=8; }
    }
}
EOF
for p in $NGINX_H1 $NGINX_H2; do
    if port_busy "$p"; then echo "port $p is taken; nginx cannot run there" >&2; exit 1; fi
done
nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/logs/error.log" \
    -g 'daemon off;' &
NGINX_PID=$!
for _ in $(seq 50); do
    [ "$(curl -s "http://127.0.0.1:$NGINX_H1/ping")" = "$TOKEN" ] && break
    sleep 0.1
done
fi  # http1 h2

# ---- The service with the bench core approved ---------------------------------------------------
if wanted memory idle http1 h2 intake; then
start_service "$TOKEN"
"$CLIENT" get /ping >/dev/null
sleep 1
if wanted memory; then
echo "== memory"
record rss.idle kib="$(awk '/^VmRSS:/ {print $2}' "/proc/$SERVICE_PID/status")"
if held=$("$CLIENT" hold 1000 "$SERVICE_PID"); then
    record rss.held kib="${held% *}" peak_kib="${held#* }"
else
    record rss.held error=yes
fi
fi  # memory

require_service
"$CLIENT" start "$CORE" 100:200
"$CLIENT" wait-logs 100 200 10  # the ring now holds 100 entries of 200 bytes, for scenario 3
if wanted http1; then
"$CLIENT" get /logs >"$WORK/nginx/html/logs"
# nginx's workers run as nobody: the way to the file must be open to them, and the anchor counts
# only if it sends what the service sends.
chmod 711 "$WORK"
chmod 644 "$WORK/nginx/html/logs"
if ! curl -sf "http://127.0.0.1:$NGINX_H1/logs" | cmp -s - "$WORK/nginx/html/logs"; then
    echo "nginx does not serve the body of GET /logs; see $WORK/nginx/logs/error.log" >&2
    exit 1
fi
fi  # http1

if wanted idle; then
echo "== idle cost with a core running"
sleep 1
t0=$(cpu_ticks)
n0=$(run_ns)
sleep 10
record idle seconds=10 run_ns=$(($(run_ns) - n0)) ticks=$(($(cpu_ticks) - t0)) \
    ticks_per_second="$(getconf CLK_TCK)"
fi  # idle

if wanted http1; then
echo "== GET /ping and GET /logs with the full ring over HTTP/1.1, corehelper and nginx," \
    "$CONNECTIONS connections, $ROUNDS x ${SECONDS_PER_RUN}s each"
# The four kinds of run take turns, the order turning each round and each run of the service
# next to nginx's on the same path, so that a change of load on the machine hits both sides
# alike; the ratios are medians of the ratios within each round. Each run records the CPU time
# that the server's threads took meanwhile: wrk shares the CPUs, so requests per second alone
# would blame the server for the client's work.
# wrk_side SIDE PATH ROUND: wrk_run against corehelper (svc) or nginx (ngx).
wrk_side() {
    local port=$PORT pids=$SERVICE_PID before name=wrk-$1.$2-$3.json
    if [ "$1" = ngx ]; then
        port=$NGINX_H1
        pids="$NGINX_PID $(pgrep -P "$NGINX_PID" | tr '\n' ' ')"
    fi
    # shellcheck disable=SC2086 # one argument per pid
    before=$(run_ns $pids)
    wrk_run "http://127.0.0.1:$port/$2" "$name"
    # shellcheck disable=SC2086
    record wrk side="$1" path="$2" round="$3" cpu_ns=$(($(run_ns $pids) - before)) \
        --wrk "$WORK/$name"
}
for round in $(seq "$ROUNDS"); do
    require_service
    if ((round % 2)); then
        runs="svc:ping ngx:ping svc:logs ngx:logs"
    else
        runs="ngx:logs svc:logs ngx:ping svc:ping"
    fi
    for run in $runs; do wrk_side "${run%:*}" "${run#*:}" "$round"; done
done
fi  # http1

if wanted h2; then
echo "== GET /ping over h2c, $CONNECTIONS clients x 10 streams"
N2=200000  # a few seconds of the slower side per run
for round in $(seq "$ROUNDS"); do
    require_service
    for side in svc ngx; do
        port=$PORT
        [ "$side" = svc ] || port=$NGINX_H2
        name=h2-$side-$round.txt
        h2load_run "$N2" "http://127.0.0.1:$port/ping" "$name"
        record h2load side="$side" round="$round" --h2load "$WORK/$name"
    done
done
fi  # h2

if wanted intake; then
echo "== log intake: 1,000,000 lines of 100 bytes, $ROUNDS rounds"
# Each round: cat draining the core's stream, then the service from POST /start until the last
# line is in /logs (which must then hold exactly the last 100).
LINES=1000000
for round in $(seq "$ROUNDS"); do
    begin=$(date +%s%N)
    "$CORE" "$LINES:99:exit" 2>&1 >/dev/null | cat >/dev/null
    cat_us=$((($(date +%s%N) - begin) / 1000))
    require_service
    if svc_us=$("$CLIENT" intake "$CORE" "$LINES" 99 1 2>"$WORK/intake.err"); then
        record intake round="$round" lines="$LINES" cat_us="$cat_us" svc_us="$svc_us"
    else
        record intake round="$round" error="$(cat "$WORK/intake.err")"
        break
    fi
done
fi  # intake
"$CLIENT" stop
stop_service
fi  # memory idle http1 h2 intake

# ---- Attacks: what each made the service hold, and whether it came back --------------------------
# Each on a service of its own: its idle RSS, its peak (VmHWM) while the attack's connections are
# held, the time of a GET /ping meanwhile, and its RSS 1 s after they all closed. h2-logs asks for
# the log while it changes: its service runs the bench core, which fills the log with 100 entries
# of 16,000 bytes, near the bound of an entry (a reply of 1.6 MB), then adds one every 5 ms; its
# idle is taken with the core running and the log full.
if wanted attacks; then
echo "== attacks: trailers past the bound, held bodies and heads over HTTP/1.1 and h2c, GET /logs" \
    "never read"
for attack in trailers:1000 h1-bodies:1000 h2-bodies:10 h1-heads:250 h2-paths:250 h2-logs:250; do
    name=${attack%:*}
    start_service "$TOKEN"
    "$CLIENT" get /ping >/dev/null
    if [ "$name" = h2-logs ]; then
        "$CLIENT" start "$CORE" ticking:16000:5
        for _ in $(seq 100); do
            (($("$CLIENT" get /logs | wc -c) >= 100 * 16000)) && break
            sleep 0.1
        done
    fi
    sleep 1
    idle=$(awk '/^VmRSS:/ {print $2}' "/proc/$SERVICE_PID/status")
    if out=$("$CLIENT" attack "$name" "${attack#*:}" "$SERVICE_PID" 2>"$WORK/attack.err") &&
        require_service; then
        read -r peak ping_us after closed refused <<<"$out"
        record attack name="$name" connections="${attack#*:}" idle_kib="$idle" peak_kib="$peak" \
            ping_us="$ping_us" after_kib="$after" closed="$closed" refused="$refused" \
            note="$(cat "$WORK/attack.err")"
    else
        record attack name="$name" error="$(cat "$WORK/attack.err")"
    fi
    stop_service
done
fi  # attacks

# ---- A new connection per request, CLIENT_USERS on and off --------------------------------------
if wanted connections; then
echo "== GET /ping over HTTP/1.0, a new connection each, CLIENT_USERS on and off, $ROUNDS rounds"
# The client runs as a user the list names, not as root, as a client of the service would: the
# check reads the list for every user. It needs a copy it can reach.
CLIENT_USER=daemon
install -d -m 755 "$WORK/as-user"
install -m 755 "$CLIENT" "$WORK/as-user/bench_client"
for round in $(seq "$ROUNDS"); do
    sides="off on"
    ((round % 2)) || sides="on off"
    for side in $sides; do
        if [ "$side" = on ]; then
            # root too: start_service asks GET /ping as root to know the service is up.
            CLIENT_USERS="bin,$CLIENT_USER,root" start_service "$TOKEN"
        else
            start_service "$TOKEN"
        fi
        rate=$(setpriv --reuid="$CLIENT_USER" --regid=65534 --clear-groups \
            "$WORK/as-user/bench_client" connections "$SECONDS_PER_RUN" 4 || echo error)
        record connections side="$side" round="$round" rps="$rate"
        stop_service
    done
done
fi  # connections

# ---- A core writing one endless line ------------------------------------------------------------
if wanted endless; then
echo "== 10. a core drawing a progress bar with CR and no LF for 10 s: the service's RSS"
# Against the idle service freshly started: the peak while the line goes on (VmHWM, which covers
# the whole run), and what stays once the core is stopped (the ring keeps its 100 entries).
start_service "$TOKEN"
"$CLIENT" get /ping >/dev/null
sleep 1
status_kib() { awk -v key="$1:" '$1 == key {print $2}' "/proc/$SERVICE_PID/status"; }
idle_kib=$(status_kib VmRSS)
"$CLIENT" start "$CORE" endless:10
sleep 11
require_service
logs_bytes=$("$CLIENT" get /logs | wc -c)
"$CLIENT" stop
sleep 1
record endless idle_kib="$idle_kib" peak_kib="$(status_kib VmHWM)" \
    after_kib="$(status_kib VmRSS)" logs_bytes="$logs_bytes"
stop_service
fi  # endless

# ---- Cancelled starts: a stop behind HTTP/2 starts each reset at once -------------------------
if wanted cancelled; then
echo "== POST /stop under 9,000 HTTP/2 starts each reset at once, $ROUNDS rounds"
# Each round: a stop on a quiet service (the anchor), then one behind the reset starts.
for round in $(seq "$ROUNDS"); do
    start_service "$TOKEN"
    quiet_us=$("$CLIENT" cancelled-starts "$CORE" 0 || echo error)
    attack_us=$("$CLIENT" cancelled-starts "$CORE" 9000 || echo error)
    "$CLIENT" stop || true
    record cancelled round="$round" quiet_us="$quiet_us" attack_us="$attack_us"
    stop_service
done
fi  # cancelled

# ---- A stop while many clients keep large starts in flight -------------------------------------
if wanted loaded-stop; then
echo "== POST /stop while 80 connections keep starts of a 500 MB file in flight, $ROUNDS rounds"
LARGE=$WORK/large_500m
truncate -s 500M "$LARGE"  # not the approved digest: every start reads it whole, then is refused
for round in $(seq "$ROUNDS"); do
    start_service "$TOKEN"
    if read -r median_us max_us < <("$CLIENT" stop-under-starts "$LARGE" 80 5); then
        record loaded_stop round="$round" median_us="$median_us" max_us="$max_us"
    else
        record loaded_stop round="$round" error=failed
    fi
    stop_service
done
rm -f "$LARGE"
fi  # loaded-stop

# ---- The service with a 64 MiB core approved ----------------------------------------------------
if wanted start; then
echo "== POST /start of a 64 MiB core, and the digest's own speed, $ROUNDS rounds"
MIB=$((1024 * 1024))
BIG=$WORK/bench_core_64m
# Bytes appended to an ELF file leave it runnable. The file is written in 1 MiB blocks, then its
# pages are dropped and read back: the page cache then holds it as it holds a core read from disk,
# in large folios. Written in small appends instead, it stays cached in 4 KiB pages, which cost
# the kernel's copy out of the cache more, whoever reads (see the note on SMALL below).
{ cat "$CORE"; head -c $((64 * MIB - $(stat -c %s "$CORE"))) /dev/urandom; } |
    dd of="$BIG" bs=1M iflag=fullblock conv=fsync status=none
chmod 755 "$BIG"
dd if="$BIG" iflag=nocache count=0 status=none
BIG_TOKEN=$(sha256sum "$BIG" | cut -d' ' -f1)  # reads it back
SMALL=$WORK/bench_core_64m_small
dd if="$BIG" of="$SMALL" bs=8K status=none
start_service "$BIG_TOKEN"
# Each round: the start (median of 3), then the same bytes hashed in memory by the service's own
# SHA-256 (bench/digest_bench), the most any start could do and the target's anchor; openssl dgst
# of the same file (a process of its own, as a user would run it); OpenSSL's SHA-256 of 64 KiB
# blocks in memory; and the service's digest in a process of its own, each way of reading in turn
# (read then hash on one thread 256 KiB at a time, as before; overlapped, as the service chooses
# now).
# digest_times FILE RUNS READ_SIZE WAY...: the median microseconds of each way, checked digest.
digest_times() {
    local hex times
    read -r hex times < <("$BUILD/bench/digest_bench" "$@")
    [ "$hex" = "$BIG_TOKEN" ] || { echo "digest_bench disagrees with sha256sum" >&2; return 1; }
    echo "$times"
}
for round in $(seq "$ROUNDS"); do
    require_service
    if ! svc_us=$("$CLIENT" time-start "$BIG" 3 2>"$WORK/start.err"); then
        record start round="$round" error="$(cat "$WORK/start.err")"
        break
    fi
    memory_us=$(digest_times "$BIG" 3 0 memory)
    begin=$(date +%s%N)
    openssl dgst -sha256 "$BIG" >/dev/null
    dgst_us=$((($(date +%s%N) - begin) / 1000))
    record start round="$round" svc_us="$svc_us" dgst_us="$dgst_us" memory_us="$memory_us"
    speed=$(openssl speed -mr -evp sha256 -bytes 65536 -seconds 1 2>/dev/null |
        sed -n 's/^+F:[0-9]*:sha256:\([0-9.]*\).*/\1/p')
    ways=$(digest_times "$BIG" 5 0 memory plain:262144 chosen)
    read -r own_memory_us plain_us own_us <<<"$ways"
    reads_4k_us=$(digest_times "$BIG" 3 4096 plain)
    small_us=$(digest_times "$SMALL" 3 0 chosen)
    record digest round="$round" bytes="$(stat -c %s "$BIG")" own_us="$own_us" \
        plain_us="$plain_us" memory_us="$own_memory_us" openssl_bytes_per_s="$speed" \
        reads_4k_us="$reads_4k_us" small_pages_us="$small_us"
done
"$CLIENT" stop
stop_service
fi  # start
stop_nginx

# ---- Microbenchmarks ----------------------------------------------------------------------------
if wanted micro; then
echo "== microbenchmarks"
"$BUILD/bench/corehelper_microbench" --benchmark_min_time=0.3 2>&1 | grep -v '^\*\*\*WARNING'
fi  # micro

# ---- The table ----------------------------------------------------------------------------------
record machine text="$CPU_MODEL, $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
mkdir -p "$ROOT/bench/results"
CSV=$ROOT/bench/results/bench-$(date +%Y%m%d-%H%M%S).csv
status=0
python3 bench/report.py "$RESULTS" "$CSV" || status=$?
echo "CSV: ${CSV#"$ROOT"/}"
exit "$status"
