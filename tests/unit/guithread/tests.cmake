# GUI-thread pieces on Qt (offscreen): the Failed Connection dialog, the dispatcher, and the
# transport using both against the service simulator on 127.0.0.1.
varolan_test_folder(unit guithread LABELS threads LIBS Qt6::Widgets varolan_servicesim)
if(TARGET test_unit_guithread)
  target_sources(test_unit_guithread PRIVATE ${CMAKE_SOURCE_DIR}/src/gui/FailedConnectionDialog.cpp)
  add_dependencies(test_unit_guithread varolan_testca)
endif()
