# Card file operations against the simulated card in the fake reader and the service simulator
# on 127.0.0.1. Labelled "threads": the simulator serves from its own threads, and the tests
# also run under TSan, except the long model-based runs (label "model"), which exercise no thread
# of the agent's own.
varolan_test_folder(unit cardfs LABELS threads LIBS varolan_servicesim SUPPORT card cardfs
  PROPERTIES TIMEOUT 600)
varolan_label_tests("ModelBasedTest" cardfs model)
