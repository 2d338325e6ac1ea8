# The Qt reader dialog, built from its source in src/gui, offscreen.
varolan_test_folder(unit readergui LIBS Qt6::Widgets)
if(TARGET test_unit_readergui)
  target_sources(test_unit_readergui PRIVATE ${CMAKE_SOURCE_DIR}/src/gui/SelectReaderDialog.cpp)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/xdg-runtime)
  file(CHMOD ${CMAKE_BINARY_DIR}/xdg-runtime
       DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set_tests_properties(${VAROLAN_LAST_TESTS} PROPERTIES ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg-runtime")
endif()
