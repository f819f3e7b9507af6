// The executable's resources, linked into this test as into the program:
// the icon group, the version record and the common-controls manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/this_program.hpp"

namespace {

// The null module means the running executable itself. The view points into its mapped image, so
// nothing is copied or freed, and a missing resource gives an empty view.
std::string_view resource_bytes(LPCWSTR name, LPCWSTR type) {
  const HRSRC found = FindResourceW(nullptr, name, type);
  if (!found) return {};
  const HGLOBAL loaded = LoadResource(nullptr, found);
  return {static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, found)};
}

#pragma pack(push, 2)
// Packing to 2 bytes matches the resource: an entry takes 14 bytes. With default alignment it
// would take 16, and every entry after the first would be read from the wrong place.
struct IconDirectoryEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bits_per_pixel;
  DWORD bytes;
  WORD id;
};
// The array is declared with one element, but count of them follow one another in the resource,
// starting at byte 6.
struct IconDirectory {
  WORD reserved;
  WORD type;
  WORD count;
  IconDirectoryEntry entries[1];
};
#pragma pack(pop)

TEST(ExecutableResources, IconGroupHoldsSixSizesAt32BitsInOrder) {
  const auto bytes = resource_bytes(MAKEINTRESOURCEW(32512), reinterpret_cast<LPCWSTR>(RT_GROUP_ICON));
  ASSERT_GE(bytes.size(), sizeof(IconDirectory));
  const auto* directory = reinterpret_cast<const IconDirectory*>(bytes.data());
  ASSERT_EQ(directory->count, 6);
  const int sizes[] = {32, 16, 24, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    const auto& entry = directory->entries[i];
    // A byte cannot hold 256, so an icon of that size stores 0: the last entry reads 0 and is
    // compared as 256.
    EXPECT_EQ(entry.width == 0 ? 256 : entry.width, sizes[i]) << i;
    EXPECT_EQ(entry.height == 0 ? 256 : entry.height, sizes[i]) << i;
    EXPECT_EQ(entry.bits_per_pixel, 32) << i;
  }
  // Windows finds the executable's icon through the group.
  EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512)), nullptr);
}

// The block name is the language and code page in hexadecimal, the same pair the Translation check
// below expects. A missing string gives an empty one, which fails the comparison.
std::wstring version_string(const std::vector<char>& info, const std::wstring& name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  const auto path = L"\\StringFileInfo\\000004b0\\" + name;
  if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return {};
  return std::wstring(value);
}

TEST(ExecutableResources, VersionRecordNamesTheProduct) {
  const auto own = qs::test::executable_path();
  // A size of 0 means that there is no version record; the vector is then empty and the test
  // stops.
  std::vector<char> info(GetFileVersionInfoSizeW(own.c_str(), nullptr));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(GetFileVersionInfoW(own.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // MAKELONG takes the low word first: (0, 1) is 0x00010000, major 1 and minor 0. With (0, 2)
  // below, the number reads 1.0.2.0.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 2));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 2));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  // The length is in bytes: 4 is one pair of WORDs, so indexes 0 and 1 are both there.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04b0);

  EXPECT_EQ(version_string(info, L"FileDescription"), L"Quillshade Desktop");
  EXPECT_EQ(version_string(info, L"ProductName"), L"Quillshade Desktop");
  EXPECT_EQ(version_string(info, L"FileVersion"), L"1.0.2");
  EXPECT_EQ(version_string(info, L"ProductVersion"), L"1.0.2");
  EXPECT_EQ(version_string(info, L"CompanyName"), L"Halvorind Inc.");
  EXPECT_NE(version_string(info, L"LegalCopyright").find(L"Halvorind"), std::wstring::npos);
}

TEST(ExecutableResources, ManifestAsksForCommonControlsSix) {
  const auto manifest = std::string(resource_bytes(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)));
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos)
      << manifest;
}

}  // namespace
