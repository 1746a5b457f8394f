// A holder of its own beside the port's one.
#pragma once

#include <cstdio>
#include <memory>

using OwnFile = std::unique_ptr<std::FILE, decltype(&std::fclose)>;
