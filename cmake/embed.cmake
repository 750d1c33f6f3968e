# The compiled-in file table: tools/embed_files compresses web/dist (served
# from "/"), seed/ (served from "/seed") and the rendered application icons
# (served from "/icons", cmake/icons.cmake) into a generated source that
# kobalune_core compiles.
#
# The generator rewrites the source only when its content changes, and the
# rule's real output is a stamp, so rebuilding the pages to the same files
# does not recompile the table.

add_executable(embed_files ${CMAKE_SOURCE_DIR}/tools/embed_files.cpp)
target_link_libraries(embed_files PRIVATE PkgConfig::BROTLI)

set(KOBALUNE_SEED_DIR ${CMAKE_SOURCE_DIR}/seed)
file(GLOB_RECURSE KOBALUNE_SEED_FILES CONFIGURE_DEPENDS ${KOBALUNE_SEED_DIR}/*)

set(KOBALUNE_EMBEDDED_CPP ${CMAKE_BINARY_DIR}/generated/embedded_files.cpp)
set(KOBALUNE_EMBEDDED_STAMP ${CMAKE_BINARY_DIR}/generated/embedded_files.stamp)
add_custom_command(
  OUTPUT ${KOBALUNE_EMBEDDED_STAMP}
  BYPRODUCTS ${KOBALUNE_EMBEDDED_CPP}
  COMMAND embed_files ${KOBALUNE_EMBEDDED_CPP}
    ${KOBALUNE_WEB_DIST}=/
    ${KOBALUNE_SEED_DIR}=/seed
    ${KOBALUNE_ICON_THEME}=/icons
  COMMAND ${CMAKE_COMMAND} -E touch ${KOBALUNE_EMBEDDED_STAMP}
  DEPENDS embed_files kobalune_web ${KOBALUNE_WEB_OUTPUTS} ${KOBALUNE_SEED_FILES} kobalune_icons ${KOBALUNE_ICON_FILES}
  COMMENT "Compressing the compiled-in files"
  VERBATIM)
add_custom_target(kobalune_embedded DEPENDS ${KOBALUNE_EMBEDDED_STAMP})
