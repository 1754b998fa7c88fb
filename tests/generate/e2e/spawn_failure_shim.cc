// Preloaded into the tool by the end-to-end tests to make one of the calls that prepare an
// analyzer start fail, as a short allocation or a bad descriptor would: SHIM_FAIL names the call
// (a posix_spawn_file_actions_* or posix_spawnattr_* function), SHIM_ERRNO the error number it
// returns. Every other call, and every call when SHIM_FAIL is unset, goes on to the C library.
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>

namespace {

int ChosenFailure(const char* call) {
  const char* which = getenv("SHIM_FAIL");
  if (which == nullptr || strcmp(which, call) != 0) return 0;
  const char* number = getenv("SHIM_ERRNO");
  return number != nullptr ? atoi(number) : ENOMEM;
}

template <typename Function>
Function Real(const char* call) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, call));
}

}  // namespace

extern "C" {

int posix_spawn_file_actions_init(posix_spawn_file_actions_t* actions) {
  if (int err = ChosenFailure(__func__)) return err;
  return Real<int (*)(posix_spawn_file_actions_t*)>(__func__)(actions);
}

int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t* actions, int fd, int new_fd) {
  if (int err = ChosenFailure(__func__)) return err;
  return Real<int (*)(posix_spawn_file_actions_t*, int, int)>(__func__)(actions, fd, new_fd);
}

int posix_spawnattr_init(posix_spawnattr_t* attributes) {
  if (int err = ChosenFailure(__func__)) return err;
  return Real<int (*)(posix_spawnattr_t*)>(__func__)(attributes);
}

int posix_spawnattr_setsigmask(posix_spawnattr_t* attributes, const sigset_t* mask) {
  if (int err = ChosenFailure(__func__)) return err;
  return Real<int (*)(posix_spawnattr_t*, const sigset_t*)>(__func__)(attributes, mask);
}

int posix_spawnattr_setsigdefault(posix_spawnattr_t* attributes, const sigset_t* signals) {
  if (int err = ChosenFailure(__func__)) return err;
  return Real<int (*)(posix_spawnattr_t*, const sigset_t*)>(__func__)(attributes, signals);
}

int posix_spawnattr_setflags(posix_spawnattr_t* attributes, short flags) {
  if (int err = ChosenFailure(__func__)) return err;
  return Real<int (*)(posix_spawnattr_t*, short)>(__func__)(attributes, flags);
}

}  // extern "C"
