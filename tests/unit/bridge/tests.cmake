# The local web bridge over real HTTP on 127.0.0.1, against a recording double of the top;
# its server threads run under TSan.
varolan_test_folder(unit bridge LABELS threads)
