/*
 * Checks the web pages embedded in the program against the built web folder they come from. The
 * fixture loads both sides, the asset object and a map of the files on disk, and its tests compare
 * keys, served bytes, stored Brotli streams and script hashes between them. The later tests build
 * small asset tables of their own with the Brotli helpers, to reach cases a proper build does not
 * contain, such as a wrong recorded size or an unsorted table. The folder named by QS_WEB_DIST is
 * read when the tests run, so it has to be the build the assets were made from.
 */
#include "config/assets/embedded_assets.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace qs::config {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const fs::path& path) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty result,
  // not an error.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file of the built web folder by its key ("/assets/x.js").
std::map<std::string, Bytes> built_files() {
  std::map<std::string, Bytes> files;
  const fs::path dist = QS_WEB_DIST;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    // The path relative to the folder, with forward slashes and one in front, is the key:
    // assets/x.js becomes "/assets/x.js". Folders themselves get no entry.
    if (entry.is_regular_file()) files["/" + entry.path().lexically_relative(dist).generic_string()] = read_file(entry.path());
  }
  return files;
}

// Decodes with the streaming decoder, which needs no size up front.
Bytes brotli_decode(const Bytes& stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  Bytes out;
  const std::uint8_t* next_in = stored.data();
  std::size_t available_in = stored.size();
  // This starting value only lets the loop begin. All input is handed over at once, so the loop
  // goes on only while the output buffer was too small; a stream that is cut off or damaged ends
  // it with another result, which the check after the loop reports.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[4096];
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder has moved next_out past the last byte it wrote, so only that part of the buffer
    // is taken. A round gives at most 4096 bytes; a file of 10000 needs at least three.
    out.insert(out.end(), buffer, next_out);
  }
  BrotliDecoderDestroyInstance(state);
  EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
  return out;
}

Bytes brotli_encode(const Bytes& content) {
  Bytes out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
  // `size` goes in as the room available and comes back as the length written, to which the buffer
  // is then cut. Empty content still gives a stream of at least one byte.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                    content.data(), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// GoogleTest makes a new fixture for each test, so a test may change `files`, as a lookup with []
// can, without affecting the others.
class BuiltPages : public ::testing::Test {
 protected:
  std::shared_ptr<fw::Assets> assets = make_embedded_assets();
  std::map<std::string, Bytes> files = built_files();
};

TEST_F(BuiltPages, EveryBuiltFileIsOneEntryUnderItsExactKey) {
  std::vector<std::string> keys;
  for (const auto& [key, stored] : assets->entries()) keys.push_back(key);
  std::vector<std::string> file_keys;
  for (const auto& [key, content] : files) file_keys.push_back(key);
  // The order of entries() is not relied on, so its keys are sorted; file_keys comes from a
  // std::map and is in that order already. Comparing whole lists also catches a key that is stored
  // twice.
  std::sort(keys.begin(), keys.end());

  EXPECT_EQ(keys, file_keys);
  EXPECT_TRUE(files.contains("/index.html"));
  EXPECT_TRUE(files.contains("/notice.html"));
  // Scripts, styles and the logo live under /assets/ with the build's hashed names.
  EXPECT_GE(std::count_if(keys.begin(), keys.end(), [](const std::string& k) { return k.starts_with("/assets/"); }), 4);
}

TEST_F(BuiltPages, LookupGivesTheBuiltFileDecompressed) {
  for (const auto& [key, content] : files) {
    SCOPED_TRACE(key);
    auto served = assets->get(key);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(*served, content);
  }
  EXPECT_NE(text_of(*assets->get("/notice.html")).find("id=\"notice\""), std::string::npos);
  EXPECT_NE(text_of(*assets->get("/index.html")).find("<title>Quillshade Desktop</title>"), std::string::npos);
}

TEST_F(BuiltPages, StoredBytesAreBrotliStreamsOfTheFiles) {
  std::size_t stored_total = 0;
  std::size_t served_total = 0;
  for (const auto& [key, stored] : assets->entries()) {
    SCOPED_TRACE(key);
    // A key that the folder lacks makes files[key] an empty entry, so a stray asset with content
    // fails here.
    EXPECT_EQ(brotli_decode(stored), files[key]);
    stored_total += stored.size();
    served_total += files[key].size();
  }
  // Only the totals are compared, because a very small file may grow when compressed.
  EXPECT_LT(stored_total, served_total);
}

TEST_F(BuiltPages, OnlyTheExactKeyFindsAnEntry) {
  // Each key is a near miss of a real one: other case, no leading slash or two of them, a dot
  // segment, something trailing, a query, a backslash or a bare folder. None may be normalised
  // into a hit.
  const char* misses[] = {
      "/Index.html",       "/INDEX.HTML",          "/notice.HTML", "index.html", "notice.html", "//index.html",
      "/./index.html",     "/index.html/",         "/index.html ", "/index.html?gate=1", "/", "",
      "\\index.html",      "/assets/",             "/assets",      "/dist/index.html",
      // A hashed name of another build of the pages.
      "/assets/notice-OYxVCmrc.css", "/assets/main-CWvOSGEK.js", "/assets/quillShadeNoBackground-6TDs_ONQ.svg",
  };
  for (const char* key : misses) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(assets->get(key).has_value());
  }
}

TEST_F(BuiltPages, HashedNameOfAnotherBuildOrOtherCaseFindsNothing) {
  int checked = 0;
  for (const auto& [key, content] : files) {
    if (!key.starts_with("/assets/")) continue;
    SCOPED_TRACE(key);
    // "name-TAGTAGTA.ext": the eight characters before the extension.
    std::size_t dot = key.rfind('.');
    ASSERT_GE(dot, 9u);
    // In "/assets/main-CWvOSGEK.js" the dot is at 21, so the dash must be at 12 and the tag fills
    // 13 to 20.
    ASSERT_EQ(key[dot - 9], '-');
    std::string other_build = key;
    // The second choice is for a tag that already is all A, where the replacement would otherwise
    // change nothing and the lookup would rightly succeed.
    other_build.replace(dot - 8, 8, other_build.substr(dot - 8, 8) == "AAAAAAAA" ? "BBBBBBBB" : "AAAAAAAA");
    EXPECT_FALSE(assets->get(other_build).has_value());

    std::string other_case = key;
    // The search starts at 8, just past "/assets/", so the case changes in the file name and not
    // in the folder: "main" becomes "Main".
    auto letter = std::find_if(other_case.begin() + 8, other_case.end(), [](char c) { return std::isalpha(c); });
    ASSERT_NE(letter, other_case.end());
    *letter = std::islower(*letter) ? std::toupper(*letter) : std::tolower(*letter);
    EXPECT_FALSE(assets->get(other_case).has_value());
    ++checked;
  }
  // Without this the test would pass if no key began with "/assets/", having checked nothing.
  EXPECT_GT(checked, 0);
}

TEST_F(BuiltPages, PagesAddNoScriptHashesOfTheirOwn) {
  std::vector<std::string> global(global_script_hashes().begin(), global_script_hashes().end());
  EXPECT_EQ(assets->csp_hashes("/notice.html"), global);
  EXPECT_EQ(assets->csp_hashes("/index.html"), global);

  std::vector<std::string> pages;
  for (const PageScriptHashes& page : page_script_hashes()) {
    pages.emplace_back(page.page);
    // Both pages must be listed, though with empty lists; that is why csp_hashes gives them
    // exactly the global list above.
    EXPECT_TRUE(page.hashes.empty()) << page.page;
  }
  EXPECT_EQ(pages, (std::vector<std::string>{"/index.html", "/notice.html"}));
}

TEST(ScriptHashes, GlobalListComesFirstThenThePagesOwn) {
  // Made-up values, each easy to tell apart, so that the result shows both which lists were used
  // and in what order.
  const std::vector<std::string> global = {"'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='",
                                           "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='",
                                           "'sha256-CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC='"};
  const std::string own = "'sha256-DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD='";
  EmbeddedAssets assets(embedded_asset_table(), global,
                        {{"/index.html", {}}, {"/notice.html", {}}, {"/other.html", {own}}});

  EXPECT_EQ(assets.csp_hashes("/notice.html"), global);
  EXPECT_EQ(assets.csp_hashes("/index.html"), global);
  // A page that is not listed still gets the global hashes. Page names are matched exactly, so
  // "/Other.html" below counts as not listed too.
  EXPECT_EQ(assets.csp_hashes("/unlisted.html"), global);
  std::vector<std::string> other = global;
  other.push_back(own);
  EXPECT_EQ(assets.csp_hashes("/other.html"), other);
  EXPECT_EQ(assets.csp_hashes("/Other.html"), global);
}

// A stored stream that does not decode to the recorded size is refused, not served short or long.
TEST(StoredStreams, OnlyAStreamOfExactlyTheRecordedSizeIsServed) {
  const Bytes content = read_file(fs::path(QS_WEB_DIST) / "notice.html");
  const Bytes stored = brotli_encode(content);
  const Bytes truncated(stored.begin(), stored.begin() + static_cast<long>(stored.size() / 2));
  const Bytes empty_stored = brotli_encode({});
  const Bytes garbage = {'<', 'h', 't', 'm', 'l', '>'};

  // The first three rows share one intact stream and differ only in the recorded size: exact, one
  // less and one more. For garbage the size is the length of the raw bytes, so handing them out
  // undecoded would be caught.
  const EmbeddedAsset table[] = {
      {"/exact", stored, content.size()},
      {"/recorded-short", stored, content.size() - 1},
      {"/recorded-long", stored, content.size() + 1},
      {"/truncated", truncated, content.size()},
      {"/not-brotli", garbage, garbage.size()},
      {"/empty", empty_stored, 0},
  };
  EmbeddedAssets assets(table, {}, {});

  EXPECT_EQ(assets.get("/exact"), content);
  // An empty file is a hit with no bytes, which is different from the missing value that the
  // refused streams give.
  EXPECT_EQ(assets.get("/empty"), Bytes{});
  for (const char* key : {"/recorded-short", "/recorded-long", "/truncated", "/not-brotli"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(assets.get(key).has_value());
  }
}

TEST(StoredStreams, LookupDoesNotDependOnTheTableOrder) {
  const Bytes first = {'a'};
  const Bytes second = {'b', 'b'};
  const Bytes third = {'c', 'c', 'c'};
  const Bytes s1 = brotli_encode(first), s2 = brotli_encode(second), s3 = brotli_encode(third);
  // The keys are in neither rising nor falling order, so a binary search on the table as it stands
  // would miss some: looking for "/z.js" it would go from "/a.js" to "/m.js" and stop. The
  // contents differ in length, so a mix-up of entries shows as well.
  const EmbeddedAsset table[] = {{"/z.js", s1, 1}, {"/a.js", s2, 2}, {"/m.js", s3, 3}};
  EmbeddedAssets assets(table, {}, {});

  EXPECT_EQ(assets.get("/z.js"), first);
  EXPECT_EQ(assets.get("/a.js"), second);
  EXPECT_EQ(assets.get("/m.js"), third);
}

}  // namespace
}  // namespace qs::config
