#include "discover/runs.h"

#include "common/path.h"
#include "common/text.h"

namespace quorlin {
namespace {

constexpr std::string_view kJsonPathPrefix = "-json_path=";
constexpr std::string_view kFilterFunsPrefix = "-filter_funs=";
constexpr std::string_view kSourceDirPrefix = "-source_dir=";
constexpr std::string_view kRelPathPrefix = "-rel_path=";
constexpr std::string_view kEndOfOptions = "--";

}  // namespace

std::string FilterList(const std::vector<std::string>& export_symbols) {
  size_t size = 0;
  for (const std::string& name : export_symbols) size += name.size() + 1;
  std::string filter_funs;
  filter_funs.reserve(size);
  for (const std::string& name : export_symbols) filter_funs.append(name).push_back(',');
  return filter_funs;
}

std::string RelPath(std::string_view dir, const std::string& file) {
  return RelativePath(dir, file).value;
}

std::vector<std::string> AnalyzerArguments(std::string_view filepath, std::string_view json_path,
                                           std::string_view filter_fun, std::string_view kernel_dir,
                                           std::string_view rel_path, bool b_kernel) {
  std::vector<std::string> arguments;
  arguments.reserve(5);
  arguments.push_back(Prefixed(kJsonPathPrefix, json_path));
  if (b_kernel) {
    arguments.push_back(Prefixed(kFilterFunsPrefix, filter_fun));
    arguments.push_back(Prefixed(kSourceDirPrefix, kernel_dir));
  } else {
    arguments.push_back(Prefixed(kSourceDirPrefix, kernel_dir));
    arguments.push_back(Prefixed(kRelPathPrefix, rel_path));
  }
  arguments.emplace_back(filepath);
  arguments.emplace_back(kEndOfOptions);
  return arguments;
}

}  // namespace quorlin
