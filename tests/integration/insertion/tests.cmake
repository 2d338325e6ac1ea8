# The whole agent on the real stack: the built binary (offscreen, one at a time: single
# instance), pcscd with the vpcd reader (fixture "pcscd", lock "vpcd") and varolan-cardsim
# as the card, the service simulator over HTTPS with the test CA, a recording browser.
varolan_test_folder(integration insertion LIBS varolan_servicesim SUPPORT sim
  DEPENDS varolancard-utility varolan_testca
  LOCKS agent vpcd PROPERTIES FIXTURES_REQUIRED pcscd TIMEOUT 180)
