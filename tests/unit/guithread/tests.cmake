# GUI-thread pieces on Qt (offscreen): the Failed Connection dialog and the dispatcher.
varolan_test_folder(unit guithread LABELS threads LIBS Qt6::Widgets)
if(TARGET test_unit_guithread)
  target_sources(test_unit_guithread PRIVATE ${CMAKE_SOURCE_DIR}/src/gui/FailedConnectionDialog.cpp)
endif()
