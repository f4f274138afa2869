#!/bin/sh
# Installs a signed product image into the installation folder. Runs as root.
#
#   install.sh <image> <image folder> [<key> <value>]...
#
# A product image is a gzip'd tar archive holding one folder named by the
# product id, followed by an appended signature:
#   payload || signature || 8-byte big-endian signature length || "~Korvel image signature appended~\n"
# The signature is RSA-SHA256 (PKCS#1 v1.5) over the payload, checked with the
# public key that this bundle carries.
#
# The image is copied first into a root-owned folder that only root can enter,
# and that copy is checked and unpacked: the user cannot change it between the
# check and the unpacking. It is unpacked into a staging folder beside the
# target and moved into place, replacing an older installation of the product.
#
# Products go to /opt. KORVEL_INSTALL_ROOT chooses another folder only when
# root started this script directly (not through pkexec, whose caller must not
# steer where root writes). KORVEL_USER_HOME names the home folder of the user
# who asked for the installation.
#
# Exit codes: 0 installed; 2 usage; 3 not root; 4 image unreadable;
# 5 signature missing or invalid; 6 archive layout refused; 7 installation failed.
set -eu
umask 022
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

magic='~Korvel image signature appended~'
trailer_size=42 # 8 length bytes and the 34 bytes of the magic line

fail() {
    code=$1
    shift
    echo "install.sh: $*" >&2
    exit "$code"
}

[ $# -ge 2 ] || fail 2 "usage: install.sh <image> <image folder> [<key> <value>]..."
image=$1
image_folder=$2
shift 2
[ $(($# % 2)) -eq 0 ] || fail 2 "the installation environment needs a value for every key"

[ "$(id -u)" -eq 0 ] || fail 3 "administrator rights are needed"

here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd -P)
key="$here/../keys/product-signing.pem"
[ -r "$key" ] || fail 5 "the product signing key $key is missing"

root=/opt
if [ -n "${KORVEL_INSTALL_ROOT:-}" ]; then
    if [ "$(id -ru)" -eq 0 ] && [ -z "${PKEXEC_UID:-}" ]; then
        case $KORVEL_INSTALL_ROOT in
            /*) root=$KORVEL_INSTALL_ROOT ;;
            *) fail 2 "KORVEL_INSTALL_ROOT must be an absolute path" ;;
        esac
    else
        echo "install.sh: KORVEL_INSTALL_ROOT ignored: not started by root directly"
    fi
fi

if [ -n "${KORVEL_USER_HOME:-}" ]; then
    install_env="$KORVEL_USER_HOME/Library/Preferences/com.korvel.install_env.plist"
    if [ -f "$install_env" ]; then
        echo "install.sh: installation environment $install_env"
    fi
fi
echo "install.sh: installing $image from $image_folder with $(($# / 2)) environment value(s)"

work=$(mktemp -d)
staging=
old=
cleanup() {
    rm -rf -- "$work"
    if [ -n "$staging" ]; then rm -rf -- "$staging"; fi
    if [ -n "$old" ]; then rm -rf -- "$old"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
chmod 0700 "$work"

# The private copy that everything below works on.
cat -- "$image" >"$work/image" 2>/dev/null || fail 4 "cannot read $image"

size=$(wc -c <"$work/image")
[ "$size" -gt "$trailer_size" ] || fail 5 "$image carries no signature"

hex() { od -An -v -tx1 | tr -d ' \n'; }
expected=$(printf '%s\n' "$magic" | hex)
actual=$(tail -c 34 "$work/image" | hex)
[ "$actual" = "$expected" ] || fail 5 "$image carries no signature"

signature_size=0
for byte in $(tail -c "$trailer_size" "$work/image" | head -c 8 | od -An -v -tu1); do
    # Far above any RSA signature; also keeps the arithmetic small.
    [ "$signature_size" -lt 65536 ] || fail 5 "$image has a malformed signature block"
    signature_size=$((signature_size * 256 + byte))
done
if [ "$signature_size" -eq 0 ] || [ "$signature_size" -gt 65536 ]; then
    fail 5 "$image has a malformed signature block"
fi
payload_size=$((size - trailer_size - signature_size))
[ "$payload_size" -gt 0 ] || fail 5 "$image has a malformed signature block"

head -c "$payload_size" "$work/image" >"$work/payload"
tail -c $((trailer_size + signature_size)) "$work/image" | head -c "$signature_size" >"$work/signature"
rm -f -- "$work/image"

openssl dgst -sha256 -verify "$key" -signature "$work/signature" "$work/payload" >/dev/null 2>&1 ||
    fail 5 "$image is not signed by the product signing key"
echo "install.sh: signature verified"

# Every entry must lie inside the one product folder.
tar -tzf "$work/payload" >"$work/list" 2>/dev/null || fail 6 "$image holds no readable archive"
id=$(head -n 1 "$work/list" | cut -d / -f 1)
case $id in
    '' | . | ..) fail 6 "$image holds no product folder" ;;
esac
ID=$id awk '
    BEGIN { id = ENVIRON["ID"]; bad = 0 }
    {
        if ($0 != id && substr($0, 1, length(id) + 1) != id "/") bad = 1
        n = split($0, parts, "/")
        for (i = 1; i <= n; i++) if (parts[i] == "..") bad = 1
    }
    END { exit bad }
' "$work/list" || fail 6 "$image holds entries outside the folder $id"

mkdir -p -- "$root"
staging=$(mktemp -d "$root/.korvel-staging.XXXXXX")
tar -xzf "$work/payload" -C "$staging" --no-same-owner || fail 7 "cannot unpack $image"
if [ ! -d "$staging/$id" ] || [ -L "$staging/$id" ]; then
    fail 6 "$image holds no product folder"
fi
chmod 0755 "$staging/$id"

target="$root/$id"
if [ -e "$target" ] || [ -L "$target" ]; then
    old=$(mktemp -d "$root/.korvel-old.XXXXXX")
    mv -- "$target" "$old/$id" || fail 7 "cannot move the older installation of $id aside"
    if ! mv -T -- "$staging/$id" "$target"; then
        mv -T -- "$old/$id" "$target" || true
        fail 7 "cannot move $id into place"
    fi
else
    mv -T -- "$staging/$id" "$target" || fail 7 "cannot move $id into place"
fi
echo "install.sh: installed $id into $target"
