# Turns every asset file into a byte array, looked up by its path below assets/.
function(vorn_embed_assets output files)
  set(script ${CMAKE_SOURCE_DIR}/cmake/embed_assets_script.cmake)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DROOT=${CMAKE_SOURCE_DIR}/assets
            "-DFILES=${files}" -P ${script}
    DEPENDS ${files} ${script}
    COMMENT "Embedding assets"
    VERBATIM)
endfunction()
