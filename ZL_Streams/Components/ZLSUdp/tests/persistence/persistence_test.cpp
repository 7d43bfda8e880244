// The UDP stream's settings in both saved forms: the XML form against a
// golden file and its output list read in document order, the binary
// layout of the list, hostile binary records, and the packet size that is
// not kept.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "persist_bytes.h"
#include "CZLStreamUdp.h"
#include "XmlFiles.h"
#include "kit_registry.h"
#include "platform/unicode.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using ByteVector = std::vector<BYTE>;
using stream_test::LoadStreamBytes;
using stream_test::SaveStreamBytes;
namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

void PutLong(ByteVector& bytes, ULONG value) {
  const BYTE* raw = reinterpret_cast<const BYTE*>(&value);
  bytes.insert(bytes.end(), raw, raw + 4);
}

void PutText(ByteVector& bytes, std::u16string_view text) {
  if (text.empty()) return PutLong(bytes, 0);
  PutLong(bytes, static_cast<ULONG>((text.size() + 1) * 2));
  const BYTE* raw = reinterpret_cast<const BYTE*>(text.data());
  bytes.insert(bytes.end(), raw, raw + text.size() * 2);
  bytes.push_back(0);
  bytes.push_back(0);
}

class UdpPersistence : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSUDP_MODULE), S_OK);
    stream_ = Create();
    ASSERT_TRUE(stream_);
  }
  void TearDown() override {
    stream_.Reset();
    KitRegistry::TearDown();
  }
  static ComPtr<IZLStreamUdp> Create() {
    platform::ComObject<CZLStreamUdp>* created = nullptr;
    if (platform::ComObject<CZLStreamUdp>::CreateInstance(&created) != S_OK) return {};
    ComPtr<IZLStreamUdp> stream;
    created->InternalQueryInterface(IID_IZLStreamUdp, stream.ReleaseAndGetVoidAddressOf());
    return stream;
  }
  void Configure(IZLStreamUdp* stream) {
    ASSERT_EQ(stream->put_Port(40000), S_OK);
    ASSERT_EQ(stream->put_IgnoreLocal(VARIANT_TRUE), S_OK);
    ASSERT_EQ(stream->put_Broadcast(VARIANT_FALSE), S_OK);
    ASSERT_EQ(stream->put_LocalIP(Bstr(u"127.0.0.1").Get()), S_OK);
    ASSERT_EQ(stream->put_OutputList(0, Bstr(u"10.0.0.1").Get()), S_OK);
    ASSERT_EQ(stream->put_OutputList(1, Bstr(u"scoreboard.local").Get()), S_OK);
    ASSERT_EQ(stream->put_OutputList(2, Bstr(u"10.0.0.3").Get()), S_OK);
  }
  static std::vector<std::u16string> Outputs(IZLStreamUdp* stream) {
    LONG count = 0;
    stream->get_OutputCount(&count);
    std::vector<std::u16string> outputs;
    for (LONG i = 0; i < count; ++i) {
      Bstr text;
      stream->get_OutputList(i, text.Out());
      outputs.emplace_back(text.Get() ? std::u16string(text.Get(), SysStringLen(text.Get())) : u"");
    }
    return outputs;
  }
  fs::path File(const char* name) const { return Home() / name; }
  HRESULT LoadXml(IZLStreamUdp* stream, const fs::path& file) {
    return LoadObjectFromXmlFile(stream, platform::Utf8ToUtf16(file.string()).c_str(), u"/ZLStreamUdp");
  }

  ComPtr<IZLStreamUdp> stream_;
};

const std::vector<std::u16string> kOutputs = {u"10.0.0.1", u"scoreboard.local", u"10.0.0.3"};

TEST_F(UdpPersistence, TheXmlFormMatchesItsGoldenFileAndReloadsTheListInOrder) {
  Configure(stream_.Get());
  const fs::path file = File("udp.xml");
  ASSERT_EQ(SaveObjectToXmlFile(stream_.Get(), platform::Utf8ToUtf16(file.string()).c_str(), u"ZLStreamUdp",
                                TRUE, TRUE),
            S_OK);
  const std::string saved = ReadText(file);
  EXPECT_EQ(saved, ReadText(fs::path(ZLSUDP_TESTS_DIR) / "persistence" / "golden_udp.xml"));

  ComPtr<IZLStreamUdp> copy = Create();
  ASSERT_EQ(LoadXml(copy.Get(), file), S_OK);
  EXPECT_EQ(Outputs(copy.Get()), kOutputs);
  LONG port = 0;
  copy->get_Port(&port);
  EXPECT_EQ(port, 40000);

  // Document order counts, not the index; an index of 0 is passed over.
  WriteText(file, Replaced(saved, "output_index=\"2\"", "output_index=\"0\""));
  ASSERT_EQ(LoadXml(copy.Get(), file), S_OK);
  EXPECT_EQ(Outputs(copy.Get()), (std::vector<std::u16string>{u"10.0.0.1", u"10.0.0.3"}));
  // A valid index without "Value" ends the list there.
  WriteText(file, Replaced(saved, "Value=\"scoreboard.local\"", ""));
  LoadXml(copy.Get(), file);
  EXPECT_EQ(Outputs(copy.Get()), (std::vector<std::u16string>{u"10.0.0.1"}));
}

TEST_F(UdpPersistence, TheBinaryListLiesBetweenTheProtocolsAndTheFormatWord) {
  ASSERT_EQ(stream_->put_OutputList(0, Bstr(u"10.0.0.1").Get()), S_OK);
  ASSERT_EQ(stream_->put_OutputList(2, Bstr(u"b").Get()), S_OK);
  ByteVector expected;
  PutLong(expected, 0);  // no named items
  PutLong(expected, 0);  // no protocols
  PutLong(expected, 3);
  PutText(expected, u"10.0.0.1");
  PutText(expected, u"");
  PutText(expected, u"b");
  const ByteVector bytes = SaveStreamBytes(stream_.Get());
  ASSERT_GT(bytes.size(), expected.size() + 4);
  EXPECT_EQ(ByteVector(bytes.begin(), bytes.begin() + static_cast<long>(expected.size())), expected);
  const ByteVector formatWord = {0x00, 0x00, 0x01, 0x00};
  EXPECT_EQ(ByteVector(bytes.begin() + static_cast<long>(expected.size()),
                       bytes.begin() + static_cast<long>(expected.size()) + 4),
            formatWord);

  ComPtr<IZLStreamUdp> copy = Create();
  ASSERT_EQ(LoadStreamBytes(copy.Get(), bytes), S_OK);
  EXPECT_EQ(Outputs(copy.Get()), (std::vector<std::u16string>{u"10.0.0.1", u"", u"b"}));
  EXPECT_EQ(SaveStreamBytes(copy.Get()), bytes);
}

TEST_F(UdpPersistence, HostileBinaryRecordsFailCleanly) {
  Configure(stream_.Get());
  const ByteVector valid = SaveStreamBytes(stream_.Get());
  const auto withList = [&](const ByteVector& list) {
    ByteVector bytes;
    PutLong(bytes, 0);
    PutLong(bytes, 0);
    bytes.insert(bytes.end(), list.begin(), list.end());
    return bytes;
  };
  ByteVector tooMany;
  PutLong(tooMany, 201);
  ByteVector odd;
  PutLong(odd, 1);
  PutLong(odd, 7);
  odd.insert(odd.end(), 8, 0x41);
  ByteVector overlong;
  PutLong(overlong, 1);
  PutLong(overlong, 1000);
  overlong.insert(overlong.end(), 8, 0x41);
  ComPtr<IZLStreamUdp> copy = Create();
  EXPECT_EQ(LoadStreamBytes(copy.Get(), withList(tooMany)), E_UNEXPECTED);
  EXPECT_EQ(LoadStreamBytes(copy.Get(), withList(odd)), E_FAIL);
  EXPECT_EQ(LoadStreamBytes(copy.Get(), withList(overlong)), E_FAIL);
  for (size_t length = 0; length < valid.size(); ++length) {
    ComPtr<IZLStreamUdp> partial = Create();
    EXPECT_TRUE(FAILED(LoadStreamBytes(
        partial.Get(), ByteVector(valid.begin(), valid.begin() + static_cast<long>(length)))))
        << length;
  }
}

TEST_F(UdpPersistence, MaxPacketSizeIsNotKept) {
  ASSERT_EQ(stream_->put_MaxPacketSize(1000), S_OK);
  ComPtr<IZLStreamUdp> copy = Create();
  ASSERT_EQ(LoadStreamBytes(copy.Get(), SaveStreamBytes(stream_.Get())), S_OK);
  LONG size = 0;
  ASSERT_EQ(copy->get_MaxPacketSize(&size), S_OK);
  EXPECT_EQ(size, 512);
}

}  // namespace
