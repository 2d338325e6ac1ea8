# The application's assembly, controller and card insertion flow with the manual clock and the
# scripted Ui; the flow against a simulated card in the fake reader and the service simulator on
# 127.0.0.1 over HTTPS with the test CA. Labelled "threads": the simulator and the controller's
# queue run beside the test.
varolan_test_folder(unit app LABELS threads LIBS varolan_servicesim DEPENDS varolan_testca)
