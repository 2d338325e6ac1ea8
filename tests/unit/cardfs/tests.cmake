# Card file operations against the simulated card in the fake reader and the service simulator
# on 127.0.0.1 (the card tests' fixture is shared). Labelled "threads": the simulator serves
# from its own threads, and the tests also run under TSan, except the long model-based runs
# (label "model"), which exercise no thread of the agent's own.
varolan_test_folder(unit cardfs LABELS threads LIBS varolan_servicesim PROPERTIES TIMEOUT 600)
if(TARGET test_unit_cardfs)
  target_sources(test_unit_cardfs PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/unit/card/CardFixture.cpp)
  target_include_directories(test_unit_cardfs PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/unit/card)
  foreach(_t ${VAROLAN_LAST_TESTS})
    if(_t MATCHES "ModelBasedTest")
      set_tests_properties(${_t} PROPERTIES LABELS "cardfs;model")
    endif()
  endforeach()
endif()
