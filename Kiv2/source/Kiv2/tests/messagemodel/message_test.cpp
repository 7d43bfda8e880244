// The command and the message: parameter sets made on demand, the nested
// response and schema, the shared message file and its binary twin.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "StreamPersistence.h"
#include "XmlFiles.h"
#include "messagemodel_fixture.h"
#include "platform/registrar.h"
#include "platform/unicode.h"

namespace {

using namespace messagemodel;

// Shared ground for the command and message tests. GoldenMessage builds one fully populated
// message and ExpectGoldenState reads the same values back, so the two have to change together,
// along with the golden file that GoldenMessageFile compares bytes with.
class Commands : public MessageModel {
 protected:
  // Starts from -1 so that a call which fails without writing cannot be mistaken for a command
  // with no sets.
  static LONG ParamSets(IZLCACommand* command) {
    LONG count = -1;
    EXPECT_EQ(command->get_ParamSets(&count), S_OK);
    return count;
  }
  // Uses EXPECT because the fatal assertions return without a value and cannot be used in a
  // function that returns one. After a failed read the caller still gets `value` back, so its own
  // comparison will usually fail as well.
  static Variant ParamValue(IZLCACommand* command, LONG set, const char16_t* name) {
    Variant value;
    EXPECT_EQ(command->get_ParamValue(set, Bstr(name).Get(), value.Out()), S_OK);
    return value;
  }
  std::u16string PathOf(const char* name) { return platform::Utf8ToUtf16((Home() / name).string()); }

  // The message of the shared golden file, built through the interfaces.
  ComPtr<IZLCAMessage> GoldenMessage() {
    // The setters' results are not checked here. A refused value shows up later, in the byte
    // comparison or in the read-back.
    ComPtr<IZLCAMessage> message = New<IZLCAMessage>(CLSID_CXMessage);
    message->put_Name(Bstr(u"Scores").Get());
    message->put_Source(Bstr(u"feed").Get());
    message->put_Category(Bstr(u"baseball").Get());
    message->put_Priority(300);
    message->put_Timeout(5000);
    message->put_Async(VARIANT_TRUE);
    ComPtr<IZLAttributes> attributes;
    // Custom attributes sit behind a second interface of the same object, so League is set on the
    // message itself and is saved with it.
    message->QueryInterface(IID_IZLAttributes, attributes.ReleaseAndGetVoidAddressOf());
    attributes->SetAttribute(Bstr(u"League").Get(), Variant(u"Q-League"));

    ComPtr<IZLCACommand> first = NewCommand();
    first->put_Name(Bstr(u"Games").Get());
    first->put_CommandType(ZLCACmdStored);
    first->put_CommandLanguage(ZLCACmdLangSQL);
    first->put_CommandText(Bstr(u"SELECT * FROM BB_COMPETITIONS WHERE LGID = ?").Get());
    first->put_Object(Bstr(u"!Drivers!STATS").Get());
    first->put_ElementID(Variant(12));
    first->put_ParamValue(0, Bstr(u"LGID").Get(), Variant(7));
    // Writing set 2 straight after set 0 leaves set 1 as a hole. Every saved form has to keep that
    // hole, or Day would move from position 2 to position 1.
    first->put_ParamValue(2, Bstr(u"Day").Get(), Variant(u"2026-12-14"));
    ComPtr<IZLCASchema> schema = New<IZLCASchema>(CLSID_CXSchema);
    ComPtr<IZLCASchemaElement> game, home, away;
    schema->CreateElement(ZLCAElementRecord, game.ReleaseAndGetAddressOf());
    game->put_Name(Bstr(u"Game").Get());
    schema->CreateElement(ZLCAElementSimple, home.ReleaseAndGetAddressOf());
    home->put_Name(Bstr(u"Home").Get());
    home->put_DataType(VT_I4);
    schema->CreateElement(ZLCAElementSimple, away.ReleaseAndGetAddressOf());
    away->put_Name(Bstr(u"Away").Get());
    away->put_DataType(VT_I4);
    // The record holds two simple fields, so the schema has one top-level child with two children
    // of its own. ExpectGoldenState checks this nesting.
    game->Append(home.Get());
    game->Append(away.Get());
    schema->Append(game.Get());
    first->put_Schema(schema.Get());
    first->put_ResponseCode(3);
    first->put_ResponseValue(0, Bstr(u"Home").Get(), Variant(4));
    // The same gap as in the parameters: sets 0 and 2 are filled, so the response reports three
    // sets.
    first->put_ResponseValue(2, Bstr(u"Away").Get(), Variant(2));
    message->AddCommand(first.Get());
    ComPtr<IZLCACommand> second = NewCommand();
    // A command with nothing but a name covers the default values, and its position checks that
    // the order of commands survives.
    second->put_Name(Bstr(u"Plain").Get());
    message->AddCommand(second.Get());
    return message;
  }

  // Everything GoldenMessage put in, read back from `message`.
  static void ExpectGoldenState(IZLCAMessage* message) {
    // Runs against three differently made copies: one loaded from the file, one cloned through a
    // stream and one loaded from text. A failure in just one of them points at that form.
    EXPECT_EQ(NameOf(message), u"Scores");
    Bstr text;
    message->get_Source(text.Out());
    EXPECT_EQ(text.View(), u"feed");
    message->get_Category(text.Out());
    EXPECT_EQ(text.View(), u"baseball");
    LONG number = 0;
    message->get_Priority(&number);
    EXPECT_EQ(number, 300);
    message->get_Timeout(&number);
    EXPECT_EQ(number, 5000);
    VARIANT_BOOL flag = VARIANT_FALSE;
    message->get_Async(&flag);
    EXPECT_EQ(flag, VARIANT_TRUE);
    ComPtr<IZLAttributes> attributes;
    message->QueryInterface(IID_IZLAttributes, attributes.ReleaseAndGetVoidAddressOf());
    Variant league;
    // Fatal because the next line reads the variant as a string, which is valid only if the
    // attribute was found.
    ASSERT_EQ(attributes->GetAttribute(Bstr(u"League").Get(), league.Out()), S_OK);
    EXPECT_EQ(std::u16string(league.bstrVal), u"Q-League");

    ASSERT_EQ(message->get_CommandCount(&number), S_OK);
    // Both commands are fetched by index below, so a wrong count ends the check here.
    ASSERT_EQ(number, 2);
    ComPtr<IZLCACommand> first, second;
    ASSERT_EQ(message->get_CommandByIndex(0, first.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(message->get_CommandByIndex(1, second.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(NameOf(first.Get()), u"Games");
    EXPECT_EQ(NameOf(second.Get()), u"Plain");
    first->get_CID(&number);
    // GoldenMessage sets no CID, and a new command starts with 0. The message hands them out in
    // the order of adding, here 1 and 2.
    EXPECT_EQ(number, 1);
    second->get_CID(&number);
    EXPECT_EQ(number, 2);
    ZLCACommandType type{};
    first->get_CommandType(&type);
    EXPECT_EQ(type, ZLCACmdStored);
    first->get_Object(text.Out());
    EXPECT_EQ(text.View(), u"!Drivers!STATS");
    Variant id;
    first->get_ElementID(id.Out());
    EXPECT_EQ(id.lVal, 12);
    // Three sets are counted although only two hold anything. Asking for the hole at position 1
    // gives E_INVALIDARG, the same answer as a freshly built command gives.
    EXPECT_EQ(ParamSets(first.Get()), 3);
    ComPtr<IZLCAParameters> empty;
    EXPECT_EQ(first->get_ParamsSet(1, empty.ReleaseAndGetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(ParamValue(first.Get(), 0, u"LGID").lVal, 7);
    EXPECT_EQ(std::u16string(ParamValue(first.Get(), 2, u"Day").bstrVal), u"2026-12-14");
    ComPtr<IZLCASchema> schema;
    ASSERT_EQ(first->get_Schema(schema.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(schema);
    LONG children = 0;
    ComPtr<IZLCASchemaElement> game;
    // The result is dereferenced on the next line, so this must not continue after a failure.
    ASSERT_EQ(schema->get_Child(0, game.ReleaseAndGetAddressOf()), S_OK);
    game->get_ChildCount(&children);
    EXPECT_EQ(children, 2);
    first->get_ResponseCode(&number);
    EXPECT_EQ(number, 3);
    first->get_ResponseSets(&number);
    EXPECT_EQ(number, 3);
    Variant away;
    ASSERT_EQ(first->get_ResponseValue(2, Bstr(u"Away").Get(), away.Out()), S_OK);
    EXPECT_EQ(away.lVal, 2);
  }
};

TEST_F(Commands, NewCommandAndItsParameterSets) {
  ComPtr<IZLCACommand> command = NewCommand();
  // Preset to a value that is not expected, so the check for 0 proves that the getter wrote it.
  LONG number = 7;
  command->get_CID(&number);
  EXPECT_EQ(number, 0);
  command->get_Wait(&number);
  EXPECT_EQ(number, -1);
  Bstr text;
  command->get_Object(text.Out());
  EXPECT_EQ(text.Get(), nullptr);
  EXPECT_EQ(ParamSets(command.Get()), 0);
  ComPtr<IZLCAResponse> response;
  command->get_Response(response.ReleaseAndGetAddressOf());
  // A new command already owns a response, while its schema stays null until one is put in or
  // loaded.
  EXPECT_TRUE(response);
  ComPtr<IZLCASchema> schema;
  command->get_Schema(schema.ReleaseAndGetAddressOf());
  EXPECT_FALSE(schema);

  ComPtr<IZLCAParameters> params;
  // Reading the default parameters creates set 0. The count goes from 0 to 1 through a getter, so
  // this call is not free of side effects.
  ASSERT_EQ(command->get_Params(params.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(ParamSets(command.Get()), 1);
  EXPECT_EQ(command->get_ParamCount(0, &number), S_OK);
  EXPECT_EQ(number, 0);

  ComPtr<IZLCACommand> fresh = NewCommand();
  // Sets are addressed by position, so writing to 2 on an empty command extends it to three slots.
  // Slots 0 and 1 exist in the count but hold no set.
  ASSERT_EQ(fresh->put_ParamValue(2, Bstr(u"p").Get(), Variant(1)), S_OK);
  EXPECT_EQ(ParamSets(fresh.Get()), 3);
  EXPECT_EQ(fresh->get_ParamsSet(0, params.ReleaseAndGetAddressOf()), E_INVALIDARG);
  // With both a bad index and a null out pointer the index error is the one reported.
  EXPECT_EQ(fresh->get_ParamsSet(-1, nullptr), E_INVALIDARG);
  // The 9 shows that the failing call still writes its out parameter: it comes back as 0, so a
  // caller that ignores the E_POINTER reads an empty set.
  number = 9;
  EXPECT_EQ(fresh->get_ParamCount(0, &number), E_POINTER);
  EXPECT_EQ(number, 0);
  Variant value;
  EXPECT_EQ(fresh->get_ParamValue(1, Bstr(u"p").Get(), value.Out()), E_POINTER);
  ComPtr<IZLCAParameter> param;
  EXPECT_EQ(fresh->get_Param(1, Bstr(u"p").Get(), param.ReleaseAndGetAddressOf()), E_POINTER);
  EXPECT_EQ(fresh->RemoveParam(1, Bstr(u"p").Get()), E_POINTER);
  // None of the failed reads and removals above may fill the hole or extend the list. Only writes
  // create sets at a given position.
  EXPECT_EQ(ParamSets(fresh.Get()), 3);
  EXPECT_EQ(fresh->put_Param(-1, Bstr(u"q").Get(), New<IZLCAParameter>(CLSID_CXParameter).Get()),
            E_POINTER);
  // The index is 65543. It has to be refused before the list grows, which the unchanged count of 3
  // on the next line confirms.
  EXPECT_EQ(fresh->put_ParamValue(6 + 65537, Bstr(u"far").Get(), Variant(1)), E_POINTER);
  EXPECT_EQ(ParamSets(fresh.Get()), 3);

  // Removal of sets and of a name everywhere.
  EXPECT_EQ(NewCommand()->RemoveParams(-1), S_OK);
  // -1 stands for all sets and succeeds even when there are none. A specific position has to
  // exist, so 0 is an error on a new command.
  EXPECT_EQ(NewCommand()->RemoveParams(0), E_INVALIDARG);
  ComPtr<IZLCACommand> three = NewCommand();
  for (LONG set = 0; set < 3; ++set)
    three->put_ParamValue(set, Bstr(u"n").Get(), Variant(static_cast<INT>(set)));
  // Removal closes the gap. The sets hold 0, 1 and 2, and once set 1 is gone the value 2 is found
  // at position 1, so positions kept by a caller are stale after this call.
  ASSERT_EQ(three->RemoveParams(1), S_OK);
  EXPECT_EQ(ParamSets(three.Get()), 2);
  EXPECT_EQ(ParamValue(three.Get(), 1, u"n").lVal, 2);
  // Removing from all sets succeeds even if no set has the name, unlike the removal from one empty
  // slot above, which fails.
  EXPECT_EQ(three->RemoveParam(-1, Bstr(u"absent").Get()), S_OK);
  ASSERT_EQ(three->RemoveParam(-1, Bstr(u"n").Get()), S_OK);
  EXPECT_EQ(three->get_ParamValue(0, Bstr(u"n").Get(), value.Out()), E_POINTER);
  // Every one of three sets, the last included, loses the name and keeps the rest.
  ComPtr<IZLCACommand> sets = NewCommand();
  for (LONG set = 0; set < 3; ++set) {
    sets->put_ParamValue(set, Bstr(u"n").Get(), Variant(static_cast<INT>(set)));
    // The second name shows that only the requested parameter goes. With "n" alone, wiping the
    // whole set would look the same.
    sets->put_ParamValue(set, Bstr(u"kept").Get(), Variant(static_cast<INT>(set)));
  }
  ASSERT_EQ(sets->RemoveParam(-1, Bstr(u"n").Get()), S_OK);
  EXPECT_EQ(ParamSets(sets.Get()), 3);
  for (LONG set = 0; set < 3; ++set) {
    // Adds the set number to failure messages, as the checks below are identical for each pass.
    SCOPED_TRACE(set);
    // Reset on each pass so that the 1 from the previous set cannot satisfy the check if this call
    // fails.
    number = 0;
    EXPECT_EQ(sets->get_ParamCount(set, &number), S_OK);
    EXPECT_EQ(number, 1);
    ComPtr<IZLCAParameter> left;
    EXPECT_NE(sets->get_Param(set, Bstr(u"n").Get(), left.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(ParamValue(sets.Get(), set, u"kept").lVal, set);
  }

  // A marker that must never be dereferenced or freed. Compile reports success without touching
  // its argument, so a caller has to initialise the string before the call.
  BSTR untouched = reinterpret_cast<BSTR>(0x1234);
  EXPECT_EQ(command->Compile(&untouched), S_OK);
  EXPECT_EQ(untouched, reinterpret_cast<BSTR>(0x1234));
  // The property stores the number it is given, with no check that rejects or replaces it.
  command->put_CommandType(static_cast<ZLCACommandType>(7));
  ZLCACommandType type{};
  command->get_CommandType(&type);
  EXPECT_EQ(type, 7);
}

TEST_F(Commands, CopyTypeInfo) {
  ComPtr<IZLCACommand> target = NewCommand();
  ComPtr<IZLCAValue> value = NewValue(u"v");
  value->put_ShortDescription(Bstr(u"described").Get());
  // A source that is not a command still passes on the common element fields, here the
  // description. S_FALSE tells the caller that only part of a command's information was there to
  // copy.
  EXPECT_EQ(target->CopyTypeInfo(ComPtr<IZLCAElement>(value.Get()).Get()), S_FALSE);
  Bstr description;
  target->get_ShortDescription(description.Out());
  EXPECT_EQ(description.View(), u"described");

  ComPtr<IZLCACommand> source = NewCommand();
  // Two parameters in set 0 of the source against one in the target, so the copy runs out of
  // counterparts after the first.
  for (const char16_t* name : {u"a", u"b"}) {
    ComPtr<IZLCAParameter> param = New<IZLCAParameter>(CLSID_CXParameter);
    param->put_ShortDescription(Bstr(name).Get());
    source->put_Param(0, Bstr(name).Get(), param.Get());
  }
  target->put_ParamValue(0, Bstr(u"own").Get(), Variant(1));
  // Parameters are paired by position and not by name, so "own" receives the description of "a".
  // The call fails over the second one, yet the first change stays: a failure here does not mean
  // the target is untouched.
  EXPECT_EQ(target->CopyTypeInfo(ComPtr<IZLCAElement>(source.Get()).Get()), E_POINTER);
  ComPtr<IZLCAParameter> own;
  ASSERT_EQ(target->get_ParamByIndex(0, 0, own.ReleaseAndGetAddressOf()), S_OK);
  own->get_ShortDescription(description.Out());
  EXPECT_EQ(description.View(), u"a");
}

TEST_F(Commands, CommandXmlForm) {
  ComPtr<IZLCACommand> command = NewCommand();
  std::u16string xml = SaveXml(command.Get());
  // The empty container is written even for a command without sets.
  EXPECT_NE(xml.find(u"<ParamSets xmlns=\"\"/>"), std::u16string::npos) << platform::Utf16ToUtf8(xml);

  ComPtr<IZLCACommand> loaded = NewCommand();
  // S_FALSE still passes a SUCCEEDED test. Callers that compare with S_OK would treat this sparse
  // but readable element as a failure.
  EXPECT_EQ(LoadXml(loaded.Get(), u"<Command CID=\"4\"/>"), S_FALSE);
  EXPECT_EQ(ParamSets(loaded.Get()), 0);

  // Sets by "item-pos", out-of-reason ones skipped; the response is filled
  // in place and a schema stays when the element has none.
  ComPtr<IZLCAResponse> response;
  loaded->get_Response(response.ReleaseAndGetAddressOf());
  ComPtr<IZLCASchema> schema = New<IZLCASchema>(CLSID_CXSchema);
  loaded->put_Schema(schema.Get());
  // Positions 0 and 3 are taken, while -1 and 100000 are skipped without failing the load. The
  // highest accepted position decides the count, giving 4 sets with holes at 1 and 2.
  ASSERT_EQ(LoadXml(loaded.Get(),
                    u"<Command><Response Code=\"9\"/><ParamSets>"
                    u"<Parameters item-pos=\"0\"/><Parameters item-pos=\"3\"/>"
                    u"<Parameters item-pos=\"-1\"/><Parameters item-pos=\"100000\"/>"
                    u"</ParamSets></Command>"),
            S_OK);
  EXPECT_EQ(ParamSets(loaded.Get()), 4);
  ComPtr<IZLCAParameters> set;
  EXPECT_EQ(loaded->get_ParamsSet(1, set.ReleaseAndGetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(loaded->get_ParamsSet(3, set.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLCAResponse> after;
  loaded->get_Response(after.ReleaseAndGetAddressOf());
  // Identity matters, not just equal content: a client that fetched the response before the load
  // must see the new code through its old pointer.
  EXPECT_EQ(after.Get(), response.Get());
  LONG code = 0;
  response->get_Code(&code);
  EXPECT_EQ(code, 9);
  ComPtr<IZLCASchema> kept;
  loaded->get_Schema(kept.ReleaseAndGetAddressOf());
  EXPECT_EQ(kept.Get(), schema.Get());

  // A "Schema" naming another class creates nothing; the other rows load.
  const int before = doubles::COutsider::created;
  // Neither class id may replace the schema already in place. The load reports S_FALSE, but the
  // CID from the same element is applied.
  for (const char16_t* clsid :
       {u"{513A43A6-2FE5-11D8-B5A5-0007E9DDB09A}", u"{7D0E5A11-0001-4C2B-9D3E-5F6A7B8C9D0E}"}) {
    ASSERT_EQ(LoadXml(loaded.Get(), u"<Command CID=\"8\"><Schema clsid=\"" + std::u16string(clsid) +
                                        u"\"/></Command>"),
              S_FALSE);
    loaded->get_Schema(kept.ReleaseAndGetAddressOf());
    EXPECT_EQ(kept.Get(), schema.Get());
    LONG cid = 0;
    loaded->get_CID(&cid);
    EXPECT_EQ(cid, 8);
  }
  EXPECT_EQ(doubles::COutsider::created, before);

  ComPtr<IPersistFile> file;
  command->QueryInterface(IID_IPersistFile, file.ReleaseAndGetVoidAddressOf());
  EXPECT_EQ(file->Save(u"", TRUE), E_INVALIDARG);
  ComPtr<IPersistStreamInit> init;
  command->QueryInterface(IID_IPersistStreamInit, init.ReleaseAndGetVoidAddressOf());
  // InitNew leaves the command dirty, which gives the save below something to clear.
  init->InitNew();
  EXPECT_EQ(file->IsDirty(), S_OK);
  // The save resets the dirty state even though the remember flag is FALSE.
  ASSERT_EQ(file->Save(PathOf("command.xml").c_str(), FALSE), S_OK);
  EXPECT_EQ(file->IsDirty(), S_FALSE);
}

TEST_F(Commands, CommandBinaryForm) {
  // A forged slot count after the state block.
  ComPtr<IZLCACommand> command = NewCommand();
  ComPtr<IStream> saved = NewStream();
  ASSERT_EQ(SaveStream(command.Get(), saved.Get()), S_OK);
  STATSTG stat{};
  saved->Stat(&stat, STATFLAG_NONAME);
  std::vector<unsigned char> bytes(stat.cbSize.LowPart);
  // Saving leaves the stream position at its end, so without this the read would return nothing.
  Rewind(saved.Get());
  saved->Read(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  // The saved form of a command without sets ends in a four-byte slot count. Cutting it off leaves
  // the state block, to which each case below attaches a count and records of its own.
  const std::vector<unsigned char> block(bytes.begin(), bytes.end() - 4);
  std::vector<unsigned char> forged = block;
  // Read with the low byte first, these bytes announce 16777216 slots, with only 30 bytes
  // following. The load has to fail instead of believing the number.
  forged.insert(forged.end(), {0x00, 0x00, 0x00, 0x01});
  forged.insert(forged.end(), 30, 0);
  EXPECT_EQ(LoadStream(NewCommand().Get(), StreamOf(forged).Get()), E_FAIL);

  // A set record naming the value class is refused; its slot stays empty.
  ComPtr<IZLCAValue> value = NewValue(u"v");
  ComPtr<IStream> record = NewStream();
  ASSERT_EQ(WriteObjectToStream(value.Get(), record.Get()), S_OK);
  record->Stat(&stat, STATFLAG_NONAME);
  std::vector<unsigned char> refused = block;
  // The same layout with a count of one, followed by a genuine object record of the wrong class.
  refused.insert(refused.end(), {1, 0, 0, 0});
  std::vector<unsigned char> valueRecord(stat.cbSize.LowPart);
  Rewind(record.Get());
  record->Read(valueRecord.data(), static_cast<ULONG>(valueRecord.size()), nullptr);
  refused.insert(refused.end(), valueRecord.begin(), valueRecord.end());
  ComPtr<IZLCACommand> loaded = NewCommand();
  // A refused record does not fail the load. The slot is counted but stays empty, so ParamSets
  // says 1 while fetching set 0 gives E_INVALIDARG.
  ASSERT_EQ(LoadStream(loaded.Get(), StreamOf(refused).Get()), S_OK);
  EXPECT_EQ(ParamSets(loaded.Get()), 1);
  ComPtr<IZLCAParameters> set;
  EXPECT_EQ(loaded->get_ParamsSet(0, set.ReleaseAndGetAddressOf()), E_INVALIDARG);

  // A parameter that cannot save itself fails the command's save.
  ComPtr<IZLCAParameter> failing = New<IZLCAParameter>(doubles::CLSID_ParameterDouble);
  ASSERT_EQ(command->put_Param(0, Bstr(u"bad").Get(), failing.Get()), S_OK);
  // The error of a nested object has to travel up to the caller, who would otherwise keep a
  // truncated stream as a good copy.
  EXPECT_TRUE(FAILED(SaveStream(command.Get(), NewStream().Get())));
}

TEST_F(Commands, CommandWithoutResponse) {
  ComPtr<IZLCACommand> command;
  {
    // The double acts only within this block. The command is made inside it and used outside, so
    // the checks below also show that a missing response is not created later on demand.
    doubles::FailingResponses failing;
    command = NewCommand();
  }
  ComPtr<IZLCAResponse> response;
  // A missing response is reported as S_OK with a null pointer, so callers must test the pointer
  // as well. The shortcuts that reach through the response give E_POINTER instead.
  ASSERT_EQ(command->get_Response(response.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(response);
  Variant value;
  EXPECT_EQ(command->get_ResponseValue(0, Bstr(u"x").Get(), value.Out()), E_POINTER);
  LONG number = 0;
  EXPECT_EQ(command->get_ResponseCode(&number), E_POINTER);
  EXPECT_EQ(command->put_ResponseCode(1), E_POINTER);
  EXPECT_EQ(command->get_ResponseSets(&number), E_POINTER);

  command->put_Name(Bstr(u"bare").Get());
  const std::u16string xml = SaveXml(command.Get());
  // All three ways of copying the command have to cope with the null response: the text form
  // leaves the element out, and the stream and the clone succeed.
  EXPECT_EQ(xml.find(u"<Response"), std::u16string::npos) << platform::Utf16ToUtf8(xml);
  ComPtr<IStream> stream = NewStream();
  EXPECT_EQ(SaveStream(command.Get(), stream.Get()), S_OK);
  ComPtr<IZLXmlPersist> persist;
  command->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf());
  ComPtr<IUnknown> clone;
  EXPECT_EQ(persist->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(clone);
}

TEST_F(Commands, AggregatedCommand) {
  // A minimal controlling object for COM aggregation. It lives on the stack, so Release only
  // counts and never deletes, and the count starts at 1 for the test's own hold.
  struct Outer : IUnknown {
    HRESULT QueryInterface(REFIID iid, void** out) override {
      if (IsEqualIID(iid, IID_IUnknown)) {
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
      }
      // Everything except IUnknown is passed to the inner object. Passing on IUnknown too would
      // give the pair two identities.
      return inner->QueryInterface(iid, out);
    }
    ULONG AddRef() override { return ++count; }
    ULONG Release() override { return --count; }
    ULONG count = 1;
    ComPtr<IUnknown> inner;
  } outer;
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.Command", &clsid), S_OK);
  // An aggregated object may only be asked for IUnknown at creation. That pointer is the inner
  // object's own, and the outer one keeps it to forward queries.
  ASSERT_EQ(CoCreateInstance(clsid, &outer, CLSCTX_ALL, IID_IUnknown,
                             outer.inner.ReleaseAndGetVoidAddressOf()),
            S_OK);
  IZLCACommand* command = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IZLCACommand, reinterpret_cast<void**>(&command)), S_OK);
  // The reference taken on the command is counted by the outer object, moving it from 1 to 2. A
  // count left at 1 would mean the inner object kept its own tally.
  EXPECT_EQ(outer.count, 2u);
  IUnknown* identity = nullptr;
  command->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  // Asked through the command, IUnknown has to lead back to the outer object, since COM compares
  // identities by that pointer.
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  command->put_ParamValue(0, Bstr(u"p").Get(), Variant(1));
  command->Release();
  EXPECT_EQ(outer.count, 1u);
  // The command pointer was released above, before this point, because dropping the inner
  // reference destroys the object behind it.
  outer.inner.Reset();

  ComPtr<IUnknown> plain = New<IUnknown>(CLSID_CXValue);
  ComPtr<IUnknown> refused;
  // The message class refuses an outer object. IUnknown is requested, so the interface asked for
  // cannot be the reason for the refusal.
  EXPECT_EQ(CoCreateInstance(CLSID_CXMessage, plain.Get(), CLSCTX_ALL, IID_IUnknown,
                             refused.ReleaseAndGetVoidAddressOf()),
            CLASS_E_NOAGGREGATION);
}

// ---- message ---------------------------------------------------------------------------------

TEST_F(Commands, MessageSettingsAndCommands) {
  ComPtr<IZLCAMessage> message = New<IZLCAMessage>(CLSID_CXMessage);
  LONG number = 0;
  message->get_Priority(&number);
  // These defaults of 500 and 60000 matter again below, where Clear restores the priority.
  EXPECT_EQ(number, 500);
  message->get_Timeout(&number);
  EXPECT_EQ(number, 60000);
  EXPECT_EQ(message->get_CommandCount(nullptr), E_POINTER);
  Bstr type;
  message->get_Typename(type.Out());
  EXPECT_EQ(type.View(), u"Message");
  // Any non-zero input is stored as true. The 5 comes back as VARIANT_TRUE, which is -1, so
  // comparisons with that constant work.
  message->put_Async(5);
  VARIANT_BOOL flag = VARIANT_FALSE;
  message->get_Async(&flag);
  EXPECT_EQ(flag, VARIANT_TRUE);

  message->put_Source(Bstr(u"s").Get());
  message->put_Category(Bstr(u"c").Get());
  message->put_Name(Bstr(u"n").Get());
  message->put_Priority(1);
  message->put_Timeout(2);
  message->put_UpdateRenewsTimeout(VARIANT_TRUE);
  message->AddCommand(NewCommand().Get());
  // Inserting at a position is not supported, and the refused call must leave the count at the one
  // command added before.
  EXPECT_EQ(message->InsertCommand(0, NewCommand().Get()), E_NOTIMPL);
  message->get_CommandCount(&number);
  EXPECT_EQ(number, 1);
  ComPtr<IZLCACommands> before, after;
  message->get_Commands(before.ReleaseAndGetAddressOf());
  // Clear empties the collection in place, so pointers to it stay valid. Priority and the renew
  // flag return to their defaults, while source and name are kept.
  ASSERT_EQ(message->Clear(), S_OK);
  message->get_Commands(after.ReleaseAndGetAddressOf());
  EXPECT_EQ(before.Get(), after.Get());
  message->get_CommandCount(&number);
  EXPECT_EQ(number, 0);
  message->get_Priority(&number);
  EXPECT_EQ(number, 500);
  message->get_UpdateRenewsTimeout(&flag);
  EXPECT_EQ(flag, VARIANT_FALSE);
  Bstr text;
  message->get_Source(text.Out());
  EXPECT_EQ(text.View(), u"s");
  EXPECT_EQ(NameOf(message.Get()), u"n");
}

TEST_F(Commands, MessageFiles) {
  ComPtr<IZLCAMessage> message = New<IZLCAMessage>(CLSID_CXMessage);
  // The path must be a string held directly in the variant. A number is refused, and so is the
  // string passed by reference below.
  EXPECT_EQ(message->SaveToXmlFile(Variant(3)), E_INVALIDARG);
  Bstr path(PathOf("a.xml"));
  VARIANT byRef;
  VariantInit(&byRef);
  // Borrowed from `path`, which stays the owner. The variant is therefore never cleared.
  BSTR raw = path.Get();
  byRef.vt = VT_BYREF | VT_BSTR;
  byRef.pbstrVal = &raw;
  EXPECT_EQ(message->SaveToXmlFile(byRef), E_INVALIDARG);
  // An empty path gives E_POINTER, unlike the E_INVALIDARG for a variant of the wrong type.
  EXPECT_EQ(message->SaveToXmlFile(Variant(u"")), E_POINTER);
  // None of the folders x, y and z exist yet, so the save has to create the whole chain.
  const std::u16string nested = PathOf("x/y/z/message.xml");
  message->put_Priority(42);
  ASSERT_EQ(message->SaveToXmlFile(Variant(nested.c_str())), S_OK);
  EXPECT_TRUE(std::filesystem::exists(Home() / "x/y/z/message.xml"));

  ComPtr<IZLCAMessage> loaded = New<IZLCAMessage>(CLSID_CXMessage);
  EXPECT_EQ(loaded->LoadFromXmlFile(Variant(PathOf("missing.xml").c_str())), E_INVALIDARG);
  ComPtr<IZLCACommands> commands = New<IZLCACommands>(CLSID_CXCommands);
  ComPtr<IPersistFile> file;
  commands->QueryInterface(IID_IPersistFile, file.ReleaseAndGetVoidAddressOf());
  ASSERT_EQ(file->Save(PathOf("commands.xml").c_str(), TRUE), S_OK);
  // The file can be read, but its root is a command collection and not a message. That gives
  // E_FAIL, which separates it from the E_INVALIDARG of a missing file.
  EXPECT_EQ(loaded->LoadFromXmlFile(Variant(PathOf("commands.xml").c_str())), E_FAIL);
  // The temporary stream is closed at the end of this statement, so the file is complete when it
  // is loaded below.
  std::ofstream(Home() / "nopriority.xml") << "<?xml version='1.0'?><Message Source=\"s\"/>";
  // An attribute missing from the file leaves the current value alone: 77 stays, where a reset to
  // the default would give 500. Loading into a used message therefore merges with what it holds.
  loaded->put_Priority(77);
  ASSERT_EQ(loaded->LoadFromXmlFile(Variant(PathOf("nopriority.xml").c_str())), S_OK);
  LONG priority = 0;
  loaded->get_Priority(&priority);
  EXPECT_EQ(priority, 77);
  ASSERT_EQ(loaded->LoadFromXmlFile(Variant(nested.c_str())), S_OK);
  loaded->get_Priority(&priority);
  EXPECT_EQ(priority, 42);
}

// The shared exchange file: its bytes, its reload, and the binary twin.
TEST_F(Commands, GoldenMessageFile) {
  ComPtr<IZLCAMessage> message = GoldenMessage();
  const std::u16string path = PathOf("message.xml");
  ASSERT_EQ(message->SaveToXmlFile(Variant(path.c_str())), S_OK);
  const std::filesystem::path golden = std::filesystem::path(KIV2_GOLDEN_DIR) / "message.xml";
  // A byte comparison also fixes the encoding, attribute order and line ends, so a change of
  // formatting alone fails here.
  EXPECT_EQ(ReadBytes(Home() / "message.xml"), ReadBytes(golden));

  ComPtr<IZLCAMessage> loaded = New<IZLCAMessage>(CLSID_CXMessage);
  // Loads the golden file and not the one just written, so reading is tested independently of the
  // writer.
  ASSERT_EQ(loaded->LoadFromXmlFile(Variant(platform::Utf8ToUtf16(golden.string()).c_str())), S_OK);
  ExpectGoldenState(loaded.Get());

  ComPtr<IUnknown> clone;
  // The clone goes through the binary stream. It has to reach the same state as the file, holes in
  // the sets included.
  ASSERT_EQ(CloneByStream(message.Get(), clone.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLCAMessage> twin;
  ASSERT_EQ(clone->QueryInterface(IID_IZLCAMessage, twin.ReleaseAndGetVoidAddressOf()), S_OK);
  ExpectGoldenState(twin.Get());

  // The text form: the same element in the namespace, without "clsid".
  const std::u16string xml = SaveXml(message.Get());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(xml.rfind(u"<Message xmlns=\"urn:schemas-zanovar-com:kiv2\"", 0), 0u)
      << platform::Utf16ToUtf8(xml.substr(0, 200));
  EXPECT_EQ(xml.find(u"clsid=\"{513A43A1"), std::u16string::npos);
  ComPtr<IZLCAMessage> fromText = New<IZLCAMessage>(CLSID_CXMessage);
  ASSERT_EQ(LoadXml(fromText.Get(), xml), S_OK);
  ExpectGoldenState(fromText.Get());
}

TEST_F(Commands, MessageLetsGoOfItsCommands) {
  ComPtr<IZLCACommands> commands;
  ComPtr<IZLCACommand> kept = NewCommand();
  ComPtr<IZLCACommand> moved = NewCommand();
  ComPtr<IZLCAMessage> other = New<IZLCAMessage>(CLSID_CXMessage);
  {
    ComPtr<IZLCAMessage> message = New<IZLCAMessage>(CLSID_CXMessage);
    message->AddCommand(kept.Get());
    message->AddCommand(moved.Get());
    // The command is still listed in the first message when the second one takes it. The latest
    // message to add it becomes the owner.
    other->AddCommand(moved.Get());
    // Keeps the collection alive beyond the block, while the message itself is released at the
    // closing brace.
    message->get_Commands(commands.ReleaseAndGetAddressOf());
  }
  ComPtr<IZLCAMessage> owner;
  commands->get_OwnerMessage(owner.ReleaseAndGetAddressOf());
  // The link back to the owner does not keep the message alive. It has to be cleared when the
  // message goes, or the collection would hand out a dead pointer.
  EXPECT_FALSE(owner);
  kept->get_OwnerMessage(owner.ReleaseAndGetAddressOf());
  EXPECT_FALSE(owner);
  moved->get_OwnerMessage(owner.ReleaseAndGetAddressOf());
  // The dying message may clear only links that still point to itself. Clearing them for
  // everything in its list would cut this command off from its new owner.
  EXPECT_EQ(owner.Get(), other.Get());
}

}  // namespace
