# The reader logic on the real stack: pcscd + vpcd (fixture "pcscd") with varolan-cardsim as the
# card; the vpcd reader is shared, so one test at a time (RESOURCE_LOCK vpcd).
varolan_test_folder(integration reader
  PROPERTIES FIXTURES_REQUIRED pcscd RESOURCE_LOCK vpcd TIMEOUT 300)
if(TARGET test_integration_reader)
  target_sources(test_integration_reader PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim/CardSimProcess.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim/ReaderWait.cpp)
  target_include_directories(test_integration_reader PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim)
  target_compile_definitions(test_integration_reader PRIVATE
    VAROLAN_CARDSIM="$<TARGET_FILE:varolan-cardsim>")
  add_dependencies(test_integration_reader varolan-cardsim)
endif()
