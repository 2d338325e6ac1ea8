# Card transactions on the real stack: the agent's transaction code against pcscd with the vpcd
# reader, the virtual card process and the service simulator over HTTPS with the test CA. The
# card is judged from the card's own image file, never through the agent's reader.
# VAROLAN_PULL_CAMPAIGN=N in the environment makes the pull campaign pull N times (default: a
# few, for CI).
varolan_test_folder(integration transactions LIBS varolan_servicesim SUPPORT sim
  DEPENDS varolan_testca
  LOCKS vpcd PROPERTIES FIXTURES_REQUIRED pcscd TIMEOUT 600)
