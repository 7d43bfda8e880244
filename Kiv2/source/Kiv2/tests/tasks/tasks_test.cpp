// The task and the task manager of the core module on a temporary registry
// and data root: a task's fields, its XML and stream forms, Execute through
// the monikers of its commands, and the manager's list, task file and stream
// form.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kiv2.h"
#include "StreamPersistence.h"
#include "platform/atomicfile.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"
#include "platform/registrar.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/xmldom.h"
#include "registry_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

// Binary mode keeps the line ends as stored, so comparisons are byte for byte. A file that cannot
// be opened reads as an empty string, not as an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  // An ofstream creates no directories, so the parents come first. The temporary stream closes at
  // the end of its statement, and the text is on disk before a test loads it.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A golden file byte for byte; an element's text has no line end of its own,
// so `element` drops the one the file ends with.
std::string Golden(const char* name, bool element = false) {
  std::string text = ReadFile(fs::path(TASKS_GOLDEN_DIR) / name);
  while (element && !text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The length comes from SysStringLen, not from a terminator, so a zero inside the string survives:
// 'a', 0, 'b' gives three characters. A null BSTR and an empty one both come out as an empty
// string.
std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }

template <class I>
ComPtr<I> New(const char16_t* progId, REFIID iid) {
  // The class is looked up by ProgID in the registry, so New depends on the registration made in
  // Tasks::SetUp. The checks are EXPECT because gtest's ASSERT macros can only be used in
  // functions that return void.
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << platform::Utf16ToUtf8(progId);
  ComPtr<I> object;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return object;
}

// The result owns the reference that QueryInterface hands out. Used as a temporary, it is released
// at the end of the full statement, so a raw pointer taken from it with Get() should not be kept
// beyond that.
template <class Q>
ComPtr<Q> As(IUnknown* object, REFIID iid) {
  ComPtr<Q> result;
  EXPECT_EQ(object->QueryInterface(iid, result.ReleaseAndGetVoidAddressOf()), S_OK);
  return result;
}

ComPtr<IKiv2Task> NewTask() { return New<IKiv2Task>(u"ZKiv2.Task", IID_IKiv2Task); }
ComPtr<IKiv2TaskManager> NewManager() {
  return New<IKiv2TaskManager>(u"ZKiv2.TaskManager", IID_IKiv2TaskManager);
}

ComPtr<IZLCACommand> NewCommand(const char16_t* object, LONG id, bool nameParam) {
  ComPtr<IZLCACommand> command = New<IZLCACommand>(u"ZKiv2.Command", IID_IZLCACommand);
  EXPECT_EQ(command->put_Object(Bstr(object).Get()), S_OK);
  EXPECT_EQ(command->put_ElementID(Variant(id)), S_OK);
  if (nameParam) {
    // The parameter goes in with an empty value: the name alone asks the question. ExpectRun later
    // looks for the answer under the same name in the command's response.
    EXPECT_EQ(command->put_ParamValue(0, Bstr(u"Name").Get(), Variant()), S_OK);
  }
  return command;
}

ComPtr<IZLCAMessage> NewMessage(const std::vector<ComPtr<IZLCACommand>>& commands) {
  ComPtr<IZLCAMessage> message = New<IZLCAMessage>(u"ZKiv2.Message", IID_IZLCAMessage);
  // The tests keep their own pointers to these commands and read the responses from them after a
  // run, so the message has to hold the command objects themselves, not copies.
  for (const auto& command : commands) EXPECT_EQ(message->AddCommand(command.Get()), S_OK);
  return message;
}

// The values of a response, by name.
std::vector<std::pair<std::u16string, Variant>> ResponseOf(IZLCACommand* command) {
  // A command without a response, a response without values and an empty value list all give the
  // same empty result. Callers read an empty result as "this command was not delivered".
  std::vector<std::pair<std::u16string, Variant>> answers;
  ComPtr<IZLCAResponse> response;
  if (FAILED(command->get_Response(response.ReleaseAndGetAddressOf())) || !response) return answers;
  ComPtr<IZLCAValues> values;
  if (FAILED(response->get_Values(values.ReleaseAndGetAddressOf())) || !values) return answers;
  LONG count = 0;
  values->get_Count(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IZLCAValue> value;
    values->get_ValueByIndex(i, value.ReleaseAndGetAddressOf());
    Bstr name;
    value->get_Name(name.Out());
    Variant v;
    value->get_Value(v.Out());
    answers.emplace_back(Text(name.Get()), std::move(v));
  }
  return answers;
}

// A plain copy of a task's fields, for comparing two tasks or one task at two moments. The message
// is not part of it, so tests that care about the message check it separately.
struct Fields {
  LONG taskType, enable, taskMode, modeValue, dayOfWeek;
  std::u16string description, name, misc, machineInfo;
  VARTYPE startType;
  double startDate;
};

Fields Read(IKiv2Task* task) {
  // Zeroed first, so a getter that fails without writing leaves a 0 to compare, not an
  // indeterminate number.
  Fields f{};
  task->get_TaskType(&f.taskType);
  task->get_Enable(&f.enable);
  task->get_TaskMode(&f.taskMode);
  task->get_ModeValue(&f.modeValue);
  task->get_DayOfWeek(&f.dayOfWeek);
  Bstr text;
  task->get_Description(text.Out());
  f.description = Text(text.Get());
  task->get_Name(text.Out());
  f.name = Text(text.Get());
  task->get_Misc(text.Out());
  f.misc = Text(text.Get());
  task->get_MachineInfo(text.Out());
  f.machineInfo = Text(text.Get());
  Variant start;
  task->get_StartTime(start.Out());
  f.startType = start.vt;
  // The date member of the VARIANT is meaningful only under VT_DATE. Any other type gives 0, so
  // two empty starts compare equal.
  f.startDate = start.vt == VT_DATE ? start.date : 0;
  return f;
}

// One check per field, so a failure names the field that differs. The start date is compared
// exactly, which means that a saved form has to bring back the same double.
void ExpectSame(const Fields& a, const Fields& b) {
  EXPECT_EQ(a.taskType, b.taskType);
  EXPECT_EQ(a.enable, b.enable);
  EXPECT_EQ(a.taskMode, b.taskMode);
  EXPECT_EQ(a.modeValue, b.modeValue);
  EXPECT_EQ(a.dayOfWeek, b.dayOfWeek);
  EXPECT_EQ(a.description, b.description);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.misc, b.misc);
  EXPECT_EQ(a.machineInfo, b.machineInfo);
  EXPECT_EQ(a.startType, b.startType);
  EXPECT_EQ(a.startDate, b.startDate);
}

// Every field set; the start a date (15 March 2023).
void Fill(IKiv2Task* task, const char16_t* name, LONG base) {
  // The four numbers differ from each other, so swapped fields show up: base 10 gives type 11,
  // mode 12, mode value 13 and day 14. A failed ASSERT leaves only Fill, not the test that called
  // it.
  ASSERT_EQ(task->put_TaskType(base + 1), S_OK);
  VARIANT start;
  VariantInit(&start);
  start.vt = VT_DATE;
  // An OLE date counts days from 30 December 1899, so 45000.0 is midnight on that day. A whole
  // number is exact in a double, which suits the exact comparison in ExpectSame.
  start.date = 45000.0;
  ASSERT_EQ(task->put_StartTime(start), S_OK);
  ASSERT_EQ(task->put_Enable(1), S_OK);
  ASSERT_EQ(task->put_TaskMode(base + 2), S_OK);
  ASSERT_EQ(task->put_ModeValue(base + 3), S_OK);
  ASSERT_EQ(task->put_DayOfWeek(base + 4), S_OK);
  ASSERT_EQ(task->put_Description(Bstr(u"Nightly scores").Get()), S_OK);
  ASSERT_EQ(task->put_Name(Bstr(name).Get()), S_OK);
  ASSERT_EQ(task->put_Misc(Bstr(u"m").Get()), S_OK);
  ASSERT_EQ(task->put_MachineInfo(Bstr(u"host").Get()), S_OK);
}

class Tasks : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    // This has to follow the base SetUp, so that the module's classes are registered in this
    // test's fresh registry. Every New call in the tests relies on it.
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
  }
  void TearDown() override {
    // Switches the write fault off even when a test stopped between setting and clearing it;
    // otherwise the saves of a later test could fail.
    platform::SetAtomicWriteFaultForTesting(-1);
    FreshRegistry::TearDown();
  }

  static ComPtr<IXMLDOMDocument2> Document() {
    return New<IXMLDOMDocument2>(u"MSXML2.DOMDocument.4.0", IID_IXMLDOMDocument2);
  }

  // The task saved into a "TASK" element, as the element's text.
  static std::string SaveToElement(IKiv2Task* task, ComPtr<IXMLDOMElement>* out = nullptr) {
    ComPtr<IXMLDOMDocument2> document = Document();
    ComPtr<IXMLDOMElement> element;
    EXPECT_EQ(document->createElement(Bstr(u"TASK").Get(), element.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IXMLDOMNode> added;
    document->appendChild(element.Get(), added.ReleaseAndGetAddressOf());
    // The task writes its fields as children of the element it is given. The name "TASK" comes
    // from the caller, not from the task.
    EXPECT_EQ(As<IZLXmlPersist>(task, IID_IZLXmlPersist)->Save(0, element.Get()), S_OK);
    Bstr xml;
    element->get_xml(xml.Out());
    if (out) *out = element;
    return platform::Utf16ToUtf8(Text(xml.Get()));
  }

  static ComPtr<IKiv2Task> LoadFromXml(const std::string& xml, HRESULT expected = S_OK) {
    ComPtr<IXMLDOMDocument2> document = Document();
    VARIANT_BOOL ok = VARIANT_FALSE;
    // loadXML answers S_FALSE for text it cannot parse, so S_OK here also proves that the test's
    // XML is well formed. `expected` applies to the task's own Load only.
    EXPECT_EQ(document->loadXML(Bstr(platform::Utf8ToUtf16(xml)).Get(), &ok), S_OK);
    ComPtr<IXMLDOMElement> root;
    document->get_documentElement(root.ReleaseAndGetAddressOf());
    ComPtr<IKiv2Task> task = NewTask();
    EXPECT_EQ(As<IZLXmlPersist>(task.Get(), IID_IZLXmlPersist)->Load(0, root.Get()), expected);
    return task;
  }

  // Paths are built under Home(), the test's own data root, and converted to UTF-16 for the
  // manager's calls.
  std::u16string PathOf(const char* relative) const {
    return platform::Utf8ToUtf16((Home() / relative).string());
  }
};

// ---- Task ----------------------------------------------------------------------------------------

TEST_F(Tasks, NewTaskHoldsTheCreationValuesAndRunsNothing) {
  ComPtr<IKiv2Task> task = NewTask();
  const Fields f = Read(task.Get());
  EXPECT_EQ(f.taskType, -1);
  EXPECT_EQ(f.enable, 0);
  EXPECT_EQ(f.startType, VT_EMPTY);
  Bstr text;
  // The getters share one signature, so a loop over member pointers covers them. The raw BSTR is
  // checked for null because Text() would turn null and empty into the same string.
  for (auto get : {&IKiv2Task::get_Description, &IKiv2Task::get_Name, &IKiv2Task::get_Misc,
                   &IKiv2Task::get_MachineInfo}) {
    EXPECT_EQ((task.Get()->*get)(text.Out()), S_OK);
    EXPECT_EQ(text.Get(), nullptr);
  }
  ComPtr<IKiv2TaskManager> manager = NewManager();
  // A new task is disabled and has no message, and running it still succeeds. A null context is
  // refused all the same, so that check does not depend on there being something to run. The
  // manager itself serves as the bind context.
  EXPECT_EQ(task->Execute(As<IZLBindContext>(manager.Get(), IID_IZLBindContext).Get()), S_OK);
  EXPECT_EQ(task->Execute(nullptr), E_POINTER);
  EXPECT_EQ(task->get_Name(nullptr), E_POINTER);
  EXPECT_EQ(task->put_Message(nullptr), E_POINTER);
  CAUUID pages{};
  EXPECT_EQ(As<ISpecifyPropertyPages>(task.Get(), IID_ISpecifyPropertyPages)->GetPages(&pages), S_OK);
  EXPECT_EQ(pages.cElems, 0u);
}

TEST_F(Tasks, AccessorsKeepWhatTheyAreGiven) {
  ComPtr<IKiv2Task> task = NewTask();
  // Only the stored value of -1 changes here: it comes back as 7. The -2 row shows that this is
  // not a rule for all negative numbers, and 3 stands for an ordinary day.
  const struct {
    LONG in, out;
  } days[] = {{-1, 7}, {-2, -2}, {3, 3}};
  for (const auto& day : days) {
    ASSERT_EQ(task->put_DayOfWeek(day.in), S_OK);
    LONG value = 0;
    task->get_DayOfWeek(&value);
    EXPECT_EQ(value, day.out) << day.in;
  }
  // A zero in the middle tells a copy by length from a copy up to the terminator; the latter would
  // bring back just "a".
  const char16_t raw[] = {u'a', 0, u'b'};
  Bstr zero(std::u16string_view(raw, 3));
  ASSERT_EQ(task->put_Name(zero.Get()), S_OK);
  Bstr back;
  task->get_Name(back.Out());
  EXPECT_EQ(Text(back.Get()), std::u16string(raw, 3));
  // The very string held put again changes nothing.
  BSTR held = nullptr;
  task->get_Name(&held);
  EXPECT_EQ(task->put_Name(held), S_OK);
  // By COM's rules a string from a getter belongs to the caller, and a setter does not take over
  // its argument, so the test still has to free it after the put.
  SysFreeString(held);

  Fill(task.Get(), u"T", 10);
  const Fields before = Read(task.Get());
  // Reset reports that it is not implemented and must leave the fields as they were, which the
  // copy taken before the call proves.
  EXPECT_EQ(task->Reset(), E_NOTIMPL);
  ExpectSame(Read(task.Get()), before);
}

TEST_F(Tasks, MessagePutReleasesThePreviousMessage) {
  ComPtr<IKiv2Task> task = NewTask();
  ComPtr<IZLCAMessage> a = NewMessage({});
  ComPtr<IZLCAMessage> b = NewMessage({});
  ASSERT_EQ(task->put_Message(a.Get()), S_OK);
  ASSERT_EQ(task->put_Message(b.Get()), S_OK);
  // Only the test's own reference is left on A.
  a.Get()->AddRef();
  // Release returns the count that is left. With the test's reference alone, AddRef makes it 2 and
  // Release brings it back to 1; a task still holding A would make this 2.
  EXPECT_EQ(a.Get()->Release(), 1u);
  ComPtr<IZLCAMessage> held;
  ASSERT_EQ(task->get_Message(held.ReleaseAndGetAddressOf()), S_OK);
  // The getter has to hand back the very object that was put, not an equal copy.
  EXPECT_TRUE(platform::IsSameObject(held.Get(), b.Get()));
}

TEST_F(Tasks, XmlFormMatchesTheGoldenElementAndLoadsBack) {
  ComPtr<IKiv2Task> task = NewTask();
  Fill(task.Get(), u"Scores", 0);
  ComPtr<IZLCAMessage> message =
      NewMessage({NewCommand(u"Sub", 0x7000001D, false), NewCommand(u"Nobody", 0x5555, false)});
  ASSERT_EQ(task->put_Message(message.Get()), S_OK);
  const std::string xml = SaveToElement(task.Get());
  EXPECT_EQ(xml, Golden("task.xml", true));

  ComPtr<IKiv2Task> loaded = LoadFromXml(xml);
  // The comparison covers the plain fields only; the message is checked below by its command
  // count. Nothing is executed here, so it does not matter that "Nobody" names no context.
  ExpectSame(Read(loaded.Get()), Read(task.Get()));
  ComPtr<IZLCAMessage> back;
  ASSERT_EQ(loaded->get_Message(back.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(back);
  LONG count = 0;
  back->get_CommandCount(&count);
  EXPECT_EQ(count, 2);
}

TEST_F(Tasks, XmlFormLeavesOutAnEmptyStartAndAMissingMessage) {
  ComPtr<IKiv2Task> task = NewTask();
  ASSERT_EQ(task->put_Name(Bstr(u"Bare").Get()), S_OK);
  const std::string xml = SaveToElement(task.Get());
  // The bare name is searched for, without brackets, so an opening, closing or self-closed tag
  // would each be found.
  EXPECT_EQ(xml.find("SOURCEPATH"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("STARTTIME"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<NAME>Bare</NAME>"), std::string::npos) << xml;
}

TEST_F(Tasks, SourcePathOfAnotherClassIsRefusedAndTheRestLoads) {
  // A class that is registered but is not a message, so the refusal comes from the kind of class
  // and not from an unknown identifier.
  CLSID value{};
  ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.Value", &value), S_OK);
  const std::string xml =
      "<TASK><TASKTYPE>4</TASKTYPE><NAME>Kept</NAME><SOURCEPATH clsid=\"" +
      platform::Utf16ToUtf8(platform::GuidToString(value)) + "\"/></TASK>";
  // The refused message does not fail the load: the result is S_OK, the message stays null, and
  // the type and name are kept.
  ComPtr<IKiv2Task> task = LoadFromXml(xml, S_OK);
  ComPtr<IZLCAMessage> message;
  task->get_Message(message.ReleaseAndGetAddressOf());
  EXPECT_FALSE(message);
  const Fields f = Read(task.Get());
  EXPECT_EQ(f.taskType, 4);
  EXPECT_EQ(f.name, u"Kept");
}

TEST_F(Tasks, StreamFormRoundTripsAndACutBlockFails) {
  ComPtr<IKiv2Task> task = NewTask();
  Fill(task.Get(), u"Stream", 20);
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(As<IPersistStream>(task.Get(), IID_IPersistStream)->Save(stream.Get(), TRUE), S_OK);
  // Save leaves the position behind the last byte written. Without the rewind, Load would start at
  // the end of the data.
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ComPtr<IKiv2Task> loaded = NewTask();
  ASSERT_EQ(As<IPersistStream>(loaded.Get(), IID_IPersistStream)->Load(stream.Get()), S_OK);
  ExpectSame(Read(loaded.Get()), Read(task.Get()));

  ComPtr<IStream> cut;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, cut.ReleaseAndGetAddressOf()), S_OK);
  // This stream ends after a single ULONG, so the load runs out of bytes early. The test accepts
  // any failure code, not one in particular.
  const ULONG word = 0x00010000;
  cut->Write(&word, sizeof(word), nullptr);
  cut->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_TRUE(FAILED(As<IPersistStream>(NewTask().Get(), IID_IPersistStream)->Load(cut.Get())));
}

TEST_F(Tasks, SettersAndSavesOnTwoThreadsStayApart) {
  ComPtr<IKiv2Task> task = NewTask();
  Fill(task.Get(), u"Start", 0);
  // Enough rounds to interleave many times; 10,000 saves of the sanitizer
  // build took most of the bound on busy cores.
  constexpr int kRounds = 2000;
  auto setter = std::async(std::launch::async, [&] {
    // The two names differ in length, so the held string is really replaced while the other thread
    // saves it. Nothing checks the text that is written: the test looks for crashes, hangs and
    // data races.
    for (int i = 0; i < kRounds; ++i) task->put_Name(Bstr(i % 2 ? u"odd name" : u"even").Get());
  });
  auto saver = std::async(std::launch::async, [&] {
    // The saver builds its own document inside its thread, so the task is the only object the two
    // threads share.
    ComPtr<IXMLDOMDocument2> document = Document();
    for (int i = 0; i < kRounds; ++i) {
      ComPtr<IXMLDOMElement> element;
      document->createElement(Bstr(u"TASK").Get(), element.ReleaseAndGetAddressOf());
      As<IZLXmlPersist>(task.Get(), IID_IZLXmlPersist)->Save(0, element.Get());
    }
  });
  // The bound makes a stall show up as a failed check. The lambdas use the task by reference; the
  // futures are declared after it and, coming from std::async, wait for their threads on
  // destruction, so the task outlives both loops.
  EXPECT_EQ(setter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(saver.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// ---- Execute ------------------------------------------------------------------------------------

class Execute : public Tasks {
 protected:
  void SetUp() override {
    Tasks::SetUp();
    root_ = NewManager();
    ComPtr<IKiv2TaskManager> sub = NewManager();
    ComPtr<IZLBindContext> subContext = As<IZLBindContext>(sub.Get(), IID_IZLBindContext);
    // The name that the commands' object "Sub" is resolved against when the root manager is the
    // context.
    ASSERT_EQ(subContext->put_Name(Bstr(u"Sub").Get()), S_OK);
    ASSERT_EQ(As<IZLBindContext>(root_.Get(), IID_IZLBindContext)->AddChild(subContext.Get()),
              S_OK);
    // In order: a command the child answers, one whose object does not exist, one with an id the
    // child does not answer, and one that reaches the root itself by a leading slash. The two that
    // cannot be delivered stand in the middle, so the run has to carry on past them to reach the
    // last.
    commands_ = {NewCommand(u"Sub", 0x7000001D, true), NewCommand(u"Nobody", 0x7000001D, true),
                 NewCommand(u"Sub", 0x5555, true), NewCommand(u"/TaskManager", 0x7000001D, true)};
    // The task keeps its creation value of 0 for Enable; each test decides whether and how to
    // enable it.
    task_ = NewTask();
    ASSERT_EQ(task_->put_Message(NewMessage(commands_).Get()), S_OK);
  }

  IZLBindContext* Root() {
    // Held in a member, so the raw pointer returned stays valid after this call, for as long as
    // the fixture keeps it.
    context_ = As<IZLBindContext>(root_.Get(), IID_IZLBindContext);
    return context_.Get();
  }

  void ExpectRun(bool ran) {
    // The first and last commands are the ones that can be delivered, so they alone tell whether
    // the task ran. The answers "Sub" and "TaskManager" also prove that each reached the right
    // context.
    const auto first = ResponseOf(commands_[0].Get());
    const auto last = ResponseOf(commands_[3].Get());
    if (!ran) {
      EXPECT_TRUE(first.empty());
      EXPECT_TRUE(last.empty());
      return;
    }
    // ASSERT, because the lines below index the list. The type is checked before bstrVal for the
    // same reason: the member is valid for VT_BSTR only.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].first, u"Name");
    ASSERT_EQ(first[0].second.vt, VT_BSTR);
    EXPECT_EQ(Text(first[0].second.bstrVal), u"Sub");
    ASSERT_EQ(last.size(), 1u);
    ASSERT_EQ(last[0].second.vt, VT_BSTR);
    EXPECT_EQ(Text(last[0].second.bstrVal), u"TaskManager");
    // A command that cannot be delivered ends up with no values at all, not with an error value.
    EXPECT_TRUE(ResponseOf(commands_[1].Get()).empty());
    EXPECT_TRUE(ResponseOf(commands_[2].Get()).empty());
  }

  ComPtr<IKiv2TaskManager> root_;
  ComPtr<IZLBindContext> context_;
  std::vector<ComPtr<IZLCACommand>> commands_;
  ComPtr<IKiv2Task> task_;
};

TEST_F(Execute, EnabledTaskRunsTheCommandsItCanDeliver) {
  ASSERT_EQ(task_->put_Enable(1), S_OK);
  // Commands that find no target do not change the result: two of the four fail to arrive and
  // Execute still returns S_OK.
  EXPECT_EQ(task_->Execute(Root()), S_OK);
  ExpectRun(true);
}

TEST_F(Execute, DisabledTaskRunsNothing) {
  // Being disabled is not an error: the result is S_OK, and the responses show that nothing ran.
  EXPECT_EQ(task_->Execute(Root()), S_OK);
  ExpectRun(false);
}

TEST_F(Execute, ManagerEnablesAndRunsItsTask) {
  ASSERT_EQ(root_->AddTask(task_.Get()), S_OK);
  // The number is passed on as given, so the task reads back 5 and not 1, and any caller must
  // treat a nonzero value as enabled. Reading it through task_ shows that the list holds the same
  // object, not a copy.
  ASSERT_EQ(root_->EnableTask(0, 5), S_OK);
  LONG enable = 0;
  task_->get_Enable(&enable);
  EXPECT_EQ(enable, 5);
  // No context is passed: the manager has to supply one in which "Sub" and "/TaskManager" resolve.
  EXPECT_EQ(root_->ExecuteTask(0), S_OK);
  ExpectRun(true);
}

// ---- Task manager ---------------------------------------------------------------------------------

class TaskManager : public Tasks {};

TEST_F(TaskManager, ClassDataOfTheManager) {
  ComPtr<IKiv2TaskManager> manager = NewManager();
  Bstr text;
  ASSERT_EQ(manager->get_Name(text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"TaskManager");
  ASSERT_EQ(manager->get_Typename(text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"Task Manager");
  EXPECT_EQ(manager->get_TypeDescription(text.Out()), E_NOTIMPL);

  ComPtr<IZLFileType> type = As<IZLFileType>(manager.Get(), IID_IZLFileType);
  // Case is ignored, and a bare "xtmgr" without a dot counts as a match. A mismatch gives S_FALSE,
  // which is a success code, so callers have to compare with S_OK and not use SUCCEEDED.
  const struct {
    const char16_t* path;
    HRESULT expected;
  } files[] = {{u"C:\\x\\a.xtmgr", S_OK}, {u"xtmgr", S_OK}, {u"a.XTMGR", S_OK}, {u"a.xml", S_FALSE}};
  for (const auto& file : files)
    EXPECT_EQ(type->IsFileOfType(Bstr(file.path).Get()), file.expected)
        << platform::Utf16ToUtf8(file.path);
  ASSERT_EQ(type->GetDefaultExtension(text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"xtmgr");
  ASSERT_EQ(type->GetFilterText(text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"Task Manager Files (*.xtmgr)|*.xtmgr||");

  ComPtr<IPersistFile> file = As<IPersistFile>(manager.Get(), IID_IPersistFile);
  EXPECT_EQ(file->Save(PathOf("m.xtmgr").c_str(), FALSE), E_NOTIMPL);
  // Through IPersistFile a missing file is an error. The manager's own Load takes a missing file
  // as an empty list and returns S_OK.
  EXPECT_EQ(file->Load(PathOf("missing.xtmgr").c_str(), 0), E_INVALIDARG);
}

TEST_F(TaskManager, IndexesOutsideTheListAreRefused) {
  ComPtr<IKiv2TaskManager> manager = NewManager();
  // ExecuteTask accepts -1 even with an empty list, while -2 is refused further down. The other
  // index methods do not share this: get_Task refuses -1.
  EXPECT_EQ(manager->ExecuteTask(-1), S_OK);
  EXPECT_EQ(manager->ResetTask(Bstr(u"none").Get()), S_OK);
  ASSERT_EQ(manager->AddTask(NewTask().Get()), S_OK);
  ComPtr<IKiv2Task> task;
  // With one task, 0 is the only valid index. Index 1 equals the count and so catches a bound that
  // is off by one.
  EXPECT_EQ(manager->get_Task(-1, task.ReleaseAndGetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(manager->get_Task(1, task.ReleaseAndGetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(manager->RemoveTask(1), E_INVALIDARG);
  EXPECT_EQ(manager->EnableTask(1, 1), E_INVALIDARG);
  EXPECT_EQ(manager->ExecuteTask(1), E_INVALIDARG);
  EXPECT_EQ(manager->ExecuteTask(-2), E_INVALIDARG);
  LONG count = 0;
  manager->get_TaskCount(&count);
  // The refused calls must not have touched the list.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(manager->ResetTask(nullptr), S_OK);
}

TEST_F(TaskManager, TaskFileMatchesTheGoldenFileAndLoadsBack) {
  ComPtr<IKiv2TaskManager> manager = NewManager();
  ComPtr<IKiv2Task> first = NewTask();
  ComPtr<IKiv2Task> second = NewTask();
  Fill(first.Get(), u"First", 0);
  Fill(second.Get(), u"Second", 10);
  ASSERT_EQ(manager->AddTask(first.Get()), S_OK);
  ASSERT_EQ(manager->AddTask(second.Get()), S_OK);
  // Nothing has created a/b under the data root yet, so Save has to make the directories itself.
  const std::u16string path = PathOf("a/b/t.xtmgr");
  ASSERT_EQ(manager->Save(Bstr(path).Get()), S_OK);
  EXPECT_EQ(ReadFile(Home() / "a/b/t.xtmgr"), Golden("two_tasks.xtmgr"));

  ComPtr<IKiv2TaskManager> fresh = NewManager();
  ASSERT_EQ(fresh->Load(Bstr(path).Get()), S_OK);
  LONG count = 0;
  fresh->get_TaskCount(&count);
  ASSERT_EQ(count, 2);
  for (LONG i = 0; i < 2; ++i) {
    ComPtr<IKiv2Task> task;
    ASSERT_EQ(fresh->get_Task(i, task.ReleaseAndGetAddressOf()), S_OK);
    // Loading keeps the order of the list, so index 0 has to match the first task and index 1 the
    // second.
    ExpectSame(Read(task.Get()), Read(i == 0 ? first.Get() : second.Get()));
  }

  // No task left: no file.
  ComPtr<IKiv2TaskManager> empty = NewManager();
  // Saving an empty list succeeds by removing the file that the first manager wrote to this path.
  EXPECT_EQ(empty->Save(Bstr(path).Get()), S_OK);
  EXPECT_FALSE(fs::exists(Home() / "a/b/t.xtmgr"));
  // `fresh` still holds two tasks here. Loading the missing file succeeds and has to clear them.
  EXPECT_EQ(fresh->Load(Bstr(path).Get()), S_OK);
  fresh->get_TaskCount(&count);
  EXPECT_EQ(count, 0);
}

TEST_F(TaskManager, LoadReadsEveryTaskElementWhateverTheCountSays) {
  const std::string task = "<TASK><NAME>x</NAME></TASK>";
  // The count matters only as zero or not: 1 loads all three tasks, while 0, a missing count and
  // "abc" load none. Task elements are found outside TASKS too, and the root's name is
  // case-sensitive.
  const struct {
    const char* name;
    std::string text;
    HRESULT expected;
    LONG count;
  } cases[] = {
      {"count 1, three tasks",
       "<TaskManager><DESTFILE_COUNT>1</DESTFILE_COUNT><TASKS>" + task + task + task +
           "</TASKS></TaskManager>",
       S_OK, 3},
      {"count 0", "<TaskManager><DESTFILE_COUNT>0</DESTFILE_COUNT><TASKS>" + task + task +
                      "</TASKS></TaskManager>",
       S_OK, 0},
      {"no count", "<TaskManager><TASKS>" + task + "</TASKS></TaskManager>", S_OK, 0},
      {"count abc", "<TaskManager><DESTFILE_COUNT>abc</DESTFILE_COUNT><TASKS>" + task +
                        "</TASKS></TaskManager>",
       S_OK, 0},
      {"nested elsewhere",
       "<TaskManager><DESTFILE_COUNT>1</DESTFILE_COUNT><Other>" + task + "</Other></TaskManager>",
       S_OK, 1},
      {"root case", "<taskmanager><DESTFILE_COUNT>1</DESTFILE_COUNT><TASKS>" + task +
                        "</TASKS></taskmanager>",
       E_FAIL, 0},
      {"no parse", "<TaskManager><DESTFILE_COUNT>", E_FAIL, 0},
  };
  ComPtr<IKiv2TaskManager> manager = NewManager();
  for (const auto& c : cases) {
    // One task goes in before each load, and the manager is shared by the cases, so the expected
    // counts hold only if Load drops the old list. That includes the failing loads, which must
    // leave it empty.
    ASSERT_EQ(manager->AddTask(NewTask().Get()), S_OK);
    WriteFile(Home() / "load.xtmgr", c.text);
    EXPECT_EQ(manager->Load(Bstr(PathOf("load.xtmgr")).Get()), c.expected) << c.name;
    // Starts at -1, so a getter that writes nothing cannot pass for a count of 0.
    LONG count = -1;
    manager->get_TaskCount(&count);
    EXPECT_EQ(count, c.count) << c.name;
  }
  ASSERT_EQ(manager->AddTask(NewTask().Get()), S_OK);
  EXPECT_EQ(manager->Load(Bstr(PathOf("none.xtmgr")).Get()), S_OK);
  LONG count = -1;
  manager->get_TaskCount(&count);
  EXPECT_EQ(count, 0);
}

// A task that answers IKiv2Task only: it cannot write itself.
class OpaqueTask : public platform::ComObjectRoot<OpaqueTask>,
                   public platform::DispatchImpl<IKiv2Task> {
 public:
  // The map is what makes this task unable to save: a query for IZLXmlPersist finds no entry.
  // Adding persistence interfaces here would take away the failure that
  // FailedSavesKeepThePreviousFile relies on.
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IKiv2Task>(),
                                                       Interface<IDispatch, IKiv2Task>()};
    return map;
  }
  HRESULT get_Message(IZLCAMessage**) override { return E_NOTIMPL; }
  HRESULT put_Message(IZLCAMessage*) override { return E_NOTIMPL; }
  HRESULT get_TaskType(LONG*) override { return E_NOTIMPL; }
  HRESULT put_TaskType(LONG) override { return E_NOTIMPL; }
  HRESULT get_StartTime(VARIANT*) override { return E_NOTIMPL; }
  HRESULT put_StartTime(VARIANT) override { return E_NOTIMPL; }
  HRESULT get_Enable(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Enable(LONG) override { return E_NOTIMPL; }
  HRESULT get_TaskMode(LONG*) override { return E_NOTIMPL; }
  HRESULT put_TaskMode(LONG) override { return E_NOTIMPL; }
  HRESULT get_ModeValue(LONG*) override { return E_NOTIMPL; }
  HRESULT put_ModeValue(LONG) override { return E_NOTIMPL; }
  HRESULT get_DayOfWeek(LONG*) override { return E_NOTIMPL; }
  HRESULT put_DayOfWeek(LONG) override { return E_NOTIMPL; }
  HRESULT get_Description(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Description(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Name(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Misc(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Misc(BSTR) override { return E_NOTIMPL; }
  HRESULT get_MachineInfo(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_MachineInfo(BSTR) override { return E_NOTIMPL; }
  HRESULT Execute(IZLBindContext*) override { return E_NOTIMPL; }
  HRESULT Reset() override { return E_NOTIMPL; }
};

TEST_F(TaskManager, FailedSavesKeepThePreviousFile) {
  ComPtr<IKiv2TaskManager> manager = NewManager();
  ComPtr<IKiv2Task> task = NewTask();
  Fill(task.Get(), u"Old", 0);
  ASSERT_EQ(manager->AddTask(task.Get()), S_OK);
  const std::u16string path = PathOf("keep/t.xtmgr");
  ASSERT_EQ(manager->Save(Bstr(path).Get()), S_OK);
  const std::string before = ReadFile(Home() / "keep/t.xtmgr");
  // Guards the comparisons below: a missing file also reads as empty, and two empty strings would
  // compare equal.
  ASSERT_FALSE(before.empty());

  // The new name makes the next save differ from the file on disk, so an overwrite could not go
  // unnoticed.
  ASSERT_EQ(task->put_Name(Bstr(u"New").Get()), S_OK);
  // Setting 0 makes the next atomic write fail; -1 turns the fault off again.
  platform::SetAtomicWriteFaultForTesting(0);
  EXPECT_TRUE(FAILED(manager->Save(Bstr(path).Get())));
  platform::SetAtomicWriteFaultForTesting(-1);
  EXPECT_EQ(ReadFile(Home() / "keep/t.xtmgr"), before);
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Home() / "keep")) ++files;
  // The one file is the old t.xtmgr: a failed save must not leave a temporary file beside it.
  EXPECT_EQ(files, 1u);

  ComPtr<IKiv2Task> opaque;
  // Created directly from the class, since it is local to this test and has no ProgID for New to
  // look up.
  ASSERT_EQ(platform::ComObject<OpaqueTask>::Create(nullptr, IID_IKiv2Task,
                                                    opaque.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(manager->AddTask(opaque.Get()), S_OK);
  ASSERT_EQ(manager->AddTask(NewTask().Get()), S_OK);
  // The list is now a good task, the opaque one and another good one. Save gives up as a whole
  // with the query's error; it does not write the rest and leave one out.
  EXPECT_EQ(manager->Save(Bstr(path).Get()), E_NOINTERFACE);
  EXPECT_EQ(ReadFile(Home() / "keep/t.xtmgr"), before);
}

TEST_F(TaskManager, StreamFormKeepsTasksAndSkipsForeignRecords) {
  ComPtr<IKiv2TaskManager> manager = NewManager();
  ComPtr<IKiv2Task> first = NewTask();
  ComPtr<IKiv2Task> second = NewTask();
  Fill(first.Get(), u"First", 0);
  Fill(second.Get(), u"Second", 10);
  manager->AddTask(first.Get());
  manager->AddTask(second.Get());
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(As<IPersistStream>(manager.Get(), IID_IPersistStream)->Save(stream.Get(), FALSE), S_OK);
  LARGE_INTEGER zero{};
  // Back to the start, since Save left the position at the end of what it wrote.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ComPtr<IKiv2TaskManager> loaded = NewManager();
  ASSERT_EQ(As<IPersistStream>(loaded.Get(), IID_IPersistStream)->Load(stream.Get()), S_OK);
  LONG count = 0;
  loaded->get_TaskCount(&count);
  ASSERT_EQ(count, 2);
  ComPtr<IKiv2Task> task;
  loaded->get_Task(1, task.ReleaseAndGetAddressOf());
  ExpectSame(Read(task.Get()), Read(second.Get()));

  // The same header and count, a value's record between the two tasks'.
  ComPtr<IStream> mixed;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, mixed.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IKiv2TaskManager> three = NewManager();
  three->AddTask(first.Get());
  three->AddTask(second.Get());
  ASSERT_EQ(As<IPersistStream>(three.Get(), IID_IPersistStream)->Save(mixed.Get(), FALSE), S_OK);
  STATSTG stat{};
  // Only the size is needed; STATFLAG_NONAME leaves out the name, which the caller would otherwise
  // have to free.
  mixed->Stat(&stat, STATFLAG_NONAME);
  // Rebuild: header+count, first record, a value's record, second record.
  ComPtr<IStream> header;
  CreateStreamOnHGlobal(nullptr, TRUE, header.ReleaseAndGetAddressOf());
  // An empty manager's stream is the header and a count with no records, so its size less one
  // ULONG is the length of the header. Were that stream 20 bytes long, with a 4-byte ULONG, the
  // header would be 16.
  ComPtr<IKiv2TaskManager> none = NewManager();
  As<IPersistStream>(none.Get(), IID_IPersistStream)->Save(header.Get(), FALSE);
  STATSTG headerStat{};
  header->Stat(&headerStat, STATFLAG_NONAME);
  const ULONG headerBytes = static_cast<ULONG>(headerStat.cbSize.QuadPart) - sizeof(ULONG);
  std::vector<unsigned char> all(static_cast<size_t>(stat.cbSize.QuadPart));
  mixed->Seek(zero, STREAM_SEEK_SET, nullptr);
  mixed->Read(all.data(), static_cast<ULONG>(all.size()), nullptr);
  ComPtr<IStream> one;
  CreateStreamOnHGlobal(nullptr, TRUE, one.ReleaseAndGetAddressOf());
  ComPtr<IKiv2TaskManager> single = NewManager();
  single->AddTask(first.Get());
  As<IPersistStream>(single.Get(), IID_IPersistStream)->Save(one.Get(), FALSE);
  STATSTG oneStat{};
  one->Stat(&oneStat, STATFLAG_NONAME);
  // A stream with the first task alone ends where the first record ends in the two-task stream, so
  // its size serves as the offset of the second record. This needs a task to be written as the
  // same bytes each time.
  const size_t firstEnd = static_cast<size_t>(oneStat.cbSize.QuadPart);

  ComPtr<IStream> built;
  CreateStreamOnHGlobal(nullptr, TRUE, built.ReleaseAndGetAddressOf());
  built->Write(all.data(), headerBytes, nullptr);
  // The count is of records, not tasks, so the foreign one is included.
  const ULONG three_records = 3;
  built->Write(&three_records, sizeof(three_records), nullptr);
  // Copies the first record alone: it starts behind the header and the old count and stops at
  // firstEnd. With a 16-byte header, a 4-byte count and firstEnd at 100, that is 80 bytes from
  // offset 20.
  built->Write(all.data() + headerBytes + sizeof(ULONG), static_cast<ULONG>(firstEnd - headerBytes - sizeof(ULONG)), nullptr);
  ComPtr<IZLCAValue> value = New<IZLCAValue>(u"ZKiv2.Value", IID_IZLCAValue);
  ASSERT_EQ(WriteObjectToStream(value.Get(), built.Get()), S_OK);
  // The remaining bytes are the second task's record. It can be read only if the loader consumes
  // exactly the value's record before it.
  built->Write(all.data() + firstEnd, static_cast<ULONG>(all.size() - firstEnd), nullptr);
  built->Seek(zero, STREAM_SEEK_SET, nullptr);
  ComPtr<IKiv2TaskManager> skipped = NewManager();
  ASSERT_EQ(As<IPersistStream>(skipped.Get(), IID_IPersistStream)->Load(built.Get()), S_OK);
  skipped->get_TaskCount(&count);
  // Three records give two tasks: the value is read and dropped, and the task behind it still
  // loads.
  EXPECT_EQ(count, 2);

  // A count far above what the bytes left can hold.
  ComPtr<IStream> huge;
  CreateStreamOnHGlobal(nullptr, TRUE, huge.ReleaseAndGetAddressOf());
  huge->Write(all.data(), headerBytes, nullptr);
  // That is 16,777,216 records, with 40 bytes behind the count. Load has to answer E_FAIL and not
  // take the count at its word.
  const ULONG lots = 0x01000000;
  huge->Write(&lots, sizeof(lots), nullptr);
  const std::vector<unsigned char> filler(40, 0);
  huge->Write(filler.data(), 40, nullptr);
  huge->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(As<IPersistStream>(NewManager().Get(), IID_IPersistStream)->Load(huge.Get()), E_FAIL);
}

TEST_F(TaskManager, ResetTaskAndRemovalsOnTwoThreadsStayApart) {
  ComPtr<IKiv2TaskManager> manager = NewManager();
  for (int i = 0; i < 4; ++i) manager->AddTask(NewTask().Get());
  auto resetter = std::async(std::launch::async, [&] {
    for (int i = 0; i < 2000; ++i) manager->ResetTask(Bstr(u"").Get());
  });
  auto changer = std::async(std::launch::async, [&] {
    ComPtr<IKiv2Task> task = NewTask();
    // Each round appends the task and removes the front one, so the list moves between four and
    // five entries while the other thread walks it. After four rounds the original tasks are gone
    // and the same object fills every place, so the list has to accept duplicates.
    for (int i = 0; i < 2000; ++i) {
      manager->AddTask(task.Get());
      manager->RemoveTask(0);
    }
  });
  // As in the task's thread test, a stall shows up as a failed check, and the futures are
  // destroyed before the manager that both loops use.
  EXPECT_EQ(resetter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(changer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
