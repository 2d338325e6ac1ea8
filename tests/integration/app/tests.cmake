# Starts the built agent binary: one at a time (single instance), offscreen.
varolan_test_folder(integration app DEPENDS varolancard-utility
  LOCKS agent PROPERTIES TIMEOUT 120)
target_compile_definitions(test_integration_app PRIVATE VAROLAN_PROGRAM_VERSION="${PROJECT_VERSION}")
