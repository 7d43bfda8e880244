// The parts a command carries besides its text: the response with its
// numbered value sets, the schema tree and the parameter.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "StreamPersistence.h"
#include "messagemodel_fixture.h"
#include "platform/registrar.h"
#include "platform/unicode.h"

namespace {

using namespace messagemodel;

// The helpers are static and keep no state, so they work on any object a test hands in. They check
// with EXPECT rather than ASSERT, so a failed call is reported while the helper still returns
// something, such as -1 or a null pointer, for the test to carry on with.
class MessageParts : public MessageModel {
 protected:
  // Returns the whole content wherever the seek pointer stands, and leaves the pointer at the end.
  // Only the low half of the size is used, which is enough for streams below 4 GB.
  static std::vector<unsigned char> BytesOf(IStream* stream) {
    STATSTG stat{};
    // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<unsigned char> bytes(stat.cbSize.LowPart);
    LARGE_INTEGER zero{};
    // Writing leaves the pointer at the end. Without this seek the read would deliver nothing and
    // the vector would stay filled with zeros.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    return bytes;
  }

  // The stream form of `owner` with its trailing count of 0 replaced by
  // `count` and the records of `objects` (null: an absent object).
  static std::vector<unsigned char> WithRecords(IUnknown* owner, ULONG count,
                                                const std::vector<IUnknown*>& objects) {
    // The owner has to be empty. Only then are the last four bytes its count; with sets or
    // children the cut would fall inside a record.
    ComPtr<IStream> saved = NewStream();
    EXPECT_EQ(SaveStream(owner, saved.Get()), S_OK);
    std::vector<unsigned char> bytes = BytesOf(saved.Get());
    EXPECT_GE(bytes.size(), 4u);
    // The EXPECT above does not stop the function, so the minimum keeps the erase inside the
    // vector when the stream is shorter than four bytes.
    bytes.erase(bytes.end() - std::min<size_t>(4, bytes.size()), bytes.end());
    // The count goes in as it lies in memory. It need not match the number of objects, which lets
    // a test announce more records than follow.
    const auto* raw = reinterpret_cast<const unsigned char*>(&count);
    bytes.insert(bytes.end(), raw, raw + 4);
    for (IUnknown* object : objects) {
      // Each record is built in its own stream and then appended, so the bytes lie one after
      // another as the loader reads them.
      ComPtr<IStream> record = NewStream();
      if (object) {
        EXPECT_EQ(WriteObjectToStream(object, record.Get()), S_OK);
      } else {
        // An absent object is just a value-initialised CLSID of 16 bytes, with no object data
        // behind it.
        const CLSID none{};
        record->Write(&none, sizeof(none), nullptr);
      }
      const std::vector<unsigned char> more = BytesOf(record.Get());
      bytes.insert(bytes.end(), more.begin(), more.end());
    }
    return bytes;
  }

  static LONG ValueSets(IZLCAResponse* response) {
    // Starting at -1 keeps a getter that fails without writing from looking like an empty
    // response.
    LONG count = -1;
    EXPECT_EQ(response->get_ValueSets(&count), S_OK);
    return count;
  }

  static LONG ChildCount(IZLCASchemaElement* node) {
    LONG count = -1;
    EXPECT_EQ(node->get_ChildCount(&count), S_OK);
    return count;
  }

  // A slot inside the list can be empty: get_Child then still answers S_OK and the result is null.
  // Callers that expect a child must check before they use it.
  static ComPtr<IZLCASchemaElement> ChildOf(IZLCASchemaElement* node, LONG index) {
    ComPtr<IZLCASchemaElement> child;
    EXPECT_EQ(node->get_Child(index, child.ReleaseAndGetAddressOf()), S_OK);
    return child;
  }

  static std::u16string SchemaName(IZLCASchemaElement* node) {
    Bstr name;
    EXPECT_EQ(node->get_Name(name.Out()), S_OK);
    // The text is copied because the Bstr gives up its string when the function returns.
    return std::u16string(name.View());
  }

  // The element is made by the schema but not attached to it. The caller has to Append it, and
  // until then only the returned pointer keeps it.
  static ComPtr<IZLCASchemaElement> Simple(IZLCASchema* schema, const char16_t* name,
                                           LONG dataType = VT_I4) {
    ComPtr<IZLCASchemaElement> element;
    EXPECT_EQ(schema->CreateElement(ZLCAElementSimple, element.ReleaseAndGetAddressOf()), S_OK);
    element->put_Name(Bstr(name).Get());
    element->put_DataType(dataType);
    return element;
  }
};

// ---- response --------------------------------------------------------------------------------

TEST_F(MessageParts, ResponseSetsAreMadeByWriters) {
  ComPtr<IZLCAResponse> response = New<IZLCAResponse>(CLSID_CXResponse);
  EXPECT_EQ(ValueSets(response.Get()), 0);
  ComPtr<IZLCAValues> none;
  // Asking for a set that does not exist fails and must not create it; the count after these two
  // reads is still 0.
  EXPECT_EQ(response->get_ValuesSet(0, none.ReleaseAndGetAddressOf()), E_INVALIDARG);
  // The 7 shows that the call itself writes the 0, although it returns an error.
  LONG count = 7;
  EXPECT_EQ(response->get_ValueCount(0, &count), E_POINTER);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ValueSets(response.Get()), 0);

  ComPtr<IZLCAValues> first;
  // Unlike get_ValuesSet, this getter creates set 0 when it is missing. The lookup by number
  // afterwards has to give the same object, not a copy.
  ASSERT_EQ(response->get_Values(first.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLCAValues> same;
  ASSERT_EQ(response->get_ValuesSet(0, same.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(first.Get(), same.Get());

  // Writing to set 3 stretches the list to four slots, 0 to 3. Slots 1 and 2 are counted but stay
  // empty, so reading slot 1 fails just as for a set outside the list.
  ASSERT_EQ(response->put_Value(3, Bstr(u"v").Get(), NewValue(u"v", Variant(1)).Get()), S_OK);
  EXPECT_EQ(ValueSets(response.Get()), 4);
  EXPECT_EQ(response->get_ValuesSet(1, none.ReleaseAndGetAddressOf()), E_INVALIDARG);
  // Writing by index needs an existing set. It does not fill the empty slot 2, while writing by
  // name did create set 3.
  EXPECT_EQ(response->put_ValueByIndex(2, 0, NewValue(u"w").Get()), E_POINTER);
  EXPECT_EQ(response->get_ValuesSet(-1, none.ReleaseAndGetAddressOf()), E_INVALIDARG);
  // Set number 65543 is refused before the list grows: the count stays at 4.
  EXPECT_EQ(response->put_ValueVar(6 + 65537, Bstr(u"far").Get(), Variant(1)), E_OUTOFMEMORY);
  EXPECT_EQ(ValueSets(response.Get()), 4);

  // Removing a set moves the later ones down; -1 removes a name everywhere.
  ComPtr<IZLCAResponse> three = New<IZLCAResponse>(CLSID_CXResponse);
  for (LONG set = 0; set < 3; ++set) {
    // Set i holds X = i and n = i, so the value read back tells which original set now stands at a
    // position.
    three->put_ValueVar(set, Bstr(u"X").Get(), Variant(static_cast<INT>(set)));
    three->put_ValueVar(set, Bstr(u"n").Get(), Variant(static_cast<INT>(set)));
  }
  // The sets 0, 1, 2 become 0, 2. Position 1 now holds the former set 2, so its n reads 2.
  ASSERT_EQ(three->RemoveValues(1), S_OK);
  EXPECT_EQ(ValueSets(three.Get()), 2);
  Variant read;
  ASSERT_EQ(three->get_ValueVar(1, Bstr(u"n").Get(), read.Out()), S_OK);
  EXPECT_EQ(read.lVal, 2);
  ASSERT_EQ(three->RemoveValue(-1, Bstr(u"X").Get()), S_OK);
  // X is gone from both remaining sets, while the sets themselves stay.
  EXPECT_EQ(three->get_ValueVar(0, Bstr(u"X").Get(), read.Out()), E_POINTER);
  EXPECT_EQ(three->get_ValueVar(1, Bstr(u"X").Get(), read.Out()), E_POINTER);
  // Here -1 means all sets. Clearing an already empty list succeeds too, but naming set 0 in it is
  // an invalid argument.
  ASSERT_EQ(three->RemoveValues(-1), S_OK);
  EXPECT_EQ(ValueSets(three.Get()), 0);
  EXPECT_EQ(three->RemoveValues(-1), S_OK);
  EXPECT_EQ(three->RemoveValues(0), E_INVALIDARG);
}

TEST_F(MessageParts, ResponseXmlAndStreamForms) {
  ComPtr<IZLCAResponse> response = New<IZLCAResponse>(CLSID_CXResponse);
  response->put_Code(5);
  // Only sets 0 and 2 are written, which leaves a gap at 1. Both forms have to carry the gap; if
  // they closed it, the value c would move from set 2 to set 1.
  response->put_ValueVar(0, Bstr(u"a").Get(), Variant(1));
  response->put_ValueVar(2, Bstr(u"c").Get(), Variant(3));
  const std::u16string xml = SaveXml(response.Get());
  EXPECT_NE(xml.find(u"Code=\"5\""), std::u16string::npos);

  // Saved twice into one element: one "ValueSets".
  ComPtr<IZLXmlPersist> persist;
  response->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf());
  ComPtr<IXMLDOMDocument2> document;
  ASSERT_EQ(CreateXmlDocument(document.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IXMLDOMElement> element;
  document->createElement(Bstr(u"Response").Get(), element.ReleaseAndGetAddressOf());
  ASSERT_EQ(persist->Save(0, element.Get()), S_OK);
  // The second save has to replace the child element of the first. Appending another would give a
  // length of 2 below.
  ASSERT_EQ(persist->Save(0, element.Get()), S_OK);
  ComPtr<IXMLDOMNodeList> lists;
  element->selectNodes(Bstr(u"ValueSets").Get(), lists.ReleaseAndGetAddressOf());
  LONG length = 0;
  lists->get_length(&length);
  EXPECT_EQ(length, 1);

  // Slots 0 and 2 survive XML and bytes with slot 1 empty.
  const auto expectSlots = [&](IZLCAResponse* copy) {
    // Three slots with only two sets: the empty one is part of the count.
    ASSERT_EQ(ValueSets(copy), 3);
    ComPtr<IZLCAValues> empty;
    EXPECT_EQ(copy->get_ValuesSet(1, empty.ReleaseAndGetAddressOf()), E_INVALIDARG);
    Variant read;
    ASSERT_EQ(copy->get_ValueVar(2, Bstr(u"c").Get(), read.Out()), S_OK);
    EXPECT_EQ(read.lVal, 3);
    LONG code = 0;
    copy->get_Code(&code);
    EXPECT_EQ(code, 5);
  };
  ComPtr<IZLCAResponse> fromXml = New<IZLCAResponse>(CLSID_CXResponse);
  ASSERT_EQ(LoadXml(fromXml.Get(), xml), S_OK);
  expectSlots(fromXml.Get());
  ComPtr<IStream> stream = NewStream();
  ASSERT_EQ(SaveStream(response.Get(), stream.Get()), S_OK);
  // Saving leaves the stream at its end, so loading without the rewind would find no data.
  Rewind(stream.Get());
  ComPtr<IZLCAResponse> fromStream = New<IZLCAResponse>(CLSID_CXResponse);
  ASSERT_EQ(LoadStream(fromStream.Get(), stream.Get()), S_OK);
  expectSlots(fromStream.Get());

  // A clone has its own copies of the sets.
  ComPtr<IUnknown> clone;
  ASSERT_EQ(persist->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLCAResponse> cloned;
  clone->QueryInterface(IID_IZLCAResponse, cloned.ReleaseAndGetVoidAddressOf());
  // If the clone shared its sets with the original, this 100 would show up in the original, which
  // must still read 1.
  cloned->put_ValueVar(0, Bstr(u"a").Get(), Variant(100));
  Variant original;
  response->get_ValueVar(0, Bstr(u"a").Get(), original.Out());
  EXPECT_EQ(original.lVal, 1);
}

TEST_F(MessageParts, ResponseSetPositionsFromXml) {
  // One row per XML input. The expected length and the filled slots are kept apart because a slot
  // can exist without a set in it.
  struct Case {
    const char* name;
    const char16_t* sets;  // the children of "ValueSets"
    // Expected length of the list, empty slots included.
    LONG slots;
    // Slots that must hold a set. Slots left out are not checked, so an empty list tests the
    // length alone.
    std::vector<LONG> filled;
  };
  // An item-pos decides the slot whatever the document order; without one the element's place
  // among its siblings counts. In the second row the first element has no number and goes to 0,
  // the next says 1. In the last row neither -1 nor 100000 may set the size: the list is two long,
  // not 100001.
  const Case cases[] = {
      {"reversed", u"<Values item-pos=\"1\"/><Values item-pos=\"0\"/>", 2, {0, 1}},
      {"child position", u"<Values/><Values item-pos=\"1\"/>", 2, {0, 1}},
      {"not a number", u"<Values item-pos=\"abc\"/><Values item-pos=\"0\"/>", 2, {0}},
      {"out of reason", u"<Values item-pos=\"-1\"/><Values item-pos=\"100000\"/>", 2, {}},
  };
  for (const Case& c : cases) {
    // The same checks run for each row, so the trace puts the row's name into a failure message.
    SCOPED_TRACE(c.name);
    ComPtr<IZLCAResponse> response = New<IZLCAResponse>(CLSID_CXResponse);
    ASSERT_EQ(LoadXml(response.Get(), u"<Response><ValueSets>" + std::u16string(c.sets) +
                                          u"</ValueSets></Response>"),
              S_OK);
    EXPECT_EQ(ValueSets(response.Get()), c.slots);
    for (LONG slot : c.filled) {
      ComPtr<IZLCAValues> set;
      EXPECT_EQ(response->get_ValuesSet(slot, set.ReleaseAndGetAddressOf()), S_OK) << slot;
    }
  }
  ComPtr<IZLCAResponse> bare = New<IZLCAResponse>(CLSID_CXResponse);
  // Without a "ValueSets" child the load answers S_FALSE, which still counts as success for
  // SUCCEEDED.
  EXPECT_EQ(LoadXml(bare.Get(), u"<Response Code=\"2\"/>"), S_FALSE);
}

TEST_F(MessageParts, HostileResponseStreams) {
  ComPtr<IZLCAResponse> empty = New<IZLCAResponse>(CLSID_CXResponse);
  // The count claims 0x10000000, or 268435456, records while only 20 bytes follow. The load has to
  // fail when the data runs out and must not trust the number for its allocation.
  std::vector<unsigned char> forged = WithRecords(empty.Get(), 0x10000000, {});
  // Twenty zero bytes are one 16-byte CLSID and four bytes more, so the stream ends in the middle
  // of the second record.
  forged.insert(forged.end(), 20, 0);
  ComPtr<IZLCAResponse> response = New<IZLCAResponse>(CLSID_CXResponse);
  EXPECT_EQ(LoadStream(response.Get(), StreamOf(forged).Get()), E_FAIL);

  // A record of a class outside the sets is refused; the next one is read.
  ComPtr<IUnknown> outsider;
  ASSERT_EQ(CoCreateInstance(doubles::CLSID_Outsider, nullptr, CLSCTX_ALL, IID_IUnknown,
                             outsider.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IZLCAValues> values = New<IZLCAValues>(CLSID_CXValues);
  values->put_ValueVar(Bstr(u"k").Get(), Variant(4));
  // Taken after the test has made its own instance. If the number is unchanged after the load, the
  // class was turned down by its CLSID and no object was created.
  const int before = doubles::COutsider::created;
  // The response is the one whose load just failed, so this also shows that it can be loaded
  // again.
  ASSERT_EQ(LoadStream(response.Get(),
                       StreamOf(WithRecords(empty.Get(), 2, {outsider.Get(), values.Get()})).Get()),
            S_OK);
  EXPECT_EQ(doubles::COutsider::created, before);
  EXPECT_EQ(ValueSets(response.Get()), 2);
  ComPtr<IZLCAValues> set;
  // The refused record still takes up slot 0, so the values after it land in slot 1 as they were
  // numbered in the stream.
  EXPECT_EQ(response->get_ValuesSet(0, set.ReleaseAndGetAddressOf()), E_INVALIDARG);
  Variant read;
  ASSERT_EQ(response->get_ValueVar(1, Bstr(u"k").Get(), read.Out()), S_OK);
  EXPECT_EQ(read.lVal, 4);
}

// One thread keeps replacing the name while this one reads it and saves the object. Each read has
// to give one of the two whole names, never a mixture or freed text.
TEST_F(MessageParts, ResponseNameUnderConcurrentReaders) {
  ComPtr<IZLCAResponse> response = New<IZLCAResponse>(CLSID_CXResponse);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The two names differ in length and letters, so a half-replaced string matches neither.
    for (int i = 0; i < 100000; ++i)
      response->put_Name(Bstr(i % 2 ? u"a" : u"bb").Get());
    done = true;
  });
  int odd = 0;
  while (!done) {
    Bstr name;
    response->get_Name(name.Out());
    const std::u16string text(name.View());
    // A null name is allowed because the reader may come before the first write. Mismatches are
    // counted, not asserted, since leaving the test with the thread still joinable would end the
    // process.
    if (name.Get() && text != u"a" && text != u"bb") ++odd;
    SaveXml(response.Get());
  }
  // The lambda refers to locals of this test, so the thread has to end before they go out of
  // scope.
  writer.join();
  EXPECT_EQ(odd, 0);
}

TEST_F(MessageParts, ResponseGoldenFile) {
  ComPtr<IZLCAResponse> response = New<IZLCAResponse>(CLSID_CXResponse);
  // The saved form is compared with a stored file, so a change to these properties has to go
  // together with a change to response.xml.
  response->put_Name(Bstr(u"R").Get());
  response->put_Category(2);
  response->put_Partial(1);
  response->put_ValueVar(0, Bstr(u"Score").Get(), Variant(7));
  ExpectGolden(response.Get(), CLSID_CXResponse, "response.xml");
}

// ---- schema ----------------------------------------------------------------------------------

TEST_F(MessageParts, SchemaAndElementAnswers) {
  ComPtr<IZLCASchema> schema = New<IZLCASchema>(CLSID_CXSchema);
  ZLCASchemaElemType type = ZLCAElementNull;
  ASSERT_EQ(schema->get_ElementType(&type), S_OK);
  EXPECT_EQ(type, ZLCAElementSchema);
  EXPECT_EQ(SchemaName(schema.Get()), u"Schema");
  Bstr display;
  ASSERT_EQ(schema->get_DisplayName(display.Out()), S_OK);
  EXPECT_EQ(display.View(), u"Schema");
  LONG dataType = 0;
  schema->get_DataType(&dataType);
  // A schema and a record report the same data type, 36. For a record this cannot be changed, as
  // the refused put_DataType below shows.
  EXPECT_EQ(dataType, 36);
  EXPECT_EQ(ChildCount(schema.Get()), 0);
  // The name of a schema is fixed and it has no occurrence, although it answers the same element
  // interface as its children.
  EXPECT_EQ(schema->put_Name(Bstr(u"x").Get()), E_NOTIMPL);
  ZLCASchemaOccurs occurs = ZLCAOccursSingle;
  EXPECT_EQ(schema->get_Occurrence(&occurs), E_NOTIMPL);

  CLSID clsid{};
  // The lower-case spelling shows that the ProgID lookup ignores case.
  ASSERT_EQ(CLSIDFromProgID(u"zkiv2.schemaelement", &clsid), S_OK);
  ComPtr<IZLCASchemaElement> element = New<IZLCASchemaElement>(clsid);
  element->get_ElementType(&type);
  EXPECT_EQ(type, ZLCAElementNull);
  EXPECT_EQ(SchemaName(element.Get()), u"");
  element->get_Occurrence(&occurs);
  EXPECT_EQ(occurs, ZLCAOccursSingle);
  element->get_DataType(&dataType);
  EXPECT_EQ(dataType, 0);
  element->put_Name(Bstr(u"inning").Get());
  // No display name was set, so the element answers with its name.
  ASSERT_EQ(element->get_DisplayName(display.Out()), S_OK);
  EXPECT_EQ(display.View(), u"inning");

  ComPtr<IZLCASchemaElement> record;
  ASSERT_EQ(schema->CreateElement(ZLCAElementRecord, record.ReleaseAndGetAddressOf()), S_OK);
  record->get_DataType(&dataType);
  EXPECT_EQ(dataType, 36);
  EXPECT_EQ(record->put_DataType(8), E_UNEXPECTED);
  record->get_DataType(&dataType);
  EXPECT_EQ(dataType, 36);
  EXPECT_EQ(ChildCount(schema.Get()), 0);  // not attached
  ComPtr<IZLCASchemaElement> refused;
  // The root type and the null type cannot be made as children. A plain element with the null type
  // comes only from creating the class directly, as above.
  EXPECT_EQ(schema->CreateElement(ZLCAElementNull, refused.ReleaseAndGetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(schema->CreateElement(ZLCAElementSchema, refused.ReleaseAndGetAddressOf()),
            E_INVALIDARG);

  ComPtr<ISpecifyPropertyPages> pages;
  schema->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf());
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_TRUE(IsEqualCLSID(list.pElems[0], CLSID_CPPSchema));
  // GetPages hands over an array from the task allocator, and the caller has to free it.
  CoTaskMemFree(list.pElems);
  ComPtr<IUnknown> unanswered;
  // An element shares the element interface with the schema but must not pass for a schema itself.
  EXPECT_EQ(element->QueryInterface(IID_IZLCASchema, unanswered.ReleaseAndGetVoidAddressOf()),
            E_NOINTERFACE);
  EXPECT_EQ(element->QueryInterface(IID_IZLAttributes, unanswered.ReleaseAndGetVoidAddressOf()),
            E_NOINTERFACE);
}

TEST_F(MessageParts, SchemaChildList) {
  ComPtr<IZLCASchema> schema = New<IZLCASchema>(CLSID_CXSchema);
  ComPtr<IZLCASchemaElement> a = Simple(schema.Get(), u"a");
  ComPtr<IZLCASchemaElement> b = Simple(schema.Get(), u"b");
  ComPtr<IZLCASchemaElement> child;
  EXPECT_EQ(schema->get_Child(-1, child.ReleaseAndGetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(schema->get_Child(0, child.ReleaseAndGetAddressOf()), E_INVALIDARG);
  // The list goes a, then a b, then a b a. Removing a takes out the first match and leaves b a,
  // which the two names below confirm.
  ASSERT_EQ(schema->Append(a.Get()), S_OK);
  ASSERT_EQ(schema->InsertBefore(nullptr, b.Get()), S_OK);  // appends
  ASSERT_EQ(schema->Append(a.Get()), S_OK);                 // listed twice
  EXPECT_EQ(ChildCount(schema.Get()), 3);
  ASSERT_EQ(schema->Remove(a.Get()), S_OK);                 // the first one
  EXPECT_EQ(SchemaName(ChildOf(schema.Get(), 0).Get()), u"b");
  EXPECT_EQ(SchemaName(ChildOf(schema.Get(), 1).Get()), u"a");
  // Made by this schema but never appended. Being created by a schema does not make an element its
  // child, so it serves neither as a position nor for removal.
  ComPtr<IZLCASchemaElement> stranger = Simple(schema.Get(), u"s");
  EXPECT_EQ(schema->InsertBefore(stranger.Get(), a.Get()), E_INVALIDARG);
  EXPECT_EQ(schema->Remove(stranger.Get()), E_INVALIDARG);
}

TEST_F(MessageParts, SchemaTreeRoundTrips) {
  ComPtr<IZLCASchema> schema = New<IZLCASchema>(CLSID_CXSchema);
  schema->put_MIMEType(Bstr(u"text/xml").Get());
  ComPtr<IZLCASchemaElement> record;
  schema->CreateElement(ZLCAElementRecord, record.ReleaseAndGetAddressOf());
  record->put_Name(Bstr(u"game").Get());
  record->put_Occurrence(ZLCAOccursMultiple);
  ComPtr<IZLCASchemaElement> leaf = Simple(schema.Get(), u"score", VT_I2);
  leaf->put_DisplayName(Bstr(u"Score").Get());
  leaf->put_MIMEType(Bstr(u"text/plain").Get());
  record->Append(leaf.Get());
  schema->Append(record.Get());
  // A simple element keeps no children in either form.
  leaf->Append(Simple(schema.Get(), u"ignored").Get());

  // It takes the element interface, which a schema also answers, so the copy from XML and the one
  // from the stream pass through the same checks.
  const auto expectTree = [&](IZLCASchemaElement* copy) {
    Bstr mime;
    copy->get_MIMEType(mime.Out());
    EXPECT_EQ(mime.View(), u"text/xml");
    ASSERT_EQ(ChildCount(copy), 1);
    ComPtr<IZLCASchemaElement> game = ChildOf(copy, 0);
    EXPECT_EQ(SchemaName(game.Get()), u"game");
    ZLCASchemaElemType type{};
    game->get_ElementType(&type);
    EXPECT_EQ(type, ZLCAElementRecord);
    ZLCASchemaOccurs occurs{};
    game->get_Occurrence(&occurs);
    EXPECT_EQ(occurs, ZLCAOccursMultiple);
    ASSERT_EQ(ChildCount(game.Get()), 1);
    ComPtr<IZLCASchemaElement> score = ChildOf(game.Get(), 0);
    EXPECT_EQ(SchemaName(score.Get()), u"score");
    Bstr text;
    score->get_DisplayName(text.Out());
    EXPECT_EQ(text.View(), u"Score");
    score->get_MIMEType(text.Out());
    EXPECT_EQ(text.View(), u"text/plain");
    LONG dataType = 0;
    score->get_DataType(&dataType);
    EXPECT_EQ(dataType, VT_I2);
    EXPECT_EQ(ChildCount(score.Get()), 0);
  };
  const std::u16string xml = SaveXml(schema.Get());
  // Looking at the text shows that the child is dropped on saving, not merely skipped on loading.
  EXPECT_EQ(xml.find(u"ignored"), std::u16string::npos);
  ComPtr<IZLCASchema> fromXml = New<IZLCASchema>(CLSID_CXSchema);
  ASSERT_EQ(LoadXml(fromXml.Get(), xml), S_OK);
  expectTree(fromXml.Get());

  ComPtr<IStream> stream = NewStream();
  ASSERT_EQ(SaveStream(schema.Get(), stream.Get()), S_OK);
  Rewind(stream.Get());
  ComPtr<IZLCASchema> fromStream = New<IZLCASchema>(CLSID_CXSchema);
  ASSERT_EQ(LoadStream(fromStream.Get(), stream.Get()), S_OK);
  expectTree(fromStream.Get());
}

TEST_F(MessageParts, SchemaChildPositionsFromXml) {
  struct Case {
    const char* name;
    const char16_t* children;
    // Expected length, empty slots included.
    LONG count;
    std::vector<std::pair<LONG, const char16_t*>> named;
  };
  // In the row "beyond" position 5 stretches the list to six slots, of which 1 to 4 stay empty and
  // are not checked. In the last row -1 and 100000 are not used as positions: the length is 2, one
  // slot for each element.
  const Case cases[] = {
      {"reversed", u"<sdElement item-pos=\"1\" Name=\"b\"/><sdElement item-pos=\"0\" Name=\"a\"/>", 2,
       {{0, u"a"}, {1, u"b"}}},
      {"child position", u"<sdElement Name=\"a\"/><sdElement item-pos=\"1\" Name=\"b\"/>", 2,
       {{0, u"a"}, {1, u"b"}}},
      {"beyond", u"<sdElement item-pos=\"5\" Name=\"f\"/><sdElement item-pos=\"0\" Name=\"a\"/>", 6,
       {{0, u"a"}, {5, u"f"}}},
      {"out of reason",
       u"<sdElement item-pos=\"-1\" Name=\"x\"/><sdElement item-pos=\"100000\" Name=\"y\"/>", 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IZLCASchema> schema = New<IZLCASchema>(CLSID_CXSchema);
    ASSERT_EQ(LoadXml(schema.Get(), u"<Schema><sdElements>" + std::u16string(c.children) +
                                        u"</sdElements></Schema>"),
              S_OK);
    EXPECT_EQ(ChildCount(schema.Get()), c.count);
    for (const auto& [index, name] : c.named) {
      ComPtr<IZLCASchemaElement> child = ChildOf(schema.Get(), index);
      // A slot within the count may be null, and reading the name through a null pointer would
      // crash the test instead of failing it.
      ASSERT_TRUE(child) << index;
      EXPECT_EQ(SchemaName(child.Get()), name);
    }
  }
}

TEST_F(MessageParts, HostileSchemaStreams) {
  ComPtr<IZLCASchema> empty = New<IZLCASchema>(CLSID_CXSchema);
  ComPtr<IUnknown> outsider;
  ASSERT_EQ(CoCreateInstance(doubles::CLSID_Outsider, nullptr, CLSCTX_ALL, IID_IUnknown,
                             outsider.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // A values object is a valid record for a response but not for a schema, so a class the library
  // knows has to be refused here as well.
  ComPtr<IZLCAValues> values = New<IZLCAValues>(CLSID_CXValues);
  ComPtr<IZLCASchema> schema = New<IZLCASchema>(CLSID_CXSchema);
  ComPtr<IZLCASchemaElement> leaf = Simple(schema.Get(), u"leaf");
  // Counted after the test's own instance exists, so any increase would come from the loader.
  const int before = doubles::COutsider::created;
  ASSERT_EQ(
      LoadStream(schema.Get(),
                 StreamOf(WithRecords(empty.Get(), 3, {values.Get(), outsider.Get(), leaf.Get()}))
                     .Get()),
      S_OK);
  EXPECT_EQ(doubles::COutsider::created, before);
  ASSERT_EQ(ChildCount(schema.Get()), 3);
  // Refused records leave null children behind. The positions are kept, so the leaf stays at index
  // 2 and does not move up to 0.
  EXPECT_FALSE(ChildOf(schema.Get(), 0));
  EXPECT_FALSE(ChildOf(schema.Get(), 1));
  EXPECT_EQ(SchemaName(ChildOf(schema.Get(), 2).Get()), u"leaf");
}

TEST_F(MessageParts, SchemaTreesRefuseCycles) {
  ComPtr<IZLCASchema> schema = New<IZLCASchema>(CLSID_CXSchema);
  ComPtr<IZLCASchemaElement> a, b, c, x;
  schema->CreateElement(ZLCAElementRecord, a.ReleaseAndGetAddressOf());
  schema->CreateElement(ZLCAElementRecord, b.ReleaseAndGetAddressOf());
  schema->CreateElement(ZLCAElementRecord, c.ReleaseAndGetAddressOf());
  x = Simple(schema.Get(), u"x");
  // A node may not be its own child, nor the child of a node below it. Otherwise saving would walk
  // the tree without end and the references would keep each other alive.
  EXPECT_EQ(a->Append(a.Get()), E_INVALIDARG);
  ASSERT_EQ(a->Append(b.Get()), S_OK);
  EXPECT_EQ(b->Append(a.Get()), E_INVALIDARG);
  ASSERT_EQ(b->Append(c.Get()), S_OK);
  ASSERT_EQ(c->Append(x.Get()), S_OK);
  // The chain is a, b, c, x, so putting a under c would close a ring of three. x is a real child
  // of c, so the refusal comes from the ring and not from the position.
  EXPECT_EQ(c->InsertBefore(x.Get(), a.Get()), E_INVALIDARG);
  // A node shared by two parents is no cycle.
  ASSERT_EQ(a->Append(c.Get()), S_OK);
  // c can now be reached directly from a and also through b. Saving has to come to an end and
  // write something.
  EXPECT_FALSE(SaveXml(a.Get()).empty());

  // Two threads trying to hang two records under each other.
  ComPtr<IZLCASchemaElement> p, q;
  schema->CreateElement(ZLCAElementRecord, p.ReleaseAndGetAddressOf());
  schema->CreateElement(ZLCAElementRecord, q.ReleaseAndGetAddressOf());
  int both = 0;
  // If the check and the insertion were separate steps, both threads could pass the check before
  // either inserts. Many rounds give that overlap a chance to occur.
  for (int round = 0; round < 1000; ++round) {
    HRESULT first = E_FAIL, second = E_FAIL;
    std::thread one([&] { first = p->Append(q.Get()); });
    std::thread two([&] { second = q->Append(p.Get()); });
    // Both joins come before the results are read, since the threads write them to plain
    // variables.
    one.join();
    two.join();
    if (SUCCEEDED(first) && SUCCEEDED(second)) ++both;
    // Only an Append that succeeded is undone, so each round starts with p and q detached.
    if (SUCCEEDED(first)) p->Remove(q.Get());
    if (SUCCEEDED(second)) q->Remove(p.Get());
  }
  EXPECT_EQ(both, 0);
  // A refused Append must leave nothing in the list, so after the last round both are empty.
  EXPECT_EQ(ChildCount(p.Get()), 0);
  EXPECT_EQ(ChildCount(q.Get()), 0);
}

TEST_F(MessageParts, SchemaGoldenFile) {
  ComPtr<IZLCASchema> schema = New<IZLCASchema>(CLSID_CXSchema);
  schema->put_MIMEType(Bstr(u"text/xml").Get());
  // The pointer from Simple ends with this statement, so from here on the schema's own reference
  // keeps the element.
  schema->Append(Simple(schema.Get(), u"home", VT_I4).Get());
  schema->Append(Simple(schema.Get(), u"away", VT_BSTR).Get());
  // The schema has no file interface: the file is written as its callers do.
  const std::filesystem::path path = Home() / "schema.xml";
  ASSERT_EQ(SaveObjectToXmlFile(schema.Get(), platform::Utf8ToUtf16(path.string()).c_str(), nullptr,
                                TRUE, TRUE),
            S_OK);
  const std::filesystem::path golden = std::filesystem::path(MESSAGEMODEL_GOLDEN_DIR) / "schema.xml";
  // The comparison is byte for byte, so line breaks, indentation and attribute order count as well
  // as content.
  EXPECT_EQ(ReadBytes(path), ReadBytes(golden));
  ComPtr<IZLCASchema> copy = New<IZLCASchema>(CLSID_CXSchema);
  // Loading reads the stored file, not the one just written, so saving and loading are tested
  // apart from each other.
  ASSERT_EQ(LoadObjectFromXmlFile(copy.Get(), platform::Utf8ToUtf16(golden.string()).c_str(),
                                  u"/Schema"),
            S_OK);
  ASSERT_EQ(ChildCount(copy.Get()), 2);
  EXPECT_EQ(SchemaName(ChildOf(copy.Get(), 1).Get()), u"away");
}

// An outer object that aggregates a schema element.
class Outer : public IUnknown {
 public:
  // The outer object answers IUnknown itself, which gives the pair a single identity. Other
  // requests go to the inner object, whose interfaces then count their references on the outer
  // one.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(iid, out);
  }
  ULONG AddRef() override { return ++count; }
  // Reaching zero deletes nothing, because the object lives on the test's stack.
  ULONG Release() override { return --count; }
  // Starts at 1 for the test that owns the object, so a count back at 1 means that no reference is
  // left over.
  std::atomic<ULONG> count{1};
  // The inner object's own IUnknown, which does not forward to the outer one. Holding it keeps the
  // inner object alive without touching the count above.
  ComPtr<IUnknown> inner;
};

TEST_F(MessageParts, AggregatedSchemaElement) {
  Outer outer;
  // COM allows only IID_IUnknown to be asked for when an outer object is passed.
  ASSERT_EQ(CoCreateInstance(CLSID_CXSchemaElement, &outer, CLSCTX_ALL, IID_IUnknown,
                             outer.inner.ReleaseAndGetVoidAddressOf()),
            S_OK);
  IZLCASchemaElement* element = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IZLCASchemaElement, reinterpret_cast<void**>(&element)), S_OK);
  EXPECT_EQ(outer.count, 2u);  // the reference went to the outer object
  IUnknown* identity = nullptr;
  ASSERT_EQ(element->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // Asked through an inner interface, IUnknown still has to be the outer object. The count is 3
  // here, and the two releases take it back to 1.
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  element->Release();
  EXPECT_EQ(outer.count, 1u);
  // The inner object goes while the outer one is still whole, since it may call the outer one
  // until it is destroyed.
  outer.inner.Reset();

  // The spellings mix upper and lower case, and the last one carries a version suffix; each of
  // them has to find its class.
  for (const char16_t* progId :
       {u"zkiv2.RESPONSE", u"ZKiv2.parameter", u"zKiv2.Schema", u"ZKIV2.SCHEMAELEMENT.1"}) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    New<IUnknown>(clsid);
  }
}

// ---- parameter -------------------------------------------------------------------------------

TEST_F(MessageParts, ParameterValueAndSet) {
  ComPtr<IZLCAParameter> parameter = New<IZLCAParameter>(CLSID_CXParameter);
  Variant read;
  ASSERT_EQ(parameter->get_Value(read.Out()), S_OK);
  EXPECT_EQ(read.vt, VT_EMPTY);
  ComPtr<IZLCAValues> set;
  ASSERT_EQ(parameter->get_EditValues(set.ReleaseAndGetAddressOf()), S_OK);
  // A parameter without a set answers S_OK and a null pointer, so success alone does not mean that
  // there is a set.
  EXPECT_FALSE(set);
  Bstr type;
  parameter->get_Typename(type.Out());
  EXPECT_EQ(type.View(), u"Param");

  Bstr text(u"league");
  ASSERT_EQ(parameter->put_Value(Variant(text.Get())), S_OK);
  ASSERT_EQ(parameter->get_Value(read.Out()), S_OK);
  EXPECT_EQ(std::u16string(read.bstrVal), u"league");
  // The text comes back as a separate string, so the caller can free either one without harming
  // the other.
  EXPECT_NE(read.bstrVal, text.Get());

  // Objects are held with one reference; the same set twice keeps one.
  ComPtr<IZLCAValues> values = New<IZLCAValues>(CLSID_CXValues);
  // Release returns the count that remains, so the pair reads the number of references and leaves
  // it unchanged.
  const auto countOf = [](IUnknown* object) {
    object->AddRef();
    return object->Release();
  };
  const ULONG base = countOf(values.Get());
  ASSERT_EQ(parameter->put_Value(Variant(static_cast<IUnknown*>(values.Get()))), S_OK);
  EXPECT_EQ(countOf(values.Get()), base + 1);
  // An empty value lets go of the object, so the count is back at base before the set is tested.
  parameter->put_Value(Variant());
  ASSERT_EQ(parameter->put_EditValues(values.Get()), S_OK);
  ASSERT_EQ(parameter->put_EditValues(values.Get()), S_OK);
  // Storing the same set again must neither add a second reference nor lose the first.
  EXPECT_EQ(countOf(values.Get()), base + 1);

  // A by-reference value is stored as what it refers to.
  LONG number = 12;
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_I4;
  byRef.plVal = &number;
  // The number is copied at this moment. Setting it to 13 afterwards does not reach the parameter,
  // which still reads 12 as a plain VT_I4.
  ASSERT_EQ(parameter->put_Value(byRef), S_OK);
  number = 13;
  parameter->get_Value(read.Out());
  EXPECT_EQ(read.vt, VT_I4);
  EXPECT_EQ(read.lVal, 12);

  // The set is in neither form.
  ComPtr<IZLCAParameter> copy = New<IZLCAParameter>(CLSID_CXParameter);
  ASSERT_EQ(LoadXml(copy.Get(), SaveXml(parameter.Get())), S_OK);
  copy->get_EditValues(set.ReleaseAndGetAddressOf());
  EXPECT_FALSE(set);
  ASSERT_EQ(parameter->put_EditValues(nullptr), S_OK);
  EXPECT_EQ(countOf(values.Get()), base);

  // Any object will do as the outer one, because the class has to refuse aggregation whatever it
  // is given.
  ComPtr<IUnknown> outer = New<IUnknown>(CLSID_CXValue);
  ComPtr<IUnknown> inner;
  EXPECT_EQ(CoCreateInstance(CLSID_CXParameter, outer.Get(), CLSCTX_ALL, IID_IUnknown,
                             inner.ReleaseAndGetVoidAddressOf()),
            CLASS_E_NOAGGREGATION);
  ComPtr<ISpecifyPropertyPages> pages;
  parameter->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf());
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_TRUE(IsEqualCLSID(list.pElems[0], CLSID_CPPParamGeneral));
  CoTaskMemFree(list.pElems);
}

TEST_F(MessageParts, ParameterCopiesTypeInfo) {
  ComPtr<IZLCAParameter> source = New<IZLCAParameter>(CLSID_CXParameter);
  ComPtr<IZLCAValues> sourceSet = New<IZLCAValues>(CLSID_CXValues);
  sourceSet->put_ValueVar(Bstr(u"choice").Get(), Variant(1));
  source->put_EditValues(sourceSet.Get());
  source->put_ShortDescription(Bstr(u"League").Get());
  source->put_Value(Variant(5));

  ComPtr<IZLCAParameter> target = New<IZLCAParameter>(CLSID_CXParameter);
  // The type information is the description and the set of choices. The value 5 is not part of it,
  // so the target's own value stays empty.
  ASSERT_EQ(target->CopyTypeInfo(ComPtr<IZLCAElement>(source.Get()).Get()), S_OK);
  ComPtr<IZLCAValues> copied;
  ASSERT_EQ(target->get_EditValues(copied.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(copied);
  // The target gets its own copy of the set: writing 2 into it must leave the source's choice at
  // 1.
  EXPECT_NE(copied.Get(), sourceSet.Get());
  copied->put_ValueVar(Bstr(u"choice").Get(), Variant(2));
  Variant read;
  sourceSet->get_ValueVar(Bstr(u"choice").Get(), read.Out());
  EXPECT_EQ(read.lVal, 1);
  Bstr description;
  target->get_ShortDescription(description.Out());
  EXPECT_EQ(description.View(), u"League");
  target->get_Value(read.Out());
  EXPECT_EQ(read.vt, VT_EMPTY);

  // From itself: nothing changes.
  ASSERT_EQ(target->CopyTypeInfo(ComPtr<IZLCAElement>(target.Get()).Get()), S_OK);
  ComPtr<IZLCAValues> kept;
  target->get_EditValues(kept.ReleaseAndGetAddressOf());
  // The same pointer shows that the set was neither cloned again nor released along the way.
  EXPECT_EQ(kept.Get(), copied.Get());

  // From a value: only the description; the own set stays.
  ComPtr<IZLCAValue> value = NewValue(u"v");
  value->put_ShortDescription(Bstr(u"Other").Get());
  ASSERT_EQ(target->CopyTypeInfo(ComPtr<IZLCAElement>(value.Get()).Get()), S_OK);
  target->get_EditValues(kept.ReleaseAndGetAddressOf());
  // A value has no set to give, which differs from a parameter whose set is null: here the
  // target's set is left alone, below it is cleared.
  EXPECT_EQ(kept.Get(), copied.Get());
  target->get_ShortDescription(description.Out());
  EXPECT_EQ(description.View(), u"Other");

  // From a parameter without a set: the own set goes.
  ComPtr<IZLCAParameter> bare = New<IZLCAParameter>(CLSID_CXParameter);
  ASSERT_EQ(target->CopyTypeInfo(ComPtr<IZLCAElement>(bare.Get()).Get()), S_OK);
  target->get_EditValues(kept.ReleaseAndGetAddressOf());
  EXPECT_FALSE(kept);
}

}  // namespace
