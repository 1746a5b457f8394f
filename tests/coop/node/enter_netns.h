// The node programs of the co-op tests start in the test's own namespaces and move into the
// network namespace that QEL_NETNS names (a file of "ip netns") before any thread starts, so
// that the Windows stand-in lets them reach that private network.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

namespace qel::test {

// False when QEL_NETNS is set and cannot be entered.
inline bool EnterNetworkNamespace() {
  const char* path = std::getenv("QEL_NETNS");
  if (path == nullptr || *path == '\0')
    return true;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool entered = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return entered;
}

}  // namespace qel::test
