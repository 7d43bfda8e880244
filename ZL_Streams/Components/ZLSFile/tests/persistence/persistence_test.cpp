// The file stream's settings in both saved forms: the XML form against a
// golden file, the binary layout of a fresh stream, round trips of every
// value, and a configuration file through the stream collection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "persist_bytes.h"
#include "XmlFiles.h"
#include "file_fixture.h"
#include "platform/unicode.h"

namespace zlsfile_test {
namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using ByteVector = std::vector<BYTE>;
using stream_test::LoadStreamBytes;
using stream_test::SaveStreamBytes;

constexpr const char16_t* kProtocolProgId = u"ZLSTestKit.FakeProtocol";

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The settings of a file stream as one comparable text.
std::string Settings(IZLStreamFile* stream) {
  std::ostringstream out;
  for (auto get : {&IZLStreamFile::get_ReadPath, &IZLStreamFile::get_WritePath,
                   &IZLStreamFile::get_ReadUser, &IZLStreamFile::get_ReadPassword,
                   &IZLStreamFile::get_WriteUser, &IZLStreamFile::get_WritePassword}) {
    Bstr value;
    (stream->*get)(value.Out());
    out << platform::Utf16ToUtf8(Text(value.Get())) << "; ";
  }
  LONG interval = -1;
  stream->get_ReadInterval(&interval);
  out << interval;
  Variant key(u"Mode");
  Variant mode;
  if (SUCCEEDED(stream->GetNamedProperty(&key, mode.Out())) && mode.vt == VT_I4) out << "; Mode " << mode.lVal;
  LONG protocols = 0;
  stream->get_ProtocolCount(&protocols);
  out << "; protocols " << protocols;
  return out.str();
}

class FilePersistence : public FileFixture {
 protected:
  void Configure(IZLStreamFile* stream) {
    ASSERT_EQ(stream->put_ReadPath(Bstr(u"http://feeds.example/mlb/scores.xml").Get()), S_OK);
    ASSERT_EQ(stream->put_WritePath(Bstr(u"C:\\Feeds\\out.xml").Get()), S_OK);
    ASSERT_EQ(stream->put_ReadInterval(30), S_OK);
    ASSERT_EQ(stream->put_ReadUser(Bstr(u"reader").Get()), S_OK);
    ASSERT_EQ(stream->put_ReadPassword(Bstr(u"r-pw").Get()), S_OK);
    ASSERT_EQ(stream->put_WriteUser(Bstr(u"writer").Get()), S_OK);
    ASSERT_EQ(stream->put_WritePassword(Bstr(u"w-pw").Get()), S_OK);
    Variant key(u"Mode");
    ASSERT_EQ(stream->PutNamedProperty(&key, Variant(static_cast<LONG>(2))), S_OK);
    ComPtr<IZLSProtocol> protocol;
    ASSERT_EQ(stream->AddProtocol(Bstr(kProtocolProgId).Get(), protocol.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(protocol->put_Script(Bstr(u"s1").Get()), S_OK);
  }

  std::filesystem::path File(const char* name) const { return Home() / name; }
};

const char kConfigured[] =
    "http://feeds.example/mlb/scores.xml; C:\\Feeds\\out.xml; reader; r-pw; writer; w-pw; 30; "
    "Mode 2; protocols 1";

TEST_F(FilePersistence, TheXmlFormMatchesItsGoldenFileAndLoadsBackEveryValue) {
  Configure(stream_.Get());
  ASSERT_EQ(Settings(stream_.Get()), kConfigured);
  const std::filesystem::path file = File("file.xml");
  ASSERT_EQ(SaveObjectToXmlFile(stream_.Get(), platform::Utf8ToUtf16(file.string()).c_str(),
                                u"ZLStreamFile", TRUE, TRUE),
            S_OK);
  const std::filesystem::path golden =
      std::filesystem::path(ZLSFILE_TESTS_DIR) / "persistence" / "golden_file.xml";
  EXPECT_EQ(ReadText(file), ReadText(golden));
  // A file that holds passwords is the user's alone.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  FileStream copy = MakeFileStream();
  ASSERT_EQ(LoadObjectFromXmlFile(copy.stream.Get(), platform::Utf8ToUtf16(file.string()).c_str(),
                                  u"/ZLStreamFile"),
            S_OK);
  EXPECT_EQ(Settings(copy.stream.Get()), kConfigured);
}

TEST_F(FilePersistence, ABinaryRoundTripKeepsEveryValue) {
  Configure(stream_.Get());
  const ByteVector bytes = SaveStreamBytes(stream_.Get());
  FileStream copy = MakeFileStream();
  ASSERT_EQ(LoadStreamBytes(copy.stream.Get(), bytes), S_OK);
  EXPECT_EQ(Settings(copy.stream.Get()), kConfigured);
  EXPECT_EQ(SaveStreamBytes(copy.stream.Get()), bytes);
}

TEST_F(FilePersistence, TheBinaryFormOfAStreamFollowsTheRecordLayout) {
  ASSERT_EQ(stream_->put_ReadPath(Bstr(u"a").Get()), S_OK);
  ASSERT_EQ(stream_->put_ReadInterval(5), S_OK);
  const ByteVector expected = {
      0x00, 0x00, 0x00, 0x00,              // no named items
      0x00, 0x00, 0x00, 0x00,              // no protocols
      0x00, 0x00, 0x01, 0x00,              // the format word
      0x0B, 0x00, 0xFF, 0xFF,              // Enable
      0x08, 0x00, 0x00, 0x00, 0x00, 0x00,  // Name
      0x03, 0x00, 0x10, 0x27, 0x00, 0x00,  // BufferSize
      0x0B, 0x00, 0x00, 0x00,              // Unicode
      0x0B, 0x00, 0xFF, 0xFF,              // EnableRx
      0x0B, 0x00, 0xFF, 0xFF,              // EnableTx
      0x0B, 0x00, 0xFF, 0xFF,              // Monitor (on in the fixture)
      0x08, 0x00, 0x00, 0x00, 0x00, 0x00,  // Script
      0x03, 0x00, 0xD0, 0x07, 0x00, 0x00,  // TxWait
      0x03, 0x00, 0xB8, 0x0B, 0x00, 0x00,  // RxWait
      0x03, 0x00, 0x64, 0x00, 0x00, 0x00,  // MaxAsyncEventQueue
      0x0B, 0x00, 0x00, 0x00,              // Encrypt
      0x08, 0x00, 0x00, 0x00, 0x00, 0x00,  // SessionKey
      0x08, 0x00, 0x04, 0x00, 0x00, 0x00, 0x61, 0x00, 0x00, 0x00,  // ReadPath "a", its terminator
      0x08, 0x00, 0x00, 0x00, 0x00, 0x00,  // WritePath
      0x03, 0x00, 0x05, 0x00, 0x00, 0x00,  // ReadInterval
      0x08, 0x00, 0x00, 0x00, 0x00, 0x00,  // ReadUser
      0x08, 0x00, 0x00, 0x00, 0x00, 0x00,  // ReadPassword
      0x08, 0x00, 0x00, 0x00, 0x00, 0x00,  // WriteUser
      0x08, 0x00, 0x00, 0x00, 0x00, 0x00,  // WritePassword
  };
  EXPECT_EQ(SaveStreamBytes(stream_.Get()), expected);
}

TEST_F(FilePersistence, AConfigurationFileKeepsAFileStreamThroughTheCollection) {
  const auto create = [](const char16_t* progId, REFIID iid, void** out) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out), S_OK);
  };
  ComPtr<IZLStreams> streams;
  create(u"ZLStreams.ZLStreams", IID_IZLStreams, streams.ReleaseAndGetVoidAddressOf());
  ComPtr<IZLStream> line;
  create(u"ZLStreams.ZLStream", IID_IZLStream, line.ReleaseAndGetVoidAddressOf());
  ASSERT_EQ(line->put_Type(Variant(kStreamFileProgId)), S_OK);
  ComPtr<IZLStreamFile> file;
  ASSERT_EQ(line->QueryInterface(IID_IZLStreamFile, file.ReleaseAndGetVoidAddressOf()), S_OK);
  Configure(file.Get());
  ASSERT_EQ(streams->Add(line.Get()), S_OK);

  const std::filesystem::path path = File("RLMXConfig.xml");
  const std::u16string name = platform::Utf8ToUtf16(path.string());
  ASSERT_EQ(SaveObjectToXmlFile(streams.Get(), name.c_str(), u"Streams", TRUE, TRUE), S_OK);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ComPtr<IZLStreams> loaded;
  create(u"ZLStreams.ZLStreams", IID_IZLStreams, loaded.ReleaseAndGetVoidAddressOf());
  ASSERT_EQ(LoadObjectFromXmlFile(loaded.Get(), name.c_str(), u"/Streams"), S_OK);
  LONG count = 0;
  ASSERT_EQ(loaded->get_Count(&count), S_OK);
  ASSERT_EQ(count, 1);
  ComPtr<IZLStream> copy;
  ASSERT_EQ(loaded->get_Item(0, copy.ReleaseAndGetAddressOf()), S_OK);
  Variant type;
  ASSERT_EQ(copy->get_Type(type.Out()), S_OK);
  ASSERT_EQ(type.vt, VT_BSTR);
  EXPECT_EQ(Text(type.bstrVal), u"ZLSFile.ZLStreamFile.1");
  ComPtr<IZLStreamFile> copyFile;
  ASSERT_EQ(copy->QueryInterface(IID_IZLStreamFile, copyFile.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(Settings(copyFile.Get()), kConfigured);
}

}  // namespace
}  // namespace zlsfile_test
