#!/bin/sh
# Refuses a path that anyone but root could replace: install-service runs it before launchd, as
# root, runs the installed binary. Usage: check-root-owned.sh PATH...; exit 1 with the reason.
#
# Every existing directory above PATH, PATH itself, and the same along where its symbolic links
# lead, must be owned by root and writable by no group or other user; a directory with the sticky
# bit (/tmp) may be writable by all, since nobody else can rename a root-owned entry in it. A part
# that does not exist yet is created by the root install, and is checked again after it.
#
# Each of them must also lie on a volume that keeps ownership: on one mounted with ownership ignored
# (macOS's MNT_IGNORE_OWNERSHIP, which `mount` lists as "noowners", as external drives often are),
# stat shows root as the owner while any user may change the files.
set -u

case "$(uname -s)" in
    Darwin) owner_mode() { stat -f '%u %Mp%Lp' "$1"; } ;;
    *) owner_mode() { stat -c '%u %a' "$1"; } ;;
esac

refuse() {
    echo "check-root-owned.sh: $1 is $2: a user could replace the binary that the service runs" \
        "as root. Install under a prefix that only root can write, such as PREFIX=/opt/corehelper." >&2
    exit 1
}

# Writes that an access control list grants beyond the mode bits (macOS; only ls shows them).
check_acl() {
    [ "$(uname -s)" = Darwin ] || return 0
    # shellcheck disable=SC2012
    acl=$(ls -lde "$1" | tail -n +2)
    if printf '%s\n' "$acl" | grep -Eq '^ *[0-9]+: .* allow .*(write|append|add_|delete)'; then
        refuse "$1" "writable by others through its access control list ($acl)"
    fi
}

# The mount table as `mount` prints it, read once: "FROM on POINT (TYPE, OPTION, ...)" on macOS,
# "FROM on POINT type TYPE (OPTION,...)" on Linux.
mounts=
mount_table() {
    [ -n "$mounts" ] && return 0
    mounts=$(mount) && [ -n "$mounts" ] && return 0
    echo "check-root-owned.sh: cannot read the mount table with mount" >&2
    exit 1
}

# Refuses PATH when the volume it lies on (the mount point that is its longest leading part) lists
# noowners among its options.
check_volume() {
    mount_table
    if printf '%s\n' "$mounts" | awk -v path="$1" '
        {
            on = index($0, " on "); if (!on) next
            rest = substr($0, on + 4); open = 0
            for (i = length(rest) - 1; i > 0; i--) if (substr(rest, i, 2) == " (") { open = i; break }
            if (!open) next
            point = substr(rest, 1, open - 1); sub(/ type [^ ]+$/, "", point)
            options = substr(rest, open + 2); sub(/\)$/, "", options)
            if ((point == "/" || path == point || index(path, point "/") == 1) &&
                length(point) > length(best)) { best = point; found = options }
        }
        END { n = split(found, o, /, */); for (i = 1; i <= n; i++) if (o[i] == "noowners") exit 0; exit 1 }'
    then
        refuse "$1" "on a volume mounted with ownership ignored (noowners)"
    fi
}

check_one() {
    [ -L "$1" ] && return 0 # its directory is checked; where it leads is checked on its own
    found=$(owner_mode "$1") || exit 1
    uid=${found%% *}
    permissions=${found#* }
    [ "$uid" -eq 0 ] || refuse "$1" "owned by uid $uid, not by root"
    mode=$((0$permissions))
    if [ $((mode & 022)) -ne 0 ] && ! { [ -d "$1" ] && [ $((mode & 01000)) -ne 0 ]; }; then
        refuse "$1" "writable by its group or by others (mode $permissions)"
    fi
    check_acl "$1"
    check_volume "$1"
}

# PATH and every directory above it, as written.
check_chain() {
    path=$1
    while :; do
        [ -e "$path" ] || [ -L "$path" ] && check_one "$path"
        case "$path" in /) break ;; esac
        path=$(dirname "$path")
    done
}

# Where PATH leads once every symbolic link is followed; a binary that is a link is refused.
resolved() {
    path=$1
    dir=$path
    name=
    if [ ! -d "$path" ]; then
        [ -L "$path" ] && refuse "$path" "a symbolic link, not the binary itself"
        dir=$(dirname "$path")
        name=/$(basename "$path")
    fi
    while [ ! -d "$dir" ]; do # not created yet: resolve what exists
        name=/$(basename "$dir")$name
        dir=$(dirname "$dir")
    done
    physical=$(CDPATH='' cd -P "$dir" && pwd -P) || exit 1
    echo "${physical%/}$name"
}

[ $# -gt 0 ] || { echo "usage: check-root-owned.sh PATH..." >&2; exit 2; }
for target in "$@"; do
    case "$target" in /*) ;; *) echo "check-root-owned.sh: $target: not absolute" >&2; exit 2 ;; esac
    check_chain "$target"
    real=$(resolved "$target") || exit 1
    [ "$real" = "$target" ] || check_chain "$real"
done
exit 0
