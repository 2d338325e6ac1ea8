# The agent with its web application: the built binary offscreen (one at a time: single
# instance), pcscd with the vpcd reader (fixture "pcscd", RESOURCE_LOCK vpcd) and varolan-cardsim
# as the card, the service simulator over HTTPS with the test CA, and the launched page in
# headless Chromium. Normal configuration only: the sanitizer runs cover the same code in the
# integration tests, and the browser does not run under them.
if(NOT VAROLAN_SANITIZE)
  varolan_test_folder(e2e webapp LABELS e2e browser LIBS varolan_servicesim
    PROPERTIES FIXTURES_REQUIRED pcscd TIMEOUT 240)
endif()
if(TARGET test_e2e_webapp)
  set_tests_properties(${VAROLAN_LAST_TESTS} PROPERTIES RESOURCE_LOCK "agent;vpcd")
  target_sources(test_e2e_webapp PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim/CardSimProcess.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim/ReaderWait.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim/RealStackAgent.cpp)
  target_include_directories(test_e2e_webapp PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/integration/sim)
  target_compile_definitions(test_e2e_webapp PRIVATE
    VAROLAN_CARDSIM="$<TARGET_FILE:varolan-cardsim>")
  add_dependencies(test_e2e_webapp varolancard-utility varolan-cardsim varolan-servicesim
    varolan_testca)
endif()
