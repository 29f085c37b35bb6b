# What `cmake --install` puts where (GNU folders under the prefix): the program, its web-process
# module and password-check program, a desktop entry and AppStream record named after the application identifier, the icon
# at the icon theme's usual sizes and the licence.

# The identity the framework text gives the program.
file(READ ${CMAKE_SOURCE_DIR}/assets/config/framework.json VORN_FRAMEWORK_TEXT)
string(JSON VORN_IDENTIFIER GET "${VORN_FRAMEWORK_TEXT}" identifier)
string(JSON VORN_PRODUCT GET "${VORN_FRAMEWORK_TEXT}" productName)
string(JSON VORN_VERSION GET "${VORN_FRAMEWORK_TEXT}" version)
set(VORN_PROGRAM vorn-lystrand)

# The module folder, from the program's own folder: an installed program finds its module wherever
# the prefix is, and the program in the build folder finds the one built beside it.
set(VORN_WEBEXT_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/${VORN_PROGRAM}/webext)
file(RELATIVE_PATH VORN_WEBEXT_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR}/${VORN_PROGRAM}/webext)
# The password-check program sits beside the module folder and is found the same way.
set(VORN_HELPER_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/${VORN_PROGRAM})
file(RELATIVE_PATH VORN_PASSWORD_CHECK_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR}/${VORN_PROGRAM}/vorn-password-check)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/app/startup/run.cpp PROPERTIES
    COMPILE_DEFINITIONS "VORN_BUILD_BINDIR=\"${CMAKE_BINARY_DIR}\";VORN_BUILD_WEBEXT_DIR=\"${CMAKE_BINARY_DIR}/webext\";VORN_WEBEXT_FROM_BINDIR=\"${VORN_WEBEXT_FROM_BINDIR}\";VORN_BUILD_PASSWORD_CHECK=\"${CMAKE_BINARY_DIR}/vorn-password-check\";VORN_PASSWORD_CHECK_FROM_BINDIR=\"${VORN_PASSWORD_CHECK_FROM_BINDIR}\"")

install(TARGETS vorn-lystrand RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vornwebext LIBRARY DESTINATION ${VORN_WEBEXT_INSTALL_DIR})
install(TARGETS vorn-password-check RUNTIME DESTINATION ${VORN_HELPER_INSTALL_DIR})

# The icon theme's sizes, drawn by the same tool as the linked-in icon.
set(VORN_ICON_SIZES 16 24 32 48 64 128 256 512)
set(VORN_ICON_FILES)
foreach(size IN LISTS VORN_ICON_SIZES)
  set(png ${CMAKE_BINARY_DIR}/generated/icons/${size}x${size}/${VORN_IDENTIFIER}.png)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated/icons/${size}x${size})
  add_custom_command(OUTPUT ${png} COMMAND vorn_draw_icon ${png} ${size} DEPENDS vorn_draw_icon VERBATIM)
  list(APPEND VORN_ICON_FILES ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(vorn_theme_icons ALL DEPENDS ${VORN_ICON_FILES} COMMENT "Drawing the icon theme's sizes")

configure_file(${CMAKE_SOURCE_DIR}/packaging/metainfo.xml.in
               ${CMAKE_BINARY_DIR}/generated/${VORN_IDENTIFIER}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/${VORN_IDENTIFIER}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The entry's Exec names the installed program by its full path, so it is written when installing,
# with the prefix of that install (`cmake --install --prefix` may differ from the configured one).
set(VORN_ENTRY_TEMPLATE ${CMAKE_SOURCE_DIR}/packaging/desktop-entry.in)
set(VORN_ENTRY_STAGING ${CMAKE_BINARY_DIR}/generated/install/${VORN_IDENTIFIER}.desktop)
install(CODE "
  if(IS_ABSOLUTE \"${CMAKE_INSTALL_BINDIR}\")
    set(VORN_EXEC \"${CMAKE_INSTALL_BINDIR}/${VORN_PROGRAM}\")
  else()
    set(VORN_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${VORN_PROGRAM}\")
  endif()
  set(VORN_IDENTIFIER \"${VORN_IDENTIFIER}\")
  set(VORN_PRODUCT \"${VORN_PRODUCT}\")
  configure_file(\"${VORN_ENTRY_TEMPLATE}\" \"${VORN_ENTRY_STAGING}\" @ONLY)
  if(IS_ABSOLUTE \"${CMAKE_INSTALL_DATADIR}\")
    set(applications \"${CMAKE_INSTALL_DATADIR}/applications\")
  else()
    set(applications \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
  endif()
  file(INSTALL DESTINATION \"\${applications}\" TYPE FILE FILES \"${VORN_ENTRY_STAGING}\")
")
