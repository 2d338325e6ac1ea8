# The diagnosis's checks over the fake PC/SC, temporary folders, sockets and small servers on
# 127.0.0.1. Labelled "threads": the checks run side by side and some wait on worker threads.
varolan_test_folder(unit diagnosis LABELS threads)
