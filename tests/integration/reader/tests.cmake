# The reader logic on the real stack: pcscd + vpcd (fixture "pcscd") with varolan-cardsim as the
# card; the vpcd reader is shared, so one test at a time (RESOURCE_LOCK vpcd).
varolan_test_folder(integration reader SUPPORT sim
  LOCKS vpcd PROPERTIES FIXTURES_REQUIRED pcscd TIMEOUT 300)
