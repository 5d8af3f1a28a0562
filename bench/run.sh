#!/usr/bin/env bash
# `make bench`: builds a release binary in build-bench, runs every scenario against corehelper and
# its anchor in turn, and records what it measured; bench/report.py turns that into one table and
# the same rows as CSV under bench/results/.
#
# Everything it starts (the service, its cores, nginx) it stops again, on failure and Ctrl-C too.
# It stays on loopback: the service on its fixed 127.0.0.1:47890, nginx on 47891 (HTTP/1.1) and
# 47892 (h2c). The service's port is shared with the end-to-end tests, so it waits until the port
# is free before each start. Knobs: BENCH_SECONDS (per load run, default 5), BENCH_ROUNDS
# (load runs per side, default 5; the median counts). The machine is shared: run it when `uptime`
# shows little load, since every ratio compares runs taken minutes apart.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build-bench
SECONDS_PER_RUN=${BENCH_SECONDS:-5}
ROUNDS=${BENCH_ROUNDS:-5}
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
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCOREHELPER_BENCH=ON -DCOREHELPER_TESTS=OFF \
    -DCOREHELPER_WERROR=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target corehelper corehelper_microbench bench_core \
    bench_client digest_ref
SERVICE=$BUILD/corehelper
CORE=$BUILD/bench/bench_core
CLIENT=$BUILD/bench/bench_client

# ---- Cleanup: everything started here is stopped by its own pid --------------------------------
WORK=$(mktemp -d "${TMPDIR:-/tmp}/corehelper-bench.XXXXXX")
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

# One measurement a line, "key value...", for report.py.
RESULTS=$WORK/results
record() { echo "$*" >>"$RESULTS"; }

# wrk against URL; its output goes to WORK/NAME.
wrk_run() {
    wrk -t "$(nproc)" -c "$CONNECTIONS" -d "${SECONDS_PER_RUN}s" --latency "$1" >"$WORK/$2"
}

# h2load against URL with prior knowledge; its output goes to WORK/NAME.
h2load_run() {
    timeout 120 h2load -t "$(nproc)" -c "$CONNECTIONS" -m 10 -n "$1" "$2" >"$WORK/$3" || true
}

# ---- Anchors: nginx with its own prefix on the next two ports -----------------------------------
CPU_MODEL=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
echo "== corehelper benchmarks on $CPU_MODEL, $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
record seconds "$SECONDS_PER_RUN"

cp "$CORE" "$WORK/bench_core"
CORE=$WORK/bench_core
TOKEN=$(sha256sum "$CORE" | cut -d' ' -f1)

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
        # The body of GET /logs with the full ring, for comparison only (written later).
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

# ---- The service with the bench core approved ---------------------------------------------------
echo "== memory"
start_service "$TOKEN"
"$CLIENT" get /ping >/dev/null
sleep 1
record rss.idle "$(awk '/^VmRSS:/ {print $2}' "/proc/$SERVICE_PID/status")"
record rss.held "$("$CLIENT" hold 1000 "$SERVICE_PID" || echo error)"

echo "== idle cost with a core running"
require_service
"$CLIENT" start "$CORE" 100:200
"$CLIENT" wait-logs 100 200 10  # the ring now holds 100 entries of 200 bytes, for scenario 3
"$CLIENT" get /logs >"$WORK/nginx/html/logs"
sleep 1
cpu_ticks() { read -ra stat <"/proc/$SERVICE_PID/stat" && echo $((stat[13] + stat[14])); }
# The scheduler's run time of all the service's threads, in nanoseconds.
run_ns() {
    local total=0 ns _
    for f in /proc/"$SERVICE_PID"/task/*/schedstat; do
        read -r ns _ <"$f" 2>/dev/null && total=$((total + ns))
    done
    echo "$total"
}
t0=$(cpu_ticks)
n0=$(run_ns)
sleep 10
record idle.run_ns $(($(run_ns) - n0)) 10
record idle.ticks $(($(cpu_ticks) - t0)) "$(getconf CLK_TCK)"

echo "== GET /ping (and GET /logs with the full ring) over HTTP/1.1, $CONNECTIONS connections," \
    "$ROUNDS x ${SECONDS_PER_RUN}s each"
# The three kinds of run take turns, the order turning each round, so that a change of load on
# the machine hits them alike; the ratios are medians of the ratios within each round.
# svc_wrk_run PATH KIND ROUND: wrk_run against the service, with the CPU time all its threads
# took meanwhile.
svc_wrk_run() {
    local before name=wrk-$2-$3.txt
    before=$(run_ns)
    wrk_run "http://127.0.0.1:$PORT$1" "$name"
    record wrk "$2" "$3" $(($(run_ns) - before)) "$name"
}
ngx_wrk_run() {
    local name=wrk-$2-$3.txt
    wrk_run "http://127.0.0.1:$NGINX_H1$1" "$name"
    record wrk "$2" "$3" - "$name"
}
for round in $(seq "$ROUNDS"); do
    require_service
    if ((round % 2)); then
        svc_wrk_run /ping svc.ping "$round"
        ngx_wrk_run /ping ngx.ping "$round"
        svc_wrk_run /logs svc.logs "$round"
    else
        svc_wrk_run /logs svc.logs "$round"
        ngx_wrk_run /ping ngx.ping "$round"
        svc_wrk_run /ping svc.ping "$round"
    fi
done
# What a 20 KB body costs the same client anyway: nginx serving it and its 64 bytes.
for path in ping logs; do
    name=compare-$path.txt
    wrk_run "http://127.0.0.1:$NGINX_H1/$path" "$name"
    record wrk.compare "ngx.$path" "$name"
done

echo "== GET /ping over h2c, $CONNECTIONS clients x 10 streams"
N2=200000  # a few seconds of the slower side per run
for round in $(seq "$ROUNDS"); do
    require_service
    for side in svc ngx; do
        port=$PORT
        [ "$side" = svc ] || port=$NGINX_H2
        name=h2-$side-$round.txt
        h2load_run "$N2" "http://127.0.0.1:$port/ping" "$name"
        record h2load "$side" "$N2" "$name"
    done
done

echo "== log intake: 1,000,000 lines of 100 bytes"
LINES=1000000
record intake.lines "$LINES"
for _ in 1 2 3 4 5; do
    begin=$(date +%s%N)
    "$CORE" "$LINES:99:exit" 2>&1 >/dev/null | cat >/dev/null
    record intake.cat $((($(date +%s%N) - begin) / 1000))
done
require_service
if svc_us=$("$CLIENT" intake "$CORE" "$LINES" 99 5 2>"$WORK/intake.err"); then
    record intake.svc "$svc_us"
else
    record intake.svc error "$(cat "$WORK/intake.err")"
fi
"$CLIENT" stop
stop_service

# ---- The service with a 64 MiB core approved ----------------------------------------------------
echo "== POST /start of a 64 MiB core"
BIG=$WORK/bench_core_64m
cp "$CORE" "$BIG"
# Bytes appended to an ELF file leave it runnable.
head -c $((64 * 1024 * 1024 - $(stat -c %s "$CORE"))) /dev/urandom >>"$BIG"
BIG_TOKEN=$(sha256sum "$BIG" | cut -d' ' -f1)  # also warms the page cache
start_service "$BIG_TOKEN"
read -r ref_hex ref_us < <("$BUILD/bench/digest_ref" "$BIG" 5)
[ "$ref_hex" = "$BIG_TOKEN" ] || { echo "digest_ref disagrees with sha256sum" >&2; exit 1; }
record start.ref "$ref_us"
if svc_us=$("$CLIENT" time-start "$BIG" 5 2>"$WORK/start.err"); then
    record start.svc "$svc_us"
    record start.ref "$("$BUILD/bench/digest_ref" "$BIG" 5 | cut -d' ' -f2)"
else
    record start.svc error "$(cat "$WORK/start.err")"
fi
record start.openssl "$( { TIMEFORMAT=%R; time openssl dgst -sha256 "$BIG" >/dev/null; } 2>&1)"
"$CLIENT" stop
stop_service
stop_nginx

# ---- Microbenchmarks ----------------------------------------------------------------------------
echo "== microbenchmarks"
"$BUILD/bench/corehelper_microbench" --benchmark_min_time=0.3 2>&1 | grep -v '^\*\*\*WARNING'

# ---- The table ----------------------------------------------------------------------------------
record machine "$CPU_MODEL, $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
mkdir -p "$ROOT/bench/results"
CSV=$ROOT/bench/results/bench-$(date +%Y%m%d-%H%M%S).csv
status=0
python3 bench/report.py "$RESULTS" "$WORK" "$CSV" || status=$?
echo "CSV: ${CSV#"$ROOT"/}"
exit "$status"
