// The command builder on a fresh registry with the core registered, offscreen:
// the dialog filled from the command, the entry row, set navigation, the
// parameter and schema frames, OK writing the copy back and Cancel leaving
// the command as it was, and the calls Open refuses.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Kiv2.h"
#include "dialog_script.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/conversions.h"
#include "platform/object.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/winuser.h"
#include "registry_support.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using platform::test::ById;
using platform::test::Click;
using platform::test::Control;
using platform::test::DialogAction;
using platform::test::Do;
using Rows = std::vector<std::pair<std::string, std::string>>;

// Opens the builder as a modal dialog and drives it with scripts of actions that find controls by
// these numbers. The fixture registers the core and makes a sample command; a test passes a script
// to Open, which runs it while the dialog is up and answers the builder's own result. What the
// dialog did is then read back through the command's getters, or by comparing the command's XML
// with the XML taken in SetUp. Helpers above the fixture read and press controls, drive a frame
// opened from within the builder, or check that no dialog comes up. Scripts have to end by closing
// the dialog, here through OK, Cancel or Escape.
constexpr int kSchemaId = 3;
constexpr int kTextId = 203;
constexpr int kTypeId = 211;
constexpr int kLanguageId = 212;
constexpr int kParamNameId = 213;
constexpr int kParamValueId = 214;
constexpr int kListId = 215;
constexpr int kAddId = 216;
constexpr int kRemoveId = 217;
constexpr int kEditId = 218;
constexpr int kPreviousSetId = 219;
constexpr int kNextSetId = 220;
// The two labels beside the set buttons: the set shown, counted from one, and the count as text
// such as "of 3". Parameter calls on the command count sets from zero, so "1" here is set 0 there.
constexpr int kSetNumberId = 221;
constexpr int kSetCountId = 223;
constexpr int kIdentifierId = 612;
// The parameter page's value field, in the parameter's frame.
constexpr int kPageValueId = 204;

std::string U8(const QString& text) { return text.toStdString(); }
// Takes the length from the BSTR itself, so a null character inside the text does not end it. A
// null BSTR is a valid empty string and gives an empty result.
std::string U8(BSTR text) {
  return text ? platform::Utf16ToUtf8(std::u16string(text, SysStringLen(text))) : std::string();
}

// A command that hands every call to a real one, but fails its stream loads
// while `failLoads` lasts.
class ForwardingCommand : public platform::ComObjectRoot<ForwardingCommand>,
                          public IZLCACommand,
                          public IPersistStreamInit {
 public:
  // IZLCAElement and IDispatch are reached by way of IZLCACommand, and IPersist by way of
  // IPersistStreamInit. IZLXmlPersist is not in the map, so the test that uses the wrapper takes
  // its XML from the inner command.
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLCACommand>(),
        Interface<IZLCAElement, IZLCACommand>(),
        Interface<IDispatch, IZLCACommand>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersist, IPersistStreamInit>(),
    };
    // The span only points at the array; the array is static, so it outlives the call.
    return map;
  }

  // Both pointers have to be set before the wrapper is handed out, because the forwarding methods
  // use them unchecked. They are meant to be two interfaces of one object, so that what Load
  // changes shows in the getters.
  ComPtr<IZLCACommand> inner;
  ComPtr<IPersistStreamInit> innerPersist;
  // How many of the coming loads to refuse. Each refused load takes one off, and at zero the loads
  // go through to the real command.
  int failLoads = 0;
  // Counts the loads asked for, refused ones included.
  int loads = 0;

  // ---- IPersistStreamInit ----
  HRESULT GetClassID(CLSID* clsid) override { return innerPersist->GetClassID(clsid); }
  HRESULT IsDirty() override { return innerPersist->IsDirty(); }
  // A refused load leaves both the stream and the inner command untouched. With failLoads at 1,
  // the first call answers STG_E_READFAULT and the second reaches the inner command, which leaves
  // loads at 2.
  HRESULT Load(IStream* stream) override {
    ++loads;
    if (failLoads > 0) {
      --failLoads;
      return STG_E_READFAULT;
    }
    return innerPersist->Load(stream);
  }
  HRESULT Save(IStream* stream, BOOL clearDirty) override {
    return innerPersist->Save(stream, clearDirty);
  }
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override { return innerPersist->GetSizeMax(size); }
  HRESULT InitNew() override { return innerPersist->InitNew(); }

  // ---- IDispatch ----
  HRESULT GetTypeInfoCount(UINT* count) override { return inner->GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return inner->GetTypeInfo(index, lcid, info);
  }
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return inner->GetIDsOfNames(iid, names, count, lcid, ids);
  }
  // A late-bound call goes straight to the inner command's own Invoke, so it does not pass through
  // the typed methods below.
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override {
    return inner->Invoke(id, iid, lcid, flags, params, result, exception, argError);
  }

  // ---- IZLCAElement and IZLCACommand ----
  HRESULT get_Name(BSTR* pVal) override { return inner->get_Name(pVal); }
  HRESULT put_Name(BSTR newVal) override { return inner->put_Name(newVal); }
  HRESULT get_ElementID(VARIANT* pVal) override { return inner->get_ElementID(pVal); }
  HRESULT put_ElementID(VARIANT newVal) override { return inner->put_ElementID(newVal); }
  HRESULT get_Typename(BSTR* pVal) override { return inner->get_Typename(pVal); }
  HRESULT get_OwnerMessage(IZLCAMessage** pVal) override { return inner->get_OwnerMessage(pVal); }
  HRESULT put_OwnerMessage(IZLCAMessage* newVal) override {
    return inner->put_OwnerMessage(newVal);
  }
  HRESULT get_Flags(LONG* pVal) override { return inner->get_Flags(pVal); }
  HRESULT put_Flags(LONG newVal) override { return inner->put_Flags(newVal); }
  HRESULT get_VarType(LONG* pVal) override { return inner->get_VarType(pVal); }
  HRESULT put_VarType(LONG newVal) override { return inner->put_VarType(newVal); }
  HRESULT get_Editor(VARIANT* pVal) override { return inner->get_Editor(pVal); }
  HRESULT put_Editor(VARIANT newVal) override { return inner->put_Editor(newVal); }
  HRESULT get_ShortDescription(BSTR* pVal) override { return inner->get_ShortDescription(pVal); }
  HRESULT put_ShortDescription(BSTR newVal) override { return inner->put_ShortDescription(newVal); }
  HRESULT CopyTypeInfo(IZLCAElement* pSource) override { return inner->CopyTypeInfo(pSource); }
  // What the Create methods hand out comes from the inner command and is not wrapped, so failLoads
  // has no effect on loading into a command made this way.
  HRESULT CreateMessage(IZLCAMessage** ppMessage) override {
    return inner->CreateMessage(ppMessage);
  }
  HRESULT CreateMessages(IZLCAMessages** ppMessages) override {
    return inner->CreateMessages(ppMessages);
  }
  HRESULT CreateElements(IZLCAElements** ppElements) override {
    return inner->CreateElements(ppElements);
  }
  HRESULT CreateValue(IZLCAValue** ppValue) override { return inner->CreateValue(ppValue); }
  HRESULT CreateValues(IZLCAValues** ppValues) override { return inner->CreateValues(ppValues); }
  HRESULT CreateResponse(IZLCAResponse** ppResponse) override {
    return inner->CreateResponse(ppResponse);
  }
  HRESULT CreateParam(IZLCAParameter** ppParam) override { return inner->CreateParam(ppParam); }
  HRESULT CreateCommand(IZLCACommand** ppCommand) override {
    return inner->CreateCommand(ppCommand);
  }
  HRESULT CreateCommands(IZLCACommands** ppCommands) override {
    return inner->CreateCommands(ppCommands);
  }
  HRESULT CreateParams(IZLCAParameters** ppParams) override {
    return inner->CreateParams(ppParams);
  }
  HRESULT CreateSchema(IZLCASchema** ppSchema) override { return inner->CreateSchema(ppSchema); }
  HRESULT get_Object(BSTR* pVal) override { return inner->get_Object(pVal); }
  HRESULT put_Object(BSTR newVal) override { return inner->put_Object(newVal); }
  HRESULT get_CID(LONG* pVal) override { return inner->get_CID(pVal); }
  HRESULT put_CID(LONG newVal) override { return inner->put_CID(newVal); }
  HRESULT get_Wait(LONG* pVal) override { return inner->get_Wait(pVal); }
  HRESULT put_Wait(LONG newVal) override { return inner->put_Wait(newVal); }
  HRESULT get_Response(IZLCAResponse** pVal) override { return inner->get_Response(pVal); }
  HRESULT get_Params(IZLCAParameters** pVal) override { return inner->get_Params(pVal); }
  HRESULT get_ParamsSet(LONG lSet, IZLCAParameters** pVal) override {
    return inner->get_ParamsSet(lSet, pVal);
  }
  HRESULT get_CommandType(ZLCACommandType* pVal) override { return inner->get_CommandType(pVal); }
  HRESULT put_CommandType(ZLCACommandType newVal) override {
    return inner->put_CommandType(newVal);
  }
  HRESULT get_CommandText(BSTR* pVal) override { return inner->get_CommandText(pVal); }
  HRESULT put_CommandText(BSTR newVal) override { return inner->put_CommandText(newVal); }
  HRESULT get_CommandLanguage(ZLCACommandLanguage* pVal) override {
    return inner->get_CommandLanguage(pVal);
  }
  HRESULT put_CommandLanguage(ZLCACommandLanguage newVal) override {
    return inner->put_CommandLanguage(newVal);
  }
  HRESULT get_Param(LONG lSet, BSTR bstrName, IZLCAParameter** pVal) override {
    return inner->get_Param(lSet, bstrName, pVal);
  }
  HRESULT put_Param(LONG lSet, BSTR bstrName, IZLCAParameter* newVal) override {
    return inner->put_Param(lSet, bstrName, newVal);
  }
  HRESULT get_ParamByIndex(LONG lSet, LONG lParam, IZLCAParameter** pVal) override {
    return inner->get_ParamByIndex(lSet, lParam, pVal);
  }
  HRESULT put_ParamByIndex(LONG lSet, LONG lParam, IZLCAParameter* newVal) override {
    return inner->put_ParamByIndex(lSet, lParam, newVal);
  }
  HRESULT get_ParamCount(LONG lSet, LONG* pVal) override {
    return inner->get_ParamCount(lSet, pVal);
  }
  HRESULT get_ParamValue(LONG lSet, BSTR bstrName, VARIANT* pVal) override {
    return inner->get_ParamValue(lSet, bstrName, pVal);
  }
  HRESULT put_ParamValue(LONG lSet, BSTR bstrName, VARIANT newVal) override {
    return inner->put_ParamValue(lSet, bstrName, newVal);
  }
  HRESULT get_ParamSets(LONG* pVal) override { return inner->get_ParamSets(pVal); }
  HRESULT get_Schema(IZLCASchema** pVal) override { return inner->get_Schema(pVal); }
  HRESULT put_Schema(IZLCASchema* newVal) override { return inner->put_Schema(newVal); }
  HRESULT get_ResponseValue(LONG lSet, BSTR bstrName, VARIANT* pVal) override {
    return inner->get_ResponseValue(lSet, bstrName, pVal);
  }
  HRESULT put_ResponseValue(LONG lSet, BSTR bstrName, VARIANT newVal) override {
    return inner->put_ResponseValue(lSet, bstrName, newVal);
  }
  HRESULT get_ResponseCode(LONG* pVal) override { return inner->get_ResponseCode(pVal); }
  HRESULT put_ResponseCode(LONG newVal) override { return inner->put_ResponseCode(newVal); }
  HRESULT get_ResponseSets(LONG* pVal) override { return inner->get_ResponseSets(pVal); }
  HRESULT RemoveParam(LONG lSet, BSTR bstrName) override {
    return inner->RemoveParam(lSet, bstrName);
  }
  HRESULT RemoveParams(LONG lSet) override { return inner->RemoveParams(lSet); }
  HRESULT Compile(BSTR* bstrMessage) override { return inner->Compile(bstrMessage); }
};

// Reads a text value under HKEY_CLASSES_ROOT; a null name reads the key's default value. Failures
// come back as marker texts, so that a failed comparison shows whether the key or the value was
// absent.
std::string ReadValue(const std::u16string& key, const char16_t* name) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return "<no key>";
  WCHAR text[128] = {};
  // Leaves the last of the 128 characters out of the size offered, 254 bytes of 256. It stays zero
  // from the initializer and ends the text even if the stored value has no terminator. A longer
  // value makes the query fail and reads as "<no value>".
  DWORD bytes = sizeof text - sizeof(WCHAR);
  const LONG status =
      RegQueryValueExW(handle, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &bytes);
  RegCloseKey(handle);
  return status == ERROR_SUCCESS ? platform::Utf16ToUtf8(text) : "<no value>";
}

// Sets the type tag by hand, because the tests check the type as well as the number: an identifier
// of 7 has to come back as VT_I4, not as the text "7".
Variant Long(LONG value) {
  Variant variant;
  variant.vt = VT_I4;
  variant.lVal = value;
  return variant;
}

// ---- the dialog's controls ----

QTreeWidget* List(QDialog& dialog) { return Control<QTreeWidget>(&dialog, kListId); }

// Pairs of name and value, columns 0 and 1, in the order the list shows them, so a comparison
// checks the order too. The result is empty both for a set without parameters and for a dialog
// without the list.
Rows RowsOf(QDialog& dialog) {
  Rows rows;
  if (QTreeWidget* list = List(dialog))
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      rows.emplace_back(U8(list->topLevelItem(i)->text(0)), U8(list->topLevelItem(i)->text(1)));
  return rows;
}

// The marker for an absent label turns a wrong id into a readable mismatch instead of a null
// dereference.
std::string LabelText(QDialog& dialog, int id) {
  auto* label = Control<QLabel>(&dialog, id);
  return label ? U8(label->text()) : "<none>";
}

std::string ComboText(QDialog& dialog, int id) {
  auto* combo = Control<QComboBox>(&dialog, id);
  return combo ? U8(combo->currentText()) : "<none>";
}

// click() runs the button's handlers before it returns, so the caller can check the outcome on its
// next line; if a handler opens a modal frame, it returns only when that frame is closed. A
// disabled button ignores the click. The assertion leaves only this function, and the calling
// action goes on.
void Press(QDialog& dialog, int id) {
  auto* button = Control<QAbstractButton>(&dialog, id);
  ASSERT_NE(button, nullptr);
  button->click();
}

// The entry row filled and Add pressed.
DialogAction Add(QString name, QString value) {
  // Captures the texts by value, since the action runs later, from the dialog's event loop, when
  // Add has long returned.
  return Do([name, value](QDialog& dialog) {
    auto* nameEdit = Control<QLineEdit>(&dialog, kParamNameId);
    auto* valueEdit = Control<QLineEdit>(&dialog, kParamValueId);
    ASSERT_TRUE(nameEdit && valueEdit);
    nameEdit->setText(name);
    valueEdit->setText(value);
    Press(dialog, kAddId);
    // A successful Add clears both fields. This does not hold for an empty name, so the test of
    // that case fills the field and presses the button itself.
    EXPECT_TRUE(nameEdit->text().isEmpty());
    EXPECT_TRUE(valueEdit->text().isEmpty());
  });
}

DialogAction PressButton(int id) {
  return Do([id](QDialog& dialog) { Press(dialog, id); });
}

// Presses `id` of the builder, which opens a property frame, and drives the
// frame with `script`.
DialogAction InFrameOf(int id, std::vector<DialogAction> script) {
  // The frame is modal inside the builder's own modal loop, so this action is still running while
  // the inner script works. Press comes back when the frame closes; the script therefore has to
  // end with a step that closes it, as the callers do with OK or Cancel.
  return Do([id, script](QDialog& dialog) {
    platform::test::RunWithDialog([&] { Press(dialog, id); }, script);
  });
}

// Answers the call's result; a modal dialog that it shows meanwhile fails
// the test and is closed.
template <class Call>
HRESULT WithoutDialog(Call call) {
  // A timer fires only from a running event loop. If the call returns without starting one, the
  // guard is destroyed with this function and nothing happens; if the call opens a modal dialog,
  // that dialog's loop fires the guard.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] {
    // Closing the dialog ends its loop, so the call returns and the test fails with a message
    // instead of hanging. The null check covers a loop that runs without a modal dialog.
    if (QWidget* modal = QApplication::activeModalWidget()) {
      ADD_FAILURE() << "a dialog was shown";
      modal->close();
    }
  });
  // Has to be started before the call, since a modal call does not return until its dialog is
  // gone.
  guard.start(0);
  return call();
}

class CmdBuilder : public platform::test::FreshRegistry {
 protected:
  // The order matters: the empty registry comes first so that the registration lands in it, the
  // registration comes before the sample because objects are made by ProgID, and the XML is taken
  // once the sample is filled. A failed assertion here keeps the test body from running.
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
    command = SampleCommand();
    ASSERT_TRUE(command);
    before = XmlOf(command.Get());
  }

  // `iid` has to be the identifier of I, because the result is stored through an untyped address
  // and the compiler cannot check the match. It returns a value, so it cannot use ASSERT; a
  // failure is recorded and callers test the pointer for null.
  template <class I>
  static ComPtr<I> New(const char16_t* progId, REFIID iid) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    ComPtr<I> object;
    EXPECT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object.ReleaseAndGetVoidAddressOf()),
        S_OK);
    return object;
  }

  // Takes type and language as plain numbers so that a test can also set values the dialog's lists
  // do not offer, such as 7 and 9. The text is "SELECT" in every command made here.
  static ComPtr<IZLCACommand> NewCommand(LONG type, LONG language, const VARIANT& id) {
    ComPtr<IZLCACommand> made = New<IZLCACommand>(u"ZKiv2.Command", IID_IZLCACommand);
    if (!made) return made;
    EXPECT_EQ(made->put_CommandType(static_cast<ZLCACommandType>(type)), S_OK);
    EXPECT_EQ(made->put_CommandLanguage(static_cast<ZLCACommandLanguage>(language)), S_OK);
    EXPECT_EQ(made->put_ElementID(id), S_OK);
    EXPECT_EQ(made->put_CommandText(Bstr(u"SELECT").Get()), S_OK);
    return made;
  }

  // Type 1, language 1, identifier 7, text "SELECT"; set 0 "a" = 1 and
  // "B" = "x", set 1 empty, set 2 "c" = 2.5.
  static ComPtr<IZLCACommand> SampleCommand() {
    ComPtr<IZLCACommand> made = NewCommand(ZLCACmdStored, ZLCACmdLangSQL, Long(7));
    if (!made) return made;
    // Each temporary Bstr lives to the end of its statement, which covers the call that reads it.
    EXPECT_EQ(made->put_ParamValue(0, Bstr(u"a").Get(), Long(1)), S_OK);
    EXPECT_EQ(made->put_ParamValue(0, Bstr(u"B").Get(), Variant(u"x")), S_OK);
    // Writing to set 2 while only set 0 holds parameters leaves set 1 in between, present but
    // empty. That is why the dialog shows "of 3" for this command.
    EXPECT_EQ(made->put_ParamValue(2, Bstr(u"c").Get(), Variant(2.5)), S_OK);
    return made;
  }

  // Puts the command's saved state into one string, so that two calls can be compared to show that
  // nothing changed. Without the interface the result is empty, after a recorded failure.
  static std::string XmlOf(IZLCACommand* of) {
    ComPtr<IZLXmlPersist> persist;
    EXPECT_EQ(of->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
    Bstr xml;
    if (persist) {
      EXPECT_EQ(persist->SaveXml(0, xml.Out()), S_OK);
    }
    return U8(xml.Get());
  }

  static ComPtr<IKiv2Dialog> NewBuilder() {
    return New<IKiv2Dialog>(u"ZKiv2.CmdBuilder", IID_IKiv2Dialog);
  }

  // Hands the builder a one-element array and no parent window. The array is a local, which is
  // enough because the call runs to its end inside RunWithDialog. The result is S_OK after OK and
  // S_FALSE after Cancel or Escape.
  static HRESULT Open(IKiv2Dialog* builder, IUnknown* object, std::vector<DialogAction> script) {
    IUnknown* objects[] = {object};
    return platform::test::RunWithDialog([&] { return builder->Open(nullptr, 1, objects); },
                                         std::move(script));
  }

  // Makes a builder for this one call and uses the fixture's current command. A test about what a
  // builder keeps from one opening to the next has to hold its own builder and use the other
  // overload.
  HRESULT Open(std::vector<DialogAction> script) {
    ComPtr<IKiv2Dialog> builder = NewBuilder();
    if (!builder) return E_FAIL;
    return Open(builder.Get(), command.Get(), std::move(script));
  }

  static Variant ValueOf(IZLCACommand* of, LONG set, const char16_t* name) {
    Variant value;
    EXPECT_EQ(of->get_ParamValue(set, Bstr(name).Get(), value.Out()), S_OK) << U8(Bstr(name).Get());
    return value;
  }

  // Starts at -1 so that a call which sets nothing cannot pass for a command without sets.
  static LONG SetsOf(IZLCACommand* of) {
    LONG sets = -1;
    EXPECT_EQ(of->get_ParamSets(&sets), S_OK);
    return sets;
  }

  // Lists the names by index, so tests see the order as well. A parameter that cannot be fetched
  // adds an empty name, which keeps the later names at their own positions.
  static std::vector<std::string> NamesIn(IZLCACommand* of, LONG set) {
    std::vector<std::string> names;
    LONG count = 0;
    of->get_ParamCount(set, &count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IZLCAParameter> parameter;
      Bstr name;
      if (SUCCEEDED(of->get_ParamByIndex(set, i, parameter.ReleaseAndGetAddressOf())) && parameter)
        parameter->get_Name(name.Out());
      names.push_back(U8(name.Get()));
    }
    return names;
  }

  // The command that the short Open edits. Several tests replace it with one of their own before
  // opening the builder.
  ComPtr<IZLCACommand> command;
  // XML of the sample from SetUp. It is not renewed when a test replaces `command`, so it can be
  // compared only with the sample.
  std::string before;
};

TEST_F(CmdBuilder, RegistersAsAnApartmentDialog) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.CmdBuilder", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CCmdBuilder));
  OLECHAR text[40] = {};
  // The text form of a GUID takes 38 characters with its braces, 39 with the terminator, so 40 is
  // enough; a buffer that is too small would give 0.
  ASSERT_GT(StringFromGUID2(clsid, text, 40), 0);
  EXPECT_EQ(platform::Utf16ToUtf8(text), "{791CBB06-223C-47BC-882C-DDC73A3963F3}");
  const std::u16string key = std::u16string(u"CLSID\\") + text;
  EXPECT_EQ(ReadValue(key, nullptr), "CCmdBuilder Object");
  EXPECT_EQ(ReadValue(key + u"\\InprocServer32", u"ThreadingModel"), "apartment");
  EXPECT_EQ(ReadValue(u"ZKiv2.CmdBuilder\\CurVer", nullptr), "ZKiv2.CmdBuilder.1");
  ComPtr<IKiv2Dialog> builder = NewBuilder();
  ASSERT_TRUE(builder);
  ComPtr<IProvideClassInfo> info;
  // Asks the builder for its class information, which in turn has to yield type information for
  // the coclass.
  ASSERT_EQ(builder->QueryInterface(IID_IProvideClassInfo, info.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<ITypeInfo> type;
  EXPECT_EQ(info->GetClassInfo(type.ReleaseAndGetAddressOf()), S_OK);
}

// Tells two kinds of refusal apart: a wrong count or a null array is E_INVALIDARG, while one
// object that is not a command, or is null, is E_NOINTERFACE. None of them may bring up a dialog.
TEST_F(CmdBuilder, OpenRefusesAnythingButOneCommand) {
  ComPtr<IKiv2Dialog> builder = NewBuilder();
  ASSERT_TRUE(builder);
  ComPtr<IZLCAValue> value = New<IZLCAValue>(u"ZKiv2.Value", IID_IZLCAValue);
  ASSERT_TRUE(value);
  // Also serves the "no object" case: the array is good there, so the refusal can come only from
  // the count of 0.
  IUnknown* two[] = {command.Get(), command.Get()};
  IUnknown* notACommand[] = {value.Get()};
  IUnknown* nothing[] = {nullptr};
  const struct {
    const char* what;
    ULONG count;
    IUnknown** objects;
    HRESULT expected;
  } cases[] = {
      {"two objects", 2, two, E_INVALIDARG},        {"no object", 0, two, E_INVALIDARG},
      {"no array", 1, nullptr, E_INVALIDARG},       {"a value", 1, notACommand, E_NOINTERFACE},
      {"a null object", 1, nothing, E_NOINTERFACE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WithoutDialog([&] { return builder->Open(nullptr, c.count, c.objects); }),
              c.expected);
  }
  // Two of the refused calls carried the real command, so its state is checked as well.
  EXPECT_EQ(XmlOf(command.Get()), before);
}

TEST_F(CmdBuilder, ShowsTheCommandAndOkWritesItBackWithoutEmptySets) {
  const HRESULT hr =
      Open({Do([](QDialog& dialog) {
              EXPECT_EQ(U8(dialog.windowTitle()), "Command Builder");
              EXPECT_EQ(ComboText(dialog, kTypeId), "Stored Command");
              EXPECT_EQ(ComboText(dialog, kLanguageId), "SQL");
              auto* type = Control<QComboBox>(&dialog, kTypeId);
              auto* language = Control<QComboBox>(&dialog, kLanguageId);
              ASSERT_TRUE(type && language);
              EXPECT_EQ(type->count(), 4);
              // The item data carries the number stored in the command, which need not be the row:
              // row 3 of the types holds 100, while row 3 of the languages holds 3.
              EXPECT_EQ(type->itemData(3).toInt(), 100);
              EXPECT_EQ(language->count(), 5);
              EXPECT_EQ(language->itemData(3).toInt(), 3);
              EXPECT_EQ(U8(Control<QLineEdit>(&dialog, kIdentifierId)->text()), "7");
              EXPECT_EQ(U8(Control<QPlainTextEdit>(&dialog, kTextId)->toPlainText()), "SELECT");
              EXPECT_EQ(RowsOf(dialog), (Rows{{"a", "1"}, {"B", "x"}}));
              EXPECT_TRUE(List(dialog)->font().bold());
              EXPECT_EQ(List(dialog)->selectionMode(), QAbstractItemView::ExtendedSelection);
              EXPECT_EQ(LabelText(dialog, kSetNumberId), "1");
              EXPECT_EQ(LabelText(dialog, kSetCountId), "of 3");
              // The dialog opens on the first of three sets, so there is nothing to go back to but
              // there is a next one.
              EXPECT_FALSE(Control<QAbstractButton>(&dialog, kPreviousSetId)->isEnabled());
              EXPECT_TRUE(Control<QAbstractButton>(&dialog, kNextSetId)->isEnabled());
            }),
            Click(ById<QAbstractButton>(IDOK))});
  EXPECT_EQ(hr, S_OK);
  // Both variables start at values other than the expected ones, so a getter that writes nothing
  // fails the checks below.
  ZLCACommandType type = ZLCACmdQuery;
  ZLCACommandLanguage language = ZLCACmdLangNone;
  command->get_CommandType(&type);
  command->get_CommandLanguage(&language);
  EXPECT_EQ(type, ZLCACmdStored);
  EXPECT_EQ(language, ZLCACmdLangSQL);
  Variant id;
  command->get_ElementID(id.Out());
  // The identifier has been through a text field showing "7" and still comes back as an integer.
  EXPECT_EQ(id.vt, VT_I4);
  EXPECT_EQ(id.lVal, 7);
  Bstr text;
  command->get_CommandText(text.Out());
  EXPECT_EQ(U8(text.Get()), "SELECT");
  // The empty set 1 is gone; the former set 2 is set 1.
  EXPECT_EQ(SetsOf(command.Get()), 2);
  EXPECT_EQ(NamesIn(command.Get(), 0), (std::vector<std::string>{"a", "B"}));
  // This value was never shown or typed, so it keeps its VT_R8; a 1.5 typed into the entry row
  // would come back as VT_R4.
  const Variant c = ValueOf(command.Get(), 1, u"c");
  EXPECT_EQ(c.vt, VT_R8);
  EXPECT_EQ(c.dblVal, 2.5);
}

// Edits every part the dialog offers in the entry fields, the list and the sets before cancelling,
// so that a change written to the command too early would show in its XML.
TEST_F(CmdBuilder, CancelAfterEditsLeavesTheCommandAsItWas) {
  const HRESULT hr = Open(
      {Do([](QDialog& dialog) {
         Control<QComboBox>(&dialog, kTypeId)->setCurrentIndex(3);
         Control<QComboBox>(&dialog, kLanguageId)->setCurrentIndex(2);
         Control<QLineEdit>(&dialog, kIdentifierId)->setText(QStringLiteral("99"));
         Control<QPlainTextEdit>(&dialog, kTextId)->setPlainText(QStringLiteral("DROP"));
       }),
       Add(QStringLiteral("p"), QStringLiteral("5")), Add(QStringLiteral("A"), QStringLiteral("2")),
       Do([](QDialog& dialog) {
         // The list now holds a, B and p. Adding "A" did not make a fourth row: names match
         // regardless of case, and the row keeps its old spelling "a" with the new value 2. Row 1
         // is therefore B, and removing it leaves a and p.
         List(dialog)->topLevelItem(1)->setSelected(true);
         Press(dialog, kRemoveId);
         EXPECT_EQ(RowsOf(dialog), (Rows{{"a", "2"}, {"p", "5"}}));
       }),
       PressButton(kNextSetId), Do([](QDialog& dialog) { EXPECT_TRUE(RowsOf(dialog).empty()); }),
       Click(ById<QAbstractButton>(IDCANCEL))});
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(XmlOf(command.Get()), before);

  // Escape ends it the same way.
  EXPECT_EQ(Open({Add(QStringLiteral("q"), QStringLiteral("1")), Do([](QDialog& dialog) {
                    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                    // Sent straight to the dialog, so the outcome does not depend on which control
                    // has the focus.
                    QApplication::sendEvent(&dialog, &escape);
                  })}),
            S_FALSE);
  EXPECT_EQ(XmlOf(command.Get()), before);
}

// With 7 and 9, which the lists do not hold, the boxes show their first entries, "Query" and
// "None". OK then writes what is shown, so both numbers become 0 although nobody touched the
// boxes.
TEST_F(CmdBuilder, TypeAndLanguageOutsideTheListsGoBackAsZero) {
  command = NewCommand(7, 9, Long(7));
  ASSERT_TRUE(command);
  EXPECT_EQ(Open({Do([](QDialog& dialog) {
                    EXPECT_EQ(ComboText(dialog, kTypeId), "Query");
                    EXPECT_EQ(ComboText(dialog, kLanguageId), "None");
                  }),
                  Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  // Started at nonzero values, so that the zeros below must come from the command.
  ZLCACommandType type = ZLCACmdStored;
  ZLCACommandLanguage language = ZLCACmdLangSQL;
  command->get_CommandType(&type);
  command->get_CommandLanguage(&language);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(language, 0);
}

// The typed text takes on the type of the old identifier if it converts: over an integer 7, "12"
// becomes the integer 12, while "x1" cannot and stays text. An empty identifier has no type to
// keep, so "abc" is stored as text.
TEST_F(CmdBuilder, TheIdentifierKeepsItsTypeWhenTheTextAllows) {
  const struct {
    const char* what;
    Variant id;
    const char* typed;
    VARTYPE vt;
    const char* text;  // as the written identifier converts to text
  } cases[] = {
      {"integer", Long(7), "12", VT_I4, "12"},
      {"integer, typed text", Long(7), "x1", VT_BSTR, "x1"},
      {"empty", Variant(), "abc", VT_BSTR, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh command, so the identifier left by the case before has no influence.
    command = NewCommand(ZLCACmdQuery, ZLCACmdLangNone, c.id);
    ASSERT_TRUE(command);
    const QString typed = QString::fromUtf8(c.typed);
    EXPECT_EQ(Open({Do([typed](QDialog& dialog) {
                      Control<QLineEdit>(&dialog, kIdentifierId)->setText(typed);
                    }),
                    Click(ById<QAbstractButton>(IDOK))}),
              S_OK);
    Variant id;
    command->get_ElementID(id.Out());
    EXPECT_EQ(id.vt, c.vt);
    Variant text;
    // Turns integer and text results alike into text, so that one column of the table serves both.
    // It has to be an ASSERT because bstrVal may be read only after a successful conversion.
    ASSERT_EQ(VariantChangeType(text.Out(), &id, 0, VT_BSTR), S_OK);
    EXPECT_EQ(U8(text.bstrVal), c.text);
  }
}

// Return in a dialog commonly presses the default button. Here it has to reach the text instead,
// and the letter sent after it shows that typing goes on in the same field.
TEST_F(CmdBuilder, EnterInTheTextStartsANewLine) {
  EXPECT_EQ(Open({Do([](QDialog& dialog) {
                    auto* text = Control<QPlainTextEdit>(&dialog, kTextId);
                    ASSERT_TRUE(text);
                    // Puts the cursor behind "SELECT"; otherwise the new line and the letter could
                    // land in front of it.
                    text->moveCursor(QTextCursor::End);
                    text->setFocus();
                    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                    QApplication::sendEvent(text, &enter);
                    // The event carries the text "x" besides the key code, since the editor
                    // inserts an event's text.
                    QKeyEvent letter(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier,
                                     QStringLiteral("x"));
                    QApplication::sendEvent(text, &letter);
                  }),
                  Do([](QDialog& dialog) { EXPECT_TRUE(dialog.isVisible()); }),
                  Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  Bstr text;
  command->get_CommandText(text.Out());
  EXPECT_EQ(U8(text.Get()), "SELECT\nx");
}

// The shape of the text decides the type: "12" becomes VT_I4 and "1.5" becomes VT_R4, while
// "1.2.3", "-5" and the empty text stay strings. Adding "b" changes the row "B" in place and keeps
// its spelling.
TEST_F(CmdBuilder, AddTypesTheValueAndUpdatesARowOfTheSameName) {
  const HRESULT hr =
      Open({Add(QStringLiteral("b"), QStringLiteral("9")), Do([](QDialog& dialog) {
              EXPECT_EQ(RowsOf(dialog), (Rows{{"a", "1"}, {"B", "9"}}));
            }),
            Add(QStringLiteral("p0"), QStringLiteral("12")),
            Add(QStringLiteral("p1"), QStringLiteral("1.5")),
            Add(QStringLiteral("p2"), QStringLiteral("1.2.3")),
            Add(QStringLiteral("p3"), QStringLiteral("-5")), Add(QStringLiteral("p4"), QString()),
            // Without a name nothing happens; the value stays in its field.
            Do([](QDialog& dialog) {
              Control<QLineEdit>(&dialog, kParamValueId)->setText(QStringLiteral("7"));
              Press(dialog, kAddId);
              EXPECT_EQ(U8(Control<QLineEdit>(&dialog, kParamValueId)->text()), "7");
            }),
            Do([](QDialog& dialog) {
              // The two original rows and p0 to p4 make seven, so the press without a name added
              // none.
              EXPECT_EQ(RowsOf(dialog).size(), 7u);
              // Add leaves the set controls as they were.
              EXPECT_EQ(LabelText(dialog, kSetCountId), "of 3");
            }),
            Click(ById<QAbstractButton>(IDOK))});
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(NamesIn(command.Get(), 0),
            (std::vector<std::string>{"a", "B", "p0", "p1", "p2", "p3", "p4"}));
  const Variant b = ValueOf(command.Get(), 0, u"B");
  EXPECT_EQ(b.vt, VT_I4);
  EXPECT_EQ(b.lVal, 9);
  const Variant p0 = ValueOf(command.Get(), 0, u"p0");
  EXPECT_EQ(p0.vt, VT_I4);
  EXPECT_EQ(p0.lVal, 12);
  const Variant p1 = ValueOf(command.Get(), 0, u"p1");
  EXPECT_EQ(p1.vt, VT_R4);
  // 1.5 has an exact float form, so the values can be compared without a tolerance.
  EXPECT_EQ(p1.fltVal, 1.5f);
  const std::pair<const char16_t*, const char*> strings[] = {
      {u"p2", "1.2.3"}, {u"p3", "-5"}, {u"p4", ""}};
  for (const auto& [name, text] : strings) {
    // The value's type is asserted before its bstrVal is read, as that member is valid only for
    // VT_BSTR.
    const Variant value = ValueOf(command.Get(), 0, name);
    ASSERT_EQ(value.vt, VT_BSTR) << text;
    EXPECT_EQ(U8(value.bstrVal), text);
  }
}

// Goes two sets past the only one there is, adds a parameter there, and opens the same builder a
// second time to see which set it starts on. A single builder object has to serve both openings
// for that.
TEST_F(CmdBuilder, SetsPastTheLastAreMadeByAddAndEmptySetsGoOnOk) {
  command = NewCommand(ZLCACmdQuery, ZLCACmdLangNone, Long(7));
  ASSERT_TRUE(command);
  ASSERT_EQ(command->put_ParamValue(0, Bstr(u"a").Get(), Long(1)), S_OK);
  ComPtr<IKiv2Dialog> builder = NewBuilder();
  ASSERT_TRUE(builder);
  EXPECT_EQ(
      Open(builder.Get(), command.Get(),
           {PressButton(kNextSetId), PressButton(kNextSetId), Do([](QDialog& dialog) {
              EXPECT_EQ(LabelText(dialog, kSetNumberId), "3");
              EXPECT_EQ(LabelText(dialog, kSetCountId), "of 3");
              EXPECT_TRUE(Control<QAbstractButton>(&dialog, kPreviousSetId)->isEnabled());
              EXPECT_TRUE(RowsOf(dialog).empty());
            }),
            Add(QStringLiteral("q"), QStringLiteral("1")), Click(ById<QAbstractButton>(IDOK))}),
      S_OK);
  EXPECT_EQ(SetsOf(command.Get()), 2);
  EXPECT_EQ(NamesIn(command.Get(), 0), (std::vector<std::string>{"a"}));
  EXPECT_EQ(NamesIn(command.Get(), 1), (std::vector<std::string>{"q"}));

  // The builder comes back to the set it showed last.
  EXPECT_EQ(Open(builder.Get(), command.Get(),
                 {Do([](QDialog& dialog) {
                    EXPECT_EQ(LabelText(dialog, kSetNumberId), "3");
                    EXPECT_EQ(LabelText(dialog, kSetCountId), "of 3");
                    EXPECT_TRUE(RowsOf(dialog).empty());
                  }),
                  PressButton(kPreviousSetId), Do([](QDialog& dialog) {
                    EXPECT_EQ(LabelText(dialog, kSetNumberId), "2");
                    EXPECT_EQ(LabelText(dialog, kSetCountId), "of 2");
                    EXPECT_EQ(RowsOf(dialog), (Rows{{"q", "1"}}));
                  }),
                  PressButton(kPreviousSetId), PressButton(kPreviousSetId), Do([](QDialog& dialog) {
                    EXPECT_EQ(LabelText(dialog, kSetNumberId), "1");
                    EXPECT_FALSE(Control<QAbstractButton>(&dialog, kPreviousSetId)->isEnabled());
                  }),
                  Click(ById<QAbstractButton>(IDCANCEL))}),
            S_FALSE);
}

// Both rows are selected before a single press. A removal that walked the row numbers upwards
// would miss one, since row 1 becomes row 0 once the first is gone.
TEST_F(CmdBuilder, RemoveDeletesEverySelectedRow) {
  const HRESULT hr = Open({Do([](QDialog& dialog) {
                             QTreeWidget* list = List(dialog);
                             ASSERT_TRUE(list);
                             list->topLevelItem(0)->setSelected(true);
                             list->topLevelItem(1)->setSelected(true);
                             Press(dialog, kRemoveId);
                             EXPECT_TRUE(RowsOf(dialog).empty());
                           }),
                           Click(ById<QAbstractButton>(IDOK))});
  EXPECT_EQ(hr, S_OK);
  // Sets 0 and 1 were empty: only the former set 2 is left.
  EXPECT_EQ(SetsOf(command.Get()), 1);
  EXPECT_EQ(NamesIn(command.Get(), 0), (std::vector<std::string>{"c"}));
}

TEST_F(CmdBuilder, SchemaLeavesANewSchemaHoweverTheFrameEnds) {
  ComPtr<IZLCASchema> none;
  // A command without a schema answers S_OK with a null pointer, so the pointer is what has to be
  // tested. This check also proves that the schema found at the end was made by the button.
  ASSERT_EQ(command->get_Schema(none.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_FALSE(none);
  // The inner Cancel closes only the schema frame; the outer OK then writes the builder's copy
  // back. The schema made for the frame is part of that copy and stays, without children.
  const HRESULT hr = Open({InFrameOf(kSchemaId, {Do([](QDialog& frame) {
                                                   EXPECT_NE(U8(frame.windowTitle()).find("Schema"),
                                                             std::string::npos);
                                                 }),
                                                 Click(ById<QAbstractButton>(IDCANCEL))}),
                           Click(ById<QAbstractButton>(IDOK))});
  EXPECT_EQ(hr, S_OK);
  ComPtr<IZLCASchema> schema;
  ASSERT_EQ(command->get_Schema(schema.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(schema);
  // Starts at -1 so that the expected 0 has to come from the call.
  LONG children = -1;
  EXPECT_EQ(schema->get_ChildCount(&children), S_OK);
  EXPECT_EQ(children, 0);
}

TEST_F(CmdBuilder, EditShowsTheFocusedRowsParameterAndRewritesTheRow) {
  // Builds the script for one visit to the parameter's frame: type the value, then press OK. It
  // gives a new vector each time, so it can be used for both edits with different values.
  auto typeInPage = [](const char* value) {
    return std::vector<DialogAction>{
        platform::test::TypeInto(ById<QLineEdit>(kPageValueId), QString::fromUtf8(value)),
        Click(ById<QAbstractButton>(IDOK))};
  };
  const HRESULT hr = Open({Do([](QDialog& dialog) {
                             // The focus, not the selection, names the row.
                             List(dialog)->setCurrentItem(List(dialog)->topLevelItem(0));
                             // Making a row current selects it as well, so the selection is
                             // cleared and put on the other row. Focus is then on "a" and
                             // selection on "B", and the frame opened by Edit has to change "a".
                             List(dialog)->clearSelection();
                             List(dialog)->topLevelItem(1)->setSelected(true);
                           }),
                           InFrameOf(kEditId, typeInPage("42")), Do([](QDialog& dialog) {
                             EXPECT_EQ(RowsOf(dialog), (Rows{{"a", "42"}, {"B", "x"}}));
                           }),
                           // A double click edits the row too, once the click is done.
                           Do([typeInPage](QDialog& dialog) {
                             // Takes typeInPage by copy because this action runs later than the
                             // line that creates it.
                             QTreeWidget* list = List(dialog);
                             list->setCurrentItem(list->topLevelItem(1));
                             platform::test::RunWithDialog(
                                 [&] {
                                   // Emits the list's signal directly, without mouse events. The
                                   // builder opens the frame only after the handler has returned,
                                   // so the events are processed here, inside the call that
                                   // RunWithDialog watches; otherwise this lambda would end before
                                   // any frame was there to drive.
                                   emit list->itemDoubleClicked(list->topLevelItem(1), 0);
                                   QCoreApplication::processEvents();
                                 },
                                 typeInPage("1.5"));
                             EXPECT_EQ(RowsOf(dialog), (Rows{{"a", "42"}, {"B", "1.5"}}));
                           }),
                           Click(ById<QAbstractButton>(IDOK))});
  EXPECT_EQ(hr, S_OK);
  // The edited values are typed by the same rule as in the entry row: 42 is an integer, and B,
  // once the string "x", is now a VT_R4.
  const Variant a = ValueOf(command.Get(), 0, u"a");
  EXPECT_EQ(a.vt, VT_I4);
  EXPECT_EQ(a.lVal, 42);
  const Variant b = ValueOf(command.Get(), 0, u"B");
  EXPECT_EQ(b.vt, VT_R4);
}

TEST_F(CmdBuilder, AFailedWriteBackLeavesTheCommandAsItWas) {
  platform::ComObject<ForwardingCommand>* raw = nullptr;
  ASSERT_EQ(platform::ComObject<ForwardingCommand>::CreateInstance(&raw), S_OK);
  ComPtr<IZLCACommand> wrapper;
  // The wrapper pointer keeps the object alive; `raw` is a plain pointer, kept to reach the
  // counters, and is good only as long as that reference lasts.
  wrapper = static_cast<IZLCACommand*>(raw);
  // The inner command is the fixture's own sample, so a partial write through the wrapper would
  // show in its XML.
  raw->inner = command;
  ASSERT_EQ(command->QueryInterface(IID_IPersistStreamInit,
                                    raw->innerPersist.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // Only the first load is refused, which lets a later one reach the real command.
  raw->failLoads = 1;
  ComPtr<IKiv2Dialog> builder = NewBuilder();
  ASSERT_TRUE(builder);
  const HRESULT hr =
      Open(builder.Get(), wrapper.Get(),
           {Add(QStringLiteral("p"), QStringLiteral("1")), Do([](QDialog& dialog) {
              Control<QPlainTextEdit>(&dialog, kTextId)->setPlainText(QStringLiteral("changed"));
            }),
            Click(ById<QAbstractButton>(IDOK))});
  // The error of the refused load is what Open returns, even though a later load went through.
  EXPECT_EQ(hr, STG_E_READFAULT);
  // One load was refused and one more reached the inner command. After it the command has its old
  // XML again, without the parameter "p" and without the text "changed".
  EXPECT_EQ(raw->loads, 2);
  EXPECT_EQ(XmlOf(command.Get()), before);
}

// Open has to return by itself on the worker thread. The GUI thread waits in join() and runs no
// event loop, so a builder that passed the work to that thread and waited for it would hang the
// test.
TEST_F(CmdBuilder, OpenOffTheGuiThreadShowsNothing) {
  ComPtr<IKiv2Dialog> builder = NewBuilder();
  ASSERT_TRUE(builder);
  // Has to exist before the worker starts, or the message could be logged before anything captures
  // it.
  platform::test::LogCapture log;
  HRESULT hr = E_FAIL;
  std::thread worker([&] {
    IUnknown* objects[] = {command.Get()};
    hr = builder->Open(nullptr, 1, objects);
  });
  worker.join();
  // Read only after join(), which guarantees that the worker's write is visible here. The result
  // is the same as after Cancel, so the log line is what tells the two apart.
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_TRUE(log.Contains("off the GUI thread"));
  // Checks visibility rather than an empty list, as hidden top-level widgets may exist without
  // having been shown by this call.
  for (QWidget* widget : QApplication::topLevelWidgets()) EXPECT_FALSE(widget->isVisible());
  EXPECT_EQ(XmlOf(command.Get()), before);
}

}  // namespace
