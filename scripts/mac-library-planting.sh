#!/bin/sh
# The library-planting attack on a Mac, run as root by the hosted Mac job (sudo, from the runner's
# user): an approved core, root's and immutable, that loads @executable_path/../Frameworks/
# libplant.dylib. Started through a directory the user owns, and through a second name the user
# makes, it must be refused and the user's library must never run as root; in root's own place it
# launches and loads root's library, which shows the check is what stops the others.
# Usage: sudo scripts/mac-library-planting.sh SERVICE_BINARY
set -eu
service=$1
user=${SUDO_USER:?run it with sudo from the user who plays the attacker}
home=$(eval echo "~$user")
work=$(mktemp -d /private/var/corehelper-plant.XXXXXX)
theirs=$(sudo -u "$user" mktemp -d "$home/corehelper-plant.XXXXXX")
marker=$work/loaded
service_pid=
cleanup() {
    [ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null || true
    pkill -f "$work/app/bin/core" 2>/dev/null || true
    pkill -f "$theirs/bin/core" 2>/dev/null || true
    chflags -R nouchg "$work" "$theirs" 2>/dev/null || true
    rm -rf "$work" "$theirs"
}
trap cleanup EXIT
failed() {
    echo "FAILED: $*" >&2
    exit 1
}

chmod 755 "$work"
cat >"$work/plant.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
__attribute__((constructor)) static void loaded(void) {
    const char *marker = getenv("PLANT_MARKER");
    FILE *f = marker ? fopen(marker, "a") : NULL;
    if (f) {
        fprintf(f, "%s uid=%d\n", WHOSE, (int)geteuid());
        fclose(f);
    }
}
int plant(void) { return 0; }
EOF
cat >"$work/core.c" <<'EOF'
#include <unistd.h>
int plant(void);
int main(void) { plant(); sleep(60); return 0; }
EOF
mkdir -p "$work/app/bin" "$work/app/Frameworks"
cc -dynamiclib -install_name @rpath/libplant.dylib -DWHOSE='"root"' "$work/plant.c" \
    -o "$work/app/Frameworks/libplant.dylib"
cc "$work/core.c" -o "$work/app/bin/core" -L"$work/app/Frameworks" -lplant \
    -Wl,-rpath,@executable_path/../Frameworks
chflags uchg "$work/app/bin/core"

# The user's own tree: their library beside a root-owned copy of the approved core.
sudo -u "$user" mkdir -p "$theirs/bin" "$theirs/Frameworks"
sudo -u "$user" cc -dynamiclib -install_name @rpath/libplant.dylib -DWHOSE='"user"' \
    "$work/plant.c" -o "$theirs/Frameworks/libplant.dylib"
install -o root -g wheel -m 755 "$work/app/bin/core" "$theirs/bin/core"
chflags uchg "$theirs/bin/core"

token=$(shasum -a 256 "$work/app/bin/core" | cut -d' ' -f1)
TOKEN=$token PLANT_MARKER=$marker "$service" 2>"$work/service.err" &
service_pid=$!
i=0
until [ "$(curl -s http://127.0.0.1:47890/ping || true)" = "$token" ]; do
    i=$((i + 1))
    [ $i -lt 50 ] || failed "the service did not answer /ping"
    sleep 0.2
done
start() {
    curl -s -X POST -H 'content-type: application/json' --data "{\"path\": \"$1\"}" \
        http://127.0.0.1:47890/start
}

# 1. Through the user's directory.
reply=$(start "$theirs/bin/core")
[ -n "$reply" ] || failed "a core in $user's directory was launched"
echo "in the user's directory: refused: $reply"

# 2. A second name the user makes: the kernel refuses a new name for an immutable file; should
# it not, the service must.
if sudo -u "$user" ln "$work/app/bin/core" "$theirs/second" 2>/dev/null; then
    reply=$(start "$theirs/second")
    [ -n "$reply" ] || failed "a second name in $user's directory was launched"
    echo "a second name: refused: $reply"
else
    echo "a second name: the kernel refused to make it"
fi
sleep 1
[ ! -e "$marker" ] || failed "a library was loaded: $(cat "$marker")"

# 3. Root's place launches and loads root's library.
[ "$(start "$work/app/bin/core")" = "" ] || failed "the core in root's place was refused"
i=0
until grep -qx 'root uid=0' "$marker" 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 50 ] || failed "the core in root's place did not load root's library"
    sleep 0.2
done
grep -q '^user' "$marker" && failed "the user's library was loaded: $(cat "$marker")"
echo "root's place: launched with root's library; the user's was never loaded"
