# The port's C streams are closed by the file holder alone (base/file_io): a stream closed by hand
# is closed twice, or not at all, on the error path someone adds later. Names each other file of
# PORT_SRC whose code names fclose (a call, or the function handed to a holder of its own), with
# the line, and fails. Comments and string and character literals are not code: a comment or a
# message that speaks of fclose passes.
#
#   cmake -DPORT_SRC=<port/src> -P file_holders.cmake
file(GLOB_RECURSE sources RELATIVE ${PORT_SRC} ${PORT_SRC}/*.cpp ${PORT_SRC}/*.h ${PORT_SRC}/*.inc)
list(SORT sources)
# What is not code, each taken whole where it starts first, as the compiler reads the text: a
# string literal, a character literal (one character or one escape, so the digit separators of
# 1'000'000 start none), a line comment, a block comment.
set(not_code
    [=["([^"\\
]|\\.)*"|'([^'\\
]|\\[^
][^'
]*)'|//[^
]*|/\*([^*]|\*+[^*/])*\*+/]=])
string(ASCII 1 backslash)
string(ASCII 2 semicolon)
set(found "")
foreach(source ${sources})
  if(source STREQUAL "base/file_io.cpp")
    continue()
  endif()
  file(READ ${PORT_SRC}/${source} text)
  if(NOT text MATCHES "fclose")
    continue()
  endif()
  string(REGEX REPLACE "${not_code}" " " code "${text}")
  # One list entry a line: the lines' own semicolons and backslashes, which would split or join
  # the entries, are set aside and put back for the message.
  string(REPLACE "\\" "${backslash}" code "${code}")
  string(REPLACE ";" "${semicolon}" code "${code}")
  string(REPLACE "\n" ";" lines "${code}")
  foreach(line IN LISTS lines)
    if(line MATCHES "(^|[^A-Za-z0-9_])fclose([^A-Za-z0-9_]|$)")
      string(REPLACE "${backslash}" "\\" line "${line}")
      string(REPLACE "${semicolon}" ";" line "${line}")
      string(STRIP "${line}" line)
      string(APPEND found "  ${source}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "streams closed by hand, not by qel::fileio::File:\n${found}")
endif()
list(LENGTH sources count)
message(STATUS "file holders: ${count} files close no stream by hand")
