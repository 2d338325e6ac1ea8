# Card transactions against the simulated card in the fake reader and the service simulator on
# 127.0.0.1 (the card and file-system tests' fixtures are shared). Labelled "threads": the
# transaction thread and the simulator's threads run beside the test.
varolan_test_folder(unit transactions LABELS threads LIBS varolan_servicesim
  SUPPORT card cardfs transactions PROPERTIES TIMEOUT 300)
