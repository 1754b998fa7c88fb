# Packaging: `cpack -G DEB` in a build directory makes one installable .deb with the programs
# and their man pages, laid out under /usr so that the analyzer lands at /usr/bin/analyze_tool,
# the path compiled into the tool. The analyzer is a component of its own: configure with
# -DQUORLIN_PACKAGE_ANALYZER=OFF to leave it (and its Clang dependency) out.
#
# The package is meant to pass lintian: compressed man pages and changelog, a machine-readable
# copyright file, library dependencies computed by dpkg-shlibdeps from the binaries themselves.
# packaging/ holds the changelog and copyright sources, and the one override: analyze_tool is
# linked without PIE on purpose (packaging/lintian-overrides says why).

option(QUORLIN_PACKAGE_ANALYZER "Put analyze_tool into the package" ON)
set(QUORLIN_PACKAGE_MAINTAINER
    "quorlin-generate developers <quorlin-generate-devel@lists.quorlin.org>"
    CACHE STRING "Maintainer field of the Debian package: a name and a reachable address")

set(_quorlin_with_analyzer OFF)
if(QUORLIN_BUILD_ANALYZER AND QUORLIN_PACKAGE_ANALYZER)
  set(_quorlin_with_analyzer ON)
endif()

# Debian wants man pages and the changelog compressed with gzip -9; -n leaves out the name and
# time stamp, so the same sources always give the same bytes.
find_program(QUORLIN_GZIP gzip REQUIRED)
set(_quorlin_docs_dir ${PROJECT_BINARY_DIR}/packaging)
function(quorlin_gzip_file source output)
  get_filename_component(_name ${output} NAME_WLE)
  set(_plain ${_quorlin_docs_dir}/${_name})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${_plain}
    COMMAND ${QUORLIN_GZIP} -9nf ${_plain}
    DEPENDS ${source}
    COMMENT "Compressing ${_name}"
    VERBATIM)
endfunction()

set(_quorlin_tool_man ${_quorlin_docs_dir}/quorlin-generate.1.gz)
set(_quorlin_analyzer_man ${_quorlin_docs_dir}/analyze_tool.1.gz)
# The version is native (no Debian revision): Debian names the changelog of a native package
# changelog.gz.
set(_quorlin_changelog ${_quorlin_docs_dir}/changelog.gz)
quorlin_gzip_file(${PROJECT_SOURCE_DIR}/man/quorlin-generate.1 ${_quorlin_tool_man})
quorlin_gzip_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${_quorlin_changelog})
set(_quorlin_compressed ${_quorlin_tool_man} ${_quorlin_changelog})
if(QUORLIN_BUILD_ANALYZER)
  quorlin_gzip_file(${PROJECT_SOURCE_DIR}/man/analyze_tool.1 ${_quorlin_analyzer_man})
  list(APPEND _quorlin_compressed ${_quorlin_analyzer_man})
endif()
set(_quorlin_diff_man ${_quorlin_docs_dir}/quorlin-diff.1.gz)
if(QUORLIN_BUILD_DIFF)
  quorlin_gzip_file(${PROJECT_SOURCE_DIR}/man/quorlin-diff.1 ${_quorlin_diff_man})
  list(APPEND _quorlin_compressed ${_quorlin_diff_man})
endif()
add_custom_target(quorlin_package_docs ALL DEPENDS ${_quorlin_compressed})

# The latest changelog entry names the version being packaged; a stale one misleads whoever
# reads /usr/share/doc on an installed system.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog _quorlin_changelog_head LIMIT_COUNT 1)
if(NOT _quorlin_changelog_head MATCHES "^quorlin-generate \\(${PROJECT_VERSION}\\) ")
  message(WARNING "packaging/changelog does not begin with an entry for ${PROJECT_VERSION}: "
                  "add one before building a package")
endif()

# The tool's man page, copyright and changelog belong to the tool, whether or not the analyzer
# is built.
set(_quorlin_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorlin-generate)
install(FILES ${_quorlin_tool_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${_quorlin_changelog}
        DESTINATION ${_quorlin_doc_dir} COMPONENT tool)
if(QUORLIN_BUILD_ANALYZER)
  install(FILES ${_quorlin_analyzer_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT analyzer)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME quorlin-generate
          COMPONENT analyzer)
endif()
if(QUORLIN_BUILD_DIFF)
  install(FILES ${_quorlin_diff_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT diff)
endif()

set(CPACK_PACKAGE_NAME "quorlin-generate")
set(CPACK_PACKAGE_VENDOR "quorlin-generate developers")
set(CPACK_PACKAGE_CONTACT "${QUORLIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORLIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "run a declaration analyzer over the headers or exporting sources of a tree")
# The extended description, one paragraph per program; CPack indents it as Debian wants.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "quorlin-generate walks a source tree, typically a Linux kernel tree, and runs\n"
  "the analyzer /usr/bin/analyze_tool once for every file it selects, one run\n"
  "after another. In header mode every .h file is copied into a staging file\n"
  "and analyzed there; in kernel mode every C or C++ source with EXPORT_SYMBOL\n"
  "lines is analyzed in place, with its exported names as a filter.\n")
if(_quorlin_with_analyzer)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "\n"
    "The package also contains analyze_tool, the reference analyzer built on\n"
    "Clang, which writes one JSON record for every function and variable that a\n"
    "file declares.\n")
endif()
if(QUORLIN_BUILD_DIFF)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "\n"
    "quorlin-diff compares two JSON files that the analyzer wrote, of a tree at\n"
    "two versions or in two configurations, and reports the names added, removed\n"
    "and changed: return type, parameters, variadic, static, inline, a\n"
    "variable's type and the configuration conditions.\n")
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_COMPONENT_TOOL_DISPLAY_NAME "quorlin-generate")
set(CPACK_COMPONENT_ANALYZER_DISPLAY_NAME "analyze_tool (Clang)")
set(CPACK_COMPONENT_DIFF_DISPLAY_NAME "quorlin-diff")

# dpkg-shlibdeps reads the shared libraries that the binaries need (C and C++ runtime, and
# whatever the analyzer links dynamically) and writes versioned dependencies for them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(_quorlin_with_analyzer)
  set(CPACK_COMPONENTS_ALL tool analyzer)
  # The one run-time need that no binary shows: Clang's own headers (stddef.h, stdarg.h), which
  # the parser reads from lib/clang/<version>/include and Debian ships in libclang-common-N-dev.
  # LLVM_VERSION_MAJOR: set by cmake/Clang.cmake from the LLVM installation it links.
  if(NOT LLVM_VERSION_MAJOR)
    message(FATAL_ERROR "The analyzer's LLVM version is unknown, so the package cannot name "
                        "Clang's headers (libclang-common-N-dev): configure with "
                        "-DQUORLIN_PACKAGE_ANALYZER=OFF to package the tool alone")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libclang-common-${LLVM_VERSION_MAJOR}-dev")
else()
  set(CPACK_COMPONENTS_ALL tool)
endif()
if(QUORLIN_BUILD_DIFF)
  list(APPEND CPACK_COMPONENTS_ALL diff)
endif()

set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/CPackProjectConfig.cmake)

include(CPack)

# Both tests build the package with cpack from this build tree, one at a time (cpack's install
# step writes its manifests into the build tree). Skipped (exit 77) where dpkg, or lintian, is
# missing.
if(QUORLIN_BUILD_TESTS)
  if(_quorlin_with_analyzer)
    add_test(NAME package.deb_installs_and_runs
             COMMAND ${PROJECT_SOURCE_DIR}/tests/package/analyzer_package_test.sh
                     ${CMAKE_CPACK_COMMAND} ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
    set_tests_properties(package.deb_installs_and_runs PROPERTIES
      LABELS package SKIP_RETURN_CODE 77 TIMEOUT 300 RESOURCE_LOCK quorlin_cpack
      ENVIRONMENT ANALYZER_PARSER_LINK=${ANALYZER_PARSER_LINK})
  endif()
  add_test(NAME package.lintian_clean
           COMMAND ${PROJECT_SOURCE_DIR}/packaging/lintian_test.sh
                   ${CMAKE_CPACK_COMMAND} ${PROJECT_BINARY_DIR})
  set_tests_properties(package.lintian_clean PROPERTIES
    LABELS package SKIP_RETURN_CODE 77 TIMEOUT 900 RESOURCE_LOCK quorlin_cpack)
endif()
