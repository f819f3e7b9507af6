// The storage key in storage.key, protected with DPAPI in the test prefix.
#include <windows.h>
#include <wincrypt.h>
#include <dpapi.h>

#include <gtest/gtest.h>

#include <numeric>

#include "platform/windows/windows_platform.hpp"
#include "support/files.hpp"
#include "windows_support.hpp"

namespace qs::platform {
namespace {

using test::TempFolder;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class StorageKeyFile : public ::testing::Test {
 protected:
  std::filesystem::path key_file() const { return data_folder_ / L"storage.key"; }

  // Names only, without the path. Comparing the whole list also shows up a temporary file left
  // beside the key.
  std::vector<std::filesystem::path> folder_entries() const {
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(data_folder_)) names.push_back(entry.path().filename());
    return names;
  }

  TempFolder root_{L"qs-storage-key"};
  // Neither level below the temporary folder exists at first, so the first call for a key has to
  // create both. It is built from root_, which must stay declared before it.
  std::filesystem::path data_folder_ = root_.path() / L"Roaming" / L"com.halvorind.quillshade.desktop";
  WindowsPlatform platform_;
};

TEST_F(StorageKeyFile, FirstCallCreatesTheFolderAndAKeyThatLaterCallsReadBack) {
  const auto created = platform_.storage_key(data_folder_);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(folder_entries(), (std::vector<std::filesystem::path>{L"storage.key"}));
  const auto file = test::read_text(key_file());

  const auto again = platform_.storage_key(data_folder_);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, *created);
  // DPAPI gives a different blob each time it protects the same bytes, so an unchanged file shows
  // that the second call only read it.
  EXPECT_EQ(test::read_text(key_file()), file);

  const auto interactive = platform_.storage_key_interactive(data_folder_);
  ASSERT_TRUE(interactive);
  EXPECT_EQ(*interactive, *created);
}

TEST_F(StorageKeyFile, FileHoldsExactlyTheProtectedBlobOfTheKey) {
  const auto key = platform_.storage_key(data_folder_);
  ASSERT_TRUE(key);
  const auto blob = bytes_of(test::read_text(key_file()));
  EXPECT_GT(blob.size(), key->size());

  // The flag sets the direction: true protects, false opens. Opening the file's content must give
  // the bare key, with nothing stored around it.
  const auto opened = dpapi_protect(blob, false);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*opened, std::vector<std::uint8_t>(key->begin(), key->end()));
}

TEST_F(StorageKeyFile, NewKeysComeFromTheRandomSource) {
  // This source writes 1, 2, 3 and so on, up to 32 in the last byte of the key, so a key that is
  // altered or filled only in part would not match.
  WindowsPlatform counting({.random = [](std::span<std::uint8_t> bytes) -> Result<> {
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    return ok();
  }});
  const auto key = counting.storage_key(data_folder_);
  ASSERT_TRUE(key);
  StorageKey expected{};
  std::iota(expected.begin(), expected.end(), std::uint8_t{1});
  EXPECT_EQ(*key, expected);

  // The system's generator gives different keys for different folders.
  const auto first = platform_.storage_key(root_.path() / L"one");
  const auto second = platform_.storage_key(root_.path() / L"two");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_NE(*first, StorageKey{});
}

TEST_F(StorageKeyFile, AFailingRandomSourceWritesNothing) {
  WindowsPlatform broken({.random = [](std::span<std::uint8_t>) -> Result<> { return fail("no randomness"); }});
  const auto key = broken.storage_key(data_folder_);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message, "no randomness");
  // The random bytes are asked for before anything is created, so a failure leaves not even the
  // folder behind.
  EXPECT_FALSE(std::filesystem::exists(data_folder_));
}

TEST_F(StorageKeyFile, WrongLengthsAndDamagedFilesAreReportedAndLeftUntouched) {
  // Makes a blob that opens correctly but holds the given number of bytes, so the 31 and 33 cases
  // get past DPAPI and reach the length check. Should protecting fail, the empty text makes those
  // cases fail with another message.
  const auto sealed = [](std::size_t length) {
    const auto blob = dpapi_protect(std::vector<std::uint8_t>(length, 0x5a), true);
    return blob ? text_of(*blob) : std::string();
  };
  const struct {
    const char* what;
    std::string content;
    std::string error_start;
  } cases[] = {
      {"31 bytes", sealed(31), "storage.key holds 31 bytes, expected 32"},
      {"33 bytes", sealed(33), "storage.key holds 33 bytes, expected 32"},
      {"empty file", "", "CryptUnprotectData failed: "},
      {"garbage", "this is not a protected blob at all", "CryptUnprotectData failed: "},
      {"truncated blob", sealed(32).substr(0, 40), "CryptUnprotectData failed: "},
  };
  // Every case writes over the same file and then compares it after the call. A damaged file must
  // be reported, not replaced by a new key, because the old content would be lost for good.
  for (const auto& c : cases) {
    test::write_text(key_file(), c.content);
    const auto key = platform_.storage_key(data_folder_);
    ASSERT_FALSE(key) << c.what;
    EXPECT_TRUE(key.error().message.starts_with(c.error_start)) << c.what << ": " << key.error().message;
    EXPECT_EQ(test::read_text(key_file()), c.content) << c.what;
  }
}

TEST_F(StorageKeyFile, AFolderInPlaceOfTheFileIsUnreadable) {
  // The path exists but cannot be read as a file. It must not be taken for a missing key, which
  // would lead to creating one.
  std::filesystem::create_directories(key_file());
  const auto key = platform_.storage_key(data_folder_);
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error().message.starts_with("storage.key unreadable: ")) << key.error().message;
  EXPECT_GT(key.error().message.size(), std::string("storage.key unreadable: ").size());
}

TEST_F(StorageKeyFile, AFolderThatCannotBeCreatedGivesTheSystemTextAlone) {
  // A folder cannot be created below a plain file, so the call fails before storage.key plays any
  // part, and the message must not name it.
  test::write_text(root_.path() / L"blocker", "a file where a folder should be");
  const auto key = platform_.storage_key(root_.path() / L"blocker" / L"data");
  ASSERT_FALSE(key);
  EXPECT_FALSE(key.error().message.empty());
  EXPECT_FALSE(key.error().message.starts_with("storage.key")) << key.error().message;
  EXPECT_EQ(test::read_text(root_.path() / L"blocker"), "a file where a folder should be");
}

TEST(Dpapi, RoundTripsWithTheProgramsEntropy) {
  // The values include 0 and 255, so treating the bytes as text that ends at a zero would show.
  const std::vector<std::uint8_t> secret = {0, 1, 2, 250, 255};
  const auto sealed = dpapi_protect(secret, true);
  ASSERT_TRUE(sealed) << sealed.error().message;
  EXPECT_NE(*sealed, secret);
  const auto opened = dpapi_protect(*sealed, false);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, secret);

  // Without the entropy the blob does not open.
  auto blob = *sealed;
  DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
  DATA_BLOB out{};
  // The third argument is the entropy, left null here. The flag makes Windows fail rather than
  // show a prompt.
  EXPECT_FALSE(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  // Only filled if the call succeeds against expectation; such memory comes from the system and is
  // released with LocalFree.
  if (out.pbData) LocalFree(out.pbData);
}

}  // namespace
}  // namespace qs::platform
