# Stands in for the unit tests when configure found no GoogleTest: the test
# run fails here, and says why.
message(FATAL_ERROR "The unit tests were not built: configure found no "
                    "GoogleTest. Install it (Debian: libgtest-dev) and run "
                    "the test command again.")
