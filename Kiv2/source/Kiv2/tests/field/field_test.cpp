// The field of the core module with the data-table fixture source, both
// modules registered on a temporary registry: persistence (a golden file),
// the classes a file may name, connection and the source's notifications
// from its own thread, the row a field lives in, and the field's locks.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CXField.h"
#include "DataTableFixture.h"
#include "DataTableMaps.h"
#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/threads.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

std::string Utf8(const Bstr& text) { return platform::Utf16ToUtf8(text.View()); }

// Binary mode keeps the bytes as they are on disk, so the golden comparison is not disturbed by
// newline translation. A file that cannot be opened gives an empty string, which then shows up as
// a failed comparison.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Variant I4(LONG value) {
  Variant v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// VT_ERROR with DISP_E_PARAMNOTFOUND is the usual COM marker for an omitted optional argument,
// which differs from a VT_EMPTY value.
Variant NoParameter() {
  Variant v;
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

// The events a field raises, as its callback sink receives them.
struct EventLog {
  // Guards events, because Callback can run on the source's thread while the test reads the list.
  // Code that walks events directly has to take it too.
  std::mutex lock;
  std::vector<std::pair<UINT, Variant>> events;

  // Registered as a raw function pointer together with the log's address, so it is static and gets
  // its log through object. FieldUnder casts it to void*, so the compiler does not check this
  // signature against what the field calls.
  static void Callback(void* object, LONG_PTR, UINT code, VARIANT* param, void*) {
    auto* log = static_cast<EventLog*>(object);
    std::lock_guard<std::mutex> guard(log->lock);
    // A null param is logged as an empty Variant, so an event without a value still counts.
    log->events.emplace_back(code, param ? Variant(*param) : Variant());
  }
  // Takes the lock itself. std::mutex is not recursive, so a caller must not already hold it.
  size_t Count(UINT code) {
    std::lock_guard<std::mutex> guard(lock);
    size_t n = 0;
    for (const auto& event : events) n += event.first == code;
    return n;
  }
};

// A row as the field sees it: names come from a fixed answer, the table is
// whatever the test gives.
class FakeRow final : public IKiv2FieldContainer {
 public:
  // The caller receives a newly allocated string and has to free it. The counter lets a test prove
  // that a detached row is no longer consulted.
  HRESULT MakeUniqueFieldName(IKiv2Field*, BSTR wanted, BSTR* name) override {
    ++asked;
    // A null BSTR is a valid empty string: SysStringLen gives 0 for it, and the u"" fallback keeps
    // the pointer valid for the string constructor.
    lastWanted = std::u16string(wanted ? wanted : u"", SysStringLen(wanted));
    *name = SysAllocString(answer.c_str());
    return S_OK;
  }
  // Follows the COM rule for out parameters: the caller gets a reference of its own. A row in no
  // table answers S_FALSE with a null result, which is a success code, so callers must look at the
  // pointer too.
  HRESULT GetTable(IZLBindContext** result) override {
    *result = table;
    if (table) table->AddRef();
    return table ? S_OK : S_FALSE;
  }

  // Differs from the name the tests ask for, so a stored "Score_1" can only have come from the
  // row.
  std::u16string answer = u"Score_1";
  std::u16string lastWanted;
  int asked = 0;
  // Borrowed, not counted: the test has to keep the table alive for as long as the row points at
  // it.
  IZLBindContext* table = nullptr;
};

// Fixture whose helpers build fields, sources and commands through COM, as an outside client
// would. Helpers that return a value check with EXPECT, because gtest's ASSERT macros need a
// function returning void; tests therefore go on after a failed helper.
class Field : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    // The base has to set up the temporary registry first, so that the registrations below land
    // there.
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_DATATABLE_FIXTURE), S_OK);
  }

  // Goes through the ProgID and the class factory, so a broken registration of either fails here
  // before the field itself is tested.
  static ComPtr<IKiv2Field> NewField() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"ZKiv2.Field", &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CXField));
    ComPtr<IKiv2Field> field;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKiv2Field,
                               field.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return field;
  }

  static ComPtr<IFixtureSource> NewSource() {
    ComPtr<IFixtureSource> source;
    EXPECT_EQ(CoCreateInstance(CLSID_CFixtureSource, nullptr, CLSCTX_ALL, IID_IFixtureSource,
                               source.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return source;
  }

  // Reaches the test-side interface of a source, used to set answers, force failures, raise events
  // and read counters.
  static ComPtr<IFixtureSourceControl> Control(IUnknown* source) {
    ComPtr<IFixtureSourceControl> control;
    EXPECT_EQ(source->QueryInterface(IID_IFixtureSourceControl,
                                     control.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return control;
  }

  static ComPtr<IZLCACommand> NewCommand() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"ZKiv2.Command", &clsid), S_OK);
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLCACommand,
                               command.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return command;
  }

  // A field with a query, filed as a child of `source` (so its link
  // resolves there), with a callback sink on `log`.
  static ComPtr<IKiv2Field> FieldUnder(IFixtureSource* source, EventLog* log, bool query = true) {
    ComPtr<IKiv2Field> field = NewField();
    EXPECT_EQ(field->put_Name(Bstr(u"Home").Get()), S_OK);
    if (query) {
      EXPECT_EQ(field->put_Query(NewCommand().Get()), S_OK);
    }
    // The source now holds a reference to the field. A test that wants the field destroyed has to
    // call RemoveAllChildren as well as reset its own pointer.
    EXPECT_EQ(source->AddChild(field.Get()), S_OK);
    if (log) {
      ComPtr<IZLEventNotifyEx> notify;
      EXPECT_EQ(field->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()),
                S_OK);
      // The cookie is dropped and the sink is not withdrawn, so the log must outlive the field.
      // The tests declare the log before the field for this reason, since locals are destroyed in
      // reverse order.
      ULONG cookie = 0;
      EXPECT_EQ(notify->SetNotifyCallbackEx(log, reinterpret_cast<void*>(&EventLog::Callback), 0,
                                            &cookie),
                S_OK);
    }
    return field;
  }

  // The live counts drop when a registration is withdrawn, while advices and callbacks keep
  // counting those that were made. A registration that was made and undone thus reads advices 1
  // and liveAdvices 0.
  struct Counts {
    LONG liveAdvices = 0, liveCallbacks = 0, advices = 0, callbacks = 0, executions = 0;
  };
  static Counts CountsOf(IUnknown* source) {
    Counts c;
    Control(source)->Counts(&c.liveAdvices, &c.liveCallbacks, &c.advices, &c.callbacks,
                            &c.executions);
    return c;
  }

  // Gives the cookie the source handed out last. A test that needs the cookie of an earlier
  // connection must read it before connecting again.
  static LONG Cookie(IFixtureSource* source) {
    LONG cookie = 0;
    EXPECT_EQ(source->get_LastCookie(&cookie), S_OK);
    return cookie;
  }

  static Variant DataOf(IKiv2Field* field) {
    Variant data;
    EXPECT_EQ(field->get_Data(data.Out()), S_OK);
    return data;
  }

  static std::string XmlOf(IUnknown* object) {
    ComPtr<IZLXmlPersist> persist;
    EXPECT_EQ(object->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()),
              S_OK);
    Bstr xml;
    EXPECT_EQ(persist->SaveXml(0, xml.Out()), S_OK);
    return Utf8(xml);
  }

  // Hands the result back unchecked, so that the caller decides which outcome it expects.
  static HRESULT LoadXml(IUnknown* object, const std::string& xml) {
    ComPtr<IZLXmlPersist> persist;
    EXPECT_EQ(object->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return persist->LoadXml(0, Bstr(platform::Utf8ToUtf16(xml)).Get());
  }
};

// ---- Defaults and persistence -----------------------------------------------------------

TEST_F(Field, NewFieldDefaultsAndInitNew) {
  ComPtr<IKiv2Field> field = NewField();
  ASSERT_TRUE(field);
  EXPECT_EQ(DataOf(field.Get()).vt, VT_EMPTY);
  Bstr type;
  EXPECT_EQ(field->get_DataType(type.Out()), S_OK);
  // The data type starts as a null BSTR, whereas the name below is checked for zero length only.
  EXPECT_TRUE(type.IsNull());
  ComPtr<IZLCACommand> query;
  EXPECT_EQ(field->get_Query(query.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(query);
  ComPtr<IKiv2Style> style;
  EXPECT_EQ(field->get_Style(style.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(style);
  // Out variables start at the opposite of the expected value, so a getter that returns S_OK
  // without writing is caught.
  Kiv2ObjectState state = Kiv2StateConnected;
  EXPECT_EQ(field->get_State(&state), S_OK);
  EXPECT_EQ(state, Kiv2StateNone);
  VARIANT_BOOL enabled = VARIANT_FALSE, persist = VARIANT_TRUE;
  EXPECT_EQ(field->get_Enabled(&enabled), S_OK);
  EXPECT_EQ(field->get_Persist(&persist), S_OK);
  EXPECT_EQ(enabled, VARIANT_TRUE);
  EXPECT_EQ(persist, VARIANT_FALSE);
  LONG order = 0;
  EXPECT_EQ(field->get_Order(&order), S_OK);
  EXPECT_EQ(order, -1);
  Bstr name;
  EXPECT_EQ(field->get_Name(name.Out()), S_OK);
  EXPECT_EQ(name.Length(), 0u);
  Bstr description(u"x");
  EXPECT_EQ(field->get_TypeDescription(description.Out()), E_NOTIMPL);
  Bstr typeName;
  EXPECT_EQ(field->get_Typename(typeName.Out()), S_OK);
  EXPECT_EQ(typeName, u"Field");
  ComPtr<IPictureDisp> image;
  EXPECT_EQ(field->get_TypeImage(image.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(image);

  ComPtr<IPersistStreamInit> init;
  ASSERT_EQ(field->QueryInterface(IID_IPersistStreamInit, init.ReleaseAndGetVoidAddressOf()), S_OK);
  // The default name comes from InitNew, not from construction: the name is empty before this call
  // and "Field" after it.
  ASSERT_EQ(init->InitNew(), S_OK);
  EXPECT_EQ(field->get_Name(name.Out()), S_OK);
  EXPECT_EQ(name, u"Field");
  GUID id{};
  ComPtr<IZLBindContextPrivate> identity;
  ASSERT_EQ(field->QueryInterface(IID_IZLBindContextPrivate, identity.ReleaseAndGetVoidAddressOf()),
            S_OK);
  EXPECT_EQ(identity->GetID(&id), S_OK);
  EXPECT_TRUE(IsEqualGUID(id, CLSID_CXField));
  // A row attaches a field through this interface, see the row test below.
  ComPtr<IKiv2TablePrivate> tablePrivate;
  EXPECT_EQ(field->QueryInterface(IID_IKiv2TablePrivate, tablePrivate.ReleaseAndGetVoidAddressOf()),
            S_OK);
}

TEST_F(Field, SavesTheGoldenElementAndLoadsItBack) {
  ComPtr<IKiv2Field> field = NewField();
  ComPtr<IPersistStreamInit> init;
  ASSERT_EQ(field->QueryInterface(IID_IPersistStreamInit, init.ReleaseAndGetVoidAddressOf()), S_OK);
  // InitNew gives the name "Field" first, and put_Name then replaces it with the "Home" that gets
  // saved.
  ASSERT_EQ(init->InitNew(), S_OK);
  ASSERT_EQ(field->put_Name(Bstr(u"Home").Get()), S_OK);
  ComPtr<IZLCACommand> query = NewCommand();
  ASSERT_EQ(query->put_ParamValue(0, Bstr(u"Team").Get(), Variant(u"Hawks")), S_OK);
  ASSERT_EQ(field->put_Query(query.Get()), S_OK);
  ComPtr<IKiv2Style> style;
  ASSERT_EQ(CoCreateInstance(CLSID_CXStyle, nullptr, CLSCTX_ALL, IID_IKiv2Style,
                             style.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(style->put_HorizontalAlign(1), S_OK);
  ASSERT_EQ(field->put_Style(style.Get()), S_OK);
  ASSERT_EQ(field->put_DataType(Bstr(u"text/plain").Get()), S_OK);
  ASSERT_EQ(field->put_Data(I4(5)), S_OK);

  const std::string xml = XmlOf(field.Get());
  // Compares the exact text, so a change in element order, attributes or whitespace of the saved
  // form fails here until the golden file matches.
  EXPECT_EQ(xml, ReadFile(fs::path(FIELD_GOLDEN_DIR) / "field.xml"));

  ComPtr<IKiv2Field> loaded = NewField();
  ASSERT_EQ(LoadXml(loaded.Get(), xml), S_OK);
  // Saving the loaded copy must give the same text again, which covers parts that the separate
  // checks below do not read.
  EXPECT_EQ(XmlOf(loaded.Get()), xml);
  const Variant data = DataOf(loaded.Get());
  EXPECT_EQ(data.vt, VT_I4);
  EXPECT_EQ(data.lVal, 5);
  ComPtr<IKiv2Style> loadedStyle;
  ASSERT_EQ(loaded->get_Style(loadedStyle.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(loadedStyle);
  ComPtr<IPersist> styleClass;
  ASSERT_EQ(loadedStyle->QueryInterface(IID_IPersist, styleClass.ReleaseAndGetVoidAddressOf()),
            S_OK);
  CLSID clsid{};
  EXPECT_EQ(styleClass->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CXStyle));
  ComPtr<IZLCACommand> loadedQuery;
  ASSERT_EQ(loaded->get_Query(loadedQuery.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(loadedQuery);
  Variant team;
  EXPECT_EQ(loadedQuery->get_ParamValue(0, Bstr(u"Team").Get(), team.Out()), S_OK);
  // Asserted rather than expected, because bstrVal may be read only when the variant really holds
  // a string.
  ASSERT_EQ(team.vt, VT_BSTR);
  EXPECT_EQ(std::u16string_view(team.bstrVal), u"Hawks");
  Kiv2ObjectState state = Kiv2StateConnected;
  EXPECT_EQ(loaded->get_State(&state), S_OK);
  // Loading restores the query but does not connect the field.
  EXPECT_EQ(state, Kiv2StateNone);

  // The stream form carries the same.
  ComPtr<IZLXmlPersist> persist;
  ASSERT_EQ(field->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
  ComPtr<IUnknown> copy;
  ASSERT_EQ(persist->Clone(copy.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(XmlOf(copy.Get()), xml);
}

TEST_F(Field, EmptyPartsWriteNothingAndFilesNameOnlyTheirOwnClasses) {
  ComPtr<IKiv2Field> field = NewField();
  // A field without InitNew or any put has no query, no style and an empty value, so none of the
  // three elements may appear.
  const std::string bare = XmlOf(field.Get());
  EXPECT_EQ(bare.find("<Query"), std::string::npos) << bare;
  EXPECT_EQ(bare.find("<Style"), std::string::npos) << bare;
  EXPECT_EQ(bare.find("<Data"), std::string::npos) << bare;

  // A query element naming another class creates nothing.
  ComPtr<IFixtureSource> source = NewSource();
  ComPtr<IKiv2Field> loaded = NewField();
  const std::string foreign =
      "<Field xmlns=\"urn:schemas-zanovar-com:kiv2\" Name=\"F\">"
      "<Query clsid=\"{3C7E5A10-51B2-4C8E-9D41-7A0F2B6C1E10}\"/>"
      "<Style clsid=\"{3C7E5A10-51B2-4C8E-9D41-7A0F2B6C1E10}\"><align><horizontal>2</horizontal>"
      "</align></Style></Field>";
  // A foreign class is skipped, not treated as a load error: the call still succeeds and the two
  // parts simply stay null.
  EXPECT_EQ(LoadXml(loaded.Get(), foreign), S_OK);
  ComPtr<IZLCACommand> query;
  EXPECT_EQ(loaded->get_Query(query.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(query);
  // A style element naming another class is refused like any foreign class.
  ComPtr<IKiv2Style> style;
  ASSERT_EQ(loaded->get_Style(style.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(style);
  EXPECT_EQ(CountsOf(source.Get()).advices, 0);

  // The file form's root is "Field".
  const fs::path file = Home() / "field.xml";
  ComPtr<IPersistFile> persistFile;
  ASSERT_EQ(field->QueryInterface(IID_IPersistFile, persistFile.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(persistFile->Save(platform::Utf8ToUtf16(file.string()).c_str(), FALSE), S_OK);
  const std::string saved = ReadFile(file);
  EXPECT_NE(saved.find("<Field"), std::string::npos) << saved;
}

// ---- Connection and notifications -------------------------------------------------------

TEST_F(Field, SourceEventsRefreshOnlyForTheFieldsCookie) {
  struct Case {
    const char* what;
    UINT code;
    Variant param;  // VT_ERROR DISP_E_PARAMNOTFOUND: no parameter
    // Added to the real cookie. With a last cookie of 7, an offset of 1 sends 8, which is not the
    // cookie the field was given.
    LONG cookieOffset;
    bool refreshes;
  };
  // The text is a placeholder. The loop replaces it with the real cookie in decimal, so this case
  // differs from a match by type alone and shows that a string is not converted.
  Variant other;
  other.vt = VT_BSTR;
  other.bstrVal = SysAllocString(u"1");
  Variant ui4;
  ui4.vt = VT_UI4;
  std::vector<Case> cases;
  // A refresh needs three things at once: the code 0x08000003, an integer parameter of type VT_I4
  // or VT_UI4, and a value equal to the field's cookie. The four cases after the first two each
  // break one of them.
  cases.push_back({"VT_I4 cookie", 0x08000003, I4(0), 0, true});
  cases.push_back({"VT_UI4 cookie", 0x08000003, ui4, 0, true});
  cases.push_back({"another value", 0x08000003, I4(0), 1, false});
  cases.push_back({"another type", 0x08000003, other, 0, false});
  cases.push_back({"no parameter", 0x08000003, NoParameter(), 0, false});
  cases.push_back({"another code", 0x08000002, I4(0), 0, false});
  // Taken by reference because the parameter is filled in inside the loop. Every case builds its
  // own source, log and field, so no count carries over to the next.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IFixtureSource> source = NewSource();
    // The answer is ready before Connect. The cases that do not refresh still end with an empty
    // value, so connecting alone does not fetch it.
    ASSERT_EQ(Control(source.Get())->SetAnswer(Bstr(u"text/x-score").Get(), I4(21), S_OK), S_OK);
    EventLog log;
    ComPtr<IKiv2Field> field = FieldUnder(source.Get(), &log);
    LONG error = -1;
    ASSERT_EQ(field->Connect(&error), S_OK);
    EXPECT_EQ(error, 0);
    // Known only after Connect, which is why the case table cannot hold the final parameter.
    const LONG cookie = Cookie(source.Get()) + c.cookieOffset;
    if (c.param.vt == VT_I4) c.param.lVal = cookie;
    if (c.param.vt == VT_UI4) c.param.ulVal = static_cast<ULONG>(cookie);
    if (c.param.vt == VT_BSTR) {
      // Writing to the raw bstrVal member does not release the old string, so it is freed by hand
      // before it is replaced.
      SysFreeString(c.param.bstrVal);
      c.param.bstrVal = SysAllocString(platform::Utf8ToUtf16(std::to_string(cookie)).c_str());
    }
    // The checks that follow read the field at once, without waiting, so they depend on delivery
    // being finished when this call returns.
    ASSERT_EQ(Control(source.Get())->RaiseFromThread(c.code, c.param), S_OK);
    const Variant data = DataOf(field.Get());
    Bstr type;
    EXPECT_EQ(field->get_DataType(type.Out()), S_OK);
    if (c.refreshes) {
      EXPECT_EQ(data.vt, VT_I4);
      EXPECT_EQ(data.lVal, 21);
      EXPECT_EQ(type, u"text/x-score");
      EXPECT_EQ(log.Count(0x08000003), 1u);
      // Taken only after Count has returned, because Count locks the same mutex and would deadlock
      // under this guard.
      std::lock_guard<std::mutex> guard(log.lock);
      for (const auto& event : log.events)
        if (event.first == 0x08000003) {
          EXPECT_EQ(event.second.vt, VT_I4);
          // The field raises its own event with the parameter 0; it does not pass on the cookie it
          // received from the source.
          EXPECT_EQ(event.second.lVal, 0);
        }
    } else {
      EXPECT_EQ(data.vt, VT_EMPTY);
      EXPECT_EQ(log.Count(0x08000003), 0u);
    }
    EXPECT_EQ(field->Disconnect(), S_OK);
    source->RemoveAllChildren();
  }
}

TEST_F(Field, FailedRefreshKeepsTheValueAndExecuteCommandAnswersIt) {
  ComPtr<IFixtureSource> source = NewSource();
  EventLog log;
  ComPtr<IKiv2Field> field = FieldUnder(source.Get(), &log);
  ASSERT_EQ(field->put_DataType(Bstr(u"text/plain").Get()), S_OK);
  ASSERT_EQ(field->put_Data(I4(3)), S_OK);
  ASSERT_EQ(field->Connect(nullptr), S_OK);
  // Set after the value 3 is stored and the field is connected, so the refresh that fails has
  // something to lose.
  ASSERT_EQ(Control(source.Get())->SetAnswer(nullptr, Variant(), E_UNEXPECTED), S_OK);
  ASSERT_EQ(Control(source.Get())->RaiseFromThread(0x08000003, I4(Cookie(source.Get()))), S_OK);
  EXPECT_EQ(DataOf(field.Get()).lVal, 3);
  // A refresh that fails is silent: the old value stays and the field's listeners hear nothing.
  EXPECT_EQ(log.Count(0x08000003), 0u);

  Bstr mime;
  Variant value;
  // The source still answers with E_UNEXPECTED here, so S_OK and the value 3 show that the field
  // answers from its stored type and value instead of asking the source.
  EXPECT_EQ(field->ExecuteCommand(NewCommand().Get(), mime.Out(), value.Out()), S_OK);
  EXPECT_EQ(mime, u"text/plain");
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 3);
  EXPECT_EQ(field->ExecuteCommand(nullptr, mime.Out(), value.Out()), E_POINTER);
  EXPECT_EQ(field->Disconnect(), S_OK);
  source->RemoveAllChildren();
}

TEST_F(Field, ConnectResultsAndRegistrations) {
  {
    SCOPED_TRACE("connect twice");
    ComPtr<IFixtureSource> source = NewSource();
    EventLog log;
    ComPtr<IKiv2Field> field = FieldUnder(source.Get(), &log);
    ASSERT_EQ(field->Connect(nullptr), S_OK);
    // Connecting again replaces the first connection. The log shows it: 0x08000001 twice for the
    // two connects and 0x08000002 once for the drop in between, with one advice and one callback
    // left on the source.
    ASSERT_EQ(field->Connect(nullptr), S_OK);
    const Counts counts = CountsOf(source.Get());
    EXPECT_EQ(counts.liveAdvices, 1);
    EXPECT_EQ(counts.liveCallbacks, 1);
    EXPECT_EQ(log.Count(0x08000001), 2u);
    EXPECT_EQ(log.Count(0x08000002), 1u);
    EXPECT_EQ(field->Disconnect(), S_OK);
    EXPECT_EQ(CountsOf(source.Get()).liveAdvices, 0);
    EXPECT_EQ(CountsOf(source.Get()).liveCallbacks, 0);
    source->RemoveAllChildren();
  }
  {
    SCOPED_TRACE("query, no link source, no parent");
    ComPtr<IKiv2Field> field = NewField();
    ASSERT_EQ(field->put_Query(NewCommand().Get()), S_OK);
    // With neither a parent nor a link there is no source to resolve. The call fails and the state
    // stays at none.
    EXPECT_EQ(field->Connect(nullptr), E_NOTIMPL);
    Kiv2ObjectState state = Kiv2StateConnected;
    EXPECT_EQ(field->get_State(&state), S_OK);
    EXPECT_EQ(state, Kiv2StateNone);
  }
  {
    SCOPED_TRACE("source without IZLEventNotifyEx");
    ComPtr<IFixtureSource> source = NewSource();
    ComPtr<IKiv2Field> field = FieldUnder(source.Get(), nullptr);
    ASSERT_EQ(Control(source.Get())->SetMute(VARIANT_TRUE), S_OK);
    EXPECT_EQ(field->Connect(nullptr), E_NOINTERFACE);
    const Counts counts = CountsOf(source.Get());
    // The advice is made before the missing notification interface is noticed, and then undone:
    // one advice was made, none is live, and no callback was registered.
    EXPECT_EQ(counts.advices, 1);
    EXPECT_EQ(counts.liveAdvices, 0);
    EXPECT_EQ(counts.callbacks, 0);
    source->RemoveAllChildren();
  }
  {
    SCOPED_TRACE("linked by LinkSource, no query");
    ComPtr<IFixtureSource> source = NewSource();
    ComPtr<IFixtureSource> root = NewSource();
    ASSERT_EQ(root->put_Name(Bstr(u"Root").Get()), S_OK);
    ASSERT_EQ(source->put_Name(Bstr(u"Feed").Get()), S_OK);
    ASSERT_EQ(root->AddChild(source.Get()), S_OK);
    // The field sits under root but links to its sibling source, so the counters can tell the link
    // target from the parent.
    ComPtr<IKiv2Field> field = FieldUnder(root.Get(), nullptr, false);
    Bstr moniker;
    ASSERT_EQ(source->get_Moniker(moniker.Out()), S_OK);
    SCOPED_TRACE(Utf8(moniker));
    ASSERT_EQ(field->put_LinkSource(moniker.Get()), S_OK);
    EXPECT_EQ(field->Connect(nullptr), S_OK);
    EXPECT_EQ(CountsOf(source.Get()).liveCallbacks, 1);
    // An advice belongs to a query. Without one the field registers just its callback.
    EXPECT_EQ(CountsOf(source.Get()).advices, 0);
    // An explicit link takes precedence over the parent, so root sees no registration.
    EXPECT_EQ(CountsOf(root.Get()).callbacks, 0);
    EXPECT_EQ(field->Disconnect(), S_OK);
    EXPECT_EQ(CountsOf(source.Get()).liveCallbacks, 0);
    root->RemoveAllChildren();
  }
}

TEST_F(Field, DisconnectResults) {
  {
    SCOPED_TRACE("never connected");
    EventLog log;
    ComPtr<IFixtureSource> source = NewSource();
    ComPtr<IKiv2Field> field = FieldUnder(source.Get(), &log);
    EXPECT_EQ(field->Disconnect(), S_OK);
    // Disconnect raises 0x08000002 even when there was no connection to end.
    EXPECT_EQ(log.Count(0x08000002), 1u);
    source->RemoveAllChildren();
  }
  {
    SCOPED_TRACE("ClearNotifyEx fails");
    ComPtr<IFixtureSource> source = NewSource();
    ComPtr<IKiv2Field> field = FieldUnder(source.Get(), nullptr);
    ASSERT_EQ(field->Connect(nullptr), S_OK);
    ASSERT_EQ(Control(source.Get())->SetClearFailure(E_ACCESSDENIED), S_OK);
    // The error of the callback withdrawal is returned, but it does not stop the advice from being
    // withdrawn: liveCallbacks stays 1 and liveAdvices drops to 0.
    EXPECT_EQ(field->Disconnect(), E_ACCESSDENIED);
    EXPECT_EQ(CountsOf(source.Get()).liveCallbacks, 1);
    EXPECT_EQ(CountsOf(source.Get()).liveAdvices, 0);
    // Withdrawal has to work again before the field goes, since the retry happens on its last
    // release.
    ASSERT_EQ(Control(source.Get())->SetClearFailure(S_OK), S_OK);
    source->RemoveAllChildren();
    field.Reset();  // the last reference: the field retries
    EXPECT_EQ(CountsOf(source.Get()).liveCallbacks, 0);
  }
  {
    SCOPED_TRACE("withdrawal keeps failing");
    ComPtr<IFixtureSource> source = NewSource();
    ComPtr<IKiv2Field> field = FieldUnder(source.Get(), nullptr);
    ASSERT_EQ(field->Connect(nullptr), S_OK);
    // Read before the second Connect, which makes the source hand out a new cookie.
    const LONG first = Cookie(source.Get());
    ASSERT_EQ(Control(source.Get())->SetClearFailure(E_ACCESSDENIED), S_OK);
    EXPECT_EQ(field->Disconnect(), E_ACCESSDENIED);
    // A registration that could not be withdrawn does not block a new connection.
    EXPECT_EQ(field->Connect(nullptr), S_OK);
    const LONG second = Cookie(source.Get());
    source->RemoveAllChildren();
    field.Reset();
    // Both registrations stay on the source; neither reaches the freed field.
    EXPECT_EQ(CountsOf(source.Get()).liveCallbacks, 2);
    // Raises with both cookies after the field is gone. A call that still got through would run
    // the query, so the execution count has to stay 0.
    for (LONG cookie : {first, second})
      ASSERT_EQ(Control(source.Get())->RaiseFromThread(0x08000003, I4(cookie)), S_OK);
    EXPECT_EQ(CountsOf(source.Get()).executions, 0);
  }
}

TEST_F(Field, ReleasedWhileConnectedIsNeverCalledAgain) {
  ComPtr<IFixtureSource> source = NewSource();
  ComPtr<IKiv2Field> field = FieldUnder(source.Get(), nullptr);
  ASSERT_EQ(field->Connect(nullptr), S_OK);
  const LONG cookie = Cookie(source.Get());
  // Drops the source's reference, so that the Reset below releases the last one. Disconnect is
  // deliberately not called: destruction itself has to withdraw both registrations.
  source->RemoveAllChildren();
  field.Reset();
  const Counts counts = CountsOf(source.Get());
  EXPECT_EQ(counts.liveAdvices, 0);
  EXPECT_EQ(counts.liveCallbacks, 0);
  ASSERT_EQ(Control(source.Get())->RaiseFromThread(0x08000003, I4(cookie)), S_OK);
  EXPECT_EQ(CountsOf(source.Get()).executions, 0);
}

TEST_F(Field, UpdateValueAlwaysRaisesAndDataPutNever) {
  EventLog log;
  ComPtr<IFixtureSource> source = NewSource();
  ComPtr<IKiv2Field> field = FieldUnder(source.Get(), &log);
  ASSERT_EQ(field->UpdateValue(I4(9)), S_OK);
  // The same value again still raises, so there is no check for a change. Two updates and one
  // put_Data give a count of 2.
  ASSERT_EQ(field->UpdateValue(I4(9)), S_OK);
  ASSERT_EQ(field->put_Data(I4(10)), S_OK);
  EXPECT_EQ(log.Count(0x08000003), 2u);
  EXPECT_EQ(DataOf(field.Get()).lVal, 10);
  // Has no parent and no sink, which shows that UpdateValue does not need either of them.
  ComPtr<IKiv2Field> quiet = NewField();
  EXPECT_EQ(quiet->UpdateValue(I4(1)), S_OK);
  EXPECT_EQ(DataOf(quiet.Get()).lVal, 1);

  LONG referenced = 42;
  Variant reference;
  reference.vt = VT_BYREF | VT_I4;
  reference.plVal = &referenced;
  ASSERT_EQ(quiet->put_Data(reference), S_OK);
  reference.vt = VT_EMPTY;
  // Changed after the put: reading 42 and not 0 proves that the field stored the value itself as a
  // plain VT_I4 and kept no pointer to this variable.
  referenced = 0;
  EXPECT_EQ(DataOf(quiet.Get()).vt, VT_I4);
  EXPECT_EQ(DataOf(quiet.Get()).lVal, 42);
  source->RemoveAllChildren();
}

// ---- The row ------------------------------------------------------------------------------

TEST_F(Field, RowNamesTheFieldAndGivesItsTableAsParent) {
  ComPtr<IFixtureSource> table = NewSource();
  ComPtr<IKiv2Field> field = NewField();
  ComPtr<IKiv2TablePrivate> tablePrivate;
  ASSERT_EQ(field->QueryInterface(IID_IKiv2TablePrivate, tablePrivate.ReleaseAndGetVoidAddressOf()),
            S_OK);
  FakeRow row;
  ComPtr<IZLBindContext> tableContext;
  ASSERT_EQ(table->QueryInterface(IID_IZLBindContext, tableContext.ReleaseAndGetVoidAddressOf()),
            S_OK);
  row.table = tableContext.Get();
  ASSERT_EQ(tablePrivate->SetTableParent(static_cast<IKiv2FieldContainer*>(&row)), S_OK);
  ComPtr<IZLBindContext> parent;
  ASSERT_EQ(field->get_Parent(parent.ReleaseAndGetAddressOf()), S_OK);
  // The parent is the table that the row belongs to, not the row.
  EXPECT_EQ(parent.Get(), tableContext.Get());

  // The row is asked with "Score" and its answer "Score_1" is what gets stored, so put_Name need
  // not keep the name it was given.
  ASSERT_EQ(field->put_Name(Bstr(u"Score").Get()), S_OK);
  EXPECT_EQ(row.lastWanted, u"Score");
  Bstr name;
  ASSERT_EQ(field->get_Name(name.Out()), S_OK);
  EXPECT_EQ(name, u"Score_1");

  ASSERT_EQ(tablePrivate->SetTableParent(nullptr), S_OK);
  ASSERT_EQ(field->get_Parent(parent.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(parent);
  ASSERT_EQ(field->put_Name(Bstr(u"Score").Get()), S_OK);
  ASSERT_EQ(field->get_Name(name.Out()), S_OK);
  EXPECT_EQ(name, u"Score");
  // Still 1 from the first put_Name: once detached, the field keeps the wanted name without asking
  // the row.
  EXPECT_EQ(row.asked, 1);

  FakeRow loose;  // a row in no table
  ASSERT_EQ(tablePrivate->SetTableParent(static_cast<IKiv2FieldContainer*>(&row)), S_OK);
  // Moves the field from one row straight to another without detaching first. The parent must
  // follow the new row, and since that row has no table the getter gives S_OK with null.
  ASSERT_EQ(tablePrivate->SetTableParent(static_cast<IKiv2FieldContainer*>(&loose)), S_OK);
  ASSERT_EQ(field->get_Parent(parent.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(parent);
  // The rows live on the stack and are destroyed before the field, which was declared earlier, so
  // the field has to let go of them here.
  ASSERT_EQ(tablePrivate->SetTableParent(nullptr), S_OK);
}

// ---- Locks --------------------------------------------------------------------------------

TEST_F(Field, ConnectionNotificationsAndReadersRunTogether) {
  ComPtr<IFixtureSource> source = NewSource();
  ASSERT_EQ(Control(source.Get())->SetAnswer(Bstr(u"text/plain").Get(), I4(1), S_OK), S_OK);
  ComPtr<IKiv2Field> field = FieldUnder(source.Get(), nullptr);
  std::atomic<bool> done{false};
  // Counts the threads that reached their end, one for each of the three below.
  std::atomic<int> finished{0};

  HANDLE connector = platform::StartThread([&]() -> DWORD {
    for (int i = 0; i < 2000; ++i) {
      // Results are ignored on purpose. The test is about the three threads getting through
      // without a deadlock and leaving no registration behind.
      field->Connect(nullptr);
      field->Disconnect();
    }
    // Set after the last Disconnect and read by the other two loops as their signal to stop.
    done = true;
    ++finished;
    return 0;
  });
  HANDLE raiser = platform::StartThread([&]() -> DWORD {
    while (!done) {
      LONG cookie = 0;
      // The connector may withdraw this cookie before the raise below uses it, so events hit live,
      // replaced and withdrawn registrations alike.
      source->get_LastCookie(&cookie);
      Control(source.Get())->RaiseFromThread(0x08000003, I4(cookie));
    }
    ++finished;
    return 0;
  });
  HANDLE reader = platform::StartThread([&]() -> DWORD {
    while (!done) DataOf(field.Get());
    ++finished;
    return 0;
  });
  ASSERT_TRUE(connector && raiser && reader);
  // The time limit of 30 seconds turns a deadlock into a failed check instead of a test run that
  // hangs.
  EXPECT_EQ(platform::WaitForThread(connector, 30000, false), WAIT_OBJECT_0);
  EXPECT_EQ(platform::WaitForThread(raiser, 30000, false), WAIT_OBJECT_0);
  EXPECT_EQ(platform::WaitForThread(reader, 30000, false), WAIT_OBJECT_0);
  CloseHandle(connector);
  CloseHandle(raiser);
  CloseHandle(reader);
  EXPECT_EQ(finished.load(), 3);
  EXPECT_EQ(CountsOf(source.Get()).liveCallbacks, 0);
  source->RemoveAllChildren();
}

TEST_F(Field, InProcessCreationHandsOutCountZero) {
  EXPECT_EQ(CXField::CreateInstance(nullptr), E_POINTER);
  CXField* created = nullptr;
  ASSERT_EQ(CXField::CreateInstance(&created), S_OK);
  ComPtr<IKiv2Field> field;
  // The new object starts with a count of 0, so this QueryInterface takes the first reference and
  // the ComPtr becomes the owner.
  ASSERT_EQ(static_cast<IKiv2Field*>(created)->QueryInterface(IID_IKiv2Field,
                                                             field.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // A result of 2 proves that the ComPtr held the one reference until now; an object created with
  // a count of 1 would give 3 here.
  EXPECT_EQ(field->AddRef(), 2u);
  EXPECT_EQ(field->Release(), 1u);
  Bstr name;
  EXPECT_EQ(field->get_Name(name.Out()), S_OK);
  EXPECT_EQ(name.Length(), 0u);
}

// Late-bound clients may store these numbers, so a DISPID must keep its value even when members
// are added or reordered.
TEST_F(Field, DispidsOfTheTableInterfaces) {
  struct Case {
    const platform::TypeInfoObject& info;
    const char16_t* name;
    DISPID id;
  };
  const Case cases[] = {
      {zl_typeinfo::IKiv2Table, u"SetValue", 0x130D},
      {zl_typeinfo::IKiv2Table, u"ColumnCount", 0x1303},
      {zl_typeinfo::IKiv2Table, u"Field", 0x130B},
      {zl_typeinfo::IKiv2Column, u"Width", 0x1376},
      {zl_typeinfo::IKiv2Row, u"DeleteField", 0x1457},
      {zl_typeinfo::IKiv2Field, u"UpdateValue", 0x1700},
  };
  for (const Case& c : cases) {
    ITypeInfo* info = c.info.Get();
    // GetIDsOfNames takes non-const strings although it only reads them, hence the cast.
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
    MEMBERID id = 0;
    EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
    EXPECT_EQ(id, c.id);
  }
}

}  // namespace
