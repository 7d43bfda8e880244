// The serial stream's settings in both saved forms: the XML form against a
// golden file, loads that keep each value's type, the binary layout of a
// fresh stream, and a configuration file through the stream collection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "persist_bytes.h"
#include "XmlFiles.h"
#include "com_fixture.h"
#include "platform/unicode.h"

namespace zlscom_test {
namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using ByteVector = std::vector<BYTE>;
using stream_test::LoadStreamBytes;
using stream_test::SaveStreamBytes;

constexpr const char16_t* kProtocolProgId = u"ZLSTestKit.FakeProtocol";

// Binary mode keeps line endings as they are on disk, so the golden comparison covers them too.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The settings of a serial stream as one comparable text.
std::string Settings(IZLStreamCom* stream) {
  // Types are printed beside the values of Port and Shared, because a load that turned a number
  // into text, or a 16-bit value into a 32-bit one, would otherwise go unnoticed.
  std::ostringstream out;
  Variant port;
  stream->get_Port(port.Out());
  out << "Port vt " << port.vt << " ";
  if (port.vt == VT_BSTR) out << platform::Utf16ToUtf8(Text(port));
  if (port.vt == VT_I4) out << port.lVal;
  Variant shared;
  stream->get_Shared(shared.Out());
  // A Shared of another type prints -999, so it cannot pass for a matching value.
  out << "; Shared vt " << shared.vt << " " << (shared.vt == VT_I2 ? shared.iVal : -999);
  // The order of this list fixes the order of the nine numbers in the text; kConfigured has to
  // follow it.
  for (auto get : {&IZLStreamCom::get_Baud, &IZLStreamCom::get_Parity, &IZLStreamCom::get_DataBits,
                   &IZLStreamCom::get_StopBits, &IZLStreamCom::get_ReadIntervalTimeout,
                   &IZLStreamCom::get_ReadTotalTimeoutMultiplier,
                   &IZLStreamCom::get_ReadTotalTimeoutConstant,
                   &IZLStreamCom::get_WriteTotalTimeoutMultiplier,
                   &IZLStreamCom::get_WriteTotalTimeoutConstant}) {
    // A getter that writes nothing leaves -1 in the text, which none of the expected settings
    // contains.
    LONG value = -1;
    (stream->*get)(&value);
    out << "; " << value;
  }
  Variant key(u"Mode");
  Variant mode;
  // Mode appears only if it exists as a 32-bit number. A lost item, or one of another type, leaves
  // a gap in the text and fails the comparison.
  if (SUCCEEDED(stream->GetNamedProperty(&key, mode.Out())) && mode.vt == VT_I4) out << "; Mode " << mode.lVal;
  LONG protocols = 0;
  stream->get_ProtocolCount(&protocols);
  out << "; protocols " << protocols;
  return out.str();
}

class PersistenceFixture : public ComFixture {
 protected:
  // The stream of the example: COM3 at 19200, even parity, Shared
  // as a 16-bit 1, a named item and the kit's protocol.
  void Configure(IZLStreamCom* stream) {
    // Only settings that differ from a fresh stream are put here; data bits, stop bits and
    // timeouts keep their defaults. The casts matter, because Settings expects Shared as VT_I2 and
    // Mode as VT_I4.
    ASSERT_EQ(stream->put_Port(Variant(u"COM3")), S_OK);
    ASSERT_EQ(stream->put_Baud(19200), S_OK);
    ASSERT_EQ(stream->put_Parity(2), S_OK);
    ASSERT_EQ(stream->put_Shared(Variant(static_cast<SHORT>(1))), S_OK);
    Variant key(u"Mode");
    ASSERT_EQ(stream->PutNamedProperty(&key, Variant(static_cast<LONG>(2))), S_OK);
    ComPtr<IZLSProtocol> protocol;
    ASSERT_EQ(stream->AddProtocol(Bstr(kProtocolProgId).Get(), protocol.ReleaseAndGetAddressOf()), S_OK);
    // The script is set on the protocol that AddProtocol returned. Settings counts protocols
    // without looking into them, so a lost "s1" would show only where whole files or byte strings
    // are compared.
    ASSERT_EQ(protocol->put_Script(Bstr(u"s1").Get()), S_OK);
  }

  // Files go under the fixture's Home directory.
  std::filesystem::path File(const char* name) const { return Home() / name; }
};

// 8 is VT_BSTR and 2 is VT_I2. The numbers that follow are baud 19200, parity 2, data bits 8, stop
// bits 0, then read interval 50, read multiplier 0, read constant 50, write multiplier 0 and write
// constant 0.
const char kConfigured[] =
    "Port vt 8 COM3; Shared vt 2 1; 19200; 2; 8; 0; 50; 0; 50; 0; 0; Mode 2; protocols 1";

TEST_F(PersistenceFixture, TheXmlFormMatchesItsGoldenFileAndLoadsBackEveryValueAndType) {
  Configure(stream_.Get());
  // Checking the configured stream before saving separates a failed setup from a fault in the
  // saved form.
  ASSERT_EQ(Settings(stream_.Get()), kConfigured);
  const std::filesystem::path file = File("com.xml");
  ASSERT_EQ(SaveObjectToXmlFile(stream_.Get(), platform::Utf8ToUtf16(file.string()).c_str(),
                                u"ZLStreamCom", TRUE, TRUE),
            S_OK);
  const std::filesystem::path golden =
      std::filesystem::path(ZLSCOM_TESTS_DIR) / "persistence" / "golden_com.xml";
  // The comparison is exact, so a change in element order, spacing or a default value in the XML
  // form requires a new golden file.
  EXPECT_EQ(ReadText(file), ReadText(golden));

  // The copy starts with default settings, so every configured value found in it must have come
  // from the file. The load path "/ZLStreamCom" names the root element given when saving.
  ComStream copy = MakeComStream();
  ASSERT_EQ(LoadObjectFromXmlFile(copy.stream.Get(), platform::Utf8ToUtf16(file.string()).c_str(),
                                  u"/ZLStreamCom"),
            S_OK);
  EXPECT_EQ(Settings(copy.stream.Get()), kConfigured);
}

TEST_F(PersistenceFixture, ANumericPortKeepsItsTypeThroughBothForms) {
  ASSERT_EQ(stream_->put_Port(Variant(static_cast<LONG>(4))), S_OK);
  const std::filesystem::path file = File("port.xml");
  ASSERT_EQ(SaveObjectToXmlFile(stream_.Get(), platform::Utf8ToUtf16(file.string()).c_str(),
                                u"ZLStreamCom", TRUE, TRUE),
            S_OK);
  ComStream fromXml = MakeComStream();
  // A fresh stream already has a numeric port, so its type alone would prove little. Starting from
  // the text COM9 means the load has to replace both type and value.
  ASSERT_EQ(fromXml.stream->put_Port(Variant(u"COM9")), S_OK);
  ASSERT_EQ(LoadObjectFromXmlFile(fromXml.stream.Get(), platform::Utf8ToUtf16(file.string()).c_str(),
                                  u"/ZLStreamCom"),
            S_OK);
  ComStream fromBytes = MakeComStream();
  // The same source stream goes through the binary form, into a copy of its own, so that neither
  // load can hide a failure of the other.
  ASSERT_EQ(LoadStreamBytes(fromBytes.stream.Get(), SaveStreamBytes(stream_.Get())), S_OK);
  for (IZLStreamCom* loaded : {fromXml.stream.Get(), fromBytes.stream.Get()}) {
    Variant port;
    ASSERT_EQ(loaded->get_Port(port.Out()), S_OK);
    EXPECT_EQ(port.vt, VT_I4);
    EXPECT_EQ(port.lVal, 4);
  }
}

TEST_F(PersistenceFixture, ABinaryRoundTripKeepsEveryValueAndType) {
  Configure(stream_.Get());
  const ByteVector bytes = SaveStreamBytes(stream_.Get());
  ComStream copy = MakeComStream();
  ASSERT_EQ(LoadStreamBytes(copy.stream.Get(), bytes), S_OK);
  EXPECT_EQ(Settings(copy.stream.Get()), kConfigured);
  // Saving the copy again must give identical bytes. This reaches what Settings does not print,
  // such as the protocol's script.
  EXPECT_EQ(SaveStreamBytes(copy.stream.Get()), bytes);
}

TEST_F(PersistenceFixture, TheBinaryFormOfAFreshStreamFollowsTheRecordLayout) {
  // A value is led by a two-byte type word, and numbers are stored low byte first. Port and Shared
  // can hold different types, so they carry a second type word: one for the record and one for the
  // value inside. Inserting, removing or reordering a record changes what existing saved streams
  // would load as.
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
      0x0B, 0x00, 0x00, 0x00,              // Monitor
      0x08, 0x00, 0x00, 0x00, 0x00, 0x00,  // Script
      0x03, 0x00, 0xD0, 0x07, 0x00, 0x00,  // TxWait
      0x03, 0x00, 0xB8, 0x0B, 0x00, 0x00,  // RxWait
      0x03, 0x00, 0x64, 0x00, 0x00, 0x00,  // MaxAsyncEventQueue
      0x0B, 0x00, 0x00, 0x00,              // Encrypt
      0x08, 0x00, 0x00, 0x00, 0x00, 0x00,  // SessionKey
      0x03, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,  // Port: its own type, then VT_I4 1
      0x03, 0x00, 0x80, 0x25, 0x00, 0x00,  // Baud 9600
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  // Parity
      0x03, 0x00, 0x08, 0x00, 0x00, 0x00,  // DataBits
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  // StopBits
      0x03, 0x00, 0x32, 0x00, 0x00, 0x00,  // ReadIntervalTimeout
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  // ReadTotalTimeoutMultiplier
      0x03, 0x00, 0x32, 0x00, 0x00, 0x00,  // ReadTotalTimeoutConstant
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  // WriteTotalTimeoutMultiplier
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  // WriteTotalTimeoutConstant
      0x02, 0x00, 0x02, 0x00, 0x00, 0x00,  // Shared: its own type, then VT_I2 0
  };
  // The sum checks the table itself before the stream is compared: 78 bytes up to and including
  // SessionKey, 8 for Port, nine numbers from Baud to WriteTotalTimeoutConstant at 6 each, and 6
  // for Shared, 146 in all.
  ASSERT_EQ(expected.size(), 78u + 8 + 9 * 6 + 6);
  const ByteVector saved = SaveStreamBytes(stream_.Get());
  EXPECT_EQ(saved, expected);
}

TEST_F(PersistenceFixture, AConfigurationFileKeepsASerialStreamThroughTheCollection) {
  // ASSERT_EQ returns from its function without a value, so the lambda returns void and hands the
  // object back through out.
  const auto create = [](const char16_t* progId, REFIID iid, void** out) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out), S_OK);
  };
  ComPtr<IZLStreams> streams;
  create(u"ZLStreams.ZLStreams", IID_IZLStreams, streams.ReleaseAndGetVoidAddressOf());
  ComPtr<IZLStream> line;
  create(u"ZLStreams.ZLStream", IID_IZLStream, line.ReleaseAndGetVoidAddressOf());
  // The general stream gets its serial type first; the query for IZLStreamCom below then has a
  // serial stream to reach.
  ASSERT_EQ(line->put_Type(Variant(kStreamComProgId)), S_OK);
  ComPtr<IZLStreamCom> serial;
  ASSERT_EQ(line->QueryInterface(IID_IZLStreamCom, serial.ReleaseAndGetVoidAddressOf()), S_OK);
  Configure(serial.Get());
  // Configuration went through the serial interface, but it is the general stream that joins the
  // collection, so the save has to carry the serial settings along with it.
  ASSERT_EQ(streams->Add(line.Get()), S_OK);

  const std::u16string file = platform::Utf8ToUtf16(File("RLMXConfig.xml").string());
  ASSERT_EQ(SaveObjectToXmlFile(streams.Get(), file.c_str(), u"Streams", TRUE, TRUE), S_OK);
  // Loading into a second, new collection means that its single item can come only from the file.
  ComPtr<IZLStreams> loaded;
  create(u"ZLStreams.ZLStreams", IID_IZLStreams, loaded.ReleaseAndGetVoidAddressOf());
  ASSERT_EQ(LoadObjectFromXmlFile(loaded.Get(), file.c_str(), u"/Streams"), S_OK);
  LONG count = 0;
  ASSERT_EQ(loaded->get_Count(&count), S_OK);
  ASSERT_EQ(count, 1);
  ComPtr<IZLStream> copy;
  // Items count from 0, so this is the one item asserted just above.
  ASSERT_EQ(loaded->get_Item(0, copy.ReleaseAndGetAddressOf()), S_OK);
  Variant type;
  ASSERT_EQ(copy->get_Type(type.Out()), S_OK);
  // After loading, the type reads as the ProgID with its version suffix, ".1".
  EXPECT_EQ(Text(type), u"ZLSCom.ZLStreamCom.1");
  ComPtr<IZLStreamCom> copySerial;
  ASSERT_EQ(copy->QueryInterface(IID_IZLStreamCom, copySerial.ReleaseAndGetVoidAddressOf()), S_OK);
  // The expected text is the same as for a stream saved alone, so being nested in a collection
  // must cost no value, type, named item or protocol.
  EXPECT_EQ(Settings(copySerial.Get()), kConfigured);
}

}  // namespace
}  // namespace zlscom_test
