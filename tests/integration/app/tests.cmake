# Starts the built agent binary: one at a time (single instance), offscreen.
varolan_test_folder(integration app PROPERTIES RESOURCE_LOCK agent TIMEOUT 120)
add_dependencies(test_integration_app varolancard-utility)
target_compile_definitions(test_integration_app PRIVATE VAROLAN_PROGRAM_VERSION="${PROJECT_VERSION}")
