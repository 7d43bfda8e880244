// The field set's display-template import fed damaged templates: each input
// is an ".itf" file the operator opens into one field set.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "Kiv2.h"
#include "fuzz_driver.h"
#include "platform/comptr.h"
#include "platform/registrar.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::ComPtr;

// Dictionary for the fuzz driver, mixing section and key names, range edges around 65536, byte
// order marks and stray bytes. The NUL token needs its explicit length of 1, because a string
// built from a plain literal would stop at the NUL and come out empty.
const std::vector<std::string>& IniTokens() {
  static const std::vector<std::string> tokens = {
      "[TEMPLATE]", "[FIELD1]", "[FIELD2]", "[FIELD65536]", "[", "]", "=", "\r\n", "\n", ";",
      "NUMFIELDS=", "DESCRIPTION=", "NAME=", "LENGTH=", "JUSTIFY=", "SAMPLE_TEXT=", "L", "C",
      "R", "Right", "center", "65536", "65537", "4294967295", "-1", "\xEF\xBB\xBF",
      std::string("\xFF\xFE", 2), std::string("\0", 1), "\xC3\xA9", "\xE9"};
  return tokens;
}

class ItfFuzz : public platform::test::FreshRegistry {
 protected:
  // Registration has to come before the ProgID lookup, which resolves through the registry.
  // `current` is set last, so it stays null if an assertion above it fails.
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.FieldSet", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IPersistFile,
                               file_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    path_ = Home() / "Score board.itf";
    wide_ = platform::Utf8ToUtf16(path_.string());
    current = this;
  }
  // The object is released before the base fixture takes its registry down.
  void TearDown() override {
    current = nullptr;
    file_.Reset();
    FreshRegistry::TearDown();
  }

 public:
  // Static so that its address can be handed over as a plain function, it reaches the fixture
  // through `current`. The temporary stream closes at the end of its statement, so the bytes are
  // on disk before Load opens the path.
  static int FuzzImport(const uint8_t* data, size_t size) {
    std::ofstream(current->path_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Failure codes are ignored on purpose, since a damaged template may be refused. Only S_OK is
    // counted.
    if (current->file_->Load(current->wide_.c_str(), 0) == S_OK) ++current->imported_;
    return 0;
  }

 private:
  static inline ItfFuzz* current = nullptr;
  ComPtr<IPersistFile> file_;
  fs::path path_;
  std::u16string wide_;

 protected:
  size_t imported_ = 0;
};

TEST_F(ItfFuzz, TemplateImportSurvivesDamagedTemplates) {
  platform::test::RunFuzzTarget("itf_import", fs::path(FUZZ_CORPUS) / "itf_import",
                                &ItfFuzz::FuzzImport, 120, IniTokens());
  // Without at least one successful import the run would have exercised nothing but the refusal
  // paths.
  EXPECT_GT(imported_, 0u);
}

}  // namespace
