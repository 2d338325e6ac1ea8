# The main window's title-bar close and the dialogs' places on a real X display: each test
# program starts its own Xvfb (a free display number) and, for the title-bar close's second
# column, openbox on it. The screen-reader test runs the built agent on the real stack (pcscd
# with vpcd, the card process, the service simulator) under a private D-Bus session with the
# AT-SPI bus, hence the agent and vpcd locks and the pcscd fixture.
find_package(Qt6 REQUIRED COMPONENTS Test)
varolan_test_folder(integration gui LIBS varolan_gui PkgConfig::XCB Qt6::Test varolan_servicesim
  SUPPORT sim DEPENDS varolancard-utility varolan_testca XDG_RUNTIME
  LOCKS agent vpcd PROPERTIES FIXTURES_REQUIRED pcscd TIMEOUT 180)
