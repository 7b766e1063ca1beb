/* Loaded into tessaview-cli with LD_PRELOAD by the e2e tests: watches what
 * the program pushes to the disk.
 *
 * TV_SHIM_SYNC_LOG=FILE  each fsync/fdatasync that succeeded adds a line
 *                        "<CLOCK_MONOTONIC ns> <size> <path>" to FILE, the
 *                        time when it returned and the size when it was
 *                        called: from then on the file's first <size> bytes
 *                        would survive a power cut (a folder logs its own
 *                        size).
 * TV_SHIM_SLOW_SYNC_MS=N fsync/fdatasync of a file whose name ends in ".part"
 *                        first waits N ms (a slow disk at the final save). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static void PathOf(int fd, char* path, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, size - 1);
  path[n > 0 ? n : 0] = '\0';
}

static void Before(int fd) {
  const char* slow = getenv("TV_SHIM_SLOW_SYNC_MS");
  if (!slow) return;
  char path[4096];
  PathOf(fd, path, sizeof path);
  size_t n = strlen(path);
  if (n < 5 || strcmp(path + n - 5, ".part") != 0) return;
  long ms = atol(slow);
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&wait, NULL);
}

static long long SizeOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? (long long)st.st_size : -1;
}

static void After(int fd, long long size) {
  const char* log = getenv("TV_SHIM_SYNC_LOG");
  if (!log || size < 0) return;
  char path[4096];
  PathOf(fd, path, sizeof path);
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[4200];
  int len =
      snprintf(line, sizeof line, "%lld %lld %s\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec, size, path);
  int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (out < 0) return;
  if (write(out, line, (size_t)len) < 0) {
  }
  close(out);
}

int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  Before(fd);
  long long size = SizeOf(fd);
  int r = real(fd);
  if (r == 0) After(fd, size);
  return r;
}

int fdatasync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  Before(fd);
  long long size = SizeOf(fd);
  int r = real(fd);
  if (r == 0) After(fd, size);
  return r;
}
