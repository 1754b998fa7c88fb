#include "parse/limits.h"

#include <llvm/Support/ErrorHandling.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>

#include "cache/location.h"

namespace analyzer {
namespace {

// The parse's stack, and the inaccessible guard below it that a stack running out touches.
// The stack holds kBracketDepth brackets of the costliest kind with room to spare; its pages are
// only reserved, and a parse touches as many as it nests deep.
constexpr size_t kParseStackBytes = size_t{256} << 20;
constexpr size_t kGuardBytes = size_t{1} << 20;

// What the handlers write. Signal handlers may call little more than write(2) and _exit(2), so
// every text is made beforehand into storage of its own.
constexpr size_t kMaxFileName = 4096;
char file_name[kMaxFileName];
std::atomic<size_t> file_name_length{0};
char time_reason[128];
constexpr char kStackReason[] = "stopped: nested too deeply for the parser's stack";
std::atomic<bool> stopping{false};
// The failure log and the head of its line for this run (LogStopsTo).
int stop_log_fd = -1;
char stop_log_prefix[kMaxFileName + 256];
size_t stop_log_prefix_length = 0;

// The lowest address of the parse's stack while a parse runs on it; 0 otherwise.
std::atomic<uintptr_t> stack_low{0};
struct sigaction before_stack_guard;
// The fault handler's stack on the parse's thread. One parse runs at a time.
alignas(16) char fault_stack[64 << 10];

bool timer_armed = false;
struct rlimit data_before;
bool data_limited = false;

size_t Put(char* line, size_t at, size_t capacity, const char* text, size_t length) {
  for (size_t i = 0; i < length && at < capacity; ++i) line[at++] = text[i];
  return at;
}

// Writes "analyze_tool: parse FILE: <reason>" and ends the process with status 1. Of two
// threads that stop at once, the first writes its line; the other waits for its _exit.
[[noreturn]] void Stop(const char* reason) {
  if (stopping.exchange(true)) {
    for (;;) ::pause();
  }
  static char line[kMaxFileName + 256];
  constexpr size_t kCapacity = sizeof(line) - 1;
  size_t length = Put(line, 0, kCapacity, "analyze_tool: ", 14);
  if (const size_t name = file_name_length.load(std::memory_order_acquire); name > 0) {
    length = Put(line, length, kCapacity, "parse ", 6);
    length = Put(line, length, kCapacity, file_name, name);
    length = Put(line, length, kCapacity, ": ", 2);
  }
  length = Put(line, length, kCapacity, reason, std::strlen(reason));
  line[length++] = '\n';
  for (size_t written = 0; written < length;) {
    const ssize_t n = ::write(STDERR_FILENO, line + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  if (stop_log_fd >= 0) {
    // In one write, as every line of the log is appended.
    static char logged[sizeof(stop_log_prefix) + sizeof(line)];
    size_t at = Put(logged, 0, sizeof(logged), stop_log_prefix, stop_log_prefix_length);
    at = Put(logged, at, sizeof(logged), line + 14, length - 14);
    (void)!::write(stop_log_fd, logged, at);
  }
  ::_exit(1);
}

void OnAlarm(int) { Stop(time_reason); }
// No memory limit under AddressSanitizer (ArmLimits says why).
#if !defined(__SANITIZE_ADDRESS__)
char memory_reason[128];
void OnNoMemory() { Stop(memory_reason); }
void OnBadAlloc(void*, const char*, bool) { Stop(memory_reason); }
#endif

// A fault in the guard below the parse's stack is that stack running out. Any other is a crash
// for the handler that was there before (the parse's crash recovery): put back, it takes the
// fault when the faulting instruction runs again, or the signal raised again when one was sent.
void OnFault(int signal, siginfo_t* info, void*) {
  const uintptr_t low = stack_low.load(std::memory_order_relaxed);
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  if (info->si_code > 0 && low != 0 && address < low && low - address <= kGuardBytes) {
    Stop(kStackReason);
  }
  ::sigaction(SIGSEGV, &before_stack_guard, nullptr);
  if (info->si_code <= 0) ::raise(signal);
}

void* RunParse(void* parse) {
  // The limit's alarm goes to the thread that waits, never to one whose stack may be spent.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
  // A handler for a fault on this thread runs on a stack of its own (SA_ONSTACK): this thread's
  // is the one that runs out.
  stack_t fault;
  fault.ss_sp = fault_stack;
  fault.ss_size = sizeof(fault_stack);
  fault.ss_flags = 0;
  ::sigaltstack(&fault, nullptr);
  (*static_cast<const std::function<void()>*>(parse))();
  fault.ss_flags = SS_DISABLE;
  ::sigaltstack(&fault, nullptr);
  return nullptr;
}

// "4 GiB", "256 MiB", "1000 bytes": the largest binary unit the size is a whole number of.
std::string FormatSize(uint64_t bytes) {
  constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  while (unit + 1 < std::size(kUnits) && bytes >= 1024 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + " " + kUnits[unit];
}

// Runs `parse` on a thread whose stack is the mapping at `base` above its guard, and waits for
// it.
Error RunOnStack(char* base, const std::function<void()>& parse) {
  if (::mprotect(base, kGuardBytes, PROT_NONE) != 0) return quorlin::CallError("mprotect", errno);
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  int failed = ::pthread_attr_setstack(&attributes, base + kGuardBytes, kParseStackBytes);
  if (failed != 0) {
    ::pthread_attr_destroy(&attributes);
    return quorlin::CallError("pthread_attr_setstack", failed);
  }
  struct sigaction guard {};
  guard.sa_sigaction = OnFault;
  guard.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&guard.sa_mask);
  stack_low.store(reinterpret_cast<uintptr_t>(base + kGuardBytes), std::memory_order_relaxed);
  ::sigaction(SIGSEGV, &guard, &before_stack_guard);
  pthread_t thread;
  failed = ::pthread_create(&thread, &attributes, RunParse,
                            const_cast<void*>(static_cast<const void*>(&parse)));
  if (failed == 0) ::pthread_join(thread, nullptr);
  ::sigaction(SIGSEGV, &before_stack_guard, nullptr);
  stack_low.store(0, std::memory_order_relaxed);
  ::pthread_attr_destroy(&attributes);
  return failed == 0 ? Error{} : quorlin::CallError("pthread_create", failed);
}

}  // namespace

Limits LimitsFromEnvironment(std::string& warnings) {
  Limits limits;
  const auto read = [&](const char* name, uint64_t& limit, const char* what, auto parse,
                        const std::string& fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') return;
    const std::string_view text(value);
    if (MeansOff(text)) {
      limit = 0;
      return;
    }
    if (const std::optional<uint64_t> parsed = parse(text)) {
      limit = *parsed;
      return;
    }
    warnings += "analyze_tool: warning: " + std::string(name) + ": not " + what + ": " +
                std::string(text) + "; the default of " + fallback + " applies\n";
  };
  const auto seconds = [](std::string_view text) -> std::optional<uint64_t> {
    uint64_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Below 2^31: a time_t of any width holds it.
    if (ec != std::errc() || end != text.data() + text.size() || number >= (uint64_t{1} << 31)) {
      return std::nullopt;
    }
    return number;
  };
  read("ANALYZE_TOOL_TIME_LIMIT", limits.seconds, "a number of seconds", seconds,
       std::to_string(limits.seconds) + " s");
  read("ANALYZE_TOOL_MEMORY_LIMIT", limits.bytes, "a size", ParseSize, FormatSize(limits.bytes));
  return limits;
}

void ArmLimits(const Limits& limits) {
  if (limits.seconds > 0) {
    std::snprintf(time_reason, sizeof(time_reason),
                  "stopped after %llu s (ANALYZE_TOOL_TIME_LIMIT)",
                  static_cast<unsigned long long>(limits.seconds));
    struct sigaction action {};
    action.sa_handler = OnAlarm;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    struct itimerval timer {};
    timer.it_value.tv_sec = static_cast<time_t>(limits.seconds);
    timer_armed = ::setitimer(ITIMER_REAL, &timer, nullptr) == 0;
  }
#if !defined(__SANITIZE_ADDRESS__)
  // The limit is on data (RLIMIT_DATA), not on the address space: clang maps the files it reads,
  // which an address-space limit would count, and so would AddressSanitizer's shadow memory,
  // which is why the sanitizer build has no memory limit. The heap's reserve (PrepareHeap)
  // counts; the parse's stack, whose pages are touched only as deep as a parse nests, comes on
  // top. Past the limit, brk and mmap fail, so an allocation fails, and the handlers end the run.
  if (limits.bytes > 0 && ::getrlimit(RLIMIT_DATA, &data_before) == 0) {
    const uint64_t extra = kParseStackBytes + kGuardBytes;
    const uint64_t wanted = limits.bytes > UINT64_MAX - extra ? UINT64_MAX : limits.bytes + extra;
    struct rlimit data = data_before;
    if (data.rlim_max == RLIM_INFINITY || wanted < data.rlim_max) {
      data.rlim_cur = static_cast<rlim_t>(wanted);
    }
    if (data.rlim_cur < data_before.rlim_cur && ::setrlimit(RLIMIT_DATA, &data) == 0) {
      data_limited = true;
      std::snprintf(memory_reason, sizeof(memory_reason),
                    "stopped at the memory limit of %s (ANALYZE_TOOL_MEMORY_LIMIT)",
                    FormatSize(limits.bytes).c_str());
      std::set_new_handler(OnNoMemory);
      llvm::install_bad_alloc_error_handler(OnBadAlloc);
    }
  }
#endif
}

void NameLimitedFile(std::string_view file) {
  const size_t length = std::min(file.size(), kMaxFileName);
  std::memcpy(file_name, file.data(), length);
  file_name_length.store(length, std::memory_order_release);
}

void LogStopsTo(int fd, std::string_view prefix) {
  stop_log_prefix_length = std::min(prefix.size(), sizeof(stop_log_prefix));
  std::memcpy(stop_log_prefix, prefix.data(), stop_log_prefix_length);
  stop_log_fd = fd;
}

void DisarmLimits() {
  if (timer_armed) {
    struct itimerval none {};
    ::setitimer(ITIMER_REAL, &none, nullptr);
    timer_armed = false;
  }
  if (data_limited) {
    ::setrlimit(RLIMIT_DATA, &data_before);
    std::set_new_handler(nullptr);
    llvm::remove_bad_alloc_error_handler();
    data_limited = false;
  }
}

Error RunOnParseStack(const std::function<void()>& parse) {
  // One arena: the thread allocates from the heap that main() set up (PrepareHeap), not from
  // one of its own.
  ::mallopt(M_ARENA_MAX, 1);
  // MAP_NORESERVE: the stack is address space, not memory, until a parse touches it.
  void* mapping = ::mmap(nullptr, kGuardBytes + kParseStackBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return quorlin::CallError("mmap", errno);
  Error error = RunOnStack(static_cast<char*>(mapping), parse);
  ::munmap(mapping, kGuardBytes + kParseStackBytes);
  return error;
}

}  // namespace analyzer
