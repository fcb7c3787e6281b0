// Placeholder until the floppy subsystem lands: no controller is inserted.
#include "vantorconsole/consoleDisk2.h"

void addConsoleDisk2(Apple2&, int, const std::string&, const std::string&) {}
