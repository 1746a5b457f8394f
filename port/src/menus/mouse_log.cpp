/*
 * Hands printf-style debug lines to one module log, and drops them before any formatting while the
 * debug setting is off.
 */
#include "menus/mouse_log.h"

#include <cstdarg>

#include "base/module_log.h"
#include "menus/menu_mouse_settings.h"

namespace qel::menumouse {

namespace {

logs::ModuleLog mouse_log{"menu_mouse.log", logs::TimePrefix::kNone, logs::Opening::kOnce, "w"};

}  // namespace

bool MouseLogOn() {
  return FLAGS_qel_menu_mouse_debug_storage_().Load();
}

void MouseLog(const char* format, ...) {
  if (!MouseLogOn())
    return;
  va_list args;
  va_start(args, format);
  logs::WriteTextV(mouse_log, format, args);
  va_end(args);
}

void MouseLogProbe(const char* line, const char* answer) {
  // Both texts are arguments, so a percent sign in them prints as it stands.
  MouseLog("probe %s = %s\n", line, answer);
}

}  // namespace qel::menumouse
