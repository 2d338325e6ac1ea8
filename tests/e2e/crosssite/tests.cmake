# Pages of the service and of foreign sites in headless Chromium asking the bridge on
# 127.0.0.1 what they can: the bridge runs in the test, the pages come from HTTPS and HTTP
# servers of the test.
varolan_test_folder(e2e crosssite LABELS e2e browser PROPERTIES TIMEOUT 120)
if(TARGET test_e2e_crosssite)
  add_dependencies(test_e2e_crosssite varolan_testca)
endif()
