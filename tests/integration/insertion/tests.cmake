# The whole agent on the real stack: the built binary (offscreen, one at a time: single
# instance), pcscd with the vpcd reader (fixture "pcscd", RESOURCE_LOCK vpcd) and varolan-cardsim
# as the card, the service simulator over HTTPS with the test CA, a recording browser.
varolan_test_folder(integration insertion LIBS varolan_servicesim
  PROPERTIES FIXTURES_REQUIRED pcscd TIMEOUT 180)
if(TARGET test_integration_insertion)
  set_tests_properties(${VAROLAN_LAST_TESTS} PROPERTIES RESOURCE_LOCK "agent;vpcd")
  target_sources(test_integration_insertion PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim/CardSimProcess.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim/ReaderWait.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim/RealStackAgent.cpp)
  target_include_directories(test_integration_insertion PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim)
  target_compile_definitions(test_integration_insertion PRIVATE
    VAROLAN_CARDSIM="$<TARGET_FILE:varolan-cardsim>")
  add_dependencies(test_integration_insertion varolancard-utility varolan-cardsim varolan_testca)
endif()
