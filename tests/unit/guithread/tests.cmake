# GUI-thread pieces on Qt (offscreen): the Failed Connection dialog, the dispatcher, and the
# transport using both against the service simulator on 127.0.0.1.
varolan_test_folder(unit guithread LABELS threads LIBS varolan_gui varolan_servicesim)
if(TARGET test_unit_guithread)
  add_dependencies(test_unit_guithread varolan_testca)
endif()
