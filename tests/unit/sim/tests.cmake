# The card model is thread-safe by contract, so this folder also runs under TSan.
varolan_test_folder(unit sim LABELS threads)
