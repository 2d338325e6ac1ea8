# The runtime: the message queue (its records cross threads, so it also runs under TSan) and the
# deployment's folders.
varolan_test_folder(unit runtime LABELS threads)
