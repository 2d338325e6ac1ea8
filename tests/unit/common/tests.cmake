# Byte, text and date helpers; the Guarded cases run a second thread (a deadlock watchdog), so
# they also run under TSan.
varolan_test_folder(unit common)
varolan_label_tests("\\.Guarded\\." common threads)
