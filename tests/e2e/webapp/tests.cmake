# The agent with its web application: the built binary offscreen (one at a time: single
# instance), pcscd with the vpcd reader (fixture "pcscd", lock "vpcd") and varolan-cardsim
# as the card, the service simulator over HTTPS with the test CA, and the launched page in
# headless Chromium. Normal configuration only: the sanitizer runs cover the same code in the
# integration tests, and the browser does not run under them.
if(NOT VAROLAN_SANITIZE)
  varolan_test_folder(e2e webapp LABELS e2e browser LIBS varolan_servicesim SUPPORT sim
    DEPENDS varolancard-utility varolan-servicesim varolan_testca
    LOCKS agent vpcd PROPERTIES FIXTURES_REQUIRED pcscd TIMEOUT 240)
endif()
