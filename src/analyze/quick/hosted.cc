// analyze_tool over the C library: where the program cannot be freestanding (another
// architecture) or must not be (the sanitizer builds, which check it like the rest).

#include <unistd.h>

#include <cerrno>

#include "analyze/quick/quick.h"
#include "analyze/quick/sys.h"

namespace analyzer::quick {

long Syscall(long number, long a, long b, long c, long d, long e, long f) {
  const long result = ::syscall(number, a, b, c, d, e, f);
  return result == -1 ? -errno : result;
}

}  // namespace analyzer::quick

int main(int argc, char** argv, char** envp) { return analyzer::quick::Main(argc, argv, envp); }
