# pcscd with vsmartcard's vpcd reader, shared by every integration folder: a test that uses the
# virtual reader declares FIXTURES_REQUIRED pcscd and RESOURCE_LOCK vpcd. pcscd.stop stops only a
# pcscd that pcscd.start started (its PID is kept in the build folder).
add_test(NAME pcscd.start
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/pcscd-vpcd start ${CMAKE_BINARY_DIR}/pcscd-vpcd.pid)
set_tests_properties(pcscd.start PROPERTIES FIXTURES_SETUP pcscd LABELS "integration;pcscd"
  TIMEOUT 60)
add_test(NAME pcscd.stop
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/pcscd-vpcd stop ${CMAKE_BINARY_DIR}/pcscd-vpcd.pid)
set_tests_properties(pcscd.stop PROPERTIES FIXTURES_CLEANUP pcscd LABELS "integration;pcscd"
  TIMEOUT 60)

# The virtual card in pcscd. Built here rather than through varolan_test_folder, whose
# gtest_discover_tests PROPERTIES flatten the label list ("sim;integration"): the properties are
# set after discovery from a CTest include file instead.
file(GLOB _sim_it_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim/*.cpp)
add_executable(test_integration_sim ${_sim_it_src})
target_link_libraries(test_integration_sim PRIVATE varolan_testsupport GTest::gtest_main)
target_include_directories(test_integration_sim PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/unit/sim
  ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim)
target_compile_definitions(test_integration_sim PRIVATE
  VAROLAN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VAROLAN_BINARY_DIR="${CMAKE_BINARY_DIR}"
  VAROLAN_CARDSIM="$<TARGET_FILE:varolan-cardsim>")
add_dependencies(test_integration_sim varolan-cardsim)
gtest_discover_tests(test_integration_sim TEST_PREFIX "integration.sim." DISCOVERY_TIMEOUT 60)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/test_integration_sim_props.cmake
  "set_tests_properties(\${test_integration_sim_TESTS} PROPERTIES LABELS \"sim;integration\" "
  "FIXTURES_REQUIRED pcscd RESOURCE_LOCK vpcd TIMEOUT 120)\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
  ${CMAKE_CURRENT_BINARY_DIR}/test_integration_sim_props.cmake)
