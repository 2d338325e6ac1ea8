# The main window's title-bar close on a real X display: each test program starts its own Xvfb
# (a free display number) and, for its second column, openbox on it. No lock: nothing is shared
# with other tests.
find_package(Qt6 REQUIRED COMPONENTS Test)
varolan_test_folder(integration gui LIBS varolan_gui PkgConfig::XCB Qt6::Test XDG_RUNTIME
  PROPERTIES TIMEOUT 180)
