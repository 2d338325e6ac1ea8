# The Qt side of src/gui, offscreen: the main window's menu, the About dialog, the reader and
# browser dialogs, the Failed Connection dialog, the dispatcher, and the transport using both
# against the service simulator on 127.0.0.1. Labelled "threads" where a test hands work between
# threads (the dispatcher, the transport, nested loops, the dialogs that a worker opens).
# QtTest: key clicks and window waits for the keyboard and screen-reader tests; GuiPrivate: the
# offscreen platform's accessibility switched on, as a screen reader's bridge switches it on.
find_package(Qt6 REQUIRED COMPONENTS Test Gui)
varolan_test_folder(unit gui LIBS varolan_gui varolan_servicesim Qt6::Test Qt6::GuiPrivate DEPENDS varolan_testca
  XDG_RUNTIME)
varolan_label_tests(
  "\\.(ExitMoments|FailedConnectionDialogTest|NestedLoops|QtGuiDispatcher|QtTransportTest|SelectWebBrowserDialog|SelectWebBrowserMenu)\\."
  gui threads)
