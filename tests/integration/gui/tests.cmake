# The main window's title-bar close on a real X display: each test program starts its own Xvfb
# (a free display number) and, for its second column, openbox on it. No lock: nothing is shared
# with other tests.
varolan_test_folder(integration gui LIBS varolan_gui PkgConfig::XCB XDG_RUNTIME
  PROPERTIES TIMEOUT 180)
