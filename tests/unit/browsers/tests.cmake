# Browser discovery, choice and launching; the extension check against the service simulator on
# 127.0.0.1 (HTTPS with the test CA); the Qt Select Web Browser dialog, offscreen. Labelled
# "threads": the simulator serves from its own threads.
varolan_test_folder(unit browsers LABELS threads LIBS varolan_gui varolan_servicesim)
if(TARGET test_unit_browsers)
  add_dependencies(test_unit_browsers varolan_testca)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/xdg-runtime)
  file(CHMOD ${CMAKE_BINARY_DIR}/xdg-runtime
       DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set_tests_properties(${VAROLAN_LAST_TESTS} PROPERTIES ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg-runtime")
endif()
