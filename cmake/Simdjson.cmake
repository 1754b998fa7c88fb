# simdjson, with which quorlin-diff reads the analyzer's records: the target quorlin_simdjson,
# Debian's package (libsimdjson-dev) as it is installed. Debian ships it as a shared library
# only; quorlin-diff starts once per comparison, so loading it costs nothing that matters. The
# analyzer's parser, which starts once per file, reads compile_commands.json without it
# (src/parse/json_reader.h) and so stays a static program.
# QUORLIN_SIMDJSON_LINK says how the library found is linked ("shared" or "static"); the
# package test checks quorlin-diff and the package's dependencies against it.
if(NOT QUORLIN_BUILD_DIFF)
  return()
endif()

find_package(simdjson REQUIRED CONFIG)
get_target_property(_simdjson_type simdjson::simdjson TYPE)
if(_simdjson_type STREQUAL "SHARED_LIBRARY")
  set(QUORLIN_SIMDJSON_LINK shared)
elseif(_simdjson_type STREQUAL "STATIC_LIBRARY")
  set(QUORLIN_SIMDJSON_LINK static)
else()
  message(FATAL_ERROR "simdjson::simdjson is a ${_simdjson_type}, neither shared nor static")
endif()
message(STATUS "simdjson ${simdjson_VERSION}: the ${QUORLIN_SIMDJSON_LINK} library, for quorlin-diff")
add_library(quorlin_simdjson INTERFACE)
target_link_libraries(quorlin_simdjson INTERFACE simdjson::simdjson)
