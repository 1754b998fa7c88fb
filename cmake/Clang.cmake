# clang's and LLVM's static archives, for the analyzer's parser (src/parse), from an LLVM
# installation (Debian: libclang-14-dev and llvm-14-dev); -DANALYZER_LLVM_ROOT=... picks another.
# Sets ANALYZER_CLANG_INCLUDE_DIR, ANALYZER_CLANG_LIBRARIES, ANALYZER_LLVM_ARCHIVES,
# ANALYZER_CLANG_RESOURCE_DIR and LLVM_VERSION_MAJOR.
set(ANALYZER_LLVM_ROOT "/usr/lib/llvm-14" CACHE PATH "LLVM installation with clang's static archives")
find_program(ANALYZER_LLVM_CONFIG NAMES llvm-config HINTS ${ANALYZER_LLVM_ROOT}/bin NO_DEFAULT_PATH)
find_path(ANALYZER_CLANG_INCLUDE_DIR clang/Frontend/CompilerInstance.h
          HINTS ${ANALYZER_LLVM_ROOT}/include NO_DEFAULT_PATH)
set(_clang_archives clangFrontend clangDriver clangParse clangSerialization clangSema clangEdit
                    clangAnalysis clangASTMatchers clangAST clangLex clangBasic)
set(ANALYZER_CLANG_LIBRARIES)
foreach(_name IN LISTS _clang_archives)
  find_library(ANALYZER_LIB_${_name} NAMES lib${_name}.a HINTS ${ANALYZER_LLVM_ROOT}/lib NO_DEFAULT_PATH)
  if(NOT ANALYZER_LIB_${_name})
    message(FATAL_ERROR "${_name} not found under ${ANALYZER_LLVM_ROOT}/lib: install libclang-14-dev "
                        "(Debian) or configure with -DQUORLIN_BUILD_ANALYZER=OFF")
  endif()
  list(APPEND ANALYZER_CLANG_LIBRARIES ${ANALYZER_LIB_${_name}})
endforeach()
if(NOT ANALYZER_LLVM_CONFIG OR NOT ANALYZER_CLANG_INCLUDE_DIR)
  message(FATAL_ERROR "LLVM not found under ${ANALYZER_LLVM_ROOT}: install llvm-14-dev and "
                      "libclang-14-dev (Debian) or configure with -DQUORLIN_BUILD_ANALYZER=OFF")
endif()
# The LLVM libraries those need, as archives.
set(_llvm_components option support frontendopenmp profiledata mcparser mc bitreader
                     bitstreamreader binaryformat core remarks demangle)
execute_process(COMMAND ${ANALYZER_LLVM_CONFIG} --link-static --libfiles ${_llvm_components}
                OUTPUT_VARIABLE ANALYZER_LLVM_ARCHIVES OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${ANALYZER_LLVM_CONFIG} --version
                OUTPUT_VARIABLE LLVM_PACKAGE_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(ANALYZER_LLVM_ARCHIVES UNIX_COMMAND "${ANALYZER_LLVM_ARCHIVES}")
string(REGEX MATCH "^[0-9]+" LLVM_VERSION_MAJOR "${LLVM_PACKAGE_VERSION}")
# clang's own headers (stddef.h, stdarg.h) come with the installation, not with the binary.
set(ANALYZER_CLANG_RESOURCE_DIR "${ANALYZER_LLVM_ROOT}/lib/clang/${LLVM_PACKAGE_VERSION}")
message(STATUS "analyze_tool links clang and LLVM ${LLVM_PACKAGE_VERSION} statically from ${ANALYZER_LLVM_ROOT}")
