// Shared set-up of the window tests: a QApplication on the offscreen platform, and a
// fresh HOME and XDG_CONFIG_HOME per test program so no test reads or writes the
// developer's real settings.
#pragma once

#include <string>

// The scratch folder made for this test program (removed at exit).
const std::string& test_home();
