#pragma once
// The build id of a program: the note the linker writes (-Wl,--build-id), a hash of what it
// linked. Two files with the same build id are the same build, wherever they lie and whenever
// they were copied; so the cache's key names the parser by it.

#include <string>

namespace analyzer {

/// The GNU build id of the ELF file open as `fd`, in lowercase hex; empty when the file is not
/// an ELF file of this machine's byte order or holds no such note. Reads only the ELF header,
/// the program headers and the note segments.
std::string ReadBuildId(int fd);

}  // namespace analyzer
