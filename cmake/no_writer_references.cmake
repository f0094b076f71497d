# Run as a test: cmake -DNM=nm -DWRITER=libvossmark_diagnostics.a
#   -P no_writer_references.cmake -- ARCHIVE…
# Fails when one of the archives refers to a symbol that the diagnostics
# writer defines (a call of diag_line, debug_enabled, …), naming the archive
# and the symbols. Linking is not enough to keep the writer out: a test or a
# program that links both would resolve such a reference silently.

cmake_minimum_required(VERSION 3.25)

# The symbols of an archive that nm lists with the options NM_OPTION and
# whose type matches TYPES (a regular expression).
function(archive_symbols archive nm_option types out)
  execute_process(COMMAND "${NM}" ${nm_option} --format=posix "${archive}"
    OUTPUT_VARIABLE _text RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${archive}")
  endif()
  string(REGEX MATCHALL "[^\n]+ ${types}[^\n]*" _lines "${_text}")
  set(_symbols "")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE " .*" "" _symbol "${_line}")
    list(APPEND _symbols "${_symbol}")
  endforeach()
  set(${out} "${_symbols}" PARENT_SCOPE)
endfunction()

set(_archives "")
set(_after_dashes FALSE)
math(EXPR _last "${CMAKE_ARGC} - 1")
foreach(_i RANGE ${_last})
  if(_after_dashes)
    list(APPEND _archives "${CMAKE_ARGV${_i}}")
  elseif(CMAKE_ARGV${_i} STREQUAL "--")
    set(_after_dashes TRUE)
  endif()
endforeach()
if(NOT _archives)
  message(FATAL_ERROR "no archive to check")
endif()

# The writer's strong global symbols: the weak ones (inline functions and
# templates that every user instantiates) are not its own.
archive_symbols("${WRITER}" "--defined-only;--extern-only" "[TDBR] " _writer)
if(NOT _writer)
  message(FATAL_ERROR "${WRITER} defines no symbol: nothing to check against")
endif()
set(_failed FALSE)
foreach(_archive IN LISTS _archives)
  archive_symbols("${_archive}" --undefined-only "U" _wanted)
  set(_found "")
  foreach(_symbol IN LISTS _wanted)
    if(_symbol IN_LIST _writer)
      list(APPEND _found "${_symbol}")
    endif()
  endforeach()
  if(_found)
    list(REMOVE_DUPLICATES _found)
    list(JOIN _found " " _names)
    message(SEND_ERROR "${_archive} refers to the diagnostics writer: ${_names}")
    set(_failed TRUE)
  endif()
endforeach()
if(NOT _failed)
  list(LENGTH _archives _count)
  message(STATUS "${_count} archives refer to no symbol of the diagnostics writer")
endif()
