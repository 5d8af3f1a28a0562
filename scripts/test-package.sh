#!/usr/bin/env bash
# The Debian package as an administrator meets it: installed, restarted, upgraded, removed,
# reinstalled and purged in a minimal Debian 12 booted with systemd as PID 1, in a container with
# a network of its own (its service does not take the host's port).
# Usage, as root: test-package.sh PACKAGE_BUILD WORK_DIR. PACKAGE_BUILD is where `make package`
# built the package; WORK_DIR keeps the debootstrapped root between runs (it is
# made again when missing) and this run's copy of it, its packages and its console log.
set -euo pipefail
[ $# -eq 2 ] || { sed -n '2,7s/^# \{0,1\}//p' "$0" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "test-package: booting a container needs root" >&2; exit 1; }
source_dir=$(cd "$(dirname "$0")/.." && pwd)
package_build=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
"$source_dir/scripts/deps.sh" debootstrap systemd-container procps

# --- What goes into the container ---------------------------------------------------------------
# The package make package built, and two later versions of it for the upgrades: the same package
# under a higher version, whose binary dpkg still writes as a new file.
arch=$(dpkg --print-architecture)
built_deb=$(ls "$package_build"/corehelper_*_"$arch".deb)
version=$(dpkg-deb -f "$built_deb" Version)
run=$work/run
rm -rf "$run"
mkdir -p "$run/debs"
cp "$built_deb" "$run/debs/"
for n in 2 3; do
    "$source_dir/scripts/repack-deb.sh" "$built_deb" "$version+test.$n" "$run/debs" >/dev/null
done
v1=$version v2=$version+test.2 v3=$version+test.3
# The digest the package was built with, from the CMake cache of debian/rules' build.
builtin_digest=$(sed -n 's/^COREHELPER_APPROVED_DIGEST:STRING=//p' \
    "$package_build"/source/obj-*/CMakeCache.txt)
# A static test core: it runs in the container whatever its libraries, and TOKEN approves it.
"${CXX:-c++}" -std=c++20 -O2 -static -I "$source_dir/tests" -o "$run/test-core" \
    "$source_dir/tests/e2e/test_core.cpp"
core_digest=$(sha256sum "$run/test-core" | cut -d' ' -f1)

# --- The root: debootstrapped once, copied afresh for every run ---------------------------------
# A stamp names what the cached root was made with; another recipe makes it again.
cache=$work/root
recipe="debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,curl,procps bookworm"
if [ ! -d "$cache" ] || [ "$(cat "$work/root.recipe" 2>/dev/null)" != "$recipe" ]; then
    echo "test-package: $recipe"
    rm -rf "$cache" "$cache.new" "$work/root.recipe"
    # DEBIAN_MIRROR: the mirror to fetch from, if not debootstrap's default.
    # shellcheck disable=SC2086  # the recipe is words
    $recipe "$cache.new" ${DEBIAN_MIRROR:-} >"$work/debootstrap.log" 2>&1 ||
        { tail -n 30 "$work/debootstrap.log"; exit 1; }
    mv "$cache.new" "$cache"
    echo "$recipe" >"$work/root.recipe"
fi
root=$run/root
cp -a "$cache" "$root"
install -d -m 755 "$root/root/debs"
install -m 644 "$run"/debs/*.deb "$root/root/debs/"
install -m 755 "$run/test-core" "$root/usr/local/bin/test-core"

# --- Boot, and end only what this run started, also on failure ----------------------------------
nspawn_pid=
init_pid=
mounted_nspawn_run=
finish() {
    local status=$?
    if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
        # SIGTERM: systemd-nspawn asks the container's systemd to power off.
        kill -TERM "$nspawn_pid"
        local deadline=$((SECONDS + 30))
        while kill -0 "$nspawn_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
        if kill -0 "$nspawn_pid" 2>/dev/null; then
            echo "test-package: the container did not power off in 30 s; killed" >&2
            [ -n "$init_pid" ] && kill -KILL "$init_pid" 2>/dev/null
            kill -KILL "$nspawn_pid" 2>/dev/null
        fi
        wait "$nspawn_pid" 2>/dev/null || true
    fi
    if [ -n "$mounted_nspawn_run" ]; then umount /run/systemd/nspawn || true; fi
    exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

# Where /run is no tmpfs (PID 1 is not systemd), systemd-nspawn needs one under its directory.
mkdir -p /run/systemd/nspawn
if [ "$(stat -f -c %T /run)" != tmpfs ] && ! mountpoint -q /run/systemd/nspawn; then
    mount -t tmpfs -o mode=0755 tmpfs /run/systemd/nspawn
    mounted_nspawn_run=1
fi
systemd-nspawn --keep-unit --register=no -q -D "$root" -M "corehelper-test-$$" --private-network \
    -b --console=pipe </dev/null >"$run/console.log" 2>&1 &
nspawn_pid=$!
started=$SECONDS

inside() { nsenter -t "$init_pid" -a "$@"; }

failed() {
    echo "FAILED: $*" >&2
    if [ -n "$init_pid" ] && kill -0 "$init_pid" 2>/dev/null; then
        inside systemctl status --no-pager -n 0 corehelper.service >&2 || true
        inside journalctl --no-pager -n 20 -u corehelper.service >&2 || true
    else
        tail -n 30 "$run/console.log" >&2
    fi
    exit 1
}
ok() { echo "ok: $*"; }
# what, observed, wanted
expect_eq() {
    [ "$2" = "$3" ] || failed "$1: ${2:-(none)}, wanted ${3:-(none)}"
    ok "$1: ${2:-(none)}"
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Runs the command until it succeeds, for up to $1 seconds.
poll() {
    local deadline=$(($(now_ms) + $1 * 1000))
    shift
    until "$@"; do
        [ "$(now_ms)" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

find_init() {
    kill -0 "$nspawn_pid" 2>/dev/null || failed "systemd-nspawn ended"
    init_pid=$(ps -o pid= --ppid "$nspawn_pid" | tr -d ' ')
    [ -n "$init_pid" ]
}
booted() {
    find_init || return 1
    local state
    state=$(inside systemctl is-system-running 2>/dev/null) || true
    [ "$state" = running ] || [ "$state" = degraded ]
}
poll 60 booted || failed "the container did not finish booting in 60 s"
ok "booted in $((SECONDS - started)) s: $(inside systemctl is-system-running || true)"

# --- Facts about the service, as observed inside ------------------------------------------------
unit=corehelper.service
core=/usr/local/bin/test-core
active() { inside systemctl is-active "$unit" || true; }
enabled() { inside systemctl is-enabled "$unit" 2>&1 || true; }
property() { inside systemctl show -p "$1" --value "$unit"; }
get() { inside curl -sS --max-time 5 "http://127.0.0.1:47890$1"; }
# shellcheck disable=SC2016  # dpkg-query's fields
installed_version() {
    inside dpkg-query -W -f '${db:Status-Abbrev}${Version}' corehelper 2>&1 || true
}
# Processes running the test core: pids, one a line.
core_pids() {
    # shellcheck disable=SC2016  # expanded inside
    inside sh -c 'for p in /proc/[0-9]*; do
        [ "$(readlink "$p/exe")" = "$1" ] && echo "${p#/proc/}"; done; true' sh "$core"
}
core_runs() { [ -n "$(core_pids)" ]; }
pings() { [ "$(get /ping 2>/dev/null)" = "$1" ]; }
dpkg_inside() {
    local output
    output=$(inside dpkg "$@" 2>&1) || failed "dpkg $*: $output"
}
start_core() {
    local reply
    reply=$(inside curl -sS --max-time 10 -X POST -H 'content-type: application/json' \
        -d "{\"path\": \"$core\", \"args\": [\"-d\", \"/var/tmp\", \"-f\", \"/etc/hostname\"]}" \
        http://127.0.0.1:47890/start)
    expect_eq "POST /start reply" "$reply" ""
}
deb() { echo "/root/debs/corehelper_$1_$arch.deb"; }

# 1. A first install enables and starts the service; TOKEN comes from /etc/default/corehelper.
dpkg_inside -i "$(deb "$v1")"
expect_eq "first install: is-enabled" "$(enabled)" enabled
expect_eq "first install: is-active" "$(active)" active
poll 10 pings "$builtin_digest" || failed "/ping: '$(get /ping 2>&1)', wanted $builtin_digest"
ok "/ping answers the built-in digest"
verify=$(inside systemd-analyze verify --man=no "/usr/lib/systemd/system/$unit" 2>&1) ||
    failed "systemd-analyze verify: $verify"
expect_eq "systemd-analyze verify says" "${verify:-nothing}" nothing
# The unit's exposure may not grow past the figure docs/install.md gives.
security=$(inside systemd-analyze security --threshold=83 "$unit" 2>&1) ||
    failed "exposure over 8.3: $(echo "$security" | tail -n 1)"
ok "$(echo "$security" | sed -n 's/^.*\(Overall exposure level.*\) [^ ]*$/\1/p')"

printf '%s\n' "TOKEN=$core_digest" "CORE_STDERR='package test core up\\n'" |
    inside sh -c 'cat >/etc/default/corehelper'
inside systemctl restart "$unit"
poll 10 pings "$core_digest" || failed "/ping after TOKEN: '$(get /ping 2>&1)', wanted $core_digest"
ok "/ping answers TOKEN from /etc/default/corehelper"

# 2. A core started with -d and -f runs with them, and its standard error reaches /logs.
start_core
poll 10 core_runs || failed "no core runs after the start"
core_pid=$(core_pids)
expect_eq "the core's parent (MainPID)" "$(inside ps -o ppid= -p "$core_pid" | tr -d ' ')" \
    "$(property MainPID)"
# shellcheck disable=SC2016  # expanded inside
expect_eq "the core's command line" \
    "$(inside sh -c 'tr "\0" " " <"/proc/$1/cmdline"' sh "$core_pid")" \
    "$core -d /var/tmp -f /etc/hostname "
logged() { get /logs | grep -qx 'package test core up'; }
poll 10 logged || failed "/logs lacks the core's line: $(get /logs)"
ok "/logs shows the core's line"

# 3. A killed service is back within 10 s, restarted by systemd, and its old core is gone.
old_pid=$(property MainPID)
old_restarts=$(property NRestarts)
inside kill -KILL "$old_pid"
killed=$(now_ms)
back() { [ "$(active)" = active ] && [ "$(property MainPID)" != "$old_pid" ] &&
    [ "$(property MainPID)" != 0 ]; }
poll 10 back || failed "10 s after SIGKILL: $(active), MainPID $(property MainPID)"
ok "active again $(($(now_ms) - killed)) ms after SIGKILL, MainPID $old_pid -> $(property MainPID)"
[ "$(property NRestarts)" -gt "$old_restarts" ] ||
    failed "NRestarts $(property NRestarts), wanted more than $old_restarts"
ok "NRestarts $old_restarts -> $(property NRestarts)"
expect_eq "cores left from the killed service" "$(core_pids)" ""
poll 10 pings "$core_digest" || failed "/ping after the restart: '$(get /ping 2>&1)'"
ok "the new service answers /ping"

# 4. systemctl stop leaves no core behind; start brings the service back.
start_core
poll 10 core_runs || failed "no core runs after the start"
inside systemctl stop "$unit"
expect_eq "after systemctl stop" "$(active)" inactive
expect_eq "cores left after systemctl stop" "$(core_pids)" ""
inside systemctl start "$unit"
expect_eq "after systemctl start" "$(active)" active
poll 10 pings "$core_digest" || failed "/ping after the start: '$(get /ping 2>&1)'"

# 5. An upgrade restarts the running service onto the new binary.
old_pid=$(property MainPID)
dpkg_inside -i "$(deb "$v2")"
expect_eq "installed after the upgrade" "$(installed_version)" "ii $v2"
new_pid=$(property MainPID)
if [ "$new_pid" = "$old_pid" ] || [ "$new_pid" = 0 ]; then
    failed "the upgrade did not restart the service: MainPID $old_pid -> $new_pid"
fi
ok "the upgrade restarted the service: MainPID $old_pid -> $new_pid"
expect_eq "the service runs" "$(inside readlink "/proc/$new_pid/exe")" /usr/sbin/corehelper
expect_eq "after the upgrade: is-enabled" "$(enabled)" enabled
poll 10 pings "$core_digest" || failed "/ping after the upgrade: '$(get /ping 2>&1)'"

# 6. A remove stops it and keeps the administrator's file; a reinstall enables and starts it
# again; an administrator's disable outlasts an upgrade.
dpkg_inside -r corehelper
expect_eq "after dpkg -r: is-active" "$(active)" inactive
expect_eq "after dpkg -r: is-enabled" "$(enabled)" \
    "Failed to get unit file state for $unit: No such file or directory"
expect_eq "after dpkg -r: /usr/sbin/corehelper" \
    "$(inside sh -c 'test -e /usr/sbin/corehelper && echo present || echo gone')" gone
expect_eq "after dpkg -r: TOKEN in /etc/default/corehelper" \
    "$(inside sed -n 's/^TOKEN=//p' /etc/default/corehelper)" "$core_digest"
dpkg_inside -i "$(deb "$v2")"
expect_eq "reinstalled after dpkg -r: is-enabled" "$(enabled)" enabled
expect_eq "reinstalled after dpkg -r: is-active" "$(active)" active
poll 10 pings "$core_digest" || failed "/ping after the reinstall: '$(get /ping 2>&1)'"
ok "the reinstalled service answers /ping"
inside systemctl disable --now "$unit" 2>/dev/null
dpkg_inside -i "$(deb "$v3")"
expect_eq "installed after the upgrade" "$(installed_version)" "ii $v3"
expect_eq "disabled, then upgraded: is-enabled" "$(enabled)" disabled
expect_eq "disabled, then upgraded: is-active" "$(active)" inactive

# 7. A purge leaves nothing of the package; /etc/default/corehelper is the administrator's own.
dpkg_inside -P corehelper
expect_eq "after dpkg -P: dpkg knows" "$(installed_version)" \
    "dpkg-query: no packages found matching corehelper"
expect_eq "after dpkg -P: under /etc, /usr and /var" \
    "$(inside find /etc /usr /var -name '*corehelper*' | sort | tr '\n' ' ')" \
    "/etc/default/corehelper "

echo "test-package: passed in $((SECONDS - started)) s after the boot began"
