# Browser discovery, choice and launching; the extension check against the service simulator on
# 127.0.0.1 (HTTPS with the test CA). Labelled "threads": the simulator serves from its own
# threads.
varolan_test_folder(unit browsers LABELS threads LIBS varolan_servicesim DEPENDS varolan_testca
  XDG_RUNTIME)
