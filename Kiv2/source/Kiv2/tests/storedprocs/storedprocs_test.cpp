// The stored procedure from the core module, registered on a temporary
// registry with the data-table fixture (a driver-form source with scripted
// answers) and the fake driver module (a class that counts its instances):
// the link it runs its command on, the method command 0x1101, a procedure
// linked to itself, its persisted forms and its identity.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>
#include <string>

#include "DataTableFixture.h"
#include "FakeDriver.h"
#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/handles.h"
#include "platform/registrar.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

std::string Utf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Sets the tag and the union member by hand, so the value is typed VT_I4 exactly. Here it carries
// element IDs, for GetCommandByID and put_ElementID.
Variant I4(LONG value) {
  Variant v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// Binary mode keeps the bytes as they are on disk, so the comparison with the golden file also
// covers line endings. A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The helpers return values, so they check with EXPECT: gtest's ASSERT macros need a void
// function. A failed step inside a helper is therefore recorded while the test goes on with
// whatever the helper returned.
class StoredProcs : public platform::test::FreshRegistry {
 protected:
  // The base class has to go first, since the three registrations need the registry it sets up. A
  // failed ASSERT here makes gtest skip the test body, so no test runs with a class missing.
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_DATATABLE_FIXTURE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_FAKE_DRIVER_MODULE), S_OK);
  }

  // Resolves the ProgID through the registry to a CLSID and creates the object with the requested
  // interface, so each use also exercises the registration done in SetUp.
  template <class I>
  static ComPtr<I> New(const char16_t* progId, const IID& iid) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    ComPtr<I> object;
    EXPECT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object.ReleaseAndGetVoidAddressOf()),
        S_OK);
    return object;
  }
  static ComPtr<IKiv2StoredProc> NewProc() {
    return New<IKiv2StoredProc>(u"ZKiv2.StoredProc", IID_IKiv2StoredProc);
  }
  static ComPtr<IZLCACommand> NewCommand() {
    return New<IZLCACommand>(u"ZKiv2.Command", IID_IZLCACommand);
  }
  // A fixture driver answering `mime` and `value`, named `name`.
  static ComPtr<IKiv2Object> Driver(const char16_t* name, const char16_t* mime,
                                    const char16_t* value) {
    // One object is used through two interfaces: IKiv2Object for its place in the tree and
    // IFixtureSourceControl for the scripted answer. The name matters as well, because LinkSource
    // paths such as /Drv/Other are built from it.
    ComPtr<IKiv2Object> driver = New<IKiv2Object>(u"ZLFixture.TableSource", IID_IKiv2Object);
    EXPECT_EQ(driver->put_Name(Bstr(name).Get()), S_OK);
    ComPtr<IFixtureSourceControl> control;
    EXPECT_EQ(driver->QueryInterface(IID_IFixtureSourceControl, control.ReleaseAndGetVoidAddressOf()),
              S_OK);
    EXPECT_EQ(control->SetAnswer(Bstr(mime).Get(), Variant(value), S_OK), S_OK);
    return driver;
  }
  static LONG Executions(IKiv2Object* driver) {
    ComPtr<IFixtureSourceControl> control;
    EXPECT_EQ(driver->QueryInterface(IID_IFixtureSourceControl, control.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // Starts at -1 so that a Counts call that writes nothing cannot pass for a real count. The
    // four counters not needed here are passed as null.
    LONG executions = -1;
    control->Counts(nullptr, nullptr, nullptr, nullptr, &executions);
    return executions;
  }
  // The tag is tested before bstrVal is read, as the union may hold something else; a wrong type
  // then shows up as a readable mismatch. The length comes from SysStringLen, so embedded nulls
  // survive and a null BSTR gives an empty text.
  static std::string Text(const VARIANT& value) {
    if (value.vt != VT_BSTR) return "<not a string>";
    return Utf8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal)));
  }
  // Asking for the count creates an instance of the counted class, so the reading itself moves the
  // counter: two calls in a row differ by one. Comparisons between readings must allow for that.
  static LONG FakeInstances() {
    ComPtr<IFakeObject> counter = New<IFakeObject>(u"ZLFixture.FakeObject", IID_IFakeObject);
    LONG count = -1;
    EXPECT_EQ(counter->get_InstancesCreated(&count), S_OK);
    return count;
  }
  static std::string XmlOf(IUnknown* object) {
    ComPtr<IZLXmlPersist> persist;
    EXPECT_EQ(object->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()),
              S_OK);
    Bstr xml;
    EXPECT_EQ(persist->SaveXml(0, xml.Out()), S_OK);
    return Utf8(xml.View());
  }
  // Hands back the result of the load instead of checking it, so the caller states what it
  // expects.
  static HRESULT LoadXml(IUnknown* object, const std::string& xml) {
    ComPtr<IZLXmlPersist> persist;
    EXPECT_EQ(object->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return persist->LoadXml(0, Bstr(platform::Utf8ToUtf16(xml)).Get());
  }
};

TEST_F(StoredProcs, ANewProcedureAnswersItsIdentity) {
  ComPtr<IKiv2StoredProc> proc = NewProc();
  ASSERT_TRUE(proc);
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(proc->get_Command(command.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(command);
  // A null out pointer is answered with an error code, not dereferenced.
  EXPECT_EQ(proc->get_Command(nullptr), E_POINTER);
  Bstr text;
  EXPECT_EQ(proc->get_Typename(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"Stored Procedure");
  EXPECT_EQ(proc->get_TypeDescription(text.Out()), E_NOTIMPL);
  ComPtr<IPictureDisp> image;
  EXPECT_EQ(proc->get_TypeImage(image.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IPersistStreamInit> init;
  ASSERT_EQ(proc->QueryInterface(IID_IPersistStreamInit, init.ReleaseAndGetVoidAddressOf()), S_OK);
  // InitNew comes before the name is read, so the default name checked below is that of a freshly
  // initialised procedure.
  ASSERT_EQ(init->InitNew(), S_OK);
  Bstr name;
  EXPECT_EQ(proc->get_Name(name.Out()), S_OK);
  EXPECT_EQ(name.View(), u"Stored Procedure");
  Variant id;
  EXPECT_EQ(proc->get_ID(id.Out()), S_OK);
  EXPECT_EQ(Text(id), "{6171FF46-9A30-11D7-BAF1-0020ED33F64B}");

  ComPtr<IZLFileType> type;
  ASSERT_EQ(proc->QueryInterface(IID_IZLFileType, type.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(type->GetFilterText(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"Stored Procedure Files (*.xstp)|*.xstp||");
  // The three calls fix the matching rule: the extension is compared without regard to case, a
  // bare "xstp" with no dot counts too, and another extension gives S_FALSE. S_FALSE is a success
  // code, so a caller testing with SUCCEEDED would take a mismatch for a match.
  EXPECT_EQ(type->IsFileOfType(Bstr(u"C:\\Procs\\P.XSTP").Get()), S_OK);
  EXPECT_EQ(type->IsFileOfType(Bstr(u"xstp").Get()), S_OK);
  EXPECT_EQ(type->IsFileOfType(Bstr(u"a.xpag").Get()), S_FALSE);

  // These numbers are part of the contract with callers: 0x1101 is also the element ID under which
  // the tests below send Execute as a command. The const_cast is needed because GetIDsOfNames
  // takes an array of non-const strings.
  for (const auto& [member, dispid] :
       {std::pair<const char16_t*, DISPID>{u"Command", 0x1100}, {u"Execute", 0x1101}}) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(member)};
    DISPID found = -1;
    EXPECT_EQ(proc->GetIDsOfNames(IID_NULL, names, 1, 0x400, &found), S_OK);
    EXPECT_EQ(found, dispid);
  }

  // The method list describes Execute with its one out parameter.
  Variant info;
  ASSERT_EQ(proc->GetZLTypeInfo(info.Out()), S_OK);
  // The tag must be known to be VT_DISPATCH before pdispVal is read from the union.
  ASSERT_EQ(info.vt, VT_DISPATCH);
  ComPtr<IZLCAMessage> message;
  ASSERT_EQ(info.pdispVal->QueryInterface(IID_IZLCAMessage, message.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IZLCACommands> commands;
  ASSERT_EQ(message->get_Commands(commands.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLCACommand> execute;
  ASSERT_EQ(commands->GetCommandByID(I4(0x1101), execute.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(execute);
  EXPECT_EQ(execute->get_Name(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"Execute");
  EXPECT_EQ(execute->get_ShortDescription(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"Executes the stored procedure");
  ComPtr<IZLCAParameters> params;
  ASSERT_EQ(execute->get_Params(params.ReleaseAndGetAddressOf()), S_OK);
  LONG count = 0;
  ASSERT_EQ(params->get_Count(&count), S_OK);
  // Fatal on a mismatch, because the next step reads the parameter at index 0; parameters are
  // counted from 0.
  ASSERT_EQ(count, 1);
  ComPtr<IZLCAParameter> param;
  ASSERT_EQ(params->get_ParamByIndex(0, param.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(param->get_Name(text.Out()), S_OK);
  EXPECT_EQ(text.View(), u"pbstrMIME");
  LONG flags = 0;
  EXPECT_EQ(param->get_Flags(&flags), S_OK);
  EXPECT_EQ(flags, 2);
}

// Follows one procedure through its link's life: resolved on the first Execute, kept while
// LinkSource changes, resolved anew after Disconnect. The two drivers give different answers, so
// the MIME type alone tells which one ran the command.
TEST_F(StoredProcs, TheCommandRunsOnTheLinkedObject) {
  // Added to a driver without LinkSource: the driver answers unchanged.
  ComPtr<IKiv2Object> driver = Driver(u"Drv", u"text/xml", u"<score/>");
  ComPtr<IKiv2StoredProc> proc = NewProc();
  ASSERT_EQ(driver->AddChild(proc.Get()), S_OK);
  Bstr mime;
  Variant value;
  ASSERT_EQ(proc->Execute(mime.Out(), value.Out()), S_OK);
  EXPECT_EQ(mime.View(), u"text/xml");
  EXPECT_EQ(Text(value), "<score/>");
  EXPECT_EQ(Executions(driver.Get()), 1);

  // A changed LinkSource counts only after Disconnect.
  ComPtr<IKiv2Object> other = Driver(u"Other", u"text/plain", u"7");
  ASSERT_EQ(driver->AddChild(other.Get()), S_OK);
  ASSERT_EQ(proc->put_LinkSource(Bstr(u"/Drv/Other").Get()), S_OK);
  // The link made by the first Execute is still in use, so Drv answers with text/xml although
  // LinkSource already names Other.
  ASSERT_EQ(proc->Execute(mime.Out(), value.Out()), S_OK);
  EXPECT_EQ(mime.View(), u"text/xml");
  ASSERT_EQ(proc->Disconnect(), S_OK);
  ASSERT_EQ(proc->Execute(mime.Out(), value.Out()), S_OK);
  EXPECT_EQ(mime.View(), u"text/plain");
  EXPECT_EQ(Text(value), "7");

  // No command: S_FALSE and the outputs untouched.
  ASSERT_EQ(proc->put_Command(nullptr), S_OK);
  Variant untouched(u"same");
  Bstr keep(u"kept");
  // A plain copy of the pointer is passed, while keep goes on owning the string. Comparing
  // pointers afterwards is stricter than comparing text: it also catches a string replaced by an
  // equal one.
  BSTR before = keep.Get();
  BSTR out = before;
  EXPECT_EQ(proc->Execute(&out, &untouched), S_FALSE);
  EXPECT_EQ(out, before);
  EXPECT_EQ(Text(untouched), "same");

  // A LinkSource naming nothing: Connect succeeds, Execute fails.
  ComPtr<IKiv2StoredProc> lost = NewProc();
  ASSERT_EQ(driver->AddChild(lost.Get()), S_OK);
  ASSERT_EQ(lost->put_LinkSource(Bstr(u"/Drv/Nothing").Get()), S_OK);
  LONG error = -1;
  EXPECT_EQ(lost->Connect(&error), S_OK);
  Kiv2ObjectState state = Kiv2StateNone;
  EXPECT_EQ(lost->get_State(&state), S_OK);
  // The connected state says nothing about whether the link can be resolved: this procedure
  // reports it and still fails in Execute.
  EXPECT_EQ(state, Kiv2StateConnected);
  EXPECT_EQ(lost->Execute(mime.Out(), value.Out()), E_FAIL);
  ASSERT_EQ(driver->RemoveChild(lost.Get()), S_OK);
  ASSERT_EQ(driver->RemoveChild(proc.Get()), S_OK);
}

// The procedure runs its command on the driver while the driver, holding its
// own lock, connects its children (the procedure among them): neither may
// wait for the other. The fixture driver gives up on its lock after a bound,
// so a cycle shows as a late connection and an aborted command.
TEST_F(StoredProcs, ADriverConnectingItsChildrenWhileTheProcedureRunsOnIt) {
  // The same bound serves the driver's gate and the wait for the connection; the wait for the
  // command to reach the driver gets twice as long, 6000 ms.
  constexpr LONG kBoundMs = 3000;
  ComPtr<IKiv2Object> driver = Driver(u"Drv", u"text/xml", u"<score/>");
  ComPtr<IKiv2StoredProc> proc = NewProc();
  ASSERT_EQ(driver->AddChild(proc.Get()), S_OK);
  ComPtr<IFixtureSourceControl> control;
  ASSERT_EQ(driver->QueryInterface(IID_IFixtureSourceControl, control.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IKiv2Object> child;
  ASSERT_EQ(proc->QueryInterface(IID_IKiv2Object, child.ReleaseAndGetVoidAddressOf()), S_OK);
  // Manual-reset and initially unsignalled: once set, each event stays set, so it does not matter
  // whether the other side is already waiting.
  HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The gate applies to the next execution, so it must be in place before the thread below calls
  // Execute.
  ASSERT_EQ(control->GateNextExecution(entered, release, kBoundMs), S_OK);

  // launch::async is essential: a deferred task would not start until get(), and the wait for
  // entered would run out. If an ASSERT leaves the test early, the future's destructor waits for
  // the thread, and the objects captured by reference, declared earlier, are still alive then.
  auto execution = std::async(std::launch::async, [&] {
    Bstr mime;
    Variant value;
    return proc->Execute(mime.Out(), value.Out());
  });
  ASSERT_EQ(WaitForSingleObject(entered, 2 * kBoundMs), WAIT_OBJECT_0);
  // The command is under way on the driver, before the driver's lock.
  auto connection = std::async(std::launch::async, [&] {
    LONG error = -1;
    return control->ConnectUnderLock(child.Get(), &error);
  });
  // Measured before release is set, so true means the connection finished while the command was
  // still held at the gate.
  const bool connectedMeanwhile =
      connection.wait_for(std::chrono::milliseconds(kBoundMs)) == std::future_status::ready;
  // Must come before the get() calls, which would otherwise wait on a command still held at its
  // gate. The checks from here to the CloseHandle calls are EXPECTs, so a failure does not skip
  // the clean-up.
  SetEvent(release);
  EXPECT_TRUE(connectedMeanwhile) << "the driver's connection waited for the running procedure";
  EXPECT_EQ(connection.get(), S_OK);
  EXPECT_EQ(execution.get(), S_OK);
  EXPECT_EQ(Executions(driver.Get()), 1);
  CloseHandle(entered);
  CloseHandle(release);
  ASSERT_EQ(driver->RemoveChild(proc.Get()), S_OK);
}

TEST_F(StoredProcs, ExecuteAsAMethodCommandAnswersInTheResponse) {
  ComPtr<IKiv2Object> driver = Driver(u"Drv", u"text/xml", u"<score/>");
  ComPtr<IKiv2StoredProc> proc = NewProc();
  ASSERT_EQ(driver->AddChild(proc.Get()), S_OK);
  ComPtr<IZLCACommand> method = NewCommand();
  ASSERT_EQ(method->put_ElementID(I4(0x1101)), S_OK);
  ComPtr<IKiv2Object> target;
  ASSERT_EQ(proc->QueryInterface(IID_IKiv2Object, target.ReleaseAndGetVoidAddressOf()), S_OK);
  Bstr mime;
  Variant result;
  // With no parameters set, the method command is refused; the same command is accepted once
  // "mime" and "result" have been added below.
  EXPECT_EQ(target->ExecuteCommand(method.Get(), mime.Out(), result.Out()), E_UNEXPECTED);

  ASSERT_EQ(method->put_ParamValue(0, Bstr(u"mime").Get(), Variant(u"")), S_OK);
  ASSERT_EQ(method->put_ParamValue(0, Bstr(u"result").Get(), Variant()), S_OK);
  ASSERT_EQ(target->ExecuteCommand(method.Get(), mime.Out(), result.Out()), S_OK);
  // Two MIME types are in play: the out parameter describes the reply as a message, while the
  // driver's own text/xml travels inside the response as the value "mime".
  EXPECT_EQ(mime.View(), u"application/zlca-message");
  ComPtr<IZLCAResponse> response;
  ASSERT_EQ(method->get_Response(response.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLCAValues> values;
  ASSERT_EQ(response->get_Values(values.ReleaseAndGetAddressOf()), S_OK);
  Variant answered;
  // The response is read from the command object itself, under the same names the parameters were
  // given.
  ASSERT_EQ(values->get_ValueVar(Bstr(u"mime").Get(), answered.Out()), S_OK);
  EXPECT_EQ(Text(answered), "text/xml");
  ASSERT_EQ(values->get_ValueVar(Bstr(u"result").Get(), answered.Out()), S_OK);
  EXPECT_EQ(Text(answered), "<score/>");
  ASSERT_EQ(driver->RemoveChild(proc.Get()), S_OK);
}

TEST_F(StoredProcs, AProcedureLinkedToItselfNeitherRecursesNorLeaks) {
  // A plain command on itself goes through its own ExecuteCommand (one
  // that reads property values, so the command holds no reference to it).
  ComPtr<IKiv2StoredProc> proc = NewProc();
  ComPtr<IZLCACommand> properties = NewCommand();
  ASSERT_EQ(properties->put_ElementID(I4(0x7000001D)), S_OK);
  // The parameter names the property to read, and the response returns its value under that name:
  // "Name" comes back as "Self", set on the next line.
  ASSERT_EQ(properties->put_ParamValue(0, Bstr(u"Name").Get(), Variant()), S_OK);
  ASSERT_EQ(proc->put_Name(Bstr(u"Self").Get()), S_OK);
  // The procedure has neither a parent nor a LinkSource here, which is what makes it its own link.
  ASSERT_EQ(proc->put_Command(properties.Get()), S_OK);
  Bstr mime;
  Variant value;
  ASSERT_EQ(proc->Execute(mime.Out(), value.Out()), S_OK);
  EXPECT_EQ(mime.View(), u"application/zlca-message");
  ComPtr<IZLCAResponse> response;
  ASSERT_EQ(properties->get_Response(response.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLCAValues> values;
  ASSERT_EQ(response->get_Values(values.ReleaseAndGetAddressOf()), S_OK);
  Variant name;
  ASSERT_EQ(values->get_ValueVar(Bstr(u"Name").Get(), name.Out()), S_OK);
  EXPECT_EQ(Text(name), "Self");
  LONG error = -1;
  ASSERT_EQ(proc->Connect(&error), S_OK);

  // Its own Execute as its command is refused at once.
  ComPtr<IZLCACommand> method = NewCommand();
  ASSERT_EQ(method->put_ElementID(I4(0x1101)), S_OK);
  ASSERT_EQ(method->put_ParamValue(0, Bstr(u"mime").Get(), Variant(u"")), S_OK);
  ASSERT_EQ(method->put_ParamValue(0, Bstr(u"result").Get(), Variant()), S_OK);
  ASSERT_EQ(proc->put_Command(method.Get()), S_OK);
  // Running this command would mean Execute calling itself through ExecuteCommand without end, so
  // an error must come back instead.
  EXPECT_EQ(proc->Execute(mime.Out(), value.Out()), E_UNEXPECTED);
  // Going back to the harmless command shows that the refusal leaves nothing behind that blocks
  // later executions.
  ASSERT_EQ(proc->put_Command(properties.Get()), S_OK);
  ASSERT_EQ(proc->Execute(mime.Out(), value.Out()), S_OK);

  // Connected and executed, the last client's release frees it.
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(proc->QueryInterface(IID_IUnknown, unknown.ReleaseAndGetVoidAddressOf()), S_OK);
  proc.Reset();
  unknown->AddRef();
  // Release returns the references left. With proc reset, unknown holds the one that remains, so 1
  // means that neither the self link nor the command keeps the procedure alive.
  EXPECT_EQ(unknown->Release(), 1u);
  // The leak checker reports the object if anything still holds it.
}

TEST_F(StoredProcs, TheCommandIsSavedWithItsClassAndLoadedFromAllowedOnes) {
  ComPtr<IKiv2StoredProc> proc = NewProc();
  ComPtr<IPersistStreamInit> init;
  ASSERT_EQ(proc->QueryInterface(IID_IPersistStreamInit, init.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(init->InitNew(), S_OK);
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(proc->get_Command(command.ReleaseAndGetAddressOf()), S_OK);
  // get_Command hands out the procedure's own command, not a copy, so the name given here reaches
  // the saved file.
  ASSERT_EQ(command->put_Name(Bstr(u"Scores").Get()), S_OK);
  const fs::path path = Home() / "p.xstp";
  const std::u16string wide = platform::Utf8ToUtf16(path.string());
  ComPtr<IPersistFile> file;
  ASSERT_EQ(proc->QueryInterface(IID_IPersistFile, file.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(file->Save(wide.c_str(), TRUE), S_OK);
  EXPECT_EQ(ReadFile(path), ReadFile(fs::path(GOLDEN_DIR) / "storedproc.xstp"));

  ComPtr<IKiv2StoredProc> loaded = NewProc();
  // Keeping this reference across the load matters for the identity check: were the old command
  // freed, a new one could be placed at the same address and look like the same object.
  ComPtr<IZLCACommand> constructed;
  ASSERT_EQ(loaded->get_Command(constructed.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IPersistFile> loader;
  ASSERT_EQ(loaded->QueryInterface(IID_IPersistFile, loader.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(loader->Load(wide.c_str(), 0), S_OK);
  ComPtr<IZLCACommand> replaced;
  ASSERT_EQ(loaded->get_Command(replaced.ReleaseAndGetAddressOf()), S_OK);
  // Loading puts a new command object in place and does not fill in the existing one, so a pointer
  // fetched before Load no longer refers to the procedure's command.
  EXPECT_FALSE(platform::IsSameObject(replaced.Get(), constructed.Get()));
  Bstr name;
  EXPECT_EQ(replaced->get_Name(name.Out()), S_OK);
  EXPECT_EQ(name.View(), u"Scores");

  // A "Command" without a class, or of a class that is no command, keeps
  // the command the procedure holds.
  const LONG before = FakeInstances();
  for (const char* element :
       {"<Command xmlns=\"\" Name=\"X\"/>",
        "<Command xmlns=\"\" clsid=\"{8B51C3B2-6E2F-4D17-A4C9-3F0D2E1B7A01}\" Name=\"X\"/>"}) {
    SCOPED_TRACE(element);
    ComPtr<IKiv2StoredProc> target = NewProc();
    ComPtr<IZLCACommand> held;
    ASSERT_EQ(target->get_Command(held.ReleaseAndGetAddressOf()), S_OK);
    // An unusable Command element does not fail the load: the result is S_OK and the held command
    // stays.
    EXPECT_EQ(LoadXml(target.Get(), std::string("<StoredProc xmlns=\"urn:schemas-zanovar-com:kiv2\" "
                                                 "Name=\"P\">") +
                                         element + "</StoredProc>"),
              S_OK);
    ComPtr<IZLCACommand> after;
    ASSERT_EQ(target->get_Command(after.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(platform::IsSameObject(after.Get(), held.Get()));
  }
  // The extra one is the instance created by this second reading. An object created during a load
  // and then thrown away would make it before + 2, so the class must be turned down without being
  // instantiated.
  EXPECT_EQ(FakeInstances(), before + 1);

  // The stream form carries the command too; children are in no form.
  ComPtr<IZLBindContext> child = New<IZLBindContext>(u"ZKiv2.Table", IID_IZLBindContext);
  // The child is added before cloning and saving, so the zero count and the missing "Objects"
  // below show that children are left out, not that there were none.
  ASSERT_EQ(proc->AddChild(child.Get()), S_OK);
  ComPtr<IZLBindContext> copy;
  ASSERT_EQ(proc->Clone(copy.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IKiv2StoredProc> cloned;
  ASSERT_EQ(copy->QueryInterface(IID_IKiv2StoredProc, cloned.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(cloned->get_Command(replaced.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->get_Name(name.Out()), S_OK);
  EXPECT_EQ(name.View(), u"Scores");
  LONG children = -1;
  EXPECT_EQ(cloned->get_ChildCount(&children), S_OK);
  EXPECT_EQ(children, 0);
  EXPECT_EQ(XmlOf(proc.Get()).find("Objects"), std::string::npos);
}

}  // namespace
