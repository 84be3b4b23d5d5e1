// kiln.exe's version resource, read from the built file as Windows reads it
// for the file's properties: the PE resource tree leads to the version block,
// whose fixed part holds the version numbers and whose string table holds
// the product name, the version text and the description.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/clients.h"

namespace {

constexpr uint32_t kVersionResourceType = 16;  // RT_VERSION
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;

uint32_t Read16(std::string_view bytes, size_t at) {
  if (at + 2 > bytes.size()) return 0;
  return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
}

uint32_t Read32(std::string_view bytes, size_t at) { return Read16(bytes, at) | Read16(bytes, at + 2) << 16; }

size_t AlignTo4(size_t at) { return (at + 3) & ~size_t{3}; }

// Where a PE file's resources lie.
struct TPeResources {
  std::string_view Section;  // the bytes of the section that holds the resources
  uint32_t SectionRva = 0;   // its address when loaded
  uint32_t TreeRva = 0;      // the address of the resource tree's root
};

std::optional<TPeResources> FindResources(std::string_view file) {
  if (!file.starts_with("MZ")) return std::nullopt;
  const size_t pe = Read32(file, 0x3C);
  if (file.substr(pe, 4) != std::string_view("PE\0\0", 4)) return std::nullopt;
  const size_t coff = pe + 4;
  const uint32_t sections = Read16(file, coff + 2);
  const uint32_t optional_size = Read16(file, coff + 16);
  const size_t optional = coff + 20;
  if (Read16(file, optional) != 0x20B) return std::nullopt;  // PE32+, as a 64-bit program is
  TPeResources resources;
  resources.TreeRva = Read32(file, optional + 112 + 2 * 8);  // data directory 2: the resources
  for (uint32_t i = 0; i < sections; ++i) {
    const size_t header = optional + optional_size + i * 40;
    const uint32_t rva = Read32(file, header + 12);
    const uint32_t raw_size = Read32(file, header + 16);
    const uint32_t raw_at = Read32(file, header + 20);
    if (resources.TreeRva < rva || resources.TreeRva >= rva + raw_size || raw_at + raw_size > file.size())
      continue;
    resources.Section = file.substr(raw_at, raw_size);
    resources.SectionRva = rva;
    return resources;
  }
  return std::nullopt;
}

// The first entry of the resource directory at `dir` (an offset in the
// section) whose id is `id`, or any first entry when `id` is absent: its
// offset field (a directory when the top bit is set, else a data entry).
std::optional<uint32_t> DirectoryEntry(std::string_view section, size_t dir, std::optional<uint32_t> id) {
  const uint32_t count = Read16(section, dir + 12) + Read16(section, dir + 14);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = dir + 16 + i * 8;
    if (!id || Read32(section, entry) == *id) return Read32(section, entry + 4);
  }
  return std::nullopt;
}

// The bytes of the first version resource, whatever its name and language.
std::optional<std::string_view> VersionBlock(const TPeResources& resources) {
  const std::string_view section = resources.Section;
  size_t dir = resources.TreeRva - resources.SectionRva;
  std::optional<uint32_t> entry = DirectoryEntry(section, dir, kVersionResourceType);
  for (int level = 0; level < 2 && entry && (*entry & 0x80000000u) != 0; ++level) {
    dir = (resources.TreeRva - resources.SectionRva) + (*entry & 0x7FFFFFFFu);
    entry = DirectoryEntry(section, dir, std::nullopt);
  }
  if (!entry || (*entry & 0x80000000u) != 0) return std::nullopt;
  const size_t data = (resources.TreeRva - resources.SectionRva) + *entry;
  const uint32_t rva = Read32(section, data);
  const uint32_t size = Read32(section, data + 4);
  if (rva < resources.SectionRva || rva - resources.SectionRva + size > section.size()) return std::nullopt;
  return section.substr(rva - resources.SectionRva, size);
}

// A UTF-16 text of ASCII characters from `at` up to its terminator, as
// ASCII; `at` moves past the terminator.
std::string AsciiOfUtf16(std::string_view bytes, size_t& at) {
  std::string text;
  for (; at + 2 <= bytes.size(); at += 2) {
    const uint32_t unit = Read16(bytes, at);
    if (unit == 0) {
      at += 2;
      break;
    }
    text += unit < 128 ? static_cast<char>(unit) : '?';
  }
  return text;
}

// What the version block holds: the fixed version numbers and every string
// of its string tables.
struct TVersionInfo {
  uint32_t FileVersionMs = 0, FileVersionLs = 0, ProductVersionMs = 0, ProductVersionLs = 0;
  std::map<std::string, std::string> Strings;
};

// Reads the node at `at` (wLength, wValueLength, wType, key, value,
// children) and those below it into `info`.
void ReadNode(std::string_view block, size_t at, int depth, TVersionInfo& info) {
  const size_t length = Read16(block, at);
  const size_t value_length = Read16(block, at + 2);
  if (length < 6 || at + length > block.size() || depth > 3) return;
  const std::string_view node = block.substr(at, length);
  size_t pos = 6;
  const std::string key = AsciiOfUtf16(node, pos);
  pos = AlignTo4(pos);
  if (depth == 0 && Read32(node, pos) == kFixedInfoSignature) {
    info.FileVersionMs = Read32(node, pos + 8);
    info.FileVersionLs = Read32(node, pos + 12);
    info.ProductVersionMs = Read32(node, pos + 16);
    info.ProductVersionLs = Read32(node, pos + 20);
  }
  if (depth == 3) {  // a string of a string table: its value in UTF-16 characters
    size_t value = pos;
    info.Strings[key] = value_length == 0 ? "" : AsciiOfUtf16(node, value);
    return;
  }
  // Past the node's own value: bytes (the root's fixed part, a translation
  // list), or UTF-16 characters when wType says text.
  pos = AlignTo4(pos + (Read16(block, at + 4) == 1 ? 2 * value_length : value_length));
  while (pos + 6 <= node.size()) {
    const size_t child_length = Read16(node, pos);
    if (child_length == 0) break;
    ReadNode(block, at + pos, depth + 1, info);
    pos = AlignTo4(pos + child_length);
  }
}

TEST(KilnExeResourcesTest, VersionResourceNamesTheProductVersionAndDescription) {
  const std::string exe = ClientBinary(TClientKind::Windows);
  if (exe.empty()) GTEST_SKIP() << "KILN_EXE is not set";
  const std::string file = ReadFile(exe);
  const std::optional<TPeResources> resources = FindResources(file);
  ASSERT_TRUE(resources) << exe << " holds no resource section";
  const std::optional<std::string_view> block = VersionBlock(*resources);
  ASSERT_TRUE(block) << exe << " holds no version resource";
  TVersionInfo info;
  ReadNode(*block, 0, 0, info);

  // The version the banner shows, as text and as the four numbers Windows compares.
  const std::string version = KILN_VERSION;
  uint32_t parts[3] = {0, 0, 0};
  ASSERT_EQ(std::sscanf(version.c_str(), "%u.%u.%u", &parts[0], &parts[1], &parts[2]), 3) << version;
  EXPECT_EQ(info.FileVersionMs, parts[0] << 16 | parts[1]);
  EXPECT_EQ(info.FileVersionLs, parts[2] << 16);
  EXPECT_EQ(info.ProductVersionMs, parts[0] << 16 | parts[1]);
  EXPECT_EQ(info.ProductVersionLs, parts[2] << 16);
  EXPECT_EQ(info.Strings["ProductName"], "kiln");
  EXPECT_EQ(info.Strings["ProductVersion"], version);
  EXPECT_EQ(info.Strings["FileVersion"], version);
  EXPECT_EQ(info.Strings["FileDescription"], "kiln - compile on a remote web server");
  EXPECT_EQ(info.Strings["OriginalFilename"], "kiln.exe");
}

}  // namespace
