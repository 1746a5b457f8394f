// Program entry. The application framework is not wired in yet: the program applies the command
// line ("--<setting>=<value>") and the environment ("REX_<setting>") to the settings, starts the
// runtime's early logging, and says what it can do so far.
#include <rex/cvar.h>
#include <rex/logging.h>

#include <string>
#include <vector>

#include "core_log.h"
#include "tarnrecomp_app.h"

int main(int argc, char** argv) {
  std::vector<std::string> positional = rex::cvar::Init(argc, argv);
  rex::cvar::ApplyEnvironment();
  rex::InitLoggingEarly();
  if (!positional.empty()) {
    QEL_INFO("tarnrecomp: {} positional argument(s) ignored", positional.size());
  }
  QEL_INFO(
      "tarnrecomp: qel_fps_unlock={} qel_fps_target={} qel_present_interval={} "
      "graphics_backend={}",
      FLAGS_qel_fps_unlock_storage_(), FLAGS_qel_fps_target_storage_(),
      FLAGS_qel_present_interval_storage_(), FLAGS_graphics_backend_storage_());
  QEL_INFO("tarnrecomp: the application framework is not built yet; nothing more to run");
  rex::FlushLogging();
  return 0;
}
