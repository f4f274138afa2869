#!/bin/sh
# Makes the product_image seeds that carry a signature, with the fuzz-only
# test key in keys/ (the fuzzer trusts its public half and nothing else):
#
#   product-image-seeds.sh           writes them into corpus/product_image/
#   product-image-seeds.sh --check   makes them in a temporary folder and fails
#                                    when a committed seed differs
#
# RSA PKCS#1 v1.5 signatures are deterministic, so the committed seeds are
# exactly what this script makes from their payloads. Each payload is taken
# from the seed that carries it: unsigned_archive.img (the product "demo"),
# and the seeds of signed_seeds below with their signature block removed.
# The other seeds are made from signed_image.img, malformed the ways a forger
# would try.
#
# A new signed seed: sign its payload with
#   tools/make-product-image/make-product-image --archive <payload> fuzz/keys/fuzz-only-test-key.pem <seed>
# and add its name to signed_seeds, so that a new key signs it anew too.
set -eu

here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd -P)
corpus=$here/corpus/product_image
key=$here/keys/fuzz-only-test-key.pem
public_key=$here/keys/fuzz-only-test-key.pub.pem
make_image=$here/../tools/make-product-image/make-product-image
magic='~Korvel image signature appended~'
# The length bytes and the magic line with its line feed.
trailer_size=42
signed_seeds="signed_image_of_another_product hard_link_inside_the_folder hard_link_climbing_out"

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

size_of() {
    wc -c <"$1" | tr -d ' '
}

# length_bytes <arithmetic expression>: its value as 8 bytes, big-endian.
length_bytes() {
    bytes=""
    for shift_bits in 56 48 40 32 24 16 8 0; do
        bytes="$bytes$(printf '\\%03o' $(((($1) >> shift_bits) & 255)))"
    done
    # shellcheck disable=SC2059 # the octal escapes are the bytes
    printf "$bytes"
}

# signature_length <image>: the length its trailer gives.
signature_length() {
    length=0
    for byte in $(tail -c "$trailer_size" "$1" | head -c 8 | od -An -v -tu1); do
        length=$((length * 256 + byte))
    done
    echo "$length"
}

# payload_of <image> <payload>: the image without its signature block.
payload_of() {
    head -c "$(($(size_of "$1") - trailer_size - $(signature_length "$1")))" "$1" >"$2"
}

# make_seeds <folder>
make_seeds() {
    out=$1
    "$make_image" --archive "$corpus/unsigned_archive.img" "$key" "$out/signed_image.img"
    for seed in $signed_seeds; do
        payload_of "$corpus/$seed.img" "$work/payload"
        "$make_image" --archive "$work/payload" "$key" "$out/$seed.img"
    done

    good=$out/signed_image.img
    size=$(size_of "$good")
    signature=$(signature_length "$good")
    payload=$((size - trailer_size - signature))
    "$make_image" --archive "$good" "$key" "$out/second_signature_block.img"
    { cat "$good"; printf x; } >"$out/data_appended.img"
    head -c $((size - 1)) "$good" >"$out/missing_line_feed.img"
    tail -c "$trailer_size" "$good" >"$out/trailer_alone.img"
    { head -c $((payload / 2)) "$good"; tail -c $((signature + trailer_size)) "$good"; } >"$out/payload_cut_short.img"
    for case in "length_zero 0" "length_one_too_small $((signature - 1))" "length_one_too_large $((signature + 1))" \
        "length_of_the_whole_file $((size - trailer_size))" "length_2_pow_63 1<<63"; do
        name=${case% *}
        {
            head -c $((size - trailer_size)) "$good"
            length_bytes "${case#* }"
            printf '%s\n' "$magic"
        } >"$out/$name.img"
    done
}

case ${1:-} in
    "")
        make_seeds "$corpus"
        ;;
    --check)
        openssl pkey -in "$key" -pubout | cmp -s - "$public_key" ||
            { echo "product-image-seeds: $public_key is not the public half of $key" >&2; exit 1; }
        mkdir "$work/seeds"
        make_seeds "$work/seeds"
        status=0
        for made in "$work/seeds"/*.img; do
            name=$(basename -- "$made")
            if ! cmp -s "$made" "$corpus/$name"; then
                echo "product-image-seeds: corpus/product_image/$name differs from what this script makes with the fuzz-only key" >&2
                status=1
            fi
        done
        [ "$status" -eq 0 ] && echo "product-image-seeds: every seed it makes is as committed"
        exit "$status"
        ;;
    *)
        echo "usage: product-image-seeds.sh [--check]" >&2
        exit 2
        ;;
esac
