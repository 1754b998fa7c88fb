// The analyzer stand-in that floods its output: like noop_analyzer it has no C library and no
// dynamic loader, but before exiting it writes 200 MiB, alternating 64 KiB blocks between standard
// output and standard error, for measuring that the tool's memory does not grow with the output of
// the program that it drains.
#if !defined(__x86_64__)
#error "flood_analyzer is written for x86-64"
#endif

enum { kBlockSize = 64 * 1024, kBlocks = 200 * 16 };

static char block[kBlockSize];

static long Syscall3(long number, long a, long b, long c) {
  long result;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c)
                   : "rcx", "r11", "memory");
  return result;
}

void _start(void) {
  for (int i = 0; i < kBlockSize; ++i) block[i] = (char)('a' + i % 26);
  int status = 0;
  for (int i = 0; i < kBlocks && status == 0; ++i) {
    const long fd = 1 + (i & 1);
    for (long done = 0; done < kBlockSize;) {
      const long n = Syscall3(1 /* write */, fd, (long)(block + done), kBlockSize - done);
      if (n == -4 /* EINTR */) continue;
      if (n <= 0) {
        status = 1;  // a closed pipe: the reader gave up, which the benchmark must hear of
        break;
      }
      done += n;
    }
  }
  Syscall3(231 /* exit_group */, status, 0, 0);
  __builtin_unreachable();
}
