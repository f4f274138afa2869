#!/bin/sh
# Runs the installation script with administrator rights.
#
#   /bin/sh adminRightsLauncher.scpt <install.sh> <image> <image folder> <product id> [<key> <value>]...
#
# Directly when already root, else through pkexec (the desktop's
# authentication prompt). Every argument reaches install.sh unchanged as an
# argument of its own. Exits 0 exactly when the installation succeeded.
#
# Exit codes 126 and 127 mean one thing only: administrator rights were not
# given. pkexec exits 126 when the prompt was dismissed and 127 when the
# rights were refused or no prompt could be shown; this script exits 126 when
# pkexec is missing. Nothing else on the way ends with them: install.sh never
# exits 126 or 127 (its own failures to run a command are 7), and every
# program of the chain (env, timeout, sh) is checked here before it starts,
# so that env and timeout do not exit 126 or 127 for a missing program. Any
# other code is the installation's: install.sh's own, 124 or 137 from timeout
# at the time limit, 1 when a program of the chain is missing.
#
# The installation may run KORVEL_INSTALL_TIME_LIMIT seconds (600 by
# default). The limit is enforced here, on the privileged side, by timeout(1),
# which stops the script's whole process group: the installer itself cannot
# signal a process that runs as root.
set -u
# Only absolute folders: an empty or relative entry of the caller's PATH
# would run a program from the current folder.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

if [ $# -lt 1 ]; then
    echo "usage: adminRightsLauncher.scpt <install.sh> <image> <image folder> <product id> [<key> <value>]..." >&2
    exit 2
fi
script=$1
shift

limit=${KORVEL_INSTALL_TIME_LIMIT:-600}
case $limit in
    '' | *[!0-9]*) limit=600 ;;
esac

# pkexec gives the script root's environment; it learns the user's home
# folder (and so the installation-environment plist) from this variable.
user_home=${HOME:-}

# The effective user id, from the kernel's account of this shell: no
# program started for it.
effective_uid=
if [ -r /proc/self/status ]; then
    while read -r field _ effective _; do
        if [ "$field" = Uid: ]; then
            effective_uid=$effective
            break
        fi
    done </proc/self/status
fi
[ -n "$effective_uid" ] || effective_uid=$(id -u)

# need <program>...: exits 1 unless every program can run.
need() {
    for program in "$@"; do
        if [ ! -x "$program" ]; then
            echo "adminRightsLauncher: $program is missing; cannot run the installation" >&2
            exit 1
        fi
    done
}
need /usr/bin/timeout /bin/sh

# exec keeps this process id, which is the leader of the process group that
# the installer stops; timeout(1) keeps that group as its own.
if [ "$effective_uid" -eq 0 ]; then
    # Started by root directly: the environment (KORVEL_INSTALL_ROOT too) goes on.
    KORVEL_USER_HOME=$user_home
    export KORVEL_USER_HOME
    exec /usr/bin/timeout -k 10 "$limit" /bin/sh "$script" "$@"
fi

if [ ! -x /usr/bin/pkexec ]; then
    echo "adminRightsLauncher: pkexec is not installed; cannot get administrator rights" >&2
    exit 126
fi
need /usr/bin/env
exec /usr/bin/pkexec /usr/bin/env "KORVEL_USER_HOME=$user_home" \
    /usr/bin/timeout -k 10 "$limit" /bin/sh "$script" "$@"
