# The card model is thread-safe by contract, so this folder also runs under TSan. The program
# tests run varolan-cardsim against a vpcd stand-in on a loopback port (no pcscd needed).
varolan_test_folder(unit sim LABELS threads SUPPORT sim)
