// Program entry. On Windows the GUI entry point wWinMain; on other hosts main, which ignores its
// argument vector the same way: both take the process's command line (GetCommandLineW), as the
// framework splits and converts it, and run the framework's entry with the port's application.
#include <windows.h>

#include "rex_app.h"
#include "tarnrecomp_app.h"

// Hybrid-graphics drivers pick the discrete GPU for programs that export these as 1.
extern "C" {
__declspec(dllexport) DWORD NvOptimusEnablement = 1;
__declspec(dllexport) int AmdPowerXpressRequestHighPerformance = 1;
}

#ifdef _WIN32
int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  return rex::RunWindowedApp(rex::CommandLineArguments(), CreateApp);
}
#else
int main() {
  return rex::RunWindowedApp(rex::CommandLineArguments(), CreateApp);
}
#endif
