// Program entry. The application framework is not wired in yet: the program starts the runtime's
// early logging and says what it can do so far.
#include <rex/logging.h>

#include "core_log.h"

int main() {
  rex::InitLoggingEarly();
  QEL_INFO("tarnrecomp: the application framework is not built yet; nothing to run");
  rex::FlushLogging();
  return 0;
}
