# Unattended renewal: the schedule, and the scheduler driving renewal transactions against the
# simulated card in the fake reader and the service simulator on 127.0.0.1. Labelled "threads":
# the transaction thread and the simulator's threads run beside the test.
varolan_test_folder(unit autorenew LABELS threads LIBS varolan_servicesim
  SUPPORT card cardfs transactions PROPERTIES TIMEOUT 300)
