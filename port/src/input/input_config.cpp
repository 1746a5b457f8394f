/*
 * Builds a changed copy of the game's packed configuration and mounts it over the folder the game
 * reads it from. MountInputConfig reads the file, PatchCoalesced parses it into entries, edits the
 * input and game settings and writes it back at exactly the old size, with a padding entry
 * absorbing the growth. The input edit declares an alias for each separate key and adds the
 * fitting alias to existing bindings. Whenever a step fails, nothing is mounted and the game keeps
 * its own file.
 */
#include "input/input_config.h"

#include <rex/filesystem.h>
#include <rex/runtime.h>
#include <rex/vfs.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/core_log.h"
#include "base/file_io.h"
#include "input/action_keys.h"

namespace qel::actionkeys {

namespace {

constexpr size_t kMaxContainerBytes = 64u << 20;
constexpr const char* kCookedFolder = "\\VMRGame\\Config\\Xenon\\Cooked";
constexpr const char* kDefaultGameTarget = "\\Device\\Harddisk0\\Partition1";
constexpr std::string_view kSelectLine = "ControlInputs=(Name=\"Select\",";
constexpr std::string_view kPadALine = "\r\nXboxTypeS_A=A\r\n";

// One length-prefixed string. A positive length counts single bytes including the closing zero,
// which Text drops and SetText adds. A negative length counts two-byte characters; Text returns
// nothing for those, but their bytes are kept and written back unchanged.
struct Entry {
  int32_t length = 0;
  std::string bytes;

  std::string Text() const {
    return length > 0 ? bytes.substr(0, bytes.size() - 1) : std::string();
  }
  void SetText(const std::string& text) {
    bytes = text;
    bytes.push_back('\0');
    length = static_cast<int32_t>(bytes.size());
  }
};

uint32_t LoadBig32(std::string_view bytes, size_t at) {
  return (uint32_t{static_cast<uint8_t>(bytes[at])} << 24) |
         (uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 8) |
         uint32_t{static_cast<uint8_t>(bytes[at + 3])};
}

void AppendBig32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// Accepts the data only if it fits completely: an even count, because names and contents come in
// pairs, every entry within the remaining bytes, and nothing left over at the end.
bool Parse(std::string_view bytes, std::vector<Entry>& entries) {
  if (bytes.size() < 4)
    return false;
  uint32_t count = LoadBig32(bytes, 0);
  if (count % 2 != 0)
    return false;
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (bytes.size() - at < 4)
      return false;
    auto length = static_cast<int32_t>(LoadBig32(bytes, at));
    at += 4;
    // A length of -5 means 10 bytes. It is widened to 64 bits before the sign is changed, as the
    // most negative 32-bit value has no positive counterpart.
    uint64_t size = length >= 0 ? uint64_t(length) : uint64_t(-int64_t{length}) * 2;
    if (size > bytes.size() - at)
      return false;
    entries.push_back({length, std::string(bytes.substr(at, size))});
    at += size;
  }
  return at == bytes.size();
}

std::string Write(const std::vector<Entry>& entries) {
  std::string out;
  AppendBig32(out, static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    AppendBig32(out, static_cast<uint32_t>(e.length));
    out += e.bytes;
  }
  return out;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size())
    return false;
  text.remove_prefix(text.size() - end.size());
  for (size_t i = 0; i < end.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(end[i])))
      return false;
  return true;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched words
  // is not replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Picks the extra key for a binding, or null to leave it alone. Three names get their alias
// whatever their inputs are. The others get one only if they list the A_Cross button, which
// several actions share: dodging moves go to Kb_Roll and the remainder to Kb_Use.
const char* AliasFor(const std::string& name, const std::string& inputs) {
  if (name == "Vehicle_ReverseTrust")
    return "Kb_Reverse";
  if (name == "Vehicle_Thrust")
    return "Kb_Thrust";
  if (name == "SlideDown")
    return "Kb_Sprint";
  if (inputs.size() < 9 || inputs.find("\"A_Cross\"") == std::string::npos)
    return nullptr;
  if (name == "Dash" || name == "A_Cross")
    return nullptr;
  if (name == "Roll" || name == "Dodge" || name == "Vault" || name == "SlideIntoCover")
    return "Kb_Roll";
  return "Kb_Use";
}

// One binding of an input configuration, (Name="<word>",Inputs=(<no ')'>)), as offsets and views
// into the text. The scan is a plain loop rather than a regular expression: the library's
// matcher recurses once per character and a damaged file with a long entry would overflow the
// stack.
struct Binding {
  size_t begin = 0;
  size_t end = 0;
  std::string_view name;
  std::string_view inputs;
};

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

class BindingScanner {
 public:
  explicit BindingScanner(std::string_view text) : text_(text) {}

  // The leftmost binding at or after the end of the previous one.
  std::optional<Binding> Next() {
    constexpr std::string_view kOpen = "(Name=\"";
    constexpr std::string_view kMiddle = "\",Inputs=(";
    for (size_t at = text_.find(kOpen, from_); at != std::string_view::npos;
         at = text_.find(kOpen, at + 1)) {
      size_t name_begin = at + kOpen.size();
      size_t name_end = name_begin;
      while (name_end < text_.size() && IsWordChar(text_[name_end]))
        ++name_end;
      // The name must be followed directly by the inputs. A declaration such as
      // (Name="Select",Key=...) fails here, so the lines PatchInput adds are not mistaken for
      // bindings.
      if (name_end == name_begin || text_.compare(name_end, kMiddle.size(), kMiddle) != 0)
        continue;
      size_t inputs_begin = name_end + kMiddle.size();
      size_t close = CloseAtOrAfter(inputs_begin);
      // Without another ')' no later binding can be complete either, so the scan is over.
      if (close == std::string_view::npos)
        return std::nullopt;
      if (close + 1 >= text_.size() || text_[close + 1] != ')')
        continue;
      // Set only on a match, so the next call continues behind both closing brackets.
      from_ = close + 2;
      return Binding{at, from_, text_.substr(name_begin, name_end - name_begin),
                     text_.substr(inputs_begin, close - inputs_begin)};
    }
    from_ = text_.size();
    return std::nullopt;
  }

 private:
  // The first ')' at or after a position; kept, so that many open entries sharing one ')' cost
  // one search.
  size_t CloseAtOrAfter(size_t at) {
    // The kept position stays right because the scan asks for ever later positions: a ')' still
    // ahead is the first one for them too, and a search that found none need not be repeated.
    if (!close_known_ || (close_ != std::string_view::npos && close_ < at)) {
      close_ = text_.find(')', at);
      close_known_ = true;
    }
    return close_;
  }

  std::string_view text_;
  size_t from_ = 0;
  size_t close_ = 0;
  bool close_known_ = false;
};

// Every "DashInputTimeRequired=" and the rest of its line, replaced by the given text.
std::string ReplaceHoldTimes(const std::string& text, std::string_view replacement) {
  constexpr std::string_view kKey = "DashInputTimeRequired=";
  std::string out;
  size_t last = 0;
  for (size_t at = text.find(kKey); at != std::string::npos; at = text.find(kKey, last)) {
    // The line break itself is not part of what is replaced, so lines keep their endings; on a
    // last line without one the end of the text counts.
    size_t end = text.find_first_of("\r\n", at + kKey.size());
    if (end == std::string::npos)
      end = text.size();
    out.append(text, last, at - last);
    out += replacement;
    last = end;
  }
  out.append(text, last, std::string::npos);
  return out;
}

// Fails if the Select line is missing or unfinished, or if no binding received an alias. The
// caller then gives up the whole file, because a text without these is not the expected input
// configuration.
std::optional<std::string> PatchInput(const std::string& text) {
  size_t select = text.find(kSelectLine);
  size_t line_end = select == std::string::npos ? select : text.find("\r\n", select);
  if (line_end == std::string::npos)
    return std::nullopt;
  std::string added;
  for (const ActionKeyInfo& row : ActionKeyTable)
    if (row.alias)
      added += std::string("\r\nControlInputs=(Name=\"") + row.alias + "\",Key=\"" +
               row.engine_key + "\")";
  std::string t = text;
  // Inserted before the Select line's own line break. Each added line begins with a break, so the
  // last of them ends with the one that was already there.
  t.insert(line_end, added);

  std::string out;
  size_t changed = 0;
  size_t last = 0;
  // Text between bindings is copied as it is. A binding (Name="Vault",Inputs=("A_Cross")) comes
  // out as (Name="Vault",Inputs=("A_Cross","Kb_Roll")), so the pad button goes on working beside
  // the new key.
  for (BindingScanner scan(t); std::optional<Binding> m = scan.Next();) {
    out.append(t, last, m->begin - last);
    last = m->end;
    const char* alias = AliasFor(std::string(m->name), std::string(m->inputs));
    if (!alias) {
      out.append(t, m->begin, m->end - m->begin);
      continue;
    }
    out += "(Name=\"";
    out += m->name;
    out += "\",Inputs=(";
    out += m->inputs;
    out += ",\"";
    out += alias;
    out += "\"))";
    ++changed;
  }
  out.append(t, last, std::string::npos);
  if (changed == 0)
    return std::nullopt;
  // These two mappings are optional: if the pad line is not there, the bindings patched so far are
  // still returned.
  size_t pad_a = out.find(kPadALine);
  if (pad_a != std::string::npos)
    out.insert(pad_a + kPadALine.size(), std::string(ActionKeyTable[0].engine_key) + "=A\r\n" +
                                             ActionKeyTable[1].engine_key + "=A\r\n");
  return out;
}

std::string PatchGame(std::string text) {
  char value[64];
  // Two decimals, so 0.3 is written as 0.30. The buffer of 64 bytes bounds the result.
  std::snprintf(value, sizeof(value), "DashInputTimeRequired=%.2f",
                FLAGS_qel_dash_hold_time_storage_().Load());
  text = ReplaceHoldTimes(text, value);
  if (FLAGS_qel_partner_camera_toggle_storage_().Load())
    text = ReplaceAll(std::move(text), "bUseHoldButtonPartnerPIPMode=true",
                      "bUseHoldButtonPartnerPIPMode=false");
  return text;
}

// Shrinks the padding text by growth bytes without cutting a line: whole lines are dropped from
// the end and line feeds fill what was dropped beyond the growth.
std::string ShrinkPadding(const std::string& text, size_t growth) {
  // The growth must not exceed the text's size, which PatchCoalesced checks first. Shrinking the 9
  // bytes of three lines "ab", "cd" and "ef" by 2 would cut the third, so the first two lines stay
  // with 6 bytes and one line feed brings the result to 7.
  size_t keep = text.size() - growth;
  while (keep > 0 && text[keep - 1] != '\n')
    --keep;
  std::string out = text.substr(0, keep);
  out.append(text.size() - growth - keep, '\n');
  return out;
}

}  // namespace

bool ReadFileBytes(const std::filesystem::path& path, std::string& bytes) {
  return fileio::ReadWholeFile(path, kMaxContainerBytes, bytes) == fileio::ReadStatus::kRead;
}

// Returns the patched file with the same number of bytes as the input, or an empty string if
// anything does not fit. The caller takes empty as the sign to mount nothing.
std::string PatchCoalesced(std::string_view bytes) {
  std::vector<Entry> entries;
  if (!Parse(bytes, entries)) {
    QEL_WARN("action_keys: coalesced.ini not understood");
    return {};
  }
  Entry* padding = nullptr;
  int inputs = 0;
  for (size_t i = 0; i + 1 < entries.size(); i += 2) {
    const std::string name = entries[i].Text();
    Entry& content = entries[i + 1];
    if (content.length < 1)
      continue;
    // The pointer stays valid because no entry is added or removed after parsing; later steps only
    // change contents.
    if (EndsWithIgnoringCase(name, "\\VMREditorKeyBindings.ini"))
      padding = &content;
    // Only the end of the path is compared and no backslash is asked for, so file names with
    // something in front of VMRInput.ini match as well.
    if (EndsWithIgnoringCase(name, "VMRInput.ini")) {
      std::optional<std::string> patched = PatchInput(content.Text());
      if (!patched) {
        QEL_WARN("action_keys: {} not understood", name);
        return {};
      }
      content.SetText(*patched);
      ++inputs;
    } else if (EndsWithIgnoringCase(name, "VMRGame.ini")) {
      content.SetText(PatchGame(content.Text()));
    }
  }
  if (inputs == 0 || !padding) {
    QEL_WARN("action_keys: coalesced.ini has no input configuration");
    return {};
  }
  // Measured while the padding is still untouched, so it is exactly what the padding must give up.
  // If the other entries gained 500 bytes, the padding has to lose 500; if they shrank, it is
  // filled up with line feeds.
  auto growth = static_cast<int64_t>(Write(entries).size()) - static_cast<int64_t>(bytes.size());
  std::string p = padding->Text();
  if (static_cast<int64_t>(p.size()) < growth) {
    QEL_WARN("action_keys: no room for the input configuration ({} bytes)", growth);
    return {};
  }
  if (growth < 0)
    p.append(static_cast<size_t>(-growth), '\n');
  else
    p = ShrinkPadding(p, static_cast<size_t>(growth));
  padding->SetText(p);
  std::string out = Write(entries);
  // A last check of the size rule: a result of any other length is thrown away.
  return out.size() == bytes.size() ? out : std::string();
}

std::string InputConfigMountPath(std::string_view game_link_target) {
  std::string target(game_link_target.empty() ? kDefaultGameTarget : game_link_target);
  // Separators at the end are removed because the appended folder begins with one; a doubled one
  // would give a different mount path.
  while (!target.empty() && (target.back() == '\\' || target.back() == '/'))
    target.pop_back();
  return target + kCookedFolder;
}

void MountInputConfig(rex::Runtime* runtime) {
  if (!runtime || !runtime->file_system())
    return;
  std::filesystem::path source =
      runtime->game_data_root() / "VMRGame" / "Config" / "Xenon" / "Cooked" / "coalesced.ini";
  std::string bytes;
  if (!ReadFileBytes(source, bytes)) {
    QEL_WARN("action_keys: cannot read {}", rex::path_to_utf8(source));
    return;
  }
  std::string patched = PatchCoalesced(bytes);
  if (patched.empty())
    return;
  std::filesystem::path folder = runtime->cache_root() / "input_config";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::path output = folder / "coalesced.ini";
  std::string existing;
  // The file is written only when it is missing or differs, so an unchanged configuration costs no
  // write at later starts. A folder that could not be created above shows up here as a failed
  // write.
  if (!ReadFileBytes(output, existing) || existing != patched) {
    if (fileio::WriteThroughTemporary(output, patched) != fileio::WriteStatus::kWritten) {
      QEL_WARN("action_keys: cannot write {}", rex::path_to_utf8(output));
      return;
    }
  }
  std::string target = runtime->file_system()->FindSymbolicLink("game:").value_or("");
  std::string mount = InputConfigMountPath(target);
  auto device = std::make_unique<rex::filesystem::HostPathDevice>(mount, folder, true, false);
  if (device->Initialize() && runtime->file_system()->RegisterDevice(std::move(device))) {
    // Marked only after the device is registered, since WeaponKeysHook relies on this mark before
    // it sends separate keys that only the patched configuration binds.
    MarkConfigMounted();
    QEL_INFO("action_keys: input configuration with separate keys at {}", mount);
    return;
  }
  QEL_WARN("action_keys: cannot mount {}", rex::path_to_utf8(folder));
}

}  // namespace qel::actionkeys
