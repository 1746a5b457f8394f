#include "online/service_framing.h"

#include <cstdio>

namespace qel::zq {
namespace {

uint32_t ReadBigEndian(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

void AppendBigEndian(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>(value >> 16));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

bool IsSecretKey(std::string_view key) {
  size_t dot = key.rfind('.');
  std::string_view last = dot == std::string_view::npos ? key : key.substr(dot + 1);
  auto equals_folded = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size())
      return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
      if (c != b[i])
        return false;
    }
    return true;
  };
  return equals_folded(last, "lkey") || equals_folded(last, "secret") ||
         equals_folded(last, "ekey");
}

}  // namespace

bool ParsePayload(std::string_view bytes, KeyValueList& pairs, size_t max_pairs) {
  pairs.clear();
  size_t line_start = 0;
  for (size_t i = 0; i <= bytes.size(); ++i) {
    bool end = i == bytes.size();
    char c = end ? '\0' : bytes[i];
    if (!end && c != '\n' && c != '\0')
      continue;
    std::string_view line = bytes.substr(line_start, i - line_start);
    size_t equals = line.find('=');
    if (!line.empty() && equals != std::string_view::npos) {
      if (pairs.size() == max_pairs)
        return false;
      pairs.emplace_back(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
    if (end || c == '\0')
      break;
    line_start = i + 1;
  }
  return true;
}

std::string BuildPacket(std::string_view tag, uint32_t type, const KeyValueList& pairs) {
  std::string packet;
  size_t payload = 1;
  for (const auto& [k, v] : pairs)
    payload += k.size() + v.size() + 2;
  packet.reserve(kHeaderBytes + payload);
  for (size_t i = 0; i < 4; ++i)
    packet.push_back(i < tag.size() ? tag[i] : ' ');
  AppendBigEndian(packet, type);
  AppendBigEndian(packet, static_cast<uint32_t>(kHeaderBytes + payload));
  for (const auto& [k, v] : pairs) {
    packet += k;
    packet.push_back('=');
    packet += v;
    packet.push_back('\n');
  }
  packet.push_back('\0');
  return packet;
}

std::string PayloadLogText(const KeyValueList& pairs) {
  std::string text;
  for (const auto& [k, v] : pairs) {
    if (!text.empty())
      text.push_back(' ');
    text += k;
    text.push_back('=');
    if (IsSecretKey(k) && !v.empty()) {
      text += "<hidden>";
    } else if (v.size() > 48) {
      text.append(v, 0, 48);
      text += "...";
    } else {
      text += v;
    }
  }
  return text;
}

const char* ErrorMarker(uint32_t type) {
  return (type & 0x80000000u) == 0 && (type & 0x00FFFFFFu) != 0 ? " (error)" : "";
}

void AppendBytes(FrameReader& reader, const char* data, size_t size) {
  if (reader.start > 0 && reader.start >= reader.bytes.size() / 2) {
    reader.bytes.erase(0, reader.start);
    reader.start = 0;
  }
  reader.bytes.append(data, size);
}

size_t PendingBytes(const FrameReader& reader) {
  return reader.bytes.size() - reader.start;
}

FrameStatus NextPacket(FrameReader& reader, ServicePacket& packet, uint32_t& length) {
  if (PendingBytes(reader) < kHeaderBytes)
    return FrameStatus::kNeedMore;
  const char* head = reader.bytes.data() + reader.start;
  length = ReadBigEndian(head + 8);
  if (length < kHeaderBytes || length > kMaxPacketBytes)
    return FrameStatus::kBadLength;
  if (PendingBytes(reader) < length)
    return FrameStatus::kNeedMore;
  packet.tag.assign(head, 4);
  packet.type = ReadBigEndian(head + 4);
  bool within =
      ParsePayload(std::string_view(head + kHeaderBytes, length - kHeaderBytes), packet.payload);
  reader.start += length;
  if (reader.start == reader.bytes.size()) {
    reader.bytes.clear();
    reader.start = 0;
  }
  return within ? FrameStatus::kPacket : FrameStatus::kTooManyPairs;
}

std::string HexDump(const FrameReader& reader) {
  std::string dump;
  size_t count = PendingBytes(reader) < 64 ? PendingBytes(reader) : 64;
  char cell[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(cell, sizeof(cell), "%02X ",
                  static_cast<unsigned char>(reader.bytes[reader.start + i]));
    dump += cell;
  }
  return dump;
}

void ClearFrames(FrameReader& reader) {
  reader.bytes.clear();
  reader.bytes.shrink_to_fit();
  reader.start = 0;
}

}  // namespace qel::zq
