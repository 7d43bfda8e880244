/* A name server that answers late, for tests of code whose look-ups the
 * platform's resolver hook does not reach (libcurl's threaded resolver):
 * preloaded into a test program (LD_PRELOAD), it replaces getaddrinfo. A
 * name under the test-only suffix ".slowname.test" waits while a hold is set
 * (zl_slowname_hold) until it is released or the hold's time runs out, then
 * answers as "127.0.0.1" would; every other name goes to the next
 * getaddrinfo (the system's). The program reaches the controls below by
 * dlsym, so it links nothing of this library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <stdatomic.h>
#include <string.h>
#include <time.h>

static const char kSuffix[] = ".slowname.test";

static atomic_long holdMs;      /* 0: no hold */
static atomic_long generation;  /* a release ends the waits of its generation */
static atomic_long waiting;
static atomic_long begun;

typedef int (*GetAddrInfo)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

static int IsSlowName(const char* node) {
  if (!node) return 0;
  const size_t length = strlen(node);
  const size_t suffix = sizeof kSuffix - 1;
  return length > suffix && strcasecmp(node + length - suffix, kSuffix) == 0;
}

static long NowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void Hold(void) {
  const long ms = atomic_load(&holdMs);
  if (ms <= 0) return;
  const long mine = atomic_load(&generation);
  const long end = NowMs() + ms;
  atomic_fetch_add(&waiting, 1);
  const struct timespec step = {0, 1000000};
  while (atomic_load(&generation) == mine && NowMs() < end) nanosleep(&step, NULL);
  atomic_fetch_sub(&waiting, 1);
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** result) {
  static GetAddrInfo next;
  if (!next) next = (GetAddrInfo)dlsym(RTLD_NEXT, "getaddrinfo");
  if (!next) return EAI_SYSTEM;
  if (!IsSlowName(node)) return next(node, service, hints, result);
  atomic_fetch_add(&begun, 1);
  Hold();
  return next("127.0.0.1", service, hints, result);
}

/* From now on every look-up of a slow name waits up to `ms` (0: none). */
void zl_slowname_hold(long ms) { atomic_store(&holdMs, ms); }
/* Ends every wait under way; the hold stays for the look-ups to come. */
void zl_slowname_release(void) { atomic_fetch_add(&generation, 1); }
long zl_slowname_waiting(void) { return atomic_load(&waiting); }
long zl_slowname_begun(void) { return atomic_load(&begun); }
