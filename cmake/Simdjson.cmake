# simdjson, for the analyzer's compile_commands.json and for quorlin-diff: the target
# quorlin_simdjson. Debian ships it as a shared library only, and loading that, with the shared
# C++ run-time it needs, costs every start of the analyzer's parser about 2 ms and 60 page
# faults. scripts/install-deps.sh places Debian's source of the installed version
# (simdjson.cpp, matching the installed simdjson.h), which is built here as an archive; without
# it the shared library is taken. QUORLIN_SIMDJSON_LINK says which ("archive" or "shared"); the
# package tests check the binaries against it.
find_path(QUORLIN_SIMDJSON_INCLUDE_DIR simdjson.h REQUIRED)
file(STRINGS "${QUORLIN_SIMDJSON_INCLUDE_DIR}/simdjson.h" _simdjson_version_line
     REGEX "^#define SIMDJSON_VERSION ")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" QUORLIN_SIMDJSON_VERSION "${_simdjson_version_line}")
set(QUORLIN_SIMDJSON_SOURCE "/usr/local/src/simdjson-${QUORLIN_SIMDJSON_VERSION}/simdjson.cpp"
    CACHE FILEPATH "simdjson.cpp of the installed simdjson.h's version, built as an archive")

if(EXISTS "${QUORLIN_SIMDJSON_SOURCE}")
  message(STATUS "simdjson ${QUORLIN_SIMDJSON_VERSION}: an archive of ${QUORLIN_SIMDJSON_SOURCE}")
  add_library(quorlin_simdjson STATIC "${QUORLIN_SIMDJSON_SOURCE}")
  target_include_directories(quorlin_simdjson SYSTEM PUBLIC "${QUORLIN_SIMDJSON_INCLUDE_DIR}")
  # Not this project's code: its warnings are not ours to fix. Exceptions stay on, as in
  # Debian's build; the callers use error codes.
  target_compile_options(quorlin_simdjson PRIVATE -w)
  set_target_properties(quorlin_simdjson PROPERTIES POSITION_INDEPENDENT_CODE ON)
  set(QUORLIN_SIMDJSON_LINK archive)
else()
  message(WARNING "no ${QUORLIN_SIMDJSON_SOURCE} (scripts/install-deps.sh places it): the "
                  "shared simdjson is linked, and each parser start loads it")
  find_package(simdjson REQUIRED)
  add_library(quorlin_simdjson INTERFACE)
  target_link_libraries(quorlin_simdjson INTERFACE simdjson::simdjson)
  set(QUORLIN_SIMDJSON_LINK shared)
endif()
