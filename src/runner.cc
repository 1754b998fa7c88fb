#include "runner.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/log.h"
#include "platform/output.h"
#include "platform/process.h"

namespace quorlin {
namespace {

constexpr std::string_view kJsonPathPrefix = "-json_path=";
constexpr std::string_view kFilterFunsPrefix = "-filter_funs=";
constexpr std::string_view kSourceDirPrefix = "-source_dir=";
constexpr std::string_view kRelPathPrefix = "-rel_path=";
constexpr std::string_view kEndOfOptions = "--";
constexpr std::string_view kFailurePrefix = "failed with error:";
constexpr size_t kCopyBufferSize = 32768;

std::string Prefixed(std::string_view prefix, std::string_view value) {
  std::string argument;
  argument.reserve(prefix.size() + value.size());
  argument.append(prefix).append(value);
  return argument;
}

// Refills `arguments` in place, so that storage kept from an earlier run is reused.
void FillAnalyzerArguments(std::vector<std::string>& arguments, std::string_view filepath,
                           std::string_view json_path, std::string_view filter_fun,
                           std::string_view kernel_dir, std::string_view rel_path, bool b_kernel) {
  arguments.resize(5);
  const auto set = [](std::string& argument, std::string_view prefix, std::string_view value) {
    argument.assign(prefix).append(value);
  };
  set(arguments[0], kJsonPathPrefix, json_path);
  if (b_kernel) {
    set(arguments[1], kFilterFunsPrefix, filter_fun);
    set(arguments[2], kSourceDirPrefix, kernel_dir);
  } else {
    set(arguments[1], kSourceDirPrefix, kernel_dir);
    set(arguments[2], kRelPathPrefix, rel_path);
  }
  arguments[3].assign(filepath);
  arguments[4].assign(kEndOfOptions);
}

}  // namespace

std::vector<std::string> AnalyzerArguments(std::string_view filepath, std::string_view json_path,
                                           std::string_view filter_fun, std::string_view kernel_dir,
                                           std::string_view rel_path, bool b_kernel) {
  std::vector<std::string> arguments;
  FillAnalyzerArguments(arguments, filepath, json_path, filter_fun, kernel_dir, rel_path, b_kernel);
  return arguments;
}

void WriteProgressLine(std::string_view rel_path) {
  std::string line = Prefixed(kRelPathPrefix, rel_path);
  line.push_back('\n');
  WriteStdout(line);
}

void LogFailure(std::string_view error_text) { Log(Prefixed(kFailurePrefix, error_text)); }

void ExecSign(std::string_view filepath, std::string_view json_path, std::string_view filter_fun,
              std::string_view kernel_dir, std::string_view rel_path, bool b_kernel) {
  if (!b_kernel) WriteProgressLine(rel_path);
  // Kept between runs: refilling the same strings reuses their storage.
  static std::vector<std::string> arguments;
  FillAnalyzerArguments(arguments, filepath, json_path, filter_fun, kernel_dir, rel_path, b_kernel);
  Error err = RunProgram(kAnalyzerPath, arguments);
  if (!err.ok()) LogFailure(err.text);
}

Result<int64_t> copy_file(std::string_view src, std::string_view dst) {
  const std::string src_path(src);
  const std::string dst_path(dst);
  struct stat sourceFileStat;
  if (::stat(src_path.c_str(), &sourceFileStat) != 0) return {0, PathError("stat", src, errno)};
  if (!S_ISREG(sourceFileStat.st_mode)) return {0, {src_path + " is not a regular file"}};

  // O_NONBLOCK: should the header turn into a named pipe after the check, the open still returns.
  Fd source(::open(src_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!source.valid()) return {0, PathError("open", src, errno)};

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
    ssize_t written;
    do {
      written = ::write(destination.get(), buffer, static_cast<size_t>(n));
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
      err = PathError("write", dst, errno);
      break;
    }
    nBytes += written;
    if (written < n) {
      err = {"short write"};
      break;
    }
  }
  if (destinationStat.st_size > nBytes && ::ftruncate(destination.get(), nBytes) != 0 && err.ok()) {
    err = PathError("truncate", dst, errno);
  }
  destination.Reset();
  source.Reset();
  return {nBytes, std::move(err)};
}

}  // namespace quorlin
