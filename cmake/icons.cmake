# The application icon. icons/kobalune.svg is the only drawing; the bitmap
# sizes are rendered from it at build time with rsvg-convert into a hicolor
# icon theme tree in the build folder:
#
#   build/icons/hicolor/NxN/apps/kobalune.png       N = 16 24 32 48 64 128 256
#   build/icons/hicolor/128x128@2/apps/kobalune.png 256 px, for doubled scale
#   build/icons/hicolor/scalable/apps/kobalune.svg
#
# The tree is compiled into the program (served from "/icons", for the
# default window icon and the tray) and installed under share/icons, where
# the desktop entry's Icon=kobalune and the panel's indicator find it.

find_program(KOBALUNE_RSVG_CONVERT rsvg-convert)
if(NOT KOBALUNE_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert is needed to render the application icon "
    "(scripts/deps.sh build installs librsvg2-bin)")
endif()

set(KOBALUNE_ICON_SVG ${CMAKE_SOURCE_DIR}/icons/kobalune.svg)
set(KOBALUNE_ICON_THEME ${CMAKE_BINARY_DIR}/icons/hicolor)
set(KOBALUNE_ICON_SIZES 16 24 32 48 64 128 256)

set(KOBALUNE_ICON_FILES)
macro(kobalune_render_icon folder pixels)
  set(output ${KOBALUNE_ICON_THEME}/${folder}/apps/kobalune.png)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KOBALUNE_ICON_THEME}/${folder}/apps
    COMMAND ${KOBALUNE_RSVG_CONVERT} --width ${pixels} --height ${pixels} --keep-aspect-ratio
      --output ${output} ${KOBALUNE_ICON_SVG}
    DEPENDS ${KOBALUNE_ICON_SVG}
    COMMENT "Rendering the ${folder} application icon"
    VERBATIM)
  list(APPEND KOBALUNE_ICON_FILES ${output})
endmacro()
foreach(size ${KOBALUNE_ICON_SIZES})
  kobalune_render_icon(${size}x${size} ${size})
endforeach()
kobalune_render_icon(128x128@2 256)

set(KOBALUNE_ICON_SCALABLE ${KOBALUNE_ICON_THEME}/scalable/apps/kobalune.svg)
add_custom_command(
  OUTPUT ${KOBALUNE_ICON_SCALABLE}
  COMMAND ${CMAKE_COMMAND} -E copy ${KOBALUNE_ICON_SVG} ${KOBALUNE_ICON_SCALABLE}
  DEPENDS ${KOBALUNE_ICON_SVG}
  VERBATIM)
list(APPEND KOBALUNE_ICON_FILES ${KOBALUNE_ICON_SCALABLE})

add_custom_target(kobalune_icons DEPENDS ${KOBALUNE_ICON_FILES})
install(DIRECTORY ${KOBALUNE_ICON_THEME} DESTINATION share/icons)
