#!/usr/bin/env bash
# `make bench`: builds a release binary in build-bench, runs every scenario against corehelper and
# its anchor in turn, prints one table and writes the same rows as CSV under bench/results/.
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
scripts/deps.sh wrk nghttp2-client nginx-light libbenchmark-dev procps iproute2 openssl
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

median() { sort -g | awk '{v[NR] = $1} END {print NR ? v[int((NR + 1) / 2)] : "nan"}'; }
calc() { awk "BEGIN {printf \"%.${2:-2}f\", $1}"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b + 0 == 0) print "nan"; else printf "%.2f", a / b}'; }
# pass VALUE OP LIMIT -> PASS or FAIL
verdict() { awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN {
    ok = (op == ">=") ? v >= l : (op == "<=") ? v <= l : v < l
    print (v == "nan" || !ok) ? "FAIL" : "PASS" }'; }

ROWS=()
NOTES=()
FAILED=0
# row SCENARIO COREHELPER ANCHOR RATIO TARGET RESULT
row() {
    ROWS+=("$1|$2|$3|$4|$5|$6")
    [ "$6" != FAIL ] || FAILED=1
}
note() { NOTES+=("$1"); }

# wrk against URL: prints "requests_per_second p99_ms errors"
wrk_run() {
    wrk -t "$(nproc)" -c "$CONNECTIONS" -d "${SECONDS_PER_RUN}s" --latency "$1" | awk '
        function ms(t) { if (t ~ /us$/) return t / 1000; if (t ~ /ms$/) return t + 0;
                         if (t ~ /s$/) return t * 1000; return t }
        /Requests\/sec/ { rps = $2 }
        /^ +99%/ { p99 = ms($2) }
        /Non-2xx|Socket errors/ { errors = 1 }
        END { printf "%s %s %d\n", rps, p99, errors }'
}

# h2load against URL with prior knowledge: prints "requests_per_second errors"
h2load_run() {
    local n=$1 url=$2
    timeout 120 h2load -t "$(nproc)" -c "$CONNECTIONS" -m 10 -n "$n" "$url" | awk -v n="$n" '
        /^finished in/ { rps = $4 }
        /^requests:/ { ok = ($8 == n) }
        /^status codes:/ { ok = ok && ($3 == n) }
        END { printf "%s %d\n", rps, !ok }'
}

# ---- Anchors: nginx with its own prefix on the next two ports -----------------------------------
CPU_MODEL=$(lscpu | awk -F: '/Model name/ {sub(/^ +/, "", $2); print $2; exit}')
echo "== corehelper benchmarks on $CPU_MODEL, $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"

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
idle_rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$SERVICE_PID/status")
row "4a. RSS of the idle service (KiB)" "$idle_rss" "-" "-" "<= 4096" "$(verdict "$idle_rss" "<=" 4096)"
if held=$("$CLIENT" hold 1000 "$SERVICE_PID"); then
    peak=${held#* }
    row "4b. peak RSS, 1,000 idle connections (KiB)" "$peak" "-" "-" "<= 16384" \
        "$(verdict "$peak" "<=" 16384)"
else
    row "4b. peak RSS, 1,000 idle connections (KiB)" "error" "-" "-" "<= 16384" FAIL
fi

echo "== idle cost with a core running"
require_service
"$CLIENT" start "$CORE" 100:200
"$CLIENT" wait-logs 100 200 10  # the ring now holds 100 entries of 200 bytes, for scenario 3
"$CLIENT" get /logs >"$WORK/nginx/html/logs"
sleep 1
cpu_ticks() { awk '{print $14 + $15}' "/proc/$SERVICE_PID/stat"; }
run_ns() { cat /proc/"$SERVICE_PID"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f\n", s}'; }
t0=$(cpu_ticks)
n0=$(run_ns)
sleep 10
t1=$(cpu_ticks)
n1=$(run_ns)
# utime+stime counts whole 10 ms ticks, and one tick in 10 s is exactly the limit, so the
# verdict rests on the scheduler's nanosecond run time of all threads over the same 10 s.
idle_pct=$(calc "($n1 - $n0) / 1e10 * 100" 4)
row "7. idle CPU, core running (% of one CPU)" "$idle_pct" "-" "-" "< 0.1" "$(verdict "$idle_pct" "<" 0.1)"
note "7: utime+stime over the same 10 s: $((t1 - t0)) ticks of 1/$(getconf CLK_TCK) s ($(calc "($t1 - $t0) * 100 / $(getconf CLK_TCK) / 10" 3) %)"

echo "== GET /ping (and GET /logs with the full ring) over HTTP/1.1, $CONNECTIONS connections," \
    "$ROUNDS x ${SECONDS_PER_RUN}s each"
# The three kinds of run take turns, the order turning each round, so that a change of load on
# the machine hits them alike; the ratios are medians of the ratios within each round.
: >"$WORK/h1.svc"
: >"$WORK/h1.ngx"
: >"$WORK/logs.svc"
: >"$WORK/h1.svc.cpu"
: >"$WORK/logs.svc.cpu"
# svc_wrk_run PATH FILE: wrk_run against the service, its line appended to FILE and the service's
# CPU time per request (µs, all threads, from the scheduler) to FILE.cpu.
svc_wrk_run() {
    local before line
    before=$(run_ns)
    line=$(wrk_run "http://127.0.0.1:$PORT$1")
    echo "$line" >>"$2"
    awk -v ns="$(($(run_ns) - before))" -v rps="${line%% *}" -v s="$SECONDS_PER_RUN" \
        'BEGIN {if (rps > 0) printf "%.2f\n", ns / 1000 / (rps * s)}' >>"$2.cpu"
}
for round in $(seq "$ROUNDS"); do
    require_service
    if ((round % 2)); then
        svc_wrk_run /ping "$WORK/h1.svc"
        wrk_run "http://127.0.0.1:$NGINX_H1/ping" >>"$WORK/h1.ngx"
        svc_wrk_run /logs "$WORK/logs.svc"
    else
        svc_wrk_run /logs "$WORK/logs.svc"
        wrk_run "http://127.0.0.1:$NGINX_H1/ping" >>"$WORK/h1.ngx"
        svc_wrk_run /ping "$WORK/h1.svc"
    fi
done
# round_ratios FILE_A COLUMN_A FILE_B COLUMN_B -> the median of A/B over the rounds
round_ratios() {
    paste -d' ' <(awk -v c="$2" '{print $c}' "$1") <(awk -v c="$4" '{print $c}' "$3") |
        awk '$2 > 0 {print $1 / $2}' | median | awk '{printf "%.2f", $1}'
}
svc_rps=$(awk '{print $1}' "$WORK/h1.svc" | median)
ngx_rps=$(awk '{print $1}' "$WORK/h1.ngx" | median)
svc_p99=$(awk '{print $2}' "$WORK/h1.svc" | median)
ngx_p99=$(awk '{print $2}' "$WORK/h1.ngx" | median)
r=$(round_ratios "$WORK/h1.svc" 1 "$WORK/h1.ngx" 1)
result=$(verdict "$r" ">=" 1.0)
grep -q ' 1$' "$WORK/h1.svc" && { result=FAIL; note "1: wrk saw errors or non-2xx replies from corehelper"; }
row "1a. GET /ping HTTP/1.1 (req/s)" "$svc_rps" "$ngx_rps" "$r" ">= 1.00" "$result"
r=$(round_ratios "$WORK/h1.svc" 2 "$WORK/h1.ngx" 2)
row "1b. GET /ping HTTP/1.1 p99 latency (ms)" "$svc_p99" "$ngx_p99" "$r" "<= 1.00" "$(verdict "$r" "<=" 1.0)"
note "1: req/s per round, corehelper: $(awk '{printf "%s ", $1}' "$WORK/h1.svc")| nginx: $(awk '{printf "%s ", $1}' "$WORK/h1.ngx")"
note "1: p99 ms per round, corehelper: $(awk '{printf "%s ", $2}' "$WORK/h1.svc")| nginx: $(awk '{printf "%s ", $2}' "$WORK/h1.ngx")"
note "1, 2, 3: req/s and latency are medians over the rounds; ratios, medians of each round's ratio"
note "3: req/s per round: $(awk '{printf "%s ", $1}' "$WORK/logs.svc")"

svc=$(awk '{print $1}' "$WORK/logs.svc" | median)
r=$(round_ratios "$WORK/logs.svc" 1 "$WORK/h1.svc" 1)
result=$(verdict "$r" ">=" 0.8)
grep -q ' 1$' "$WORK/logs.svc" && { result=FAIL; note "3: wrk saw errors or non-2xx replies"; }
# How much a 20 KB body costs the same client anyway: nginx serving it against its 64 bytes.
ngx_ping=$(wrk_run "http://127.0.0.1:$NGINX_H1/ping" | awk '{print $1}')
ngx_logs=$(wrk_run "http://127.0.0.1:$NGINX_H1/logs" | awk '{print $1}')
note "3: for comparison, nginx serving the same body from a file: $ngx_logs req/s against $ngx_ping for its 64 bytes, $(ratio "$ngx_logs" "$ngx_ping")"
# The client shares the CPUs: the service's own CPU per request tells its part of the drop.
cpu_ping=$(median <"$WORK/h1.svc.cpu")
cpu_logs=$(median <"$WORK/logs.svc.cpu")
note "3: the service's CPU per request: $cpu_ping µs for /ping, $cpu_logs µs for /logs; by its own work alone, /logs would run at $(ratio "$cpu_ping" "$cpu_logs") of the rate of /ping"
LOGS_ROW=("3. GET /logs, 100 x 200 B (req/s; anchor: 1a)" "$svc" "$svc_rps" "$r" ">= 0.80" "$result")

echo "== GET /ping over h2c, $CONNECTIONS clients x 10 streams"
N2=200000  # a few seconds of the slower side per run
: >"$WORK/h2.svc"
: >"$WORK/h2.ngx"
for _ in $(seq "$ROUNDS"); do
    require_service
    h2load_run "$N2" "http://127.0.0.1:$PORT/ping" >>"$WORK/h2.svc"
    h2load_run "$N2" "http://127.0.0.1:$NGINX_H2/ping" >>"$WORK/h2.ngx"
done
svc=$(awk '{print $1}' "$WORK/h2.svc" | median)
ngx=$(awk '{print $1}' "$WORK/h2.ngx" | median)
r=$(round_ratios "$WORK/h2.svc" 1 "$WORK/h2.ngx" 1)
result=$(verdict "$r" ">=" 1.0)
grep -q ' 1$' "$WORK/h2.svc" && { result=FAIL; note "2: h2load saw failed requests from corehelper"; }
row "2. GET /ping h2c (req/s)" "$svc" "$ngx" "$r" ">= 1.00" "$result"
row "${LOGS_ROW[@]}"

echo "== log intake: 1,000,000 lines of 100 bytes"
LINES=1000000
: >"$WORK/cat.times"
for _ in 1 2 3 4 5; do
    begin=$(date +%s%N)
    "$CORE" "$LINES:99:exit" 2>&1 >/dev/null | cat >/dev/null
    echo $((($(date +%s%N) - begin) / 1000)) >>"$WORK/cat.times"
done
cat_us=$(median <"$WORK/cat.times")
require_service
if svc_us=$("$CLIENT" intake "$CORE" "$LINES" 99 5 2>"$WORK/intake.err"); then
    svc=$(calc "$LINES / ($svc_us / 1e6)" 0)
    ngx=$(calc "$LINES / ($cat_us / 1e6)" 0)
    r=$(ratio "$svc" "$ngx")
    row "6. log intake (lines/s; anchor: cat)" "$svc" "$ngx" "$r" ">= 0.50" "$(verdict "$r" ">=" 0.5)"
    note "6: after every run GET /logs held exactly the last 100 lines"
else
    row "6. log intake (lines/s; anchor: cat)" "error" "-" "-" ">= 0.50" FAIL
    note "6: $(cat "$WORK/intake.err")"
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
if svc_us=$("$CLIENT" time-start "$BIG" 5 2>"$WORK/start.err"); then
    read -r _ ref2_us < <("$BUILD/bench/digest_ref" "$BIG" 5)
    ref_us=$(printf '%s\n%s\n' "$ref_us" "$ref2_us" | sort -g | head -1)
    r=$(ratio "$svc_us" "$ref_us")
    row "5. POST /start, 64 MiB core (ms; anchor: 4 KiB-read SHA-256)" "$(calc "$svc_us / 1000")" \
        "$(calc "$ref_us / 1000")" "$r" "<= 1.10" "$(verdict "$r" "<=" 1.1)"
else
    row "5. POST /start, 64 MiB core (ms; anchor: 4 KiB-read SHA-256)" "error" "-" "-" "<= 1.10" FAIL
    note "5: $(cat "$WORK/start.err")"
fi
openssl_ms=$( { TIMEFORMAT=%R; time openssl dgst -sha256 "$BIG" >/dev/null; } 2>&1)
note "5: openssl dgst -sha256 over the same file: $(calc "$openssl_ms * 1000") ms"
"$CLIENT" stop
stop_service
stop_nginx

# ---- Microbenchmarks ----------------------------------------------------------------------------
echo "== microbenchmarks"
"$BUILD/bench/corehelper_microbench" --benchmark_min_time=0.3 2>&1 | grep -v '^\*\*\*WARNING'

# ---- The table ----------------------------------------------------------------------------------
mapfile -t ROWS < <(printf '%s\n' "${ROWS[@]}" | sort -s -t. -k1,1V)
mapfile -t NOTES < <(printf '%s\n' "${NOTES[@]}" | sort -s -t: -k1,1V)
mkdir -p "$ROOT/bench/results"
CSV=$ROOT/bench/results/bench-$(date +%Y%m%d-%H%M%S).csv
{
    echo "scenario,corehelper,anchor,ratio,target,result"
    for line in "${ROWS[@]}"; do
        IFS='|' read -r a b c d e f <<<"$line"
        printf '"%s",%s,%s,%s,"%s",%s\n' "$a" "$b" "$c" "$d" "$e" "$f"
    done
} >"$CSV"

echo
echo "== results on $CPU_MODEL, $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
{
    echo "scenario|corehelper|anchor|ratio|target|result"
    printf '%s\n' "${ROWS[@]}"
} | awk -F'|' '{for (i = 1; i <= NF; i++) {cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i)}}
    END {for (r = 1; r <= NR; r++) {line = ""
             for (i = 1; i <= 6; i++) line = line sprintf(i == 1 ? "%-" w[i] "s" : "  %" w[i] "s", cell[r, i])
             print line}}'
printf '%s\n' "${NOTES[@]}"
echo "CSV: ${CSV#"$ROOT"/}"
exit "$FAILED"
