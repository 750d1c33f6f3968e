# The web pages (web/, built with Vite into web/dist). The compiled-in file
# table is generated from web/dist, so its rule depends on
# KOBALUNE_WEB_OUTPUTS: the build stamp when CMake runs the npm build, or the
# existing files of web/dist when it does not.
#
# The npm build expects web/node_modules to be installed from the lock file
# (scripts/deps.sh runs `npm ci`).

set(KOBALUNE_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(KOBALUNE_WEB_DIST ${KOBALUNE_WEB_DIR}/dist)

if(KOBALUNE_BUILD_WEB)
  find_program(KOBALUNE_NPM npm)
  if(NOT KOBALUNE_NPM)
    message(FATAL_ERROR "npm is needed to build the web pages (scripts/deps.sh build installs it), "
      "or configure with -DKOBALUNE_BUILD_WEB=OFF to use an existing web/dist")
  endif()
  if(NOT EXISTS ${KOBALUNE_WEB_DIR}/node_modules)
    message(WARNING "web/node_modules is missing; run scripts/deps.sh build (npm ci) before building")
  endif()

  # A new or removed page source re-runs the configure step, so the list
  # stays complete without editing this file.
  file(GLOB_RECURSE KOBALUNE_WEB_SOURCES CONFIGURE_DEPENDS
    ${KOBALUNE_WEB_DIR}/library/*
    ${KOBALUNE_WEB_DIR}/stage/*
    ${KOBALUNE_WEB_DIR}/shared/*)
  list(APPEND KOBALUNE_WEB_SOURCES
    ${KOBALUNE_WEB_DIR}/index.html
    ${KOBALUNE_WEB_DIR}/stage.html
    ${KOBALUNE_WEB_DIR}/bake.html
    ${KOBALUNE_WEB_DIR}/package.json
    ${KOBALUNE_WEB_DIR}/package-lock.json
    ${KOBALUNE_WEB_DIR}/tsconfig.json
    ${KOBALUNE_WEB_DIR}/vite.config.ts)

  # On a system whose Node.js is too old for the web tools, scripts/deps.sh
  # puts a newer one into .cache/node; the page build runs on it.
  set(KOBALUNE_NPM_RUN ${KOBALUNE_NPM})
  set(KOBALUNE_PRIVATE_NODE ${CMAKE_SOURCE_DIR}/.cache/node/bin)
  if(EXISTS ${KOBALUNE_PRIVATE_NODE}/node)
    set(KOBALUNE_NPM_RUN ${CMAKE_COMMAND} -E env "PATH=${KOBALUNE_PRIVATE_NODE}:$ENV{PATH}" ${KOBALUNE_NPM})
  endif()

  set(KOBALUNE_WEB_STAMP ${CMAKE_BINARY_DIR}/web/build.stamp)
  add_custom_command(
    OUTPUT ${KOBALUNE_WEB_STAMP}
    COMMAND ${KOBALUNE_NPM_RUN} run build --silent -- --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/web
    COMMAND ${CMAKE_COMMAND} -E touch ${KOBALUNE_WEB_STAMP}
    WORKING_DIRECTORY ${KOBALUNE_WEB_DIR}
    DEPENDS ${KOBALUNE_WEB_SOURCES}
    COMMENT "Building the web pages (npm run build)"
    VERBATIM)
  add_custom_target(kobalune_web DEPENDS ${KOBALUNE_WEB_STAMP})
  set(KOBALUNE_WEB_OUTPUTS ${KOBALUNE_WEB_STAMP})
else()
  if(NOT EXISTS ${KOBALUNE_WEB_DIST}/index.html)
    message(FATAL_ERROR "KOBALUNE_BUILD_WEB is OFF but ${KOBALUNE_WEB_DIST}/index.html does not exist; "
      "build the pages first (cd web && npm ci && npm run build)")
  endif()
  file(GLOB_RECURSE KOBALUNE_WEB_OUTPUTS CONFIGURE_DEPENDS ${KOBALUNE_WEB_DIST}/*)
  add_custom_target(kobalune_web)
endif()
