#!/bin/sh
# Installs a signed product image into the installation folder. Runs as root.
#
#   install.sh <image> <image folder> <product id> [<key> <value>]...
#
# A product image is a gzip'd tar archive holding one folder named by the
# product id, followed by an appended signature:
#   payload || signature || 8-byte big-endian signature length || "~Korvel image signature appended~\n"
# The signature is RSA-SHA256 (PKCS#1 v1.5) over the payload, checked with the
# public key that this bundle carries. The product id comes from the
# installer's configuration: an image whose one folder is not that id is
# refused, whoever signed it.
#
# Everything happens in one work folder beside the target that only root can
# enter: the image is copied there once (the user cannot change that copy
# between the check and the unpacking), cut to its payload, checked and
# unpacked from that copy. The unpacked folder must be the product's only
# entry and may hold folders, files and symbolic links only (a hard link
# joins two of its files); modes keep their rwx bits under umask 022 (no
# setuid, setgid, sticky or world-writable entries). It then replaces an older
# installation of the product.
#
# The script ends in order on every way out: the work folder is removed, and
# an older installation that was moved aside comes back unless the new one is
# in place. Output can never kill it: SIGPIPE is ignored, so when the
# installer is gone (the only reader of the output) the next message fails and
# the script stops there, before the older installation is replaced.
#
# Products go to /opt. KORVEL_INSTALL_ROOT chooses another folder only when
# root started this script directly (not through pkexec, whose caller must not
# steer where root writes): the real user id is 0 and PKEXEC_UID is not set.
# The installer starts the products from the folder by the same rule, checked
# on itself: the launcher runs this script directly, with the installer's user
# ids and environment, only when the installer runs as root.
# KORVEL_USER_HOME names the home folder of the user who asked for the
# installation.
#
# Exit codes: 0 installed; 2 usage; 3 not root; 4 image unreadable;
# 5 signature missing or invalid; 6 archive refused; 7 installation failed;
# 8 the installer is gone; 130 stopped by a signal. Never 126 or 127: the
# launcher keeps those for "administrator rights not given", so a command
# that cannot be found or run here (which the shell reports with them) ends
# the script with 7.
#
# Starting a program costs more than most of the work on a small product, so
# the script uses the shell's built-ins wherever they do the job and starts
# each external program once: mkdir, dd (twice), od, truncate, openssl,
# tar (with gzip), find, mv and rm.
set -eu
umask 022
PATH=/usr/sbin:/usr/bin:/sbin:/bin
# The programs below print their numbers (dd's report) in one form, and none
# of them spends time loading locale data when it starts.
LC_ALL=C
export PATH LC_ALL
trap '' PIPE

trailer_size=42 # 8 length bytes and the 34 bytes of the magic line
# The magic line "~Korvel image signature appended~\n", byte by byte as od -tu1 prints it.
magic_bytes='126 75 111 114 118 101 108 32 105 109 97 103 101 32 115 105 103 110 97 116 117 114 101 32 97 112 112 101 110 100 101 100 126 10'
max_signature_size=65536 # far above any RSA signature; keeps the arithmetic small

area=
target=

say() {
    printf 'install.sh: %s\n' "$*" 2>/dev/null || exit 8
}

fail() {
    code=$1
    shift
    printf 'install.sh: %s\n' "$*" >&2 2>/dev/null || true
    exit "$code"
}

cleanup() {
    status=$?
    trap '' INT TERM HUP
    if [ -n "$area" ]; then
        # Stopped between the two moves: the older installation goes back.
        if { [ -e "$area/old" ] || [ -L "$area/old" ]; } && [ ! -e "$target" ] && [ ! -L "$target" ]; then
            mv -T -- "$area/old" "$target" 2>/dev/null || true
        fi
        rm -rf -- "$area" 2>/dev/null || true
    fi
    case $status in
        126 | 127) exit 7 ;;
    esac
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

[ $# -ge 3 ] || fail 2 "usage: install.sh <image> <image folder> <product id> [<key> <value>]..."
image=$1
image_folder=$2
id=$3
shift 3
[ $(($# % 2)) -eq 0 ] || fail 2 "the installation environment needs a value for every key"
case $id in
    '' | . | .. | */* | .korvel-*) fail 2 "'$id' cannot name a product folder" ;;
esac

# The real and effective user ids, from the kernel's account of this shell.
real_uid=
effective_uid=
if [ -r /proc/self/status ]; then
    while read -r field real effective _; do
        if [ "$field" = Uid: ]; then
            real_uid=$real
            effective_uid=$effective
            break
        fi
    done </proc/self/status
fi
if [ -z "$effective_uid" ]; then
    real_uid=$(id -ru)
    effective_uid=$(id -u)
fi
[ "$effective_uid" -eq 0 ] || fail 3 "administrator rights are needed"

# The key beside this script's folder; the kernel resolves "..", as pwd -P would.
case $0 in
    */*) here=${0%/*} ;;
    *) here=. ;;
esac
key="$here/../keys/product-signing.pem"
[ -r "$key" ] || fail 5 "the product signing key $key is missing"

root=/opt
if [ -n "${KORVEL_INSTALL_ROOT:-}" ]; then
    if [ "$real_uid" -eq 0 ] && [ -z "${PKEXEC_UID:-}" ]; then
        case $KORVEL_INSTALL_ROOT in
            /*) root=$KORVEL_INSTALL_ROOT ;;
            *) fail 2 "KORVEL_INSTALL_ROOT must be an absolute path" ;;
        esac
    else
        say "KORVEL_INSTALL_ROOT ignored: not started by root directly"
    fi
fi

if [ -n "${KORVEL_USER_HOME:-}" ]; then
    install_env="$KORVEL_USER_HOME/Library/Preferences/com.korvel.install_env.plist"
    if [ -f "$install_env" ]; then
        say "installation environment $install_env"
    fi
fi
say "installing $id from $image in $image_folder with $(($# / 2)) environment value(s)"

target="$root/$id"
[ -d "$root" ] || mkdir -p -- "$root" 2>/dev/null || fail 7 "cannot create $root"
# The work folder and the folder to unpack into, made by one program: the
# kernel's random source names the work folder, so it cannot exist before.
# Without that source, mktemp picks the name.
if read -r token 2>/dev/null </proc/sys/kernel/random/uuid && [ -n "$token" ]; then
    mkdir -m 0700 -- "$root/.korvel-install.$token" "$root/.korvel-install.$token/new" 2>/dev/null ||
        fail 7 "cannot create a work folder in $root"
    area="$root/.korvel-install.$token"
else
    area=$(mktemp -d "$root/.korvel-install.XXXXXX" 2>/dev/null) || fail 7 "cannot create a work folder in $root"
    mkdir -- "$area/new" || fail 7 "cannot create a work folder in $root"
fi

# The one private copy that everything below works on. dd reports how many
# bytes it copied: the last line of its report starts with the number.
dd if="$image" of="$area/image" bs=1M 2>"$area/copied" || fail 4 "cannot read $image"
size=
while read -r count _; do
    size=$count
done <"$area/copied"
case $size in
    '' | *[!0-9]*) fail 4 "cannot read $image" ;;
esac
[ "$size" -gt "$trailer_size" ] || fail 5 "$image carries no signature"

# The trailer in one read: 8 bytes of the signature's length, then the magic line.
length_bytes=
actual=
count=0
for byte in $(od -An -v -tu1 -j $((size - trailer_size)) -- "$area/image"); do
    count=$((count + 1))
    if [ "$count" -le 8 ]; then
        length_bytes="$length_bytes $byte"
    else
        actual="$actual${actual:+ }$byte"
    fi
done
[ "$actual" = "$magic_bytes" ] || fail 5 "$image carries no signature"

signature_size=0
for byte in $length_bytes; do
    [ "$signature_size" -lt "$max_signature_size" ] || fail 5 "$image has a malformed signature block"
    signature_size=$((signature_size * 256 + byte))
done
if [ "$signature_size" -eq 0 ] || [ "$signature_size" -gt "$max_signature_size" ]; then
    fail 5 "$image has a malformed signature block"
fi
payload_size=$((size - trailer_size - signature_size))
[ "$payload_size" -gt 0 ] || fail 5 "$image has a malformed signature block"

dd if="$area/image" of="$area/signature" bs=65536 iflag=skip_bytes,count_bytes skip="$payload_size" \
    count="$signature_size" status=none
# The copy becomes the payload in place: no second copy.
truncate -s "$payload_size" "$area/image"

openssl dgst -sha256 -verify "$key" -signature "$area/signature" "$area/image" >/dev/null 2>&1 ||
    fail 5 "$image is not signed by the product signing key"
say "signature verified"

# Owner root, the archive's rwx bits under the umask; GNU tar refuses
# members that climb out with "..", strips a leading "/" and never writes
# through a symbolic link that the archive made. A hard link's target loses
# a leading "/" and everything up to its last ".." too, so a hard link can
# only join files unpacked before it into the work folder; one whose target
# is not there fails the unpacking, and one into a folder beside the
# product's is refused with that folder below.
if ! tar -xzf "$area/image" -C "$area/new" --no-same-owner --no-same-permissions 2>"$area/errors"; then
    say "$(head -n 3 "$area/errors")"
    fail 6 "$image holds an archive that cannot be unpacked inside the folder $id"
fi

for entry in "$area/new"/* "$area/new"/.[!.]* "$area/new"/..?*; do
    if { [ -e "$entry" ] || [ -L "$entry" ]; } && [ "$entry" != "$area/new/$id" ]; then
        fail 6 "$image holds entries outside the folder $id"
    fi
done
if [ ! -d "$area/new/$id" ] || [ -L "$area/new/$id" ]; then
    fail 6 "$image holds no folder $id"
fi
# One pass over the product: it names the first device node, FIFO or socket
# (the image is refused for it); it clears set-id, sticky and group- or
# world-writable bits and makes the product folder itself 0755. chmod starts
# only when a mode needs it.
special=$(find "$area/new/$id" \( ! -type f ! -type d ! -type l -print -quit \) -o \
    \( -samefile "$area/new/$id" ! -perm 0755 -exec chmod 0755 -- {} + \) -o \
    \( ! -type l -perm /7022 -exec chmod ug-s,a-t,go-w -- {} + \))
[ -z "$special" ] || fail 6 "$image holds a device node, FIFO or socket"

# The last message before anything outside the work folder changes: when
# the installer is gone, the script stops here.
say "moving $id into place"
if [ -e "$target" ] || [ -L "$target" ]; then
    mv -T -- "$target" "$area/old" || fail 7 "cannot move the older installation of $id aside"
fi
mv -T -- "$area/new/$id" "$target" || fail 7 "cannot move $id into place"
say "installed $id into $target"
