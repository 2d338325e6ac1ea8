# Card access against the simulated card in the fake reader and the service simulator on
# 127.0.0.1. Labelled "threads": the zone-lock tests run workers and also run under TSan.
varolan_test_folder(unit card LABELS threads LIBS varolan_servicesim SUPPORT card)
