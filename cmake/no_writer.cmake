# The libraries that write no diagnostics (the model, the pure parsers, the
# configuration file) return their lines to their callers; nothing they link
# may bring the diagnostics writer in, so that a line written from inside
# them cannot even link. vossmark_links_no_writer(TARGET…) fails the
# configuration when one of the targets reaches vossmark_diagnostics through
# what it links, naming the chain of targets that does.

# Sets OUT to "target → … → vossmark_diagnostics" when TARGET links the writer
# directly or through the targets it links, else to "".
function(vossmark_writer_chain target out)
  set(${out} "" PARENT_SCOPE)
  get_target_property(_imported ${target} IMPORTED)
  get_target_property(_type ${target} TYPE)
  if(_imported OR _type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(_links ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(_links ${target} LINK_LIBRARIES)
  endif()
  if(NOT _links)
    return()
  endif()
  foreach(_lib IN LISTS _links)
    # A private dependency of a static library is listed as $<LINK_ONLY:lib>.
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _lib "${_lib}")
    if(_lib STREQUAL "vossmark_diagnostics")
      set(${out} "${target} → vossmark_diagnostics" PARENT_SCOPE)
      return()
    endif()
    if(TARGET "${_lib}")
      vossmark_writer_chain("${_lib}" _chain)
      if(_chain)
        set(${out} "${target} → ${_chain}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

function(vossmark_links_no_writer)
  foreach(_target IN LISTS ARGN)
    vossmark_writer_chain(${_target} _chain)
    if(_chain)
      message(FATAL_ERROR "${_target} must not link the diagnostics writer, but does: ${_chain}")
    endif()
  endforeach()
endfunction()
