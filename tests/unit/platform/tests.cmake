# The Linux platform services. Labelled "threads": the private channel's server runs on its own
# thread beside the test's clients.
varolan_test_folder(unit platform LABELS threads)
