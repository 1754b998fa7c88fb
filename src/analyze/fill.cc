#include "analyze/fill.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unordered_set>

#include "analyze/answer.h"
#include "cache/cache.h"
#include "common/file.h"
#include "common/flags.h"
#include "common/output.h"
#include "common/process.h"
#include "discover/runs.h"

namespace analyzer {
namespace {

constexpr std::string_view kFillOption = "--fill=";
// What one parser may take, from the largest kernel files' peaks with room to spare: a worker
// is started only while the machine has this much memory available.
constexpr uint64_t kParserMemory = uint64_t{300} << 20;
// An entry's size when the cache holds too few to tell: about a whole tree's mean.
constexpr uint64_t kTypicalEntryBytes = 13 << 10;
constexpr uint64_t kEntriesToTell = 100;
// What is kept of a worker's output: its message is one line, its answer one word.
constexpr size_t kKeptOutput = 16 << 10;
constexpr int kRefreshMs = 200;

std::string UsageError(const std::string& text) { return text + " (see analyze_tool -h)"; }

std::optional<unsigned> Number(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The argument as a POSIX shell reads it back: bare when it is made of safe bytes only.
std::string ShellQuoted(std::string_view text) {
  const bool bare = !text.empty() && text.find_first_not_of(
                                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789-_=,./:+@%") == std::string_view::npos;
  if (bare) return std::string(text);
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The cores this process may run on, less one for everything else.
unsigned DefaultJobs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
  return static_cast<unsigned>(std::max(1, cores - 1));
}

// MemAvailable of /proc/meminfo, in bytes; nullopt where the system does not say.
std::optional<uint64_t> AvailableMemory() {
  quorlin::Fd fd(::open("/proc/meminfo", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  auto [text, error] = quorlin::ReadAll(fd.get(), "/proc/meminfo", nullptr, 1 << 20);
  if (!error.ok()) return std::nullopt;
  constexpr std::string_view kField = "MemAvailable:";
  const size_t at = text.find(kField);
  if (at == std::string::npos) return std::nullopt;
  size_t digits = text.find_first_not_of(' ', at + kField.size());
  if (digits == std::string::npos) return std::nullopt;
  uint64_t kib = 0;
  const auto [end, ec] = std::from_chars(text.data() + digits, text.data() + text.size(), kib);
  if (ec != std::errc()) return std::nullopt;
  return kib << 10;
}

double Seconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string Duration(double seconds) {
  const auto total = static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof(text), "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

// Set by SIGINT, SIGTERM and SIGHUP: no run is started after it, and those running are ended.
volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

void CatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the wait in poll returns at once.
  for (const int signo : {SIGINT, SIGTERM, SIGHUP}) (void)::sigaction(signo, &action, nullptr);
}

// How one run of the fill ended.
enum class Outcome { kStored, kCached, kNotStored, kFailed };

// The worker of one run: this program with --fill-entry, and its two pipes.
struct Worker {
  size_t run = 0;
  pid_t pid = -1;
  quorlin::Fd out;
  quorlin::Fd err;
  std::string out_text;
  std::string err_text;
};

// What a worker's stderr says, without the program's name before each line, on one line.
std::string Message(std::string_view text) {
  std::string message;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.starts_with("analyze_tool: ")) line.remove_prefix(14);
    if (line.empty()) continue;
    if (!message.empty()) message += "; ";
    message += line;
  }
  return message;
}

// The line of a terminal that shows how far the fill is, rewritten in place.
class Progress {
 public:
  Progress(size_t total, bool shown) : total_(total), shown_(shown), started_(Seconds()) {}

  void Update(size_t done, bool force = false) {
    if (!shown_) return;
    const double now = Seconds();
    if (!force && now - last_ < kRefreshMs / 1000.0) return;
    last_ = now;
    const double elapsed = now - started_;
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    char text[160];
    std::snprintf(text, sizeof(text), "\r\33[Kfill: %zu of %zu runs, %.1f a second", done, total_,
                  rate);
    std::string line = text;
    if (rate > 0 && done < total_) {
      line += ", " + Duration(static_cast<double>(total_ - done) / rate) + " left";
    }
    quorlin::WriteStderr(line);
    drawn_ = true;
  }
  // Takes the line off before other text is written.
  void Clear() {
    if (drawn_) quorlin::WriteStderr("\r\33[K");
    drawn_ = false;
  }
  double elapsed() const { return Seconds() - started_; }
  bool shown() const { return shown_; }

 private:
  size_t total_;
  bool shown_;
  double started_;
  double last_ = 0;
  bool drawn_ = false;
};

// Warns, before anything is parsed, when what the fill adds would take the cache past its limit,
// so that the least recently used entries, the fill's own among them, would be evicted.
void WarnOfTheLimit(const CacheSettings& settings, size_t runs) {
  auto [stats, error] = Cache(settings).Stats();
  if (!error.ok()) return;
  const uint64_t mean =
      stats.entries >= kEntriesToTell ? stats.bytes / stats.entries : kTypicalEntryBytes;
  const uint64_t adds = mean * runs;
  if (stats.bytes + adds <= settings.max_bytes) return;
  quorlin::WriteStderr("analyze_tool: warning: the fill's " + std::to_string(runs) +
                       " runs take up to about " + DescribeBytes(adds) + " beside the " +
                       DescribeBytes(stats.bytes) + " the cache holds, past its limit of " +
                       DescribeBytes(settings.max_bytes) +
                       " (ANALYZE_TOOL_CACHE_SIZE): the least recently used entries will be "
                       "removed, and some of the tool's runs will parse again\n");
}

// The workers at most the machine's memory allows, with a warning when that is fewer than asked.
unsigned JobsForMemory(unsigned jobs) {
  const std::optional<uint64_t> available = AvailableMemory();
  if (!available) return jobs;
  const auto fit = static_cast<unsigned>(std::max<uint64_t>(1, *available / kParserMemory));
  if (fit >= jobs) return jobs;
  quorlin::WriteStderr("analyze_tool: warning: " + std::to_string(jobs) + " parsers may need " +
                       DescribeBytes(jobs * kParserMemory) + " and " + DescribeBytes(*available) +
                       " are available: running " + std::to_string(fit) + " at a time\n");
  return fit;
}

std::string SelfPath() {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  return length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
}

// Runs every one of `runs` through a worker, at most `jobs` at a time; returns the exit status.
int Fill(const FillOptions& options, const std::vector<ToolRun>& runs, unsigned jobs) {
  const std::string self = SelfPath();
  if (self.empty()) {
    quorlin::WriteStderr("analyze_tool: cannot find this program (/proc/self/exe)\n");
    return kExitFailure;
  }
  CatchInterrupts();
  Progress progress(runs.size(), ::isatty(2) == 1);
  size_t counts[4] = {};
  size_t next = 0;
  size_t done = 0;
  std::vector<Worker> workers;
  const auto finish = [&](size_t run, Outcome outcome, const std::string& message) {
    ++counts[static_cast<int>(outcome)];
    ++done;
    if (outcome == Outcome::kFailed) {
      progress.Clear();
      quorlin::WriteStderr("analyze_tool: fill: " + runs[run].file + ": " + message + "\n");
    }
    progress.Update(done);
  };
  const auto start = [&](size_t run) {
    std::vector<std::string> arguments = {std::string(kFillEntryOption)};
    if (!runs[run].kernel) arguments.push_back(std::string(kStagedFromOption) + runs[run].file);
    for (std::string& argument :
         ToolArguments(runs[run], options.source_dir, options.staging_path, "")) {
      arguments.push_back(std::move(argument));
    }
    auto [started, error] = quorlin::StartProgram(self.c_str(), arguments);
    if (!error.ok()) {
      finish(run, Outcome::kFailed, error.text);
      return;
    }
    workers.push_back({run, started.pid, std::move(started.out), std::move(started.err), {}, {}});
  };
  bool ending = false;
  const auto ended = [&](Worker& worker) {
    const quorlin::Error end = quorlin::WaitProgram(worker.pid);
    // Ended by the interrupt: not done, and no failure of its own. The next fill parses it.
    if (ending && !end.ok()) return;
    if (!end.ok()) {
      std::string message = Message(worker.err_text);
      finish(worker.run, Outcome::kFailed, message.empty() ? end.text : message);
    } else if (worker.out_text == "cached\n") {
      finish(worker.run, Outcome::kCached, {});
    } else if (worker.out_text == "stored\n") {
      finish(worker.run, Outcome::kStored, {});
    } else if (worker.out_text == "not stored\n") {
      finish(worker.run, Outcome::kNotStored, {});
    } else {
      finish(worker.run, Outcome::kFailed, "no answer: " + Message(worker.err_text));
    }
  };

  progress.Update(0, true);
  while (next < runs.size() || !workers.empty()) {
    if (interrupted && !ending) {
      ending = true;
      for (const Worker& worker : workers) (void)::kill(worker.pid, SIGTERM);
    }
    // A worker more while there is room, and memory for it: one always runs.
    while (!ending && next < runs.size() && workers.size() < jobs &&
           (workers.empty() || AvailableMemory().value_or(kParserMemory) >= kParserMemory)) {
      start(next++);
    }
    if (workers.empty()) {
      if (ending || next >= runs.size()) break;
      continue;
    }
    std::vector<pollfd> fds;
    for (const Worker& worker : workers) {
      fds.push_back({worker.out.valid() ? worker.out.get() : -1, POLLIN, 0});
      fds.push_back({worker.err.valid() ? worker.err.get() : -1, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), kRefreshMs) < 0 && errno != EINTR) {
      progress.Clear();
      quorlin::WriteStderr("analyze_tool: " + quorlin::CallError("poll", errno).text + "\n");
      interrupted = 1;
      continue;
    }
    for (size_t i = 0; i < workers.size(); ++i) {
      for (int stream = 0; stream < 2; ++stream) {
        const pollfd& polled = fds[2 * i + static_cast<size_t>(stream)];
        if (polled.fd < 0 || polled.revents == 0) continue;
        quorlin::Fd& fd = stream == 0 ? workers[i].out : workers[i].err;
        std::string& text = stream == 0 ? workers[i].out_text : workers[i].err_text;
        char buffer[4096];
        const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
          text.append(buffer, std::min(static_cast<size_t>(n), kKeptOutput - text.size()));
          continue;
        }
        fd.Reset();  // the end, or a pipe that cannot be read: the worker then sees it broken
      }
    }
    for (size_t i = 0; i < workers.size();) {
      if (workers[i].out.valid() || workers[i].err.valid()) {
        ++i;
        continue;
      }
      ended(workers[i]);
      workers.erase(workers.begin() + static_cast<long>(i));
    }
    progress.Update(done);
  }

  progress.Clear();
  const size_t failed = counts[static_cast<int>(Outcome::kFailed)];
  if (progress.shown() || interrupted) {
    std::string summary = "fill: " + std::to_string(done) + " of " + std::to_string(runs.size()) +
                          " runs in " + Duration(progress.elapsed()) + ": " +
                          std::to_string(counts[static_cast<int>(Outcome::kStored)]) + " parsed, " +
                          std::to_string(counts[static_cast<int>(Outcome::kCached)]) +
                          " already cached, " + std::to_string(failed) + " failed";
    if (const size_t unstored = counts[static_cast<int>(Outcome::kNotStored)]) {
      summary += ", " + std::to_string(unstored) + " parsed but not stored (an input changed)";
    }
    if (interrupted) summary += "; interrupted: the same command goes on where this one stopped";
    quorlin::WriteStderr(summary + "\n");
  }
  return failed > 0 || interrupted ? kExitFailure : 0;
}

}  // namespace

Result<FillOptions> ParseFillArgs(int argc, const char* const* argv,
                                  std::string_view staging_path) {
  FillOptions options;
  options.staging_path = staging_path;
  const std::string_view mode = argc > 1 ? std::string_view(argv[1]) : std::string_view();
  if (!mode.starts_with(kFillOption)) return {{}, Error{"missing --fill=kernel|header|both"}};
  const std::string_view which = mode.substr(kFillOption.size());
  options.kernel = which == "kernel" || which == "both";
  options.header = which == "header" || which == "both";
  if (!options.kernel && !options.header) {
    return {{}, Error{"--fill= takes kernel, header or both, not " + quorlin::Quote(which)}};
  }
  bool have_dir = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&](std::string_view prefix) -> std::optional<std::string_view> {
      if (!arg.starts_with(prefix)) return std::nullopt;
      return arg.substr(prefix.size());
    };
    if (auto dir = value(kSourceDirOption)) {
      options.source_dir = std::string(*dir);
      have_dir = true;
    } else if (auto json = value(kJsonPathOption)) {
      options.json_path = std::string(*json);
    } else if (auto staging = value("--staging-path=")) {
      options.staging_path = std::string(*staging);
    } else if (auto files = value("--files=")) {
      options.files = std::string(*files);
    } else if (arg == "--list") {
      options.list = true;
    } else if (arg == "-j" || arg.starts_with("-j") || arg.starts_with("--jobs=")) {
      std::string_view count = arg.starts_with("--jobs=") ? arg.substr(7) : arg.substr(2);
      if (arg == "-j") {
        if (++i == argc) return {{}, Error{"-j takes a number of parsers"}};
        count = argv[i];
      }
      const std::optional<unsigned> jobs = Number(count);
      if (!jobs || *jobs == 0) {
        return {{}, Error{"-j takes a number of parsers, not " + quorlin::Quote(count)}};
      }
      options.jobs = *jobs;
    } else if (auto shard = value("--shard=")) {
      const size_t slash = shard->find('/');
      const unsigned k = Number(shard->substr(0, slash)).value_or(0);
      const unsigned n =
          slash == std::string_view::npos ? 0 : Number(shard->substr(slash + 1)).value_or(0);
      if (k == 0 || k > n) {
        return {{}, Error{"--shard= takes K/N with 1 <= K <= N, not " + quorlin::Quote(*shard)}};
      }
      options.shard = k - 1;
      options.shards = n;
    } else {
      return {{}, Error{"unknown fill option " + std::string(arg)}};
    }
  }
  // The tool is always given its source directory: the runs are of the one given.
  if (!have_dir || options.source_dir.empty()) {
    return {{}, Error{"the fill takes -source_dir=, the directory the tool is given with -d"}};
  }
  if (options.staging_path.empty()) return {{}, Error{"empty --staging-path="}};
  return {std::move(options), {}};
}

Result<std::vector<ToolRun>> FillRuns(const FillOptions& options) {
  std::vector<ToolRun> runs;
  for (const bool kernel : {true, false}) {
    if (!(kernel ? options.kernel : options.header)) continue;
    quorlin::ForEachRun(
        options.source_dir, kernel,
        [&](const std::string& file, std::string_view filter, const std::string& rel_path) {
          runs.push_back({kernel, file, std::string(filter), rel_path});
        });
  }
  if (!options.files.empty()) {
    auto [list, error] = ReadInput(options.files);
    if (!error.ok()) return {{}, std::move(error)};
    std::unordered_set<std::string_view> wanted;
    for (size_t at = 0; at < list.size();) {
      const size_t end = std::min(list.find('\n', at), list.size());
      if (end > at) wanted.insert(std::string_view(list).substr(at, end - at));
      at = end + 1;
    }
    std::erase_if(runs, [&](const ToolRun& run) { return !wanted.contains(run.file); });
  }
  if (options.shards > 1) {
    std::vector<ToolRun> shard;
    for (size_t i = options.shard; i < runs.size(); i += options.shards) {
      shard.push_back(std::move(runs[i]));
    }
    runs = std::move(shard);
  }
  return {std::move(runs), {}};
}

std::vector<std::string> ToolArguments(const ToolRun& run, std::string_view source_dir,
                                       std::string_view staging_path, std::string_view json_path) {
  return quorlin::AnalyzerArguments(run.kernel ? std::string_view(run.file) : staging_path,
                                    json_path, run.filter_funs, source_dir, run.rel_path,
                                    run.kernel);
}

int RunFill(int argc, const char* const* argv) {
  auto [options, usage_error] = ParseFillArgs(argc, argv, kToolStagingPath);
  if (!usage_error.ok()) {
    quorlin::WriteStderr("analyze_tool: " + UsageError(usage_error.text) + "\n");
    return kExitUsage;
  }
  auto [runs, list_error] = FillRuns(options);
  if (!list_error.ok()) {
    quorlin::WriteStderr("analyze_tool: " + list_error.text + "\n");
    return kExitFailure;
  }
  if (options.list) {
    std::string listing;
    for (const ToolRun& run : runs) {
      listing += run.kernel ? "kernel" : "header";
      for (const std::string& argument :
           ToolArguments(run, options.source_dir, options.staging_path, options.json_path)) {
        listing += ' ';
        listing += ShellQuoted(argument);
      }
      listing += '\n';
    }
    quorlin::WriteStdout(listing);
    return 0;
  }
  auto [settings, cache_error] = CacheSettingsFromEnvironment();
  if (!cache_error.ok() || !settings.enabled) {
    quorlin::WriteStderr("analyze_tool: the cache is off" +
                         (cache_error.ok() ? std::string() : " (" + cache_error.text + ")") +
                         ", so there is nothing to fill\n");
    return kExitUsage;
  }
  // A run to debug always parses and stores nothing: every run of the fill would be refused.
  if (const char* debug = std::getenv("ANALYZE_TOOL_DEBUG");
      debug != nullptr && *debug != '\0' && *debug != '0') {
    quorlin::WriteStderr("analyze_tool: ANALYZE_TOOL_DEBUG is set, so there is nothing to fill\n");
    return kExitUsage;
  }
  WarnOfTheLimit(settings, runs.size());
  return Fill(options, runs, JobsForMemory(options.jobs > 0 ? options.jobs : DefaultJobs()));
}

}  // namespace analyzer
