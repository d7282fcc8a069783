# Stands in for the language server's session test when configure found no
# Python 3, which drives it: the test run fails here, and says why.
message(FATAL_ERROR "The language server's session test needs Python 3, "
                    "which configure did not find. Install it (Debian: "
                    "python3) and configure again.")
