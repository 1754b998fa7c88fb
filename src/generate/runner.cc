#include "generate/runner.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file.h"
#include "common/log.h"
#include "common/open.h"
#include "common/output.h"
#include "common/process.h"
#include "common/text.h"
#include "discover/runs.h"

namespace quorlin {
namespace {

constexpr std::string_view kRelPathPrefix = "-rel_path=";
constexpr std::string_view kFailurePrefix = "failed with error:";
constexpr size_t kCopyBufferSize = 32768;

}  // namespace

void WriteProgressLine(std::string_view rel_path) {
  std::string line = Prefixed(kRelPathPrefix, rel_path);
  line.push_back('\n');
  WriteStdout(line);
}

void LogFailure(std::string_view error_text) { Log(Prefixed(kFailurePrefix, error_text)); }

void ExecSign(std::string_view filepath, std::string_view json_path, std::string_view filter_fun,
              std::string_view kernel_dir, std::string_view rel_path, bool b_kernel,
              const char* analyzer) {
  if (!b_kernel) WriteProgressLine(rel_path);
  const std::vector<std::string> arguments =
      AnalyzerArguments(filepath, json_path, filter_fun, kernel_dir, rel_path, b_kernel);
  Error err = RunProgram(analyzer, arguments);
  if (!err.ok()) LogFailure(err.text);
}

Result<int64_t> copy_file(std::string_view src, std::string_view dst) {
  const std::string src_path(src);
  const std::string dst_path(dst);
  struct stat sourceFileStat;
  if (::stat(src_path.c_str(), &sourceFileStat) != 0) return {0, PathError("stat", src, errno)};
  if (!S_ISREG(sourceFileStat.st_mode)) return {0, {src_path + " is not a regular file"}};

  // Should the header turn into a named pipe after the check, the open still returns; should
  // another process hold a lease on it, the open waits until the lease is given up.
  auto [source, open_err] = OpenForReading(src);
  if (!open_err.ok()) return {0, std::move(open_err)};

  // The destination is rewritten in place and cut to the copied length at the end, rather than
  // truncated at open: truncating a file that the last analyzer run just read is several times
  // dearer, and after every return the file holds the same bytes either way. O_NOFOLLOW keeps a
  // symbolic link planted at the path from redirecting the write.
  Fd destination(::open(dst_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!destination.valid()) return {0, PathError("open", dst, errno)};
  struct stat destinationStat;
  if (::fstat(destination.get(), &destinationStat) != 0) return {0, PathError("stat", dst, errno)};
  // A named pipe or device planted at the path would take the bytes elsewhere, or block forever.
  if (!S_ISREG(destinationStat.st_mode)) return {0, {dst_path + " is not a regular file"}};

  char buffer[kCopyBufferSize];
  int64_t nBytes = 0;
  Error err;
  for (;;) {
    ssize_t n = ::read(source.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = PathError("read", src, errno);
      break;
    }
    if (n == 0) break;
    // A write cut short (by the file-size limit, a full disk) is retried for the rest, so that a
    // failure is told in the system's own words: the tool ignores SIGXFSZ, so a write past the
    // limit fails with "file too large" instead of ending the process.
    err = WriteAll(destination.get(), std::string_view(buffer, static_cast<size_t>(n)), dst);
    if (!err.ok()) {
      // The copy writes from offset 0 on, so the offset is what was written, the part of this
      // block that went out before the failure included.
      const off_t offset = ::lseek(destination.get(), 0, SEEK_CUR);
      if (offset >= nBytes) nBytes = offset;
      break;
    }
    nBytes += n;
  }
  if (destinationStat.st_size > nBytes && ::ftruncate(destination.get(), nBytes) != 0 && err.ok()) {
    err = PathError("truncate", dst, errno);
  }
  destination.Reset();
  source.Reset();
  return {nBytes, std::move(err)};
}

}  // namespace quorlin
