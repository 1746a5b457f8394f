// A stream closed by hand.
#include <cstdio>

int FirstByte(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file)
    return -1;
  const int byte = std::fgetc(file);
  std::fclose(file);
  return byte;
}
