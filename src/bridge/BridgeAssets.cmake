# The bridge's compiled-in files: the status page template, the loader image and the script
# library (YUI 2 yahoo + event + connection, minified, from the npm package yui2 that
# scripts/setup installs), joined at build time.
set(_yui ${CMAKE_SOURCE_DIR}/third_party/yui2/node_modules/yui2/build)
set(_scripts ${_yui}/yahoo/yahoo-min.js ${_yui}/event/event-min.js
             ${_yui}/connection/connection-min.js)
set(_out ${CMAKE_BINARY_DIR}/generated/bridge/BridgeAssets.cpp)
list(JOIN _scripts "|" _scripts_arg)
add_custom_command(
  OUTPUT ${_out}
  COMMAND ${CMAKE_COMMAND} -DOUT=${_out} -DTEMPLATE=${CMAKE_SOURCE_DIR}/src/bridge/cardmanager.html
          -DLOADER=${CMAKE_SOURCE_DIR}/src/bridge/loader.gif "-DSCRIPTS=${_scripts_arg}"
          -P ${CMAKE_SOURCE_DIR}/src/bridge/EmbedAssets.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/src/bridge/EmbedAssets.cmake
          ${CMAKE_SOURCE_DIR}/src/bridge/cardmanager.html ${CMAKE_SOURCE_DIR}/src/bridge/loader.gif
          ${_scripts}
  COMMENT "Embedding the bridge's page, script library and loader image"
  VERBATIM)
target_sources(varolan_bridge PRIVATE ${_out})
