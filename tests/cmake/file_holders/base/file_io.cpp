// The holder's own close, the one allowed.
#include <cstdio>

void CloseHeld(std::FILE* file) {
  if (file)
    std::fclose(file);
}
