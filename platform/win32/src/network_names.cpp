// The computer's name and name look-ups as Windows Sockets gives them: gethostname with Windows'
// buffer rule, and getaddrinfo answering from the stand-in's hosts table before the system's
// resolver, with Windows' error numbers.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <standin/win32_network.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#undef getaddrinfo
#undef freeaddrinfo

namespace {

// Answers host name and address look-ups from values set by SetHostName and SetHosts, and turns to
// the system for whatever those do not cover. One mutex guards the name, the table and the set of
// answers handed out. A look-up that hits the table allocates its own record and enters it in the
// set; the release call consults the set to choose between free and the system's freeaddrinfo, so
// the two calls must stay paired.
struct Names {
  std::mutex mutex;
  std::optional<std::string> host_name;
  std::map<std::string, uint32_t> hosts;  // lower-case names
  std::set<addrinfo*> answers;            // the table's answers not yet released
};

// Allocated once and never destroyed, so a call made while statics are torn down still finds a
// live mutex and table.
Names& Shared() {
  static Names& names = *new Names;
  return names;
}

// Both the table's keys and the names looked up pass through here, which makes matching ignore
// case. The cast to unsigned char is needed because tolower is undefined for most negative values.
std::string Lower(const char* text) {
  std::string lower(text);
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// One answer of the table: the record first, so that its address is the allocation's.
struct TableAnswer {
  addrinfo info;
  // Shares the record's allocation, so ai_addr points inside it and one free releases both.
  sockaddr_in address;
};

int WindowsLookupError(int eai) {
  switch (eai) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
      return WSATRY_AGAIN;
    case EAI_FAIL:
      return WSANO_RECOVERY;
    case EAI_MEMORY:
      return WSAENOBUFS;
    case EAI_FAMILY:
      return WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE:
      return WSAESOCKTNOSUPPORT;
    default:
      return WSANO_DATA;
  }
}

}  // namespace

namespace win32_standin {

void SetHostName(std::optional<std::string> name) {
  std::lock_guard lock(Shared().mutex);
  Shared().host_name = std::move(name);
}

void SetHosts(std::map<std::string, uint32_t> hosts) {
  // Built before the lock is taken. Names that differ only in case merge: of "HOST" and "host" the
  // address of "host" stays, as it comes later in map order.
  std::map<std::string, uint32_t> lower;
  for (const auto& [name, address] : hosts)
    lower[Lower(name.c_str())] = address;
  std::lock_guard lock(Shared().mutex);
  Shared().hosts = std::move(lower);
}

}  // namespace win32_standin

int gethostname(char* name, int name_length) {
  if (name == nullptr || name_length <= 0) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  std::string text;
  {
    std::lock_guard lock(Shared().mutex);
    if (Shared().host_name) {
      text = *Shared().host_name;
    } else {
      // Zero-filled and offered one byte short, so the text is terminated even if the system cuts
      // it.
      char own[256] = {};
      if (::gethostname(own, sizeof(own) - 1) == 0)
        text = own;
    }
  }
  // The terminator counts: "build" needs 6 bytes, and with 5 the call fails without writing to the
  // buffer.
  if (text.size() + 1 > static_cast<size_t>(name_length)) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  std::memcpy(name, text.c_str(), text.size() + 1);
  return 0;
}

int Win32StandinGetAddrInfo(const char* node, const char* service, const addrinfo* hints,
                            addrinfo** result) {
  if (result == nullptr)
    return WSAEINVAL;
  *result = nullptr;
  // The table holds IPv4 addresses only, so a request for another family goes to the system even
  // when the name is listed.
  if (node != nullptr &&
      (hints == nullptr || hints->ai_family == AF_INET || hints->ai_family == AF_UNSPEC)) {
    std::optional<uint32_t> listed;
    {
      std::lock_guard lock(Shared().mutex);
      auto found = Shared().hosts.find(Lower(node));
      if (found != Shared().hosts.end())
        listed = found->second;
    }
    if (listed) {
      // A zero address marks a name as unknown: the look-up fails here without asking the system.
      if (*listed == 0)
        return WSAHOST_NOT_FOUND;
      auto* answer = static_cast<TableAnswer*>(std::calloc(1, sizeof(TableAnswer)));
      if (answer == nullptr)
        return WSAENOBUFS;
      answer->address.sin_family = AF_INET;
      // Stored without conversion, so the table's addresses must already be in network byte order.
      answer->address.sin_addr.s_addr = *listed;
      answer->address.sin_port =
          htons(static_cast<uint16_t>(service != nullptr ? std::atoi(service) : 0));
      answer->info.ai_family = AF_INET;
      answer->info.ai_socktype = hints != nullptr ? hints->ai_socktype : 0;
      answer->info.ai_protocol = hints != nullptr ? hints->ai_protocol : 0;
      answer->info.ai_addrlen = sizeof(sockaddr_in);
      answer->info.ai_addr = reinterpret_cast<sockaddr*>(&answer->address);
      *result = &answer->info;
      // The mutex is not recursive; locking again works because the look-up's guard ended with its
      // own block.
      std::lock_guard lock(Shared().mutex);
      Shared().answers.insert(*result);
      return 0;
    }
  }
  int status = ::getaddrinfo(node, service, hints, result);
  if (status == 0)
    return 0;
  *result = nullptr;
  return WindowsLookupError(status);
}

void Win32StandinFreeAddrInfo(addrinfo* result) {
  if (result == nullptr)
    return;
  {
    std::lock_guard lock(Shared().mutex);
    // Erasing tests and forgets the pointer in one step, so a later system result at the same
    // address is not taken for a table answer.
    if (Shared().answers.erase(result) != 0) {
      std::free(result);
      return;
    }
  }
  ::freeaddrinfo(result);
}
