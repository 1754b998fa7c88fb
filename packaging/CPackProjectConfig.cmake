# Read by cpack for every generator it runs. Without dpkg-shlibdeps, CPack quietly writes a
# Depends field without any of the libraries that the binaries need: refuse instead.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  find_program(QUORLIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT QUORLIN_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps (Debian package dpkg-dev) is needed to compute the "
                        "package's library dependencies")
  endif()
endif()
