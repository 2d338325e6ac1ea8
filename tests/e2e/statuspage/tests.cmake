# The status page in headless Chromium (Debian's chromium, scripts/setup installs it) against
# the bridge serving on 127.0.0.1: each test starts its own browser with a throwaway profile.
varolan_test_folder(e2e statuspage LABELS e2e browser PROPERTIES TIMEOUT 120)
