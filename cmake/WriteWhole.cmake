# Writes FILE again in one piece (cmake -DFILE=path -P WriteWhole.cmake), with its mode.
#
# The page cache keeps a file in the folios it was written or read in. A linker or a copy writes
# a program in pieces of a few KiB, and the kernel then maps its code a 4 KiB page at a time, each
# first touch of a page a fault of its own in a virtual machine. Written by one large write, the
# file is cached in 2 MiB folios, which the kernel maps whole into a program linked with 2 MiB
# alignment. Only the cache changes: the bytes are the same.
if(NOT DEFINED FILE OR NOT EXISTS "${FILE}")
  message(FATAL_ERROR "WriteWhole.cmake: FILE must name an existing file")
endif()
find_program(_dd dd REQUIRED)
set(_whole "${FILE}.whole")
# dd reads up to a block at a time and writes what it read in one write(2).
execute_process(COMMAND "${_dd}" "if=${FILE}" "of=${_whole}" bs=256M status=none
                RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  file(REMOVE "${_whole}")
  message(FATAL_ERROR "WriteWhole.cmake: cannot copy ${FILE}")
endif()
file(CHMOD "${_whole}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(RENAME "${_whole}" "${FILE}")
