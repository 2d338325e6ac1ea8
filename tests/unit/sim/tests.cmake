# The card model is thread-safe by contract, so this folder also runs under TSan. The program
# tests run varolan-cardsim against a vpcd stand-in on a loopback port (no pcscd needed).
varolan_test_folder(unit sim)
target_sources(test_unit_sim PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim/CardSimProcess.cpp)
target_include_directories(test_unit_sim PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim)
target_compile_definitions(test_unit_sim PRIVATE VAROLAN_CARDSIM="$<TARGET_FILE:varolan-cardsim>")
add_dependencies(test_unit_sim varolan-cardsim)
# gtest_discover_tests flattens list-valued PROPERTIES (a second label becomes a property name),
# so the labels are set after discovery, from a CTest include file.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/test_unit_sim_labels.cmake
  "set_tests_properties(\${test_unit_sim_TESTS} PROPERTIES LABELS \"sim;threads\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
  ${CMAKE_CURRENT_BINARY_DIR}/test_unit_sim_labels.cmake)
