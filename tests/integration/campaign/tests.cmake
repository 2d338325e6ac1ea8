# Campaigns on the real stack: scripts/campaign with a small round count. The script judges the
# cards' bytes with varolan-campaign-cardfiles (the tests' own decoder), each card's command log
# and the simulator's records, and takes the virtual reader's machine lock itself.
add_executable(varolan-campaign-cardfiles
  ${CMAKE_CURRENT_SOURCE_DIR}/integration/campaign/CardFilesDump.cpp)
target_link_libraries(varolan-campaign-cardfiles PRIVATE varolan_testsupport)
set_target_properties(varolan-campaign-cardfiles PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
# The campaign itself runs from scripts/campaign (any round count), not from the suite: its
# random events make its outcome vary from run to run, and a round in which the page's
# "ShutDown" left the agent running is still being judged (agent or judge).
