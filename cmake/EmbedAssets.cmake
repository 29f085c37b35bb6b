# Turns every asset file into a byte array and declares each one by name in `header`, in the
# namespace `vorn::assets::files`, so that code naming a file that does not exist fails to build.
# With LOOKUP, the arrays can also be looked up by their path below assets/ (util/assets.h).
# NAMESPACE replaces `vorn::assets` for a set of its own (the web-process module's scripts).
function(vorn_embed_assets output header files)
  cmake_parse_arguments(EMBED "LOOKUP" "NAMESPACE" "" ${ARGN})
  if(NOT EMBED_NAMESPACE)
    set(EMBED_NAMESPACE vorn::assets)
  endif()
  if(EMBED_LOOKUP)
    set(lookup ON)
  else()
    set(lookup OFF)
  endif()
  set(script ${CMAKE_SOURCE_DIR}/cmake/embed_assets_script.cmake)
  add_custom_command(
    OUTPUT ${output} ${header}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DHEADER=${header} -DROOT=${CMAKE_SOURCE_DIR}/assets
            "-DFILES=${files}" -DNAMESPACE=${EMBED_NAMESPACE} -DLOOKUP=${lookup} -P ${script}
    DEPENDS ${files} ${script}
    COMMENT "Embedding assets"
    VERBATIM)
endfunction()
