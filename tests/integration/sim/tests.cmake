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

# The virtual card in pcscd, driven through pcsc-lite.
varolan_test_folder(integration sim LIBS varolan_servicesim SUPPORT sim LOCKS vpcd
  PROPERTIES FIXTURES_REQUIRED pcscd TIMEOUT 120)
