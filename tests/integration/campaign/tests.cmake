# Campaigns on the real stack: scripts/campaign with a small round count. The script judges the
# cards' bytes with varolan-campaign-cardfiles (the tests' own decoder), each card's command log
# and the simulator's records, and takes the virtual reader's machine lock itself.
add_executable(varolan-campaign-cardfiles
  ${CMAKE_CURRENT_SOURCE_DIR}/integration/campaign/CardFilesDump.cpp)
target_link_libraries(varolan-campaign-cardfiles PRIVATE varolan_testsupport)
set_target_properties(varolan-campaign-cardfiles PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME integration.campaign.small
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/campaign 4 ${CMAKE_BINARY_DIR} 4711)
set_tests_properties(integration.campaign.small PROPERTIES
  LABELS "integration;campaign" FIXTURES_REQUIRED pcscd RESOURCE_LOCK vpcd TIMEOUT 240)
