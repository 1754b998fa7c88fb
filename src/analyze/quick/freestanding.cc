// analyze_tool without a C library (x86-64 Linux): its entry point, and the few functions that
// the compiler and the LZ4 library expect of one. A C library's start costs a process in a
// virtual machine 0.5 to 0.8 ms (its pages, its probes of the processor): the largest part of
// what a hit cost.

#include <asm/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdint>

#include "analyze/quick/quick.h"
#include "analyze/quick/sys.h"

namespace {

// The thread's control block, as far as code built with a stack protector reads it (liblz4):
// itself at offset 0, the canary at 0x28.
struct alignas(64) ThreadBlock {
  ThreadBlock* self;
  uint64_t unused[4];
  uint64_t canary;
};
static_assert(offsetof(ThreadBlock, canary) == 0x28);
ThreadBlock thread_block;

}  // namespace

extern "C" {

// The static constructors, should the program ever have any; the linker brackets them.
extern void (*__init_array_start[])(int, char**, char**);
extern void (*__init_array_end[])(int, char**, char**);

[[noreturn]] void QuickStart(long* stack) {
  const int argc = static_cast<int>(stack[0]);
  char** argv = reinterpret_cast<char**>(stack + 1);
  char** envp = argv + argc + 1;
  // A canary from the address of the stack, which the kernel randomizes.
  thread_block = {
      &thread_block,
      {},
      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stack)) * 0x9e3779b97f4a7c15ull};
  analyzer::quick::Syscall(SYS_arch_prctl, ARCH_SET_FS,
                           static_cast<long>(reinterpret_cast<uintptr_t>(&thread_block)));
  for (auto* init = __init_array_start; init != __init_array_end; ++init) (*init)(argc, argv, envp);
  analyzer::quick::Exit(analyzer::quick::Main(argc, argv, envp));
}

// The entry point: the kernel leaves argc, argv and the environment on the stack.
asm(R"(
  .text
  .globl _start
  .type _start, @function
_start:
  xor %ebp, %ebp
  mov %rsp, %rdi
  and $-16, %rsp
  call QuickStart
  hlt
)");

// What the compiler calls for copies and comparisons it does not inline. Built without the
// optimization that would turn these loops into calls of themselves (CMakeLists.txt).
void* memcpy(void* to, const void* from, size_t size) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  for (size_t i = 0; i < size; ++i) out[i] = in[i];
  return to;
}

void* memmove(void* to, const void* from, size_t size) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  if (out < in) {
    for (size_t i = 0; i < size; ++i) out[i] = in[i];
  } else {
    for (size_t i = size; i > 0; --i) out[i - 1] = in[i - 1];
  }
  return to;
}

void* memset(void* to, int value, size_t size) {
  auto* out = static_cast<unsigned char*>(to);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(value);
  return to;
}

int memcmp(const void* a, const void* b, size_t size) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < size; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

void* memchr(const void* bytes, int value, size_t size) {
  const auto* in = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i) {
    if (in[i] == static_cast<unsigned char>(value)) return const_cast<unsigned char*>(in + i);
  }
  return nullptr;
}

size_t strlen(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

[[noreturn]] void __stack_chk_fail() { analyzer::quick::Exit(127); }

// LZ4's streaming functions allocate; unpacking a block, all this program does, never does.
void* calloc(size_t, size_t) { return nullptr; }
void free(void*) {}

}  // extern "C"

// What the standard library's headers call where they would throw; nothing here throws.
namespace std {
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { analyzer::quick::Exit(127); }
}  // namespace std
