#Every test here runs the connector's watcher thread: all of them also run under TSan.
varolan_test_folder(unit reader LABELS threads)
