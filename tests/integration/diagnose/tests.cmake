# `varolancard-utility --diagnose --json` on the real stack: the built binary against pcscd with
# the vpcd readers (fixture "pcscd", lock "vpcd"), the virtual card, a card of another kind and
# the service simulator; a smart card service of its own in a private mount namespace where the
# shared pcscd must not be disturbed (no daemon, no reader, a daemon killed under a running agent).
varolan_test_folder(integration diagnose LIBS varolan_servicesim SUPPORT sim
  DEPENDS varolancard-utility varolan_testca
  LOCKS agent vpcd PROPERTIES FIXTURES_REQUIRED pcscd TIMEOUT 240)
