#pragma once
// The system calls of analyze_tool. Built freestanding (ANALYZER_QUICK_FREESTANDING, x86-64
// Linux), the program has no C library and makes them itself; otherwise, as under the
// sanitizers, they go through the C library's syscall(2). Each returns what the kernel does:
// the result, or a negated errno.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace analyzer::quick {

#ifdef ANALYZER_QUICK_FREESTANDING
inline long Syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0,
                    long f = 0) {
  long result;
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  register long r9 asm("r9") = f;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
               : "rcx", "r11", "memory");
  return result;
}
#else
long Syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0);
#endif

template <typename T>
long Arg(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<long>(value);
  } else {
    return static_cast<long>(value);
  }
}

inline int Open(const char* path, int flags, int mode = 0) {
  return static_cast<int>(Syscall(SYS_openat, AT_FDCWD, Arg(path), flags, mode));
}
inline int Close(int fd) { return static_cast<int>(Syscall(SYS_close, fd)); }
inline long Read(int fd, void* buffer, size_t size) {
  return Syscall(SYS_read, fd, Arg(buffer), Arg(size));
}
inline long Write(int fd, const void* buffer, size_t size) {
  return Syscall(SYS_write, fd, Arg(buffer), Arg(size));
}
inline long Pread(int fd, void* buffer, size_t size, int64_t offset) {
  return Syscall(SYS_pread64, fd, Arg(buffer), Arg(size), offset);
}
inline long Pwrite(int fd, const void* buffer, size_t size, int64_t offset) {
  return Syscall(SYS_pwrite64, fd, Arg(buffer), Arg(size), offset);
}
inline int Stat(const char* path, struct stat& st) {
  return static_cast<int>(Syscall(SYS_newfstatat, AT_FDCWD, Arg(path), Arg(&st), 0));
}
inline int Fstat(int fd, struct stat& st) {
  return static_cast<int>(Syscall(SYS_fstat, fd, Arg(&st)));
}
inline long Readlink(const char* path, char* buffer, size_t size) {
  return Syscall(SYS_readlinkat, AT_FDCWD, Arg(path), Arg(buffer), Arg(size));
}
inline int Access(const char* path, int mode) {
  return static_cast<int>(Syscall(SYS_faccessat, AT_FDCWD, Arg(path), mode));
}
inline long Getcwd(char* buffer, size_t size) {
  return Syscall(SYS_getcwd, Arg(buffer), Arg(size));
}
inline int Uname(struct utsname& name) { return static_cast<int>(Syscall(SYS_uname, Arg(&name))); }
inline int Flock(int fd, int operation) {
  return static_cast<int>(Syscall(SYS_flock, fd, operation));
}
inline int Ftruncate(int fd, int64_t length) {
  return static_cast<int>(Syscall(SYS_ftruncate, fd, length));
}
// Sets the file's times to now.
inline int TouchFd(int fd) { return static_cast<int>(Syscall(SYS_utimensat, fd, 0, 0, 0)); }
inline int64_t RealtimeNs() {
  struct timespec now = {};
  Syscall(SYS_clock_gettime, CLOCK_REALTIME, Arg(&now));
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
inline void* Mmap(void* address, size_t length, int protection, int flags, int fd, int64_t offset) {
  return reinterpret_cast<void*>(
      Syscall(SYS_mmap, Arg(address), Arg(length), protection, flags, fd, offset));
}
inline bool MmapFailed(void* result) {
  return reinterpret_cast<unsigned long>(result) > static_cast<unsigned long>(-4096);
}
inline int Execve(const char* path, char* const* argv, char* const* envp) {
  return static_cast<int>(Syscall(SYS_execve, Arg(path), Arg(argv), Arg(envp)));
}
[[noreturn]] inline void Exit(int status) {
  for (;;) Syscall(SYS_exit_group, status);
}

}  // namespace analyzer::quick
