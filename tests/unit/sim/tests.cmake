# The card model is thread-safe by contract, so this folder also runs under TSan. The program
# tests run varolan-cardsim against a vpcd stand-in on a loopback port (no pcscd needed).
varolan_test_folder(unit sim LABELS threads)
target_sources(test_unit_sim PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim/CardSimProcess.cpp)
target_include_directories(test_unit_sim PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim)
target_compile_definitions(test_unit_sim PRIVATE VAROLAN_CARDSIM="$<TARGET_FILE:varolan-cardsim>")
add_dependencies(test_unit_sim varolan-cardsim)
