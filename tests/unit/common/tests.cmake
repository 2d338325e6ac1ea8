# Byte, text and date helpers; the Guarded cases run a second thread (a deadlock watchdog), so
# they also run under TSan.
varolan_test_folder(unit common)
foreach(t IN LISTS VAROLAN_LAST_TESTS)
  if(t MATCHES "\\.Guarded\\.")
    set_tests_properties(${t} PROPERTIES LABELS "common;threads")
  endif()
endforeach()
