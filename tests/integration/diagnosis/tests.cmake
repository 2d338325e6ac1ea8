# The diagnosis's service checks against real servers on 127.0.0.1: the service simulator (HTTPS
# with the test CA), tinyproxy and openssl s_server started as the tests' children.
# Labelled "threads": the servers are checked side by side.
varolan_test_folder(integration diagnosis LABELS threads LIBS varolan_servicesim
  DEPENDS varolan_testca)
