// Every test program runs with a home and XDG data and configuration folders that do not
// exist, so that no test, and no program a test starts, reads the user's configuration file
// or ROM folder. A test that needs them points the variables at a temporary folder.
#include <stdlib.h>

namespace {

struct testHome {
    testHome() {
        setenv("HOME", VANTOR_BINARY_DIR "/no-test-home", 1);
        setenv("XDG_CONFIG_HOME", VANTOR_BINARY_DIR "/no-test-home/config", 1);
        setenv("XDG_DATA_HOME", VANTOR_BINARY_DIR "/no-test-home/data", 1);
    }
} home;

}  // namespace
