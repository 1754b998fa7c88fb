// The analyzer stand-in for the benchmarks: no C library, no dynamic loader, no work. It exits with
// status 0 at once, so that a run costs only what starting and ending a process costs.
#if !defined(__x86_64__)
#error "noop_analyzer is written for x86-64"
#endif

void _start(void) {
  // exit_group(0): the only system call the program makes.
  __asm__ volatile("syscall" : : "a"(231), "D"(0) : "rcx", "r11", "memory");
  __builtin_unreachable();
}
