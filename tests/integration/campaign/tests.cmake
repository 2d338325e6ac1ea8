# Campaigns on the real stack: scripts/campaign with a small round count. The script judges the
# cards' bytes with varolan-campaign-cardfiles (the tests' own decoder), each card's command log
# and the simulator's records, and takes the virtual reader's machine lock itself.
add_executable(varolan-campaign-cardfiles
  ${CMAKE_CURRENT_SOURCE_DIR}/integration/campaign/tools/CardFilesDump.cpp)
target_link_libraries(varolan-campaign-cardfiles PRIVATE varolan_testsupport)
set_target_properties(varolan-campaign-cardfiles PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
# A small campaign with a fixed seed in the suite (its invariants only: the events' timing
# varies); any round count from scripts/campaign.
varolan_test_folder(integration campaign
  DEPENDS varolancard-utility varolan-cardsim varolan-servicesim varolan-campaign-cardfiles
  LOCKS agent vpcd PROPERTIES TIMEOUT 420)
# The window events of a campaign on an X display (Xvfb): the title bar's close, a key typed
# into a question, a menu item clicked; built only where the X protocol library is present.
find_library(VAROLAN_XCB_LIBRARY xcb)
find_path(VAROLAN_XCB_INCLUDE xcb/xcb.h)
if(VAROLAN_XCB_LIBRARY AND VAROLAN_XCB_INCLUDE)
  add_executable(varolan-campaign-x11 ${CMAKE_CURRENT_SOURCE_DIR}/integration/campaign/tools/X11Events.cpp)
  target_include_directories(varolan-campaign-x11 PRIVATE ${VAROLAN_XCB_INCLUDE})
  target_link_libraries(varolan-campaign-x11 PRIVATE ${VAROLAN_XCB_LIBRARY})
  set_target_properties(varolan-campaign-x11 PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(test_integration_campaign varolan-campaign-x11)
endif()
