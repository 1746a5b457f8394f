/*
 * Gives a test its own folder and plain helpers to write and read whole files.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace qel::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qel_test_XXXXXX").string();
  // mkdtemp fills in the X letters in place, so pattern holds the real path afterwards.
  if (!mkdtemp(pattern.data()))
    std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, a failed removal is not thrown out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qel::test
