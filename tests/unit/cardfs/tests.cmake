# Card file operations against the simulated card in the fake reader and the service simulator
# on 127.0.0.1 (the card tests' fixture is shared). Labelled "threads": the simulator serves
# from its own threads, and the tests also run under TSan.
varolan_test_folder(unit cardfs LABELS threads LIBS varolan_servicesim PROPERTIES TIMEOUT 300)
if(TARGET test_unit_cardfs)
  target_sources(test_unit_cardfs PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/unit/card/CardFixture.cpp)
  target_include_directories(test_unit_cardfs PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/unit/card)
endif()
