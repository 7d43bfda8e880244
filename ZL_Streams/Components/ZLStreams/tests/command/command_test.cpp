// The protocol command: parameters by name and position, the command table,
// cloning, and both saved forms, on commands made in-process over a fixture
// table and by ProgID from a temporary registry.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CZLSProtocolCommand.h"
#include "Zls.h"
#include "../zls_test_support.h"
#include "platform/registrar.h"

namespace {

using namespace zls_test;
using Command = platform::ComObject<CZLSProtocolCommand>;

// A record as a protocol fills it: a text that does not fit takes the whole
// array, without a terminator.
ZLSCommandInfo Info(LONG id, std::u16string_view name, std::u16string_view desc, LONG category) {
  // Zero-filled first, so a text shorter than its array ends in the zeros left behind it. A text
  // as long as the array or longer overwrites them all and has no terminator, which is what the
  // second record of the table relies on.
  ZLSCommandInfo info{};
  info.lCmdID = id;
  std::copy_n(name.begin(), std::min(name.size(), std::size(info.szName)), info.szName);
  std::copy_n(desc.begin(), std::min(desc.size(), std::size(info.szDesc)), info.szDesc);
  info.lCategory = category;
  return info;
}

// Must stay above kTable: both are built at run time, in the order they stand in the file, and the
// table's second record reads this string.
const std::u16string kLongName = u"FrameCommandWithAVeryLongNameOf40Letter";  // 39 + 1 below

// The three categories differ, so a category left over from an earlier command id can be told from
// one freshly looked up.
const ZLSCommandInfo kTable[] = {
    Info(1, u"Blank", u"Blank the sign", 2),
    Info(2, kLongName + u"s", u"Frame", 3),
    Info(ZLPC_CMN_BUFFERCHANGE, u"BufferChange", u"A buffer changed", 7),
};

// A command made the way a protocol makes it: in-process, then the table.
ComPtr<IZLSProtocolCommand> NewCommand(const ZLSCommandInfo* table = kTable,
                                       ULONG count = std::size(kTable)) {
  // The raw class pointer is kept for SetCommandTable. It stays usable after the next lines
  // because the ComPtr holds the object, and the same ComPtr is what the caller receives.
  Command* created = nullptr;
  EXPECT_EQ(Command::CreateInstance(&created), S_OK);
  ComPtr<IZLSProtocolCommand> command(static_cast<IZLSProtocolCommand*>(created));
  EXPECT_EQ(created->SetCommandTable(Bstr(u"ZLSPRtd.ZLSProtocolRtd").Get(), table, count), S_OK);
  return command;
}

// Hands the result back so that cases about refused keys can print it. Many setup calls drop it
// and check the resulting parameters instead.
HRESULT Put(IZLSProtocolCommand* command, const Variant& key, const Variant& value) {
  return command->put_Params(key, value);
}

// A null BSTR prints as "(null)", so a missing name can be told from an empty one. The length
// comes from the BSTR itself and not from a terminator.
std::string Text(BSTR text) {
  return text ? platform::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text))) : "(null)";
}

// "(fail)" means the call was refused, while "(null)" means it succeeded for a parameter without a
// name.
std::string NameAt(IZLSProtocolCommand* command, LONG index) {
  Bstr name;
  const HRESULT hr = command->get_ParamName(index, name.Out());
  return FAILED(hr) ? "(fail)" : Text(name.Get());
}

// "name=vt:value|..." of every parameter.
std::string ParamsOf(IZLSProtocolCommand* command) {
  LONG count = 0;
  command->get_ParamCount(&count);
  std::string out;
  for (LONG i = 0; i < count; ++i) {
    // A new Variant for each position, so no value can carry over from the one before. An empty
    // value is described as "0", with no colon.
    Variant value;
    command->get_Params(Variant(i), value.Out());
    if (i) out += "|";
    out += NameAt(command, i) + "=" + Describe(value);
  }
  return out;
}

LONG CountOf(IZLSProtocolCommand* command) {
  // Starts at -1, so a call that writes nothing does not look like a command with no parameters.
  LONG count = -1;
  command->get_ParamCount(&count);
  return count;
}

// ---- Parameters ----------------------------------------------------------------------------

struct ParamCase {
  const char* name;
  // Works on the command it is given and returns what it saw as one text. HRESULTs appear in it as
  // decimal numbers, so S_OK is "0".
  std::function<std::string(IZLSProtocolCommand*)> run;
  std::string expected;
};

// Rows share nothing: each gets its own command, and EXPECT lets the later rows run after one has
// failed. The row's name is printed with a mismatch.
TEST(ProtocolCommandParams, FollowTheirCases) {
  const ParamCase cases[] = {
      {"name compared without case",
       [](IZLSProtocolCommand* c) {
         // No parameter has this name yet, so the put appends one at position 0. The lookup as
         // "SIGN" finds it, and the stored name keeps its first spelling: "0 3:3 Sign" is S_OK,
         // VT_I4 with 3, and the name as put.
         Put(c, Variant(u"Sign"), Variant(3));
         Variant value;
         const HRESULT hr = c->get_Params(Variant(u"SIGN"), value.Out());
         return std::to_string(hr) + " " + Describe(value) + " " + NameAt(c, 0);
       },
       "0 3:3 Sign"},
      {"a repeated name finds the lower position",
       [](IZLSProtocolCommand* c) {
         Put(c, Variant(u"x"), Variant(1));
         Put(c, Variant(u"y"), Variant(2));
         // Renames "y" at position 1 to "X", which now equals "x" when case is ignored. Duplicates
         // are accepted, and the lookup returns the value 1 from position 0 and not the 2 from
         // position 1.
         c->SetParamName(1, Bstr(u"X").Get());
         Variant value;
         c->get_Params(Variant(u"x"), value.Out());
         return Describe(value);
       },
       "3:1"},
      {"integer key 5 on an empty command",
       [](IZLSProtocolCommand* c) {
         // An integer key past the end grows the list to reach it: positions 0 to 4 become unnamed
         // and empty, and position 5 takes the value, also unnamed. The count goes from 0 to 6.
         Put(c, Variant(5), Variant(u"v"));
         return ParamsOf(c);
       },
       "(null)=0|(null)=0|(null)=0|(null)=0|(null)=0|(null)=8:v"},
      {"positional bounds and object keys",
       [](IZLSProtocolCommand* c) {
         ComPtr<IZLSProtocolCommand> other = NewCommand();
         Variant objectKey(ComPtr<IDispatch>(other.Get()));
         // Position 100 is the highest an integer key can create. That put alone makes 101
         // parameters; 101, -1 and the object key are refused and add nothing, so the count at the
         // end is still 101.
         const Variant hundred(100), hundredOne(101), minusOne(-1);
         std::string out;
         for (const Variant* key : std::initializer_list<const Variant*>{&hundred, &hundredOne,
                                                                        &minusOne, &objectKey})
           out += std::to_string(Put(c, *key, Variant(1))) + " ";
         return out + std::to_string(CountOf(c));
       },
       "0 " + std::to_string(E_INVALIDARG) + " " + std::to_string(E_INVALIDARG) + " " +
           std::to_string(E_INVALIDARG) + " 101"},
      {"string keys append without bound",
       [](IZLSProtocolCommand* c) {
         // Each unknown name appends one parameter, and the limit on positions does not apply, so
         // 150 puts give 150 parameters.
         for (int i = 0; i < 150; ++i)
           Put(c, Variant(platform::Utf8ToUtf16("p" + std::to_string(i))), Variant(i));
         Variant last;
         // Reading by position reaches parameters that an integer key could not have created: 149
         // is above 100 but exists.
         c->get_Params(Variant(149), last.Out());
         return std::to_string(CountOf(c)) + " " + NameAt(c, 0) + " " + NameAt(c, 149) + " " +
                Describe(last);
       },
       "150 p0 p149 3:149"},
      {"naming beyond the positional range; a null name",
       [](IZLSProtocolCommand* c) {
         for (int i = 0; i < 3; ++i) Put(c, Variant(i), Variant(i));
         // Position 150 neither exists nor lies within 0 to 100, so it is refused. The null name
         // fails with a different code although position 2 exists. The final count of 3 shows that
         // no refused call grew the list.
         const HRESULT beyond = c->SetParamName(150, Bstr(u"n").Get());
         const HRESULT null = c->SetParamName(2, nullptr);
         const HRESULT negative = c->SetParamName(-1, Bstr(u"n").Get());
         return std::to_string(beyond) + " " + std::to_string(null) + " " +
                std::to_string(negative) + " " + std::to_string(CountOf(c));
       },
       std::to_string(E_INVALIDARG) + " " + std::to_string(E_POINTER) + " " +
           std::to_string(E_INVALIDARG) + " 3"},
      {"naming grows up to position 100 and renames any existing one",
       [](IZLSProtocolCommand* c) {
         for (int i = 0; i < 120; ++i)
           Put(c, Variant(platform::Utf8ToUtf16("p" + std::to_string(i))), Variant(i));
         // Position 110 exists among the 120 parameters, so it may be renamed although it is above
         // 100. Position 120 would have to be created, and naming does not grow the list that far.
         const HRESULT renamed = c->SetParamName(110, Bstr(u"renamed").Get());
         const HRESULT beyond = c->SetParamName(120, Bstr(u"n").Get());
         return std::to_string(renamed) + " " + NameAt(c, 110) + " " + std::to_string(beyond);
       },
       "0 renamed " + std::to_string(E_INVALIDARG)},
      {"configuration text",
       [](IZLSProtocolCommand* c) {
         Put(c, Variant(u"A"), Variant(1));
         Put(c, Variant(1), Variant(u"x"));
         // Two parameters exist, so naming position 2 creates a third with an empty value. The
         // text joins name=value pairs with commas: the unnamed one gives "=x" and the empty one
         // "B=".
         c->SetParamName(2, Bstr(u"B").Get());
         Bstr text;
         c->get_Configuration(text.Out());
         return Text(text.Get());
       },
       "A=1,=x,B="},
      {"unknown name and negative index",
       [](IZLSProtocolCommand* c) {
         Put(c, Variant(u"A"), Variant(1));
         // Holds 7 beforehand, so the "0" in the expected text proves that a failed lookup empties
         // the caller's value and does not leave it as it was.
         Variant value(7);
         const HRESULT get = c->get_Params(Variant(u"B"), &value);
         Bstr name;
         const HRESULT negative = c->get_ParamName(-1, name.Out());
         // Both arguments are bad here: position 1 is past the only parameter and the result
         // pointer is null. E_INVALIDARG, not E_POINTER, is the answer callers get.
         const HRESULT beyondWithoutResult = c->get_ParamName(1, nullptr);
         return std::to_string(get) + " " + Describe(value) + " " + std::to_string(negative) + " " +
                std::to_string(beyondWithoutResult);
       },
       std::to_string(E_INVALIDARG) + " 0 " + std::to_string(E_INVALIDARG) + " " +
           std::to_string(E_INVALIDARG)},
  };
  for (const ParamCase& row : cases) {
    ComPtr<IZLSProtocolCommand> command = NewCommand();
    EXPECT_EQ(row.run(command.Get()), row.expected) << row.name;
  }
}

TEST(ProtocolCommandParams, ByReferenceValuesAreKeptAsTheirTargets) {
  ComPtr<IZLSProtocolCommand> command = NewCommand();
  {
    // Lives only in this block. Had the command kept the reference, the checks after the block
    // would read a variable that is gone.
    LONG local = 42;
    Variant byRef;
    byRef.vt = VT_I4 | VT_BYREF;
    byRef.plVal = &local;
    ASSERT_EQ(Put(command.Get(), Variant(u"v"), byRef), S_OK);
    ASSERT_EQ(command->put_Packet(byRef), S_OK);
    // Emptied by hand, so the variant leaves the block with no tie to local.
    byRef.vt = VT_EMPTY;
  }
  // Type 3 is plain VT_I4. A stored reference would still carry the VT_BYREF bit, so the type
  // shows the value was followed to its target as well as copied.
  EXPECT_EQ(ParamsOf(command.Get()), "v=3:42");
  Variant packet;
  ASSERT_EQ(command->get_Packet(packet.Out()), S_OK);
  EXPECT_EQ(Describe(packet), "3:42");
}

// ---- Command id, table and clone -----------------------------------------------------------

std::string IdentityOf(IZLSProtocolCommand* command) {
  // Results are not checked. The two numbers start at -1, so a getter that writes nothing shows up
  // in the text.
  Bstr name;
  Bstr desc;
  LONG category = -1;
  LONG id = -1;
  command->get_TypeName(name.Out());
  command->get_Description(desc.Out());
  command->get_Category(&category);
  command->get_CommandID(&id);
  return std::to_string(id) + " " + Text(name.Get()) + " / " + Text(desc.Get()) + " / " +
         std::to_string(category);
}

// One command goes through three ids in turn, and the order matters: the last step checks what the
// step before it left behind.
TEST(ProtocolCommandTable, CommandIdTakesTheTableRecord) {
  ComPtr<IZLSProtocolCommand> command = NewCommand();
  ASSERT_EQ(command->put_CommandID(1), S_OK);
  EXPECT_EQ(IdentityOf(command.Get()), "1 Blank / Blank the sign / 2");
  // A name that filled its record comes back cut to 30 units.
  ASSERT_EQ(command->put_CommandID(2), S_OK);
  // Cutting the 40-unit name at 30 gives "FrameCommandWithAVeryLongNameO".
  EXPECT_EQ(IdentityOf(command.Get()),
            "2 " + platform::Utf16ToUtf8(kLongName.substr(0, 30)) + " / Frame / 3");
  // An unlisted id empties the texts and keeps the category.
  ASSERT_EQ(command->put_CommandID(99), S_OK);
  // The 3 comes from command id 2 above. Setting an unlisted id still succeeds as long as the
  // command has a table.
  EXPECT_EQ(IdentityOf(command.Get()), "99 (null) / (null) / 3");
  Bstr protocol;
  ASSERT_EQ(command->get_ProtocolID(protocol.Out()), S_OK);
  EXPECT_EQ(Text(protocol.Get()), "ZLSPRtd.ZLSProtocolRtd");
  // The two getters answer a null pointer with different codes, and both codes are pinned here.
  EXPECT_EQ(command->get_Category(nullptr), E_INVALIDARG);
  EXPECT_EQ(command->get_CommandID(nullptr), E_POINTER);
  Variant parameter;
  // A name that is not in the table is still accepted.
  EXPECT_EQ(command->ExecuteNamed(Bstr(u"Anything").Get(), &parameter), S_OK);
}

TEST(ProtocolCommandTable, AnEmptyTableCountsAsNone) {
  ComPtr<IZLSProtocolCommand> command = NewCommand(kTable, 0);
  // The call fails, yet the id is stored, as the next line shows. This differs from an unlisted id
  // in a filled table, where the call returns S_OK.
  EXPECT_EQ(command->put_CommandID(1), E_INVALIDARG);
  EXPECT_EQ(IdentityOf(command.Get()), "1 (null) / (null) / 0");
}

TEST(ProtocolCommandTable, CloneCopiesEverythingAndStaysIndependent) {
  // Lists only id 1, so the second id set below is not found and the source is left with category
  // 2 from the first. That leftover is what the clone is later compared against.
  const ZLSCommandInfo partial[] = {kTable[0]};
  ComPtr<IZLSProtocolCommand> source = NewCommand(partial, 1);
  ASSERT_EQ(source->put_CommandID(1), S_OK);
  ASSERT_EQ(source->put_CommandID(ZLPC_CMN_BUFFERCHANGE), S_OK);  // category 2 stays
  Put(source.Get(), Variant(u"Offset"), Variant(5));
  Put(source.Get(), Variant(1), Variant(u"unnamed"));
  // Named properties are kept apart from the parameters: "Owner" does not appear in the parameter
  // text checked below.
  Variant key(u"Owner");
  ASSERT_EQ(source->PutNamedProperty(&key, Variant(u"sign 1")), S_OK);
  Variant packet;
  packet.vt = VT_ARRAY | VT_UI1;
  packet.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
  ASSERT_EQ(source->put_Packet(packet), S_OK);

  ComPtr<IZLSProtocolCommand> clone;
  ASSERT_EQ(source->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(clone);
  // The clone looks its id up again in a table that lacks it.
  EXPECT_EQ(IdentityOf(clone.Get()), "10000 (null) / (null) / 0");
  EXPECT_EQ(ParamsOf(clone.Get()), "Offset=3:5|(null)=8:unnamed");
  Variant clonePacket;
  ASSERT_EQ(clone->get_Packet(clonePacket.Out()), S_OK);
  EXPECT_EQ(clonePacket.vt, VT_ARRAY | VT_UI1);
  Variant owner;
  // Spelled with a small "o" although it was stored as "Owner": property names are compared
  // without case too.
  Variant ownerKey(u"owner");
  ASSERT_EQ(clone->GetNamedProperty(&ownerKey, owner.Out()), S_OK);
  EXPECT_EQ(Describe(owner), "8:sign 1");
  Bstr protocol;
  clone->get_ProtocolID(protocol.Out());
  EXPECT_EQ(Text(protocol.Get()), "ZLSPRtd.ZLSProtocolRtd");

  // Changes a value in the source and then removes its parameters. The clone still shows 5 and
  // both entries, so the two share no parameter storage.
  Put(source.Get(), Variant(u"Offset"), Variant(6));
  source->ClearParams();
  EXPECT_EQ(ParamsOf(clone.Get()), "Offset=3:5|(null)=8:unnamed");
  EXPECT_EQ(source->Clone(nullptr), E_POINTER);
}

class ProtocolCommandByProgId : public Registered {};

TEST_F(ProtocolCommandByProgId, HasNoTableAndRefusesAggregation) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLSProtocolCommand.1", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CZLSProtocolCommand));
  ComPtr<IZLSProtocolCommand> command;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSProtocolCommand,
                             command.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // Nobody has called SetCommandTable on this command, so it behaves like one with an empty table:
  // the id is refused but stored, and the protocol id is null.
  EXPECT_EQ(command->put_CommandID(1), E_INVALIDARG);
  EXPECT_EQ(IdentityOf(command.Get()), "1 (null) / (null) / 0");
  Bstr protocol;
  ASSERT_EQ(command->get_ProtocolID(protocol.Out()), S_OK);
  EXPECT_TRUE(protocol.IsNull());

  // Through IDispatch by name, as a script reaches it.
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(command->QueryInterface(IID_IDispatch, dispatch.ReleaseAndGetVoidAddressOf()), S_OK);
  // GetIDsOfNames takes pointers to non-const text but only reads it, so the cast does no harm to
  // the literal.
  LPOLESTR name = const_cast<LPOLESTR>(u"Params");
  DISPID dispid = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &dispid), S_OK);
  // Pinned as a number because callers may have bound to the dispatch id ahead of time instead of
  // asking for it by name.
  EXPECT_EQ(dispid, 102006);

  ComPtr<IUnknown> outer;
  // Any real object can serve as the outer one. The call below asks for IID_IUnknown, as COM
  // requires when aggregating, so the refusal can only be about aggregation itself.
  ASSERT_EQ(CoCreateInstance(CLSID_CZLSBuffer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             outer.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IUnknown> aggregated;
  EXPECT_EQ(CoCreateInstance(clsid, outer.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                             aggregated.ReleaseAndGetVoidAddressOf()),
            CLASS_E_NOAGGREGATION);

  ComPtr<IProvideClassInfo> info;
  ASSERT_EQ(command->QueryInterface(IID_IProvideClassInfo, info.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<ITypeInfo> typeInfo;
  EXPECT_EQ(info->GetClassInfo(typeInfo.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLSSpecifyPropPages> pages;
  ASSERT_EQ(command->QueryInterface(IID_IZLSSpecifyPropPages, pages.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // The count starts at 7, so the 0 checked below must have been written by the call.
  CAUUID list{7, nullptr};
  EXPECT_EQ(pages->GetPagesAdvanced(&list, 3), S_OK);
  EXPECT_EQ(list.cElems, 0u);
  // Accepts null, so it is right whether or not an array was allocated for the empty list.
  CoTaskMemFree(list.pElems);
  EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
}

// ---- Saved forms ---------------------------------------------------------------------------

class ProtocolCommandPersistence : public Registered {
 protected:
  // A command with something in each saved part: an id, named and unnamed parameters, a named
  // property and a byte array as packet. The golden XML and the cut-stream test depend on exactly
  // these contents.
  static ComPtr<IZLSProtocolCommand> ThreeParams() {
    ComPtr<IZLSProtocolCommand> command = NewCommand();
    command->put_CommandID(1);
    Put(command.Get(), Variant(u"Sign"), Variant(3));
    // One parameter exists, so position 1 is the next free one and this appends an unnamed
    // parameter between the two named ones.
    Put(command.Get(), Variant(1), Variant(u"text"));
    // Stored as VT_BOOL, whose true is -1. That is why the saved forms show 11 and -1.
    Put(command.Get(), Variant(u"Mode"), Variant(true));
    Variant key(u"Port");
    command->PutNamedProperty(&key, Variant(2));
    Variant packet;
    packet.vt = VT_ARRAY | VT_UI1;
    packet.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
    // The bytes are 1, 2, 3, 4, which is "AQIDBA==" in base64.
    for (BYTE i = 0; i < 4; ++i) static_cast<BYTE*>(packet.parray->pvData)[i] = i + 1;
    command->put_Packet(packet);
    return command;
  }

  static ComPtr<IPersistStreamInit> Persist(IZLSProtocolCommand* command) {
    ComPtr<IPersistStreamInit> persist;
    EXPECT_EQ(command->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return persist;
  }

  static ComPtr<IZLXmlPersist> Xml(IZLSProtocolCommand* command) {
    ComPtr<IZLXmlPersist> xml;
    EXPECT_EQ(command->QueryInterface(IID_IZLXmlPersist, xml.ReleaseAndGetVoidAddressOf()), S_OK);
    return xml;
  }

  // Saves with the clear-dirty flag set, which the dirty test relies on, and returns what was
  // written.
  static std::vector<BYTE> Saved(IZLSProtocolCommand* command) {
    ComPtr<IStream> stream = NewStream();
    EXPECT_EQ(Persist(command)->Save(stream.Get(), TRUE), S_OK);
    return BytesOf(stream.Get());
  }

  static std::string XmlText(IZLSProtocolCommand* command) {
    ComPtr<IXMLDOMDocument> document = NewDocument();
    // Save fills an element supplied by the caller, so the root name in the golden text is the one
    // chosen here.
    ComPtr<IXMLDOMElement> element = NewElement(document.Get(), u"ZLSProtocolCommand");
    EXPECT_EQ(Xml(command)->Save(0, element.Get()), S_OK);
    return XmlOf(element.Get());
  }
};

// itemindex counts from 1, while positions in the interface count from 0: item 1 is position 0. An
// unnamed parameter has no name attribute. The packet's vt 8209 is 8192 for VT_ARRAY plus 17 for
// VT_UI1. Name, description and category are absent, since they come from the table by id.
constexpr char kGoldenXml[] =
    "<ZLSProtocolCommand><NamedItems>"
    R"(<NamedItem itemindex="1" name="Port" vt="3">2</NamedItem>)"
    "</NamedItems><Params>"
    R"(<Param itemindex="1" name="Sign" vt="3">3</Param>)"
    R"(<Param itemindex="2" vt="8">text</Param>)"
    R"(<Param itemindex="3" name="Mode" vt="11">-1</Param>)"
    "</Params><CommandID>1</CommandID>"
    R"(<Packet xmlns:dt="urn:schemas-microsoft-com:datatypes" vt="8209" dt:dt="bin.base64" )"
    R"(array-elemsize="1" array-elemcount="4">AQIDBA==</Packet>)"
    "</ZLSProtocolCommand>";

TEST_F(ProtocolCommandPersistence, XmlFormIsTheGoldenElementAndLoadsBack) {
  ComPtr<IZLSProtocolCommand> command = ThreeParams();
  EXPECT_EQ(XmlText(command.Get()), kGoldenXml);

  // Needs its own table: the XML holds just the command id, and "Blank / Blank the sign / 2" is
  // looked up again during the load.
  ComPtr<IZLSProtocolCommand> loaded = NewCommand();
  ASSERT_EQ(Xml(loaded.Get())->Load(0, Parse(kGoldenXml).Get()), S_OK);
  EXPECT_EQ(ParamsOf(loaded.Get()), "Sign=3:3|(null)=8:text|Mode=11:-1");
  EXPECT_EQ(IdentityOf(loaded.Get()), "1 Blank / Blank the sign / 2");
  Variant packet;
  ASSERT_EQ(loaded->get_Packet(packet.Out()), S_OK);
  ASSERT_EQ(packet.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(packet.parray->rgsabound[0].cElements, 4u);
  // Saving the loaded command must give the same text, which also covers the named property and
  // the packet bytes that are not compared one by one above.
  EXPECT_EQ(XmlText(loaded.Get()), kGoldenXml);
}

// Builds items numbered from 1 without gaps, each holding its own number, so position n must read
// back as n + 1.
std::string ParamsElement(int children) {
  std::string xml = "<ZLSProtocolCommand><Params>";
  for (int i = 1; i <= children; ++i)
    xml += "<Param itemindex=\"" + std::to_string(i) + "\" vt=\"3\">" + std::to_string(i) +
           "</Param>";
  return xml + "</Params></ZLSProtocolCommand>";
}

TEST_F(ProtocolCommandPersistence, XmlLoadKeepsItsBounds) {
  ComPtr<IZLSProtocolCommand> command = NewCommand();
  ASSERT_EQ(Xml(command.Get())->Load(0, Parse(ParamsElement(199)).Get()), S_OK);
  EXPECT_EQ(CountOf(command.Get()), 199);
  Variant last;
  command->get_Params(Variant(198), last.Out());
  EXPECT_EQ(Describe(last), "3:199");

  // Runs on the command that still holds 199 parameters. The failed load leaves it with none,
  // neither the old ones nor a part of the new.
  EXPECT_EQ(Xml(command.Get())->Load(0, Parse(ParamsElement(200)).Get()), E_UNEXPECTED);
  EXPECT_EQ(CountOf(command.Get()), 0);

  // Out-of-range and unreadable items are skipped; gaps become unnamed and empty.
  const char sparse[] =
      "<ZLSProtocolCommand><Params>"
      R"(<Param itemindex="0" vt="3">0</Param>)"
      R"(<Param itemindex="201" vt="3">0</Param>)"
      R"(<Param vt="3">0</Param>)"
      R"(<Param itemindex="3" name="C" vt="3">3</Param>)"
      R"(<Param itemindex="1" name="A">no type</Param>)"
      "</Params></ZLSProtocolCommand>";
  // Four of the five items are dropped and the load still succeeds. Item 3 lands at position 2, so
  // positions 0 and 1 are filled with unnamed, empty parameters. Item 1 has no vt, and its name
  // "A" is lost along with its value.
  ASSERT_EQ(Xml(command.Get())->Load(0, Parse(sparse).Get()), S_OK);
  EXPECT_EQ(ParamsOf(command.Get()), "(null)=0|(null)=0|C=3:3");
}

TEST_F(ProtocolCommandPersistence, StreamCountBoundIsKept) {
  auto countStream = [](ULONG count) {
    std::vector<BYTE> bytes = {0, 0, 0, 0};  // no named properties
    // Lowest byte first, as the stream stores it: 200 becomes C8 00 00 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(count >> (8 * i)));
    for (ULONG i = 0; i < count; ++i) {
      const BYTE parameter[] = {0, 0, 0, 0, 3, 0, 3, 0, 1, 0, 0, 0};  // unnamed VT_I4 1
      bytes.insert(bytes.end(), std::begin(parameter), std::end(parameter));
    }
    // The stream stops after the last parameter, without the state that a real save appends. The
    // load of 200 parameters below succeeds all the same.
    return StreamOf(bytes);
  };
  ComPtr<IZLSProtocolCommand> command = NewCommand();
  // 200 is accepted here, while the XML form refuses 200 items; each form has its own limit. As
  // with XML, the refused load of 201 leaves the command empty.
  ASSERT_EQ(Persist(command.Get())->Load(countStream(200).Get()), S_OK);
  EXPECT_EQ(CountOf(command.Get()), 200);
  EXPECT_EQ(Persist(command.Get())->Load(countStream(201).Get()), E_UNEXPECTED);
  EXPECT_EQ(CountOf(command.Get()), 0);
}

TEST_F(ProtocolCommandPersistence, EveryParameterSurvivesBothForms) {
  ComPtr<IZLSProtocolCommand> command = NewCommand();
  // Unnamed parameters by position among the first 101, named ones beyond.
  for (int i = 0; i < 150; ++i) {
    // Here i always equals the current count, so either kind of key appends at position i. The
    // unnamed ones are 3, 10, 17 and so on up to 94; past 100 an integer key could no longer
    // create a position.
    const Variant key = (i % 7 == 3 && i <= 100)
                            ? Variant(i)
                            : Variant(platform::Utf8ToUtf16("p" + std::to_string(i)));
    ASSERT_EQ(Put(command.Get(), key, Variant(i)), S_OK);
  }
  // An empty value and an empty name among those above position 100.
  Put(command.Get(), Variant(140), Variant());
  ASSERT_EQ(command->SetParamName(120, Bstr(u"").Get()), S_OK);
  // The two edits above touched existing positions, so neither added a parameter.
  ASSERT_EQ(CountOf(command.Get()), 150);
  const std::string expected = ParamsOf(command.Get());

  ComPtr<IStream> stream = NewStream();
  ASSERT_EQ(Persist(command.Get())->Save(stream.Get(), TRUE), S_OK);
  ComPtr<IZLSProtocolCommand> fromStream = NewCommand();
  LARGE_INTEGER zero{};
  // Save leaves the stream at its end, and Load reads from where the stream stands.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(Persist(fromStream.Get())->Load(stream.Get()), S_OK);
  EXPECT_EQ(ParamsOf(fromStream.Get()), expected);

  ComPtr<IZLSProtocolCommand> fromXml = NewCommand();
  ASSERT_EQ(Xml(fromXml.Get())->Load(0, Parse(XmlText(command.Get())).Get()), S_OK);
  EXPECT_EQ(ParamsOf(fromXml.Get()), expected);
}

TEST_F(ProtocolCommandPersistence, ParameterBlockIsByteExact) {
  ComPtr<IZLSProtocolCommand> command = NewCommand();
  Put(command.Get(), Variant(u"A"), Variant(1));
  const std::vector<BYTE> bytes = Saved(command.Get());
  // The name's length is in bytes and includes the terminator: "A" takes 4 bytes, two for the
  // letter and two for the zero.
  const std::vector<BYTE> parameters = {
      0x01, 0x00, 0x00, 0x00,                          // count
      0x04, 0x00, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00,  // "A"
      0x03, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,  // VT_I4 1
  };
  // ASSERT and not EXPECT, because the slices below would run past the end of a shorter vector.
  ASSERT_GE(bytes.size(), 4 + parameters.size() + 4);
  EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + 4), std::vector<BYTE>(4, 0));
  EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 4, bytes.begin() + 4 + parameters.size()),
            parameters);
  const std::vector<BYTE> version = {0x00, 0x00, 0x01, 0x00};
  // Offset 24 is the 4-byte count of named properties plus the 20 parameter bytes above.
  EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 24, bytes.begin() + 28), version);

  ULARGE_INTEGER size{};
  ASSERT_EQ(Persist(command.Get())->GetSizeMax(&size), S_OK);
  // The size is expected to be exact, although the interface would allow an upper bound.
  EXPECT_EQ(size.QuadPart, bytes.size());
}

TEST_F(ProtocolCommandPersistence, DirtyOnlyAfterInitNewAndASaveKeepsIt) {
  ComPtr<IZLSProtocolCommand> command = NewCommand();
  ComPtr<IPersistStreamInit> persist = Persist(command.Get());
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  ASSERT_EQ(persist->InitNew(), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_OK);
  // Asks for the dirty flag to be cleared. The command stays dirty even so, which is the behaviour
  // the next line pins.
  Saved(command.Get());
  EXPECT_EQ(persist->IsDirty(), S_OK);
  CLSID clsid{};
  ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CZLSProtocolCommand));
}

TEST_F(ProtocolCommandPersistence, ACutStreamFailsCleanlyAtEveryByte) {
  ComPtr<IZLSProtocolCommand> source = ThreeParams();
  const std::vector<BYTE> whole = Saved(source.Get());
  // The state block at the end is not checked; every cut before it fails.
  ComPtr<IZLSProtocolCommand> bare = ThreeParams();
  // With parameters and named properties gone, the saved form is two 4-byte zero counts followed
  // by the state block. The id and packet are the same as in the source, so the block has the same
  // size in both.
  bare->ClearParams();
  bare->put_NamedPropCount(0);
  // The 8 is the two zero counts. Taking the block's size from the full length gives the offset
  // where it starts in the whole stream.
  const size_t stateBlockSize = Saved(bare.Get()).size() - 8;
  const size_t stateBlock = whole.size() - stateBlockSize;
  // cut is the number of bytes kept, from an empty stream to one byte short. Cuts inside the state
  // block have no expected result but are still loaded.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    ComPtr<IZLSProtocolCommand> command = NewCommand();
    const HRESULT hr =
        Persist(command.Get())->Load(StreamOf({whole.begin(), whole.begin() + cut}).Get());
    if (cut < stateBlock) {
      EXPECT_TRUE(FAILED(hr)) << cut;
    }
  }
  ComPtr<IZLSProtocolCommand> command = NewCommand();
  // The uncut stream must load, or the failures above would prove nothing about the cuts.
  ASSERT_EQ(Persist(command.Get())->Load(StreamOf(whole).Get()), S_OK);
  EXPECT_EQ(ParamsOf(command.Get()), "Sign=3:3|(null)=8:text|Mode=11:-1");
}

TEST_F(ProtocolCommandPersistence, ValuesCreateOnlyAllowedClasses) {
  // Both forms of a value naming a class outside the set: refused, nothing made.
  const std::string clsid = platform::Utf16ToUtf8(platform::GuidToString(CLSID_FixtureDriver));
  const std::string xml = "<ZLSProtocolCommand><Params>"
                          R"(<Param itemindex="1" name="Bad" vt="13" clsid=")" +
                          clsid +
                          R"("/><Param itemindex="2" name="Good" vt="3">2</Param>)"
                          "</Params></ZLSProtocolCommand>";
  // Taken right before the load, so a change in the count can only come from the load itself.
  const LONG untouched = Created().first;
  ComPtr<IZLSProtocolCommand> command = NewCommand();
  ASSERT_EQ(Xml(command.Get())->Load(0, Parse(xml).Get()), S_OK);
  // The XML form drops the refused item with its name, which leaves an unnamed gap at position 0.
  // "Good" keeps its place because its itemindex is 2.
  EXPECT_EQ(ParamsOf(command.Get()), "(null)=0|Good=3:2");
  EXPECT_EQ(Created().first, untouched);

  // The stream form of a parameter holding a fixture object, made by hand.
  ComPtr<IZLSProtocolCommand> holder = NewCommand();
  Put(holder.Get(), Variant(u"Bad"), NewFixture(CLSID_FixtureDriver));
  Put(holder.Get(), Variant(u"Good"), Variant(2));
  const std::vector<BYTE> saved = Saved(holder.Get());
  // Counted after the save, because building the holder did create a fixture object and that one
  // must not be mistaken for one made by the load.
  const LONG before = Created().first;
  ComPtr<IZLSProtocolCommand> loaded = NewCommand();
  ASSERT_EQ(Persist(loaded.Get())->Load(StreamOf(saved).Get()), S_OK);
  // Unlike the XML form, the stream form keeps the name "Bad" and loses just the value. The
  // parameter after it is still read correctly, so refusing the object does not upset the reading
  // position.
  EXPECT_EQ(ParamsOf(loaded.Get()), "Bad=0|Good=3:2");
  EXPECT_EQ(Created().first, before);

  // A buffer is among the allowed classes.
  ComPtr<IZLSBuffer> buffer;
  ASSERT_EQ(CoCreateInstance(CLSID_CZLSBuffer, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSBuffer,
                             buffer.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(buffer->SetString(0, -1, Bstr(u"AB").Get(), VARIANT_FALSE), S_OK);
  ComPtr<IZLSProtocolCommand> withBuffer = NewCommand();
  Put(withBuffer.Get(), Variant(u"Buffer"), Variant(ComPtr<IDispatch>(buffer.Get())));
  ComPtr<IZLSProtocolCommand> back = NewCommand();
  ASSERT_EQ(Persist(back.Get())->Load(StreamOf(Saved(withBuffer.Get())).Get()), S_OK);
  Variant value;
  ASSERT_EQ(back->get_Params(Variant(u"Buffer"), value.Out()), S_OK);
  // Either type will do. IDispatch derives from IUnknown and both pointers share the variant's
  // storage, so punkVal is valid for the call below in both cases.
  ASSERT_TRUE(value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN);
  ComPtr<IZLSBuffer> reloaded;
  ASSERT_EQ(value.punkVal->QueryInterface(IID_IZLSBuffer, reloaded.ReleaseAndGetVoidAddressOf()),
            S_OK);
  Bstr text;
  // Reading the text back shows that the object's contents were restored, not just an empty buffer
  // of the right class.
  ASSERT_EQ(reloaded->GetString(0, 2, text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), "AB");
}

// A memory stream whose writes fail once `limit` bytes are in.
class WriteLimitedStream : public platform::ComObjectRoot<WriteLimitedStream>, public IStream {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    // Static, because the returned span points into it after the function has ended.
    static constexpr platform::InterfaceEntry map[] = {Interface<IStream>()};
    return map;
  }
  // Called after creation, since CreateInstance takes no arguments. Until then the limit is 0 and
  // any write of at least one byte fails.
  void Init(ULONG limit) { limit_ = limit; }
  HRESULT Read(void* data, ULONG size, ULONG* read) override {
    return inner_->Read(data, size, read);
  }
  HRESULT Write(const void* data, ULONG size, ULONG* written) override {
    if (written) *written = 0;
    // A write that would cross the limit is refused whole and not counted. With limit 10 and 8
    // bytes in, a write of 4 fails and the total stays 8, so a smaller write could still succeed
    // later.
    if (total_ + size > limit_) return STG_E_MEDIUMFULL;
    total_ += size;
    return inner_->Write(data, size, written);
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    return inner_->Seek(move, origin, position);
  }
  HRESULT SetSize(ULARGE_INTEGER size) override { return inner_->SetSize(size); }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* stat, DWORD flags) override { return inner_->Stat(stat, flags); }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  ComPtr<IStream> inner_ = NewStream();
  ULONG limit_ = 0;
  // Counts bytes accepted, not the stream position, so seeking back and overwriting still uses up
  // the limit.
  ULONG total_ = 0;
};

TEST_F(ProtocolCommandPersistence, AFailedWriteEndsTheSave) {
  ComPtr<IZLSProtocolCommand> command = ThreeParams();
  const size_t whole = Saved(command.Get()).size();
  // 10 and 30 stop the save early, while one byte less than the full length lets everything
  // through except the final write. A save that ignored the result of its last write would pass
  // the first two and fail the third.
  for (ULONG limit : {ULONG{10}, ULONG{30}, static_cast<ULONG>(whole - 1)}) {
    platform::ComObject<WriteLimitedStream>* created = nullptr;
    ASSERT_EQ(platform::ComObject<WriteLimitedStream>::CreateInstance(&created), S_OK);
    ComPtr<IStream> stream(static_cast<IStream*>(created));
    created->Init(limit);
    // The exact code matters: Save must return the stream's own error and not a general failure.
    EXPECT_EQ(Persist(command.Get())->Save(stream.Get(), FALSE), STG_E_MEDIUMFULL) << limit;
  }
}

}  // namespace
