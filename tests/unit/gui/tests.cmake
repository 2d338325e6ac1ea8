# The Qt side of src/gui, offscreen: the main window's menu, the About dialog, the reader and
# browser dialogs, the Failed Connection dialog, the dispatcher, and the transport using both
# against the service simulator on 127.0.0.1. Labelled "threads" where a test hands work between
# threads (the dispatcher, the transport, nested loops, the dialogs that a worker opens).
varolan_test_folder(unit gui LIBS varolan_gui varolan_servicesim DEPENDS varolan_testca
  XDG_RUNTIME)
varolan_label_tests(
  "\\.(ExitMoments|FailedConnectionDialogTest|NestedLoops|QtGuiDispatcher|QtTransportTest|SelectWebBrowserDialog|SelectWebBrowserMenu)\\."
  gui threads)
