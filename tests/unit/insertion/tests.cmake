# The card insertion flow with the real controller on the manual clock and the scripted Ui, a
# simulated card in the fake reader and the service simulator on 127.0.0.1 over HTTPS with the
# test CA. Labelled "threads": the simulator serves from its own threads.
varolan_test_folder(unit insertion LABELS threads LIBS varolan_servicesim)
if(TARGET test_unit_insertion)
  add_dependencies(test_unit_insertion varolan_testca)
endif()
