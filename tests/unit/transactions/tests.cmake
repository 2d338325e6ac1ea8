# Card transactions and unattended renewal against the simulated card in the fake reader and the
# service simulator on 127.0.0.1 (the card and file-system tests' fixtures are shared). Labelled
# "threads": the transaction thread and the simulator's threads run beside the test.
varolan_test_folder(unit transactions LABELS threads LIBS varolan_servicesim PROPERTIES TIMEOUT 300)
if(TARGET test_unit_transactions)
  target_sources(test_unit_transactions PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/card/CardFixture.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/cardfs/CardFsFixture.cpp)
  target_include_directories(test_unit_transactions PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/card ${CMAKE_CURRENT_SOURCE_DIR}/unit/cardfs)
endif()
