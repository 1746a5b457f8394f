// Windows paths that name no file of the host as they stand (the Windows folder), as another
// stand-in supplies them. Not part of the Windows interface; the runtime stand-in and tests use it.
#pragma once

#include <string>

namespace win32_standin {

// Answers the host path for a Windows path (UTF-8, "\" or "/" separators), or an empty text when
// the alias does not cover it. Aliases are asked in the order they were added; the first answer
// wins, and a path no alias covers keeps its plain host form. An alias covers only paths that
// begin with a drive ("C:"): the others are made into host paths without asking the aliases.
using PathAlias = std::string (*)(const std::string& windows_path);
void AddPathAlias(PathAlias alias);

}  // namespace win32_standin
