# The update subsystem against the service simulator (HTTPS with the test CA) and the real
# updater program. Labelled "threads": the check threads also run under TSan. The package test
# builds the Debian package from this build (CPack): it needs the programs and their documents.
varolan_test_folder(integration update LABELS threads LIBS varolan_servicesim)
if(TARGET test_integration_update)
  add_dependencies(test_integration_update varolan_testca varolancard-updater varolancard-utility
                   varolan_packaging_docs)
endif()
