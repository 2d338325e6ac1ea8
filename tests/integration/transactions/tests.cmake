# Card transactions on the real stack: the agent's transaction code against pcscd with the vpcd
# reader, the virtual card process and the service simulator over HTTPS with the test CA. The
# card is judged from the card's own image file, never through the agent's reader.
# VAROLAN_PULL_CAMPAIGN=N in the environment makes the pull campaign pull N times (default: a
# few, for CI).
varolan_test_folder(integration transactions LIBS varolan_servicesim
  PROPERTIES FIXTURES_REQUIRED pcscd RESOURCE_LOCK vpcd TIMEOUT 600)
if(TARGET test_integration_transactions)
  target_sources(test_integration_transactions PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim/CardSimProcess.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim/ReaderWait.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim/RealStackCard.cpp)
  target_include_directories(test_integration_transactions PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim)
  target_compile_definitions(test_integration_transactions PRIVATE
    VAROLAN_CARDSIM="$<TARGET_FILE:varolan-cardsim>")
  add_dependencies(test_integration_transactions varolan-cardsim varolan_testca)
endif()
