/*
 * Preloaded into the installation script's commands by a test: the rename
 * whose source path ends with $KORVEL_STOP_BEFORE_RENAME_OF does not happen;
 * instead the script (the command's parent) gets SIGTERM and the command
 * fails. So the script is stopped exactly between its two moves.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <dlfcn.h>
#include <fcntl.h>

static int stopped_here(const char* source)
{
    const char* suffix = getenv("KORVEL_STOP_BEFORE_RENAME_OF");
    if (suffix == NULL || *suffix == '\0' || source == NULL) {
        return 0;
    }
    const size_t length = strlen(source);
    const size_t suffix_length = strlen(suffix);
    if (length < suffix_length || strcmp(source + length - suffix_length, suffix) != 0) {
        return 0;
    }
    kill(getppid(), SIGTERM);
    errno = EIO;
    return 1;
}

int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path, unsigned int flags)
{
    if (stopped_here(old_path)) {
        return -1;
    }
    int (*next)(int, const char*, int, const char*, unsigned int) =
        (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    return next(old_dir, old_path, new_dir, new_path, flags);
}

int renameat(int old_dir, const char* old_path, int new_dir, const char* new_path)
{
    return renameat2(old_dir, old_path, new_dir, new_path, 0);
}

int rename(const char* old_path, const char* new_path)
{
    return renameat2(AT_FDCWD, old_path, AT_FDCWD, new_path, 0);
}
