// The fixture of the message model's tests: the Kiv2 module registered into
// a fresh registry per test, the test doubles in the process, and small
// helpers over the persistence interfaces.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "test_doubles.h"

namespace messagemodel {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

// Gives each test its own registry with the Kiv2 module registered in it, then offers static
// helpers that create objects by class id and move them through their XML, stream and file forms.
// The helpers reach the persistence interfaces through QueryInterface, so one helper serves every
// class under test. The load and save helpers for streams return the HRESULT to the test, which
// lets it assert on failures too. Helpers that return a value report problems with EXPECT, so a
// failed step is recorded and the helper carries on.
class MessageModel : public platform::test::FreshRegistry {
 protected:
  // The base class has to run first, because the module registration writes into the registry that
  // it prepares. A fatal failure here keeps the test body from running.
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_MODULE), S_OK);
  }

  // An ASSERT macro returns void, so a function with a result has to use EXPECT. A failed creation
  // is recorded and the pointer is returned as it stands.
  template <class I>
  static ComPtr<I> New(const CLSID& clsid) {
    ComPtr<I> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, platform::IidOf<I>(),
                               object.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return object;
  }

  // A null name skips put_Name and leaves the value unnamed, which differs from naming it with an
  // empty string.
  static ComPtr<IZLCAValue> NewValue(const char16_t* name, Variant value = Variant()) {
    ComPtr<IZLCAValue> item = New<IZLCAValue>(CLSID_CXValue);
    if (name) {
      EXPECT_EQ(item->put_Name(Bstr(name).Get()), S_OK);
    }
    EXPECT_EQ(item->put_Value(value), S_OK);
    return item;
  }

  static ComPtr<IZLCAElement> NewNamedElement(const char16_t* name) {
    ComPtr<IZLCAElement> item = New<IZLCAElement>(CLSID_CXElements);
    EXPECT_EQ(item->put_Name(Bstr(name).Get()), S_OK);
    return item;
  }

  static ComPtr<IZLCACommand> NewCommand() { return New<IZLCACommand>(CLSID_CXCommand); }
  // Tests cast the result to doubles::CCommandDouble to set its failure switches, so this must
  // yield the object itself and not a proxy.
  static ComPtr<IZLCACommand> NewCommandDouble() {
    return New<IZLCACommand>(doubles::CLSID_CommandDouble);
  }

  // The text is copied out because the view ends with the local Bstr.
  static std::u16string NameOf(IZLCAElement* item) {
    Bstr name;
    EXPECT_EQ(item->get_Name(name.Out()), S_OK);
    return std::u16string(name.View());
  }

  static std::u16string SaveXml(IUnknown* object) {
    ComPtr<IZLXmlPersist> persist;
    EXPECT_EQ(object->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
    Bstr xml;
    EXPECT_EQ(persist->SaveXml(0, xml.Out()), S_OK);
    return std::u16string(xml.View());
  }

  // Only the missing interface is a test failure here; the load result goes back to the caller,
  // who may expect an error.
  static HRESULT LoadXml(IUnknown* object, const std::u16string& xml) {
    ComPtr<IZLXmlPersist> persist;
    EXPECT_EQ(object->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
    return persist->LoadXml(0, Bstr(xml).Get());
  }

  // TRUE hands the memory block to the stream, which frees it on its last release.
  static ComPtr<IStream> NewStream() {
    ComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
    return stream;
  }

  // Needed between a save and a load on one stream, since the save leaves the position at the end.
  // A failed ASSERT leaves this helper, not the test that called it.
  static void Rewind(IStream* stream) {
    LARGE_INTEGER zero{};
    ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  }

  // Saves through IPersistStreamInit while LoadStream loads through IPersistStream, so a round
  // trip covers both interfaces.
  static HRESULT SaveStream(IUnknown* object, IStream* stream) {
    ComPtr<IPersistStreamInit> persist;
    EXPECT_EQ(object->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return persist->Save(stream, TRUE);
  }

  static HRESULT LoadStream(IUnknown* object, IStream* stream) {
    ComPtr<IPersistStream> persist;
    EXPECT_EQ(object->QueryInterface(IID_IPersistStream, persist.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return persist->Load(stream);
  }

  static ComPtr<IStream> StreamOf(const std::vector<unsigned char>& bytes) {
    ComPtr<IStream> stream = NewStream();
    ULONG written = 0;
    EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    Rewind(stream.Get());
    return stream;
  }

  // Starting at -1 keeps a getter that writes nothing from passing for an empty collection.
  static LONG CountOf(IZLCAElements* items) {
    LONG count = -1;
    EXPECT_EQ(items->get_Count(&count), S_OK);
    return count;
  }
  static LONG CountOf(IZLCAMappedElements* items) {
    LONG count = -1;
    EXPECT_EQ(items->get_Count(&count), S_OK);
    return count;
  }

  // Use it on filled positions: an empty one answers S_OK with a null command, which the next call
  // would dereference.
  static LONG CidOf(IZLCACommands* commands, LONG index) {
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(commands->get_Command(index, command.ReleaseAndGetAddressOf()), S_OK);
    LONG cid = 0;
    EXPECT_EQ(command->get_CID(&cid), S_OK);
    return cid;
  }

  // An empty position comes back as S_OK with a null pointer; the marker text makes that readable
  // in a failed comparison.
  static std::u16string ValueName(IZLCAValues* values, LONG index) {
    ComPtr<IZLCAValue> value;
    EXPECT_EQ(values->get_ValueByIndex(index, value.ReleaseAndGetAddressOf()), S_OK);
    return value ? NameOf(value.Get()) : u"(empty)";
  }

  // Binary mode keeps line endings as they are on disk. A file that cannot be opened reads as an
  // empty string, so a missing golden file shows up as a difference.
  static std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Saves `object` as a file and compares it with the golden file; reloads
  // the golden file into a new object of the same class and saves that too.
  // The golden files live in MESSAGEMODEL_GOLDEN_DIR.
  void ExpectGolden(IUnknown* object, const CLSID& clsid, const char* name) {
    SCOPED_TRACE(name);
    const std::filesystem::path path = Home() / name;
    ComPtr<IPersistFile> file;
    ASSERT_EQ(object->QueryInterface(IID_IPersistFile, file.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(file->Save(platform::Utf8ToUtf16(path.string()).c_str(), TRUE), S_OK);
    const std::string written = ReadBytes(path);
    const std::filesystem::path golden = std::filesystem::path(MESSAGEMODEL_GOLDEN_DIR) / name;
    // EXPECT lets the reload below run even when the text differs.
    EXPECT_EQ(written, ReadBytes(golden));
    ComPtr<IUnknown> copy = New<IUnknown>(clsid);
    ComPtr<IPersistFile> copyFile;
    copy->QueryInterface(IID_IPersistFile, copyFile.ReleaseAndGetVoidAddressOf());
    // Loads the golden file rather than the one just written, so the reader is tested against the
    // fixed text.
    ASSERT_EQ(copyFile->Load(platform::Utf8ToUtf16(golden.string()).c_str(), 0), S_OK);
    // A second name keeps the first output in place. Saving what was loaded must give the same
    // bytes again.
    const std::filesystem::path again = Home() / (std::string("again-") + name);
    ASSERT_EQ(copyFile->Save(platform::Utf8ToUtf16(again.string()).c_str(), TRUE), S_OK);
    EXPECT_EQ(ReadBytes(again), written);
  }

  // Constructed with the fixture, before SetUp, and destroyed after TearDown, so it spans the
  // whole test.
  doubles::Registration doubles_;
};

}  // namespace messagemodel
