#pragma once
// analyze_tool, the program the tool runs once per file. It answers a run from the cache when it
// can show that the answer is the cached one, and leaves everything else to the parser
// (analyze_tool-parse), which it executes with the same command line and environment: a miss,
// any doubt, --help, the cache commands, a command line to refuse. A hit so starts no C
// library: in a virtual machine, where each page a new process touches costs microseconds,
// that start was the largest part of what a hit cost.

namespace analyzer::quick {

/// Answers the run of `argv` from the cache, or executes the parser with it. Returns the exit
/// status of an answered run, or of a parser that could not be executed.
int Main(int argc, char* const* argv, char* const* envp);

}  // namespace analyzer::quick
