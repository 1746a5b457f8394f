/*
 * Serves custom mask pictures over a small HTTP server on loopback: a "dir" request lists a
 * persona's masks as XML, and a "get" request returns one picture. An accept thread gives each
 * connection a thread that reads one request, answers it and closes. A listing leaves its rows in
 * a cache shared under a mutex, and a picture is served only if it is found there, so "dir" has to
 * come before "get" for a persona. The player's own pictures are held in memory, while a partner's
 * are fetched from the partner's game when asked for.
 */
#include "online/mask_locker.h"

#include <rex/cvar.h>
#include <rex/filesystem.h>
#include <winsock2.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/module_log.h"
#include "base/owned_threads.h"
#include "base/port_taken.h"
#include "online/custom_masks.h"
#include "online/lobby_client.h"
#include "online/mask_locker_seam.h"
#include "online/mask_neighbours.h"
#include "online/sockets.h"

namespace qel::masks {

namespace {

constexpr size_t kReadPiece = 2048;
// Checked between receives, so a request can end up longer: one of exactly 16383 bytes is still
// read on, by up to 2048 more, to 18431.
constexpr size_t kLongestRequest = 16383;
constexpr size_t kSendPiece = 65536;

// One row of a persona's last listing: an own picture's bytes, or none for a partner's.
struct LockerRow {
  // Shared, so a picture being sent stays alive when a newer listing replaces this row.
  std::shared_ptr<const std::string> bytes;
  // For a partner's row this is the size its listing announced, which is passed along when the
  // picture is fetched.
  uint64_t size = 0;
};

struct LockerCache {
  std::mutex mutex;
  // The outer key is the persona in lower case, the inner one the mask's name and kind, such as
  // "skull|FULL", with the name's case kept.
  std::map<std::string, std::map<std::string, LockerRow>> personas;
};

// Never destroyed: connection threads may use it until the process ends.
LockerCache& Cache() {
  static LockerCache& cache = *new LockerCache;
  return cache;
}

struct Locker {
  // Read by the locker's threads without a lock, so it has to be set before they start.
  seam::LockerOptions options;
  // Zero while the locker is not listening.
  std::atomic<uint16_t> bound_port{0};
  // Raised by the accept thread before a connection's thread starts, and lowered by that thread
  // when it is done.
  std::atomic<int32_t> open_connections{0};
};

Locker locker;

// The accept thread and the connections' threads.
threads::Group locker_threads;

logs::ModuleLog locker_log{"mask_locker.log"};

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 names stay intact.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return Lower(a) == Lower(b);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// "+" as a space, "%" and two hexadecimal digits as their byte; any other "%" stays as it is.
std::string DecodeValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
               HexDigit(text[i + 2]) >= 0) {
      // "%4a" gives 4 * 16 + 10 = 74, the letter "J". A "%" with fewer than two characters after
      // it is kept as text.
      out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The five characters XML gives a meaning, as references.
std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Control characters have no place in an attribute of XML 1.0.
        if (static_cast<unsigned char>(c) < 0x20)
          out += ' ';
        else
          out.push_back(c);
    }
  }
  return out;
}

std::string Head(int status, const char* reason, const char* type, size_t length) {
  return "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

LockerAnswer NotFound(const std::string& target) {
  MaskLockerLog("404 %s", target.c_str());
  LockerAnswer answer;
  answer.status = 404;
  answer.head = Head(404, "Not Found", "text/plain", 0);
  // An empty text rather than a null pointer, because Send reads the body without a check.
  answer.body = std::make_shared<const std::string>();
  return answer;
}

// The common form of own and partner masks, so that the XML and the cache rows are built by one
// loop.
struct ListedRow {
  std::string name;
  bool thumbnail = false;
  int32_t index = 0;
  std::shared_ptr<const std::string> bytes;
  uint64_t size = 0;
};

LockerAnswer List(const LockerQuery& query) {
  const std::string persona = QueryValue(query, "pers");
  const std::string player = rex::cvar::GetFlagByName("net_gamertag");
  // Without a gamertag every persona counts as the player's own, and no partner is asked.
  const bool own = player.empty() || EqualsIgnoringCase(player, persona);
  std::vector<ListedRow> rows;
  if (own) {
    for (MaskFile& mask : LoadCustomMasks()) {
      // Taken before the bytes are moved into the row, after which the pointer would be empty.
      const uint64_t size = mask.bytes ? mask.bytes->size() : 0;
      rows.push_back(
          {std::move(mask.name), mask.thumbnail, mask.index, std::move(mask.bytes), size});
    }
  } else {
    std::vector<MaskListEntry> list;
    // When the partner's game does not answer, the rows stay empty and the game still gets a valid
    // listing with no files.
    if (AskPartnerMaskList(persona, list)) {
      for (MaskListEntry& entry : list) {
        // The partner's values come from another computer: a slot outside the range, an empty
        // picture or one over the limit is dropped before it can be listed or fetched.
        if (entry.index < 0 || entry.index >= kMaskSlots || entry.size == 0 ||
            entry.size > kMaxPartnerMaskBytes)
          continue;
        rows.push_back({std::move(entry.name), entry.thumbnail, entry.index, nullptr, entry.size});
      }
    }
  }
  std::map<std::string, LockerRow> listing;
  std::string lines;
  uint64_t total = 0;
  const long long now = static_cast<long long>(std::time(nullptr));
  for (const ListedRow& row : rows) {
    const char* kind = row.thumbnail ? "THUMB" : "FULL";
    const std::string desc = std::string(kind) + "|0|" + std::to_string(row.index) + "|1";
    // Gives each slot two neighbouring numbers, full picture first: index 0 has 1 and 2, index 3
    // has 7 and 8.
    const int idnt = 2 * row.index + (row.thumbnail ? 2 : 1);
    lines += "<FILE name=\"" + EscapeXml(row.name) + "\" desc=\"" + EscapeXml(desc) +
             "\" game=\"/zqgames/QEL\" type=\"" + EscapeXml(desc) + "\" idnt=\"" +
             std::to_string(idnt) + "\" vers=\"1\" attr=\"0\" size=\"" + std::to_string(row.size) +
             "\" locs=\"1\" perm=\"1\" date=\"" + std::to_string(now) + "\" />\n";
    // Get builds the same key from the request, so the name is stored as it is, not in its XML
    // form. A later row with the same name and kind replaces the earlier one.
    listing[row.name + "|" + kind] = {row.bytes, row.size};
    total += row.size;
  }
  {
    LockerCache& cache = Cache();
    // Taken only now, so that a slow partner or disk does not hold up requests that need the
    // cache.
    std::lock_guard lock(cache.mutex);
    const std::string key = Lower(persona);
    // Personas are few (the player and the partner); a flood of names starts the cache afresh.
    if (cache.personas.size() >= kMaxListedPersonas && cache.personas.count(key) == 0)
      cache.personas.clear();
    // The persona's previous listing is replaced as a whole, so a mask that has gone can no longer
    // be fetched.
    cache.personas[key] = std::move(listing);
  }
  // Two rows, the picture and its thumbnail, count as one mask: 6 rows are logged as 3.
  MaskLockerLog("dir pers=%s: %zu masks (%s)", persona.c_str(), rows.size() / 2,
                own ? rex::path_to_utf8(MasksFolder()).c_str() : "the player's game");
  auto body = std::make_shared<std::string>();
  *body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LOCKER error=\"0\" game=\"/zqgames/QEL\" "
      "pers=\"" +
      EscapeXml(persona) + "\" numFiles=\"" + std::to_string(rows.size()) +
      "\" maxFiles=\"10\" numBytes=\"" + std::to_string(total) + "\" maxBytes=\"2867200\">\n" +
      lines + "</LOCKER>\n";
  LockerAnswer answer;
  answer.status = 200;
  answer.head = Head(200, "OK", "text/xml", body->size());
  answer.body = std::move(body);
  return answer;
}

LockerAnswer Get(const LockerQuery& query, const std::string& target) {
  const std::string type = QueryValue(query, "type");
  // Only the start is compared, so the "THUMB|0|3|1" of a listing works as it stands. Anything
  // else, also a missing type, means the full picture.
  const bool thumbnail = type.size() >= 5 && type.compare(0, 5, "THUMB") == 0;
  const char* kind = thumbnail ? "THUMB" : "FULL";
  const std::string persona = QueryValue(query, "pers");
  const std::string name = QueryValue(query, "name");
  LockerRow row;
  bool listed = false;
  {
    LockerCache& cache = Cache();
    std::lock_guard lock(cache.mutex);
    auto listing = cache.personas.find(Lower(persona));
    if (listing != cache.personas.end()) {
      auto found = listing->second.find(name + "|" + kind);
      if (found != listing->second.end()) {
        // Copied under the lock and used after it: a partner's picture can take many seconds, and
        // other requests must not wait for it.
        row = found->second;
        listed = true;
      }
    }
  }
  if (!listed) {
    MaskLockerLog("get %s %s %s: not listed", persona.c_str(), name.c_str(), kind);
    return NotFound(target);
  }
  std::shared_ptr<const std::string> bytes = row.bytes;
  // A row without bytes is fetched from the partner's game. The result is not put in the cache, so
  // the next request for it asks again.
  if (!bytes) {
    auto fetched = std::make_shared<std::string>();
    if (!AskPartnerMaskData(persona, name, thumbnail, row.size, *fetched)) {
      MaskLockerLog("get %s %s %s: the player's game did not send it", persona.c_str(),
                    name.c_str(), kind);
      return NotFound(target);
    }
    bytes = std::move(fetched);
  }
  MaskLockerLog("get %s %s %s: %zu bytes", persona.c_str(), name.c_str(), kind, bytes->size());
  LockerAnswer answer;
  answer.status = 200;
  answer.head = Head(200, "OK", "application/octet-stream", bytes->size());
  answer.body = std::move(bytes);
  return answer;
}

// Receives until the blank line, more than kLongestRequest bytes, the end, an error, the
// receive time-out or a stop.
std::string ReadRequest(SOCKET connection, std::stop_token stop) {
  std::string request;
  char piece[kReadPiece];
  for (;;) {
    if (request.size() >= 4 &&
        (request.find("\r\n\r\n") != std::string::npos || request.size() > kLongestRequest))
      break;
    // The wait starts anew with each receive: it limits a silence, not the time of the whole
    // request.
    const auto wait = std::chrono::milliseconds(locker.options.receive_timeout_ms);
    if (!zq::WaitReadable(connection, stop, std::chrono::steady_clock::now() + wait))
      break;
    const int got = recv(connection, piece, static_cast<int>(sizeof(piece)), 0);
    if (got <= 0)
      break;
    request.append(piece, static_cast<size_t>(got));
  }
  // What has arrived is returned even if it is incomplete. An empty text has no target and ends as
  // a 404.
  return request;
}

void Send(SOCKET connection, const LockerAnswer& answer) {
  if (send(connection, answer.head.data(), static_cast<int>(answer.head.size()), 0) !=
      static_cast<int>(answer.head.size()))
    return;
  const std::string& body = *answer.body;
  // send may take less than it was offered, so the position moves by what was taken. If each piece
  // is taken whole, 150000 bytes go out as 65536, 65536 and 18928.
  for (size_t at = 0; at < body.size();) {
    const size_t piece = std::min(kSendPiece, body.size() - at);
    const int sent = send(connection, body.data() + at, static_cast<int>(piece), 0);
    if (sent <= 0)
      return;
    at += static_cast<size_t>(sent);
  }
}

}  // namespace

namespace seam {

void SetLockerOptions(const LockerOptions& options) {
  locker.options = options;
}

}  // namespace seam

void MaskLockerLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line;
  char text[2048];
  // The result is the length the full line needs, without its end mark, even when the buffer was
  // too short.
  const int length = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (length < 0)
    return;
  if (static_cast<size_t>(length) < sizeof(text)) {
    line.assign(text, static_cast<size_t>(length));
  } else {
    // A line longer than the buffer (a long persona) is written whole.
    line.resize(static_cast<size_t>(length) + 1);
    // The first pass used the arguments up, so they are started again. The extra character is for
    // the end mark, which is cut off afterwards.
    va_start(args, format);
    std::vsnprintf(line.data(), line.size(), format, args);
    va_end(args);
    line.resize(static_cast<size_t>(length));
  }
  // Passed as an argument, since a "%" in a persona or target must not be read as a format.
  logs::Write(locker_log, "%s", line.c_str());
}

// "GET /x?cmd=dir HTTP/1.0" gives "/x?cmd=dir". With fewer than two blanks the result is empty.
std::string LockerRequestTarget(const std::string& request) {
  const size_t first = request.find(' ');
  if (first == std::string::npos)
    return {};
  const size_t second = request.find(' ', first + 1);
  if (second == std::string::npos)
    return {};
  return request.substr(first + 1, second - first - 1);
}

// "/x?cmd=get&name=a%20b&z" gives cmd "get" and name "a b"; "z" has no "=" and is dropped. Keys
// are not decoded, and of a repeated key the last value stays.
LockerQuery ParseLockerQuery(const std::string& target) {
  LockerQuery query;
  const size_t mark = target.find('?');
  if (mark == std::string::npos)
    return query;
  std::string_view rest = std::string_view(target).substr(mark + 1);
  for (;;) {
    const size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const size_t equals = piece.find('=');
    if (equals != std::string_view::npos)
      query[std::string(piece.substr(0, equals))] = DecodeValue(piece.substr(equals + 1));
    if (amp == std::string_view::npos)
      break;
    rest.remove_prefix(amp + 1);
  }
  return query;
}

// A missing key and an empty value look the same to the callers.
std::string QueryValue(const LockerQuery& query, const std::string& key) {
  auto found = query.find(key);
  return found == query.end() ? std::string() : found->second;
}

// Neither the method nor the path is looked at; "cmd" alone decides.
LockerAnswer AnswerLockerRequest(const std::string& request) {
  const std::string target = LockerRequestTarget(request);
  const LockerQuery query = ParseLockerQuery(target);
  const std::string command = QueryValue(query, "cmd");
  if (command == "dir")
    return List(query);
  if (command == "get")
    return Get(query, target);
  return NotFound(target);
}

// Takes over the connection and closes it, whatever was received.
void ServeMaskLockerRequest(SOCKET connection, std::stop_token stop) {
  zq::SetReceiveTimeout(connection, locker.options.receive_timeout_ms);
  const LockerAnswer answer = AnswerLockerRequest(ReadRequest(connection, stop));
  Send(connection, answer);
  // Ends the sending side first, so the client sees the end of the answer after its last byte.
  shutdown(connection, SD_SEND);
  closesocket(connection);
}

void AcceptMaskLockerClients(SOCKET listener, std::stop_token stop) {
  // Owns the listener from here on, so each return below closes it.
  const zq::UniqueSocket held(listener);
  for (;;) {
    if (!zq::WaitReadable(listener, stop)) {
      if (!stop.stop_requested())
        MaskLockerLog("waiting for connections failed (error %d)", WSAGetLastError());
      return;
    }
    SOCKET connection = accept(listener, nullptr, nullptr);
    if (connection == INVALID_SOCKET) {
      MaskLockerLog("accept failed (error %d)", WSAGetLastError());
      return;
    }
    // A connection holds a thread until it is answered, a partner's picture up to 20 s.
    if (locker.open_connections.fetch_add(1) >= locker.options.max_connections) {
      // The count before this connection is what was compared: with a limit of 4, the fifth sees 4
      // and is refused. It has to be taken back, or the place would be lost for good.
      locker.open_connections.fetch_sub(1);
      MaskLockerLog("%d connections open: one more refused", locker.options.max_connections);
      closesocket(connection);
      continue;
    }
    const bool started = threads::Start(locker_threads, "a mask locker connection",
                                        [connection](std::stop_token connection_stop) {
                                          ServeMaskLockerRequest(connection, connection_stop);
                                          locker.open_connections.fetch_sub(1);
                                        });
    // No thread took the connection over, so its place and its socket are given back here.
    if (!started) {
      locker.open_connections.fetch_sub(1);
      closesocket(connection);
    }
  }
}

uint16_t MaskLockerPort() {
  const uint16_t bound = locker.bound_port.load();
  return bound != 0 ? bound : locker.options.port;
}

size_t LockerCachePersonas() {
  LockerCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  return cache.personas.size();
}

void StartMaskLocker(const std::filesystem::path& masks_folder,
                     const std::filesystem::path& cache_folder) {
  // The folder and the mask cache are dealt with before the network, so they are ready even if the
  // port cannot be had.
  SetMasksFolder(masks_folder);
  WriteMaskCache(cache_folder, LoadCustomMasks());
  const uint16_t port = locker.options.port;
  if (!zq::StartWinsock()) {
    MaskLockerLog("ERROR: cannot listen on 127.0.0.1:%u (error %d)", port, WSAGetLastError());
    return;
  }
  int error = 0;
  zq::UniqueSocket listener = zq::OpenTcpListener(htonl(INADDR_LOOPBACK), port, 8, error);
  if (!listener.Valid()) {
    MaskLockerLog("ERROR: cannot listen on 127.0.0.1:%u (error %d)", port, error);
    if (error == WSAEADDRINUSE) {
      logs::ReportPortTaken("127.0.0.1:" + std::to_string(port),
                            "this copy does not serve the custom masks");
    }
    return;
  }
  // Asked from the socket, as the system picks the port when the option is 0. Stored before the
  // thread starts, so that MaskLockerPort is right from the first connection.
  locker.bound_port.store(zq::BoundPort(listener.Get()));
  MaskLockerLog("custom masks from %s on 127.0.0.1:%u", rex::path_to_utf8(masks_folder).c_str(),
                MaskLockerPort());
  // From here the plain handle is owned by the accept thread, or closed below if that thread
  // cannot start.
  const SOCKET accepting = listener.Detach();
  if (!threads::Start(locker_threads, "the mask locker", [accepting](std::stop_token stop) {
        AcceptMaskLockerClients(accepting, stop);
      })) {
    closesocket(accepting);
    locker.bound_port.store(0);
  }
}

void StopMaskLocker() {
  // Waits for the accept thread and the open connections, so this must not be called from one of
  // them. The cached listings stay.
  threads::Stop(locker_threads);
  locker.bound_port.store(0);
}

}  // namespace qel::masks
