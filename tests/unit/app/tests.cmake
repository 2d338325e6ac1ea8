varolan_test_folder(unit app LABELS threads)
