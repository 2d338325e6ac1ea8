# The update subsystem's unit tests; the check threads run under TSan.
varolan_test_folder(unit update LABELS threads)
