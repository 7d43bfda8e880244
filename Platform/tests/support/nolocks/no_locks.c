/* A folder on a file system that cannot lock files, as some network shares
 * are, for tests of a program started on one: preloaded into it
 * (LD_PRELOAD), it fails flock on every file under the folder that
 * ZL_NO_LOCKS_UNDER names with ENOLCK, or with the error number that
 * ZL_NO_LOCKS_ERRNO gives; with ZL_NO_LOCKS_RECORDS set, fcntl's record
 * locks (process and open-file ones) on those files fail the same way. Any
 * other file, and every other call, goes to the system. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

typedef int (*Flock)(int, int);
typedef int (*Fcntl)(int, int, ...);

/* Whether `fd` is a file under the folder, with the error to fail with. */
static int Refused(int fd, int* error) {
  const char* folder = getenv("ZL_NO_LOCKS_UNDER");
  if (!folder || !*folder) return 0;
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return 0;
  path[length] = '\0';
  const size_t prefix = strlen(folder);
  if (strncmp(path, folder, prefix) != 0 || (path[prefix] != '/' && path[prefix] != '\0')) return 0;
  const char* number = getenv("ZL_NO_LOCKS_ERRNO");
  *error = number && *number ? atoi(number) : ENOLCK;
  return 1;
}

static int IsRecordLock(int command) {
  return command == F_SETLK || command == F_SETLKW || command == F_GETLK ||
         command == F_OFD_SETLK || command == F_OFD_SETLKW || command == F_OFD_GETLK;
}

int flock(int fd, int operation) {
  static Flock next;
  if (!next) next = (Flock)dlsym(RTLD_NEXT, "flock");
  int error = 0;
  if (Refused(fd, &error)) {
    errno = error;
    return -1;
  }
  return next ? next(fd, operation) : (errno = ENOSYS, -1);
}

/* The argument is an int or a pointer, as the command says; the system's
 * own fcntl reads it as a pointer either way. */
static int ForwardFcntl(const char* name, int fd, int command, void* argument) {
  Fcntl next = (Fcntl)dlsym(RTLD_NEXT, name);
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  int error = 0;
  if (IsRecordLock(command) && getenv("ZL_NO_LOCKS_RECORDS") && Refused(fd, &error)) {
    errno = error;
    return -1;
  }
  return next(fd, command, argument);
}

int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return ForwardFcntl("fcntl", fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return ForwardFcntl("fcntl64", fd, command, argument);
}
