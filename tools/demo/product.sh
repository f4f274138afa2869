#!/bin/sh
# A demo product: notes in the demo's product log that it was started, with
# its arguments, and ends. Installed as <id>/<id>; its name is its id.
log=${KORVEL_DEMO_PRODUCT_LOG:-${HOME:-/tmp}/korvel-demo-products.log}
printf '%s %s started (uid %s) with arguments: %s\n' "$(date '+%H:%M:%S')" "$(basename -- "$0")" "$(id -u)" "$*" >>"$log"
