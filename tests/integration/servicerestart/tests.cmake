# The built agent while the smart card service stops and comes back: a pcscd of the test's own in
# a private mount namespace (its own socket folder and reader configuration, a vpcd reader on
# ports of its own), stopped and started again by its PID; the agent runs inside the namespace,
# the virtual cards and the service simulator outside. Root only (mount namespaces).
varolan_test_folder(integration servicerestart LIBS varolan_servicesim SUPPORT sim
  DEPENDS varolancard-utility varolan_testca
  LOCKS agent vpcd PROPERTIES FIXTURES_REQUIRED pcscd TIMEOUT 240)
