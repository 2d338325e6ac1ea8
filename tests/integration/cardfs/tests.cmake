# Card files through the real stack: pcscd with the vpcd reader, the virtual card process and the
# service simulator over HTTPS with the test CA.
varolan_test_folder(integration cardfs LIBS varolan_servicesim SUPPORT sim DEPENDS varolan_testca
  LOCKS vpcd PROPERTIES FIXTURES_REQUIRED pcscd TIMEOUT 240)
