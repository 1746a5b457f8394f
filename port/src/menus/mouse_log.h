// "menu_mouse.log": the menu mouse's debug lines, written only while qel_menu_mouse_debug is on
// (and the runtime's log_to_files lets the file open). The caller ends its lines.
#pragma once

#include "base/compiler.h"

namespace qel::menumouse {

// Whether a debug line would be written now: the setting is on.
bool MouseLogOn();
void MouseLog(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);
// "probe <line> = <answer>".
void MouseLogProbe(const char* line, const char* answer);

}  // namespace qel::menumouse
