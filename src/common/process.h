// The process launcher: runs one program to its end with the null device as standard input and
// both output streams drained and thrown away.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/file.h"

namespace quorlin {

/// Runs the program at the absolute path `program` (no search of the command path) with
/// `arguments` after argument zero, which is `program` itself; it inherits the working directory
/// and the environment (each variable once, see UniqueEnvironment). Returns once the program has
/// exited and both of its output pipes have reached end of file. The error is empty only if the
/// program exited with status 0 and its output was read without error. An argument holding a NUL
/// byte fails the run with "invalid argument" before anything is started.
///
/// The program starts with an empty signal mask, SIGCHLD at its default action, every signal that
/// the tool ignores through IgnoreSignal at its default again, and every other disposition as the
/// tool has it. Whatever the tool inherited for SIGCHLD, its children are never reaped behind the
/// launcher's back: an ignored SIGCHLD is set back to its default first.
Error RunProgram(const char* program, const std::vector<std::string>& arguments);

/// A program started by StartProgram: its process, and the read ends of the pipes on its
/// standard output and error, which the caller drains.
struct StartedProgram {
  pid_t pid = -1;
  Fd out;
  Fd err;
};

/// Starts the program as RunProgram does and returns without waiting for it; fails, with
/// RunProgram's texts, when it cannot be started. The caller reads both pipes to their end and
/// then waits for the program with WaitProgram.
Result<StartedProgram> StartProgram(const char* program, const std::vector<std::string>& arguments);

/// Waits for the program `pid` to end; the error is how it ended (DescribeEnd), empty for an exit
/// with status 0, or why the wait failed ("waitid: ...").
Error WaitProgram(pid_t pid);

/// Ignores `signo` in the tool from now on. If the tool had it at its default action, programs
/// started through RunProgram get the default back, so they begin with the disposition that the
/// tool itself was started with. Fails only for an invalid signal number.
Error IgnoreSignal(int signo);

/// `environment` with every variable name once, at the place of its first entry, with the value
/// of its last; entries without "=" stay as they are.
std::vector<const char*> UniqueEnvironment(const char* const* environment);

/// The name of signal `signo`, "signal N" for one without a name.
std::string SignalName(int signo);

/// How a child ended, as the text of a failed run; empty for an exit with status 0.
/// `code` is the siginfo si_code (CLD_EXITED, CLD_KILLED or CLD_DUMPED), `status` its si_status.
std::string DescribeEnd(int code, int status);

}  // namespace quorlin
