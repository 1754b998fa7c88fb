# Packaging: `cpack -G DEB` in a build directory makes one installable .deb with both programs
# and their man pages, laid out under /usr so that the analyzer lands at /usr/bin/analyze_tool,
# the path compiled into the tool. The analyzer is a component of its own: configure with
# -DQUORLIN_PACKAGE_ANALYZER=OFF to leave it (and the libclang dependency) out.

option(QUORLIN_PACKAGE_ANALYZER "Put analyze_tool into the package" ON)

# The tool's man page belongs to the tool, whether or not the analyzer is built.
install(FILES ${PROJECT_SOURCE_DIR}/man/quorlin-generate.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)

set(CPACK_PACKAGE_NAME "quorlin-generate")
set(CPACK_PACKAGE_VENDOR "quorlin-generate developers")
set(CPACK_PACKAGE_CONTACT "quorlin-generate developers <quorlin-generate@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Runs a declaration analyzer over every header or exporting source of a kernel tree")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_COMPONENT_TOOL_DISPLAY_NAME "quorlin-generate")
set(CPACK_COMPONENT_ANALYZER_DISPLAY_NAME "analyze_tool (libclang)")

set(_quorlin_depends "libc6, libstdc++6")
if(QUORLIN_BUILD_ANALYZER AND QUORLIN_PACKAGE_ANALYZER)
  set(CPACK_COMPONENTS_ALL tool analyzer)
  # libclang finds the compiler's own headers (stddef.h, stdarg.h) in libclang-common.
  if(LIBCLANG_LIBRARY MATCHES "llvm-([0-9]+)")
    set(_llvm ${CMAKE_MATCH_1})
    string(APPEND _quorlin_depends ", libclang1-${_llvm}, libclang-common-${_llvm}-dev")
  else()
    string(APPEND _quorlin_depends ", libclang1")
  endif()
else()
  set(CPACK_COMPONENTS_ALL tool)
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_quorlin_depends}")

include(CPack)

# Builds the package and runs both programs from a scratch root. Skipped (exit 77) where dpkg
# is missing.
if(QUORLIN_BUILD_TESTS AND QUORLIN_BUILD_ANALYZER AND QUORLIN_PACKAGE_ANALYZER)
  add_test(NAME package.deb_installs_and_runs
           COMMAND ${PROJECT_SOURCE_DIR}/analyzer/tests/package_test.sh
                   ${CMAKE_CPACK_COMMAND} ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  set_tests_properties(package.deb_installs_and_runs PROPERTIES
    LABELS package SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
