# The port's C streams are closed by the file holder alone (base/file_io): a stream closed by hand
# is closed twice, or not at all, on the error path someone adds later. Names each other file of
# PORT_SRC that calls fclose, with the call's line, and fails.
#
#   cmake -DPORT_SRC=<port/src> -P file_holders.cmake
file(GLOB_RECURSE sources RELATIVE ${PORT_SRC} ${PORT_SRC}/*.cpp ${PORT_SRC}/*.h)
list(SORT sources)
set(found "")
foreach(source ${sources})
  if(source STREQUAL "base/file_io.cpp")
    continue()
  endif()
  file(STRINGS ${PORT_SRC}/${source} lines REGEX "fclose[ \t]*\\(")
  foreach(line ${lines})
    string(STRIP "${line}" line)
    string(APPEND found "  ${source}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "streams closed by hand, not by qel::fileio::File:\n${found}")
endif()
list(LENGTH sources count)
message(STATUS "file holders: ${count} files close no stream by hand")
