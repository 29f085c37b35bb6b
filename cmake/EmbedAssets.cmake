# Turns every asset file into a byte array, looked up by its path below assets/, and declares each
# one by name in `header`, so that code naming a file that does not exist fails to build.
function(vorn_embed_assets output header files)
  set(script ${CMAKE_SOURCE_DIR}/cmake/embed_assets_script.cmake)
  add_custom_command(
    OUTPUT ${output} ${header}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DHEADER=${header} -DROOT=${CMAKE_SOURCE_DIR}/assets
            "-DFILES=${files}" -P ${script}
    DEPENDS ${files} ${script}
    COMMENT "Embedding assets"
    VERBATIM)
endfunction()
