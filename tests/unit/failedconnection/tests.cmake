# The Failed Connection dialog (Qt Widgets, offscreen).
varolan_test_folder(unit failedconnection LIBS Qt6::Widgets)
if(TARGET test_unit_failedconnection)
  target_sources(test_unit_failedconnection PRIVATE ${CMAKE_SOURCE_DIR}/src/gui/FailedConnectionDialog.cpp)
endif()
