# Card files through the real stack: pcscd with the vpcd reader, the virtual card process and the
# service simulator over HTTPS with the test CA.
varolan_test_folder(integration cardfs LIBS varolan_servicesim
  PROPERTIES FIXTURES_REQUIRED pcscd RESOURCE_LOCK vpcd TIMEOUT 240)
if(TARGET test_integration_cardfs)
  target_sources(test_integration_cardfs PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim/CardSimProcess.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim/ReaderWait.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim/RealStackCard.cpp)
  target_include_directories(test_integration_cardfs PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim)
  target_compile_definitions(test_integration_cardfs PRIVATE
    VAROLAN_CARDSIM="$<TARGET_FILE:varolan-cardsim>")
  add_dependencies(test_integration_cardfs varolan-cardsim varolan_testca)
endif()
