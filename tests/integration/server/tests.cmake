# Server protocol against the service simulator on 127.0.0.1 (HTTP and HTTPS with the test CA).
# Labelled "threads": the GUI-thread hand-off tests also run under TSan.
varolan_test_folder(integration server LABELS threads LIBS varolan_servicesim
  DEPENDS varolan_testca varolan-servicesim)
