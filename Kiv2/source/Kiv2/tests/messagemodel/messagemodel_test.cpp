// The message model's containers and values, created by class id and ProgID
// from the Kiv2 module registered into a temporary registry: the
// index-ordered collections, the name-keyed sets and the value, their XML,
// stream and file forms, and what they do with hostile files and streams.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kiv2.h"
#include "XmlFiles.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/registrar.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "messagemodel_fixture.h"
#include "test_doubles.h"

namespace {

using namespace messagemodel;

// ---- index-ordered collections --------------------------------------------------------

TEST_F(MessageModel, ElementsInsertRemoveAndIdentity) {
  ComPtr<IZLCAElements> items = New<IZLCAElements>(CLSID_CXElements);
  ComPtr<IZLCAElement> a = NewNamedElement(u"a");
  ComPtr<IZLCAElement> b = NewNamedElement(u"b");

  EXPECT_EQ(items->Insert(0, a.Get()), S_OK);  // empty collection: position 0
  EXPECT_EQ(items->Insert(1, b.Get()), S_OK);  // Count: appends
  // With two items the valid insert positions are 0 to 2; position 3 would leave a gap and is
  // refused.
  EXPECT_EQ(items->Insert(3, b.Get()), E_INVALIDARG);
  // Null is refused by both calls, but with different codes: E_POINTER from Insert and
  // E_NOINTERFACE from Add.
  EXPECT_EQ(items->Insert(0, nullptr), E_POINTER);
  EXPECT_EQ(items->Add(nullptr), E_NOINTERFACE);
  EXPECT_EQ(items->Remove(-1), E_INVALIDARG);
  // Remove takes 0 to Count - 1, so 2 is refused here although Insert would accept it.
  EXPECT_EQ(items->Remove(2), E_INVALIDARG);
  ComPtr<IZLCAElement> second;
  ASSERT_EQ(items->get_Item(1, second.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(NameOf(second.Get()), u"b");
  ComPtr<IUnknown> none;
  EXPECT_EQ(items->get__NewEnum(none.ReleaseAndGetAddressOf()), E_NOTIMPL);

  // The same element twice.
  ASSERT_EQ(items->RemoveAll(), S_OK);
  // The collection does not look for duplicates: one pointer may fill several positions.
  EXPECT_EQ(items->Add(a.Get()), S_OK);
  EXPECT_EQ(items->Add(a.Get()), S_OK);
  EXPECT_EQ(CountOf(items.Get()), 2);
  LONG index = -1;
  // The first match wins, so the answer is 0 although the element is at 1 as well.
  EXPECT_EQ(items->GetIndex(a.Get(), &index), S_OK);
  EXPECT_EQ(index, 0);
  // Not found is S_FALSE, a success code, so a caller testing with SUCCEEDED would miss it.
  EXPECT_EQ(items->GetIndex(b.Get(), &index), S_FALSE);
  // One call removes the element from both positions, which takes the count from 2 to 0 and not to
  // 1.
  EXPECT_EQ(items->RemoveElement(a.Get()), S_OK);
  EXPECT_EQ(CountOf(items.Get()), 0);
  EXPECT_EQ(items->RemoveElement(a.Get()), S_FALSE);
}

TEST_F(MessageModel, ElementsLookUpByNameAndId) {
  ComPtr<IZLCAElements> items = New<IZLCAElements>(CLSID_CXElements);
  for (const char16_t* name : {u"a", u"a", u"b"}) items->Add(NewNamedElement(name).Get());

  // Names compare with case, so "A" matches neither "a".
  EXPECT_EQ(items->RemoveByName(Bstr(u"A").Get()), S_FALSE);
  // Both items named "a" go in one call, leaving "b" to move down to position 0.
  EXPECT_EQ(items->RemoveByName(Bstr(u"a").Get()), S_OK);
  ASSERT_EQ(CountOf(items.Get()), 1);
  ComPtr<IZLCAElement> left;
  ASSERT_EQ(items->get_Item(0, left.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(NameOf(left.Get()), u"b");

  // Ids compare by value across number types; VT_NULL only with VT_NULL;
  // a number never equals a string.
  ComPtr<IZLCAElement> shortFive = NewNamedElement(u"short five");
  // Stored as VT_I2 and looked up below with a VT_I4, so the match must come from the number and
  // not from the type.
  shortFive->put_ElementID(Variant(static_cast<SHORT>(5)));
  ComPtr<IZLCAElement> nullId = NewNamedElement(u"null");
  Variant null;
  null.vt = VT_NULL;
  nullId->put_ElementID(null);
  ComPtr<IZLCAElement> textFive = NewNamedElement(u"text five");
  textFive->put_ElementID(Variant(u"5"));
  // The order matters: the text "5" sits at position 1, ahead of the number at 2. A lookup that
  // treated the two as equal would stop at the text and return the wrong name.
  items->RemoveAll();
  items->Add(nullId.Get());
  items->Add(textFive.Get());
  items->Add(shortFive.Get());

  ComPtr<IZLCAElement> found;
  ASSERT_EQ(items->GetItemByID(Variant(5), found.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(NameOf(found.Get()), u"short five");
  ASSERT_EQ(items->GetItemByID(null, found.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(NameOf(found.Get()), u"null");
  // Position 2 holds the numeric five. With it gone the text "5" is still there, yet the lookup
  // for 5 fails.
  items->Remove(2);
  EXPECT_EQ(items->GetItemByID(Variant(5), found.ReleaseAndGetAddressOf()), E_INVALIDARG);
  // A null name is E_POINTER, while a name that is not found is E_INVALIDARG.
  EXPECT_EQ(items->GetItemByName(nullptr, found.ReleaseAndGetAddressOf()), E_POINTER);
  EXPECT_EQ(items->GetItemByName(Bstr(u"zz").Get(), found.ReleaseAndGetAddressOf()), E_INVALIDARG);
}

TEST_F(MessageModel, CommandsNumberTheirCommands) {
  ComPtr<IZLCACommands> commands = New<IZLCACommands>(CLSID_CXCommands);
  std::vector<ComPtr<IZLCACommand>> made;
  for (int i = 0; i < 3; ++i) {
    made.push_back(NewCommand());
    ASSERT_EQ(commands->Add(made.back().Get()), S_OK);
  }
  // Numbering starts at 1 while positions start at 0, so position 2 has id 3.
  EXPECT_EQ(CidOf(commands.Get(), 0), 1);
  EXPECT_EQ(CidOf(commands.Get(), 2), 3);
  // Takes out the middle command and leaves ids 1 and 3. The others are not renumbered.
  EXPECT_EQ(commands->RemoveCommandByCID(2), S_OK);
  EXPECT_EQ(commands->RemoveCommandByCID(2), S_FALSE);
  ComPtr<IZLCACommand> fourth = NewCommand();
  ASSERT_EQ(commands->Add(fourth.Get()), S_OK);
  // The new command lands at position 2 with id 4. Count plus one would have given 3, an id
  // already in use.
  EXPECT_EQ(CidOf(commands.Get(), 2), 4);

  // An inserted command keeps its own id; the next added one goes past it.
  ComPtr<IZLCACommand> ten = NewCommandDouble();
  // Uses the double because its id can be made unreadable further down.
  ten->put_CID(10);
  ASSERT_EQ(commands->Insert(0, ten.Get()), S_OK);
  ComPtr<IZLCACommand> next = NewCommand();
  ASSERT_EQ(commands->Add(next.Get()), S_OK);
  EXPECT_EQ(CidOf(commands.Get(), 0), 10);
  // The ids now run 10, 1, 3, 4, 11 by position. The new one is 10 + 1, although the 10 stands
  // first and not last.
  EXPECT_EQ(CidOf(commands.Get(), 4), 11);

  ComPtr<IZLCACommand> found;
  ASSERT_EQ(commands->GetCommandByCID(11, found.ReleaseAndGetAddressOf()), S_OK);
  // Compares pointers: the lookup hands back the very object that was added.
  EXPECT_EQ(found.Get(), next.Get());
  EXPECT_EQ(commands->GetCommandByCID(99, found.ReleaseAndGetAddressOf()), E_INVALIDARG);

  // A command whose id cannot be read stops the numbering: nothing added.
  static_cast<doubles::CCommandDouble*>(ten.Get())->failCid = true;
  ComPtr<IZLCACommand> refused = NewCommand();
  // Add reads the ids already present to find the next number, so the failure at position 0 comes
  // back and the count stays at 5.
  EXPECT_EQ(commands->Add(refused.Get()), E_FAIL);
  EXPECT_EQ(CountOf(commands.Get()), 5);
  // The search starts at position 0 and meets the unreadable id before it gets to 11 at position
  // 4. It returns that error instead of skipping the item.
  EXPECT_EQ(commands->GetCommandByCID(11, found.ReleaseAndGetAddressOf()), E_FAIL);

  // A plain element is no command.
  EXPECT_EQ(commands->Add(NewNamedElement(u"x").Get()), E_NOINTERFACE);
}

TEST_F(MessageModel, CollectionsXmlForm) {
  // A command collection inside an element collection is written under its
  // Typename, "Elements".
  ComPtr<IZLCAElements> outer = New<IZLCAElements>(CLSID_CXElements);
  ComPtr<IZLCACommands> commands = New<IZLCACommands>(CLSID_CXCommands);
  commands->put_Name(Bstr(u"cmds").Get());
  commands->Add(NewCommand().Get());
  commands->Add(NewCommand().Get());
  // Commands are themselves an element, which is what allows one collection to be nested in
  // another.
  outer->Add(ComPtr<IZLCAElement>(commands.Get()).Get());
  const std::u16string xml = SaveXml(outer.Get());
  // The tag says "Elements", so the tag alone cannot tell the loader what to create; the clsid
  // attribute carries the class.
  EXPECT_NE(xml.find(u"<Elements xmlns=\"\" clsid=\"{513A43A4-2FE5-11D8-B5A5-0007E9DDB09A}\" "
                     u"Name=\"cmds\""),
            std::u16string::npos)
      << platform::Utf16ToUtf8(xml);
  // ElementIndex counts from 1, so the second of the two commands is written as 2.
  EXPECT_NE(xml.find(u"ElementIndex=\"2\""), std::u16string::npos);

  ComPtr<IZLCAElements> copy = New<IZLCAElements>(CLSID_CXElements);
  ASSERT_EQ(LoadXml(copy.Get(), xml), S_OK);
  ComPtr<IZLCAElement> inner;
  ASSERT_EQ(copy->get_Item(0, inner.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLCACommands> loaded;
  // This query succeeds only if the inner object was created again as a command collection and not
  // as a plain element collection.
  ASSERT_EQ(inner->QueryInterface(IID_IZLCACommands, loaded.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(CountOf(loaded.Get()), 2);
  // The id is kept across the round trip: position 1 still has id 2.
  EXPECT_EQ(CidOf(loaded.Get(), 1), 2);

  // An empty collection round-trips.
  ComPtr<IZLCAElements> empty = New<IZLCAElements>(CLSID_CXElements);
  // The copy holds one item from the load before, so a count of 0 also shows that a load replaces
  // the contents rather than adding to them.
  EXPECT_EQ(LoadXml(copy.Get(), SaveXml(empty.Get())), S_OK);
  EXPECT_EQ(CountOf(copy.Get()), 0);
}

// Positions come from "ElementIndex": out of order, gaps, and values that
// are dropped.
TEST_F(MessageModel, CollectionsPlaceLoadedItemsByElementIndex) {
  // One XML document and the positions it must produce. A null index stands for a child written
  // without the attribute.
  struct Case {
    const char* name;
    std::vector<std::pair<const char16_t*, const char16_t*>> children;  // name, ElementIndex
    std::vector<const char16_t*> expected;                              // by position; null: empty
  };
  // An ElementIndex of n goes to position n - 1. In "gap", 1 and 3 fill positions 0 and 2, so the
  // count is 3 with position 1 empty. In "huge", 100000 is dropped and does not stretch the
  // collection, which leaves a and b at 0 and 1. In "dropped", zero, negative and absent indexes
  // go, and the single valid child remains.
  const Case cases[] = {
      {"reversed", {{u"second", u"2"}, {u"first", u"1"}}, {u"first", u"second"}},
      {"dropped", {{u"zero", u"0"}, {u"minus", u"-3"}, {u"none", nullptr}, {u"one", u"1"}}, {u"one"}},
      {"gap", {{u"a", u"1"}, {u"c", u"3"}}, {u"a", nullptr, u"c"}},
      {"huge", {{u"a", u"1"}, {u"far", u"100000"}, {u"b", u"2"}}, {u"a", u"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string xml = u"<Commands xmlns=\"urn:schemas-zanovar-com:kiv2\">";
    for (const auto& [name, index] : c.children) {
      xml += u"<Command xmlns=\"\" Name=\"" + std::u16string(name) + u"\"";
      if (index) xml += u" ElementIndex=\"" + std::u16string(index) + u"\"";
      xml += u"/>";
    }
    xml += u"</Commands>";
    ComPtr<IZLCACommands> commands = New<IZLCACommands>(CLSID_CXCommands);
    // Dropped children do not fail the load; it still reports S_OK.
    ASSERT_EQ(LoadXml(commands.Get(), xml), S_OK);
    // Fatal on purpose: the loop below reads as many positions as the case expects.
    ASSERT_EQ(CountOf(commands.Get()), static_cast<LONG>(c.expected.size()));
    for (size_t i = 0; i < c.expected.size(); ++i) {
      ComPtr<IZLCACommand> command;
      ASSERT_EQ(commands->get_Command(static_cast<LONG>(i), command.ReleaseAndGetAddressOf()), S_OK);
      if (!c.expected[i]) {
        // The same empty position is answered in two ways: get_Command succeeds with a null
        // pointer, while get_Item returns E_POINTER.
        EXPECT_FALSE(command);
        ComPtr<IZLCAElement> item;
        EXPECT_EQ(commands->get_Item(static_cast<LONG>(i), item.ReleaseAndGetAddressOf()), E_POINTER);
        continue;
      }
      ASSERT_TRUE(command);
      EXPECT_EQ(NameOf(command.Get()), c.expected[i]);
    }
  }
}

TEST_F(MessageModel, EmptyPositionsAndTheirRules) {
  ComPtr<IZLCACommands> commands = New<IZLCACommands>(CLSID_CXCommands);
  // Gives "a" at position 0, nothing at 1 and "c" at 2. The calls below differ in whether they
  // have to cross position 1.
  ASSERT_EQ(LoadXml(commands.Get(),
                    u"<Commands><Command Name=\"a\" ElementIndex=\"1\"/>"
                    u"<Command Name=\"c\" ElementIndex=\"3\"/></Commands>"),
            S_OK);
  ASSERT_EQ(CountOf(commands.Get()), 3);
  ComPtr<IZLCACommand> found;
  // Found at position 0, before the search gets to the gap.
  EXPECT_EQ(commands->GetCommandByCID(0, found.ReleaseAndGetAddressOf()), S_OK);  // "a", CID 0
  // No command has id 7, so the search runs on into the empty position and reports that instead of
  // a plain miss, which would be E_INVALIDARG.
  EXPECT_EQ(commands->GetCommandByCID(7, found.ReleaseAndGetAddressOf()), E_UNEXPECTED);
  // Finding the next id means reading the existing ones, and the empty position has none to read.
  // As a result a collection with a gap takes no new command through Add.
  EXPECT_EQ(commands->Add(NewCommand().Get()), E_UNEXPECTED);
  // Removal by id also stops at the gap, but with its own code.
  EXPECT_EQ(commands->RemoveCommandByCID(7), E_NOINTERFACE);
  ComPtr<IZLCAElement> item;
  // Lookup by name steps over the empty position: "c" lies behind it and is found.
  EXPECT_EQ(commands->GetItemByName(Bstr(u"c").Get(), item.ReleaseAndGetAddressOf()), S_OK);
  LONG index = 0;
  // Null is refused as an argument, even though an empty position exists that it might seem to
  // match.
  EXPECT_EQ(commands->GetIndex(nullptr, &index), E_POINTER);

  // A stream save and reload closes the gap.
  ComPtr<IStream> stream = NewStream();
  ASSERT_EQ(SaveStream(commands.Get(), stream.Get()), S_OK);
  Rewind(stream.Get());
  ComPtr<IZLCACommands> reloaded = New<IZLCACommands>(CLSID_CXCommands);
  ASSERT_EQ(LoadStream(reloaded.Get(), stream.Get()), S_OK);
  // Three positions become two, so "c" moves from position 2 to 1. The XML form keeps gaps through
  // ElementIndex; the stream form of this collection does not.
  ASSERT_EQ(CountOf(reloaded.Get()), 2);

  // RemoveElement(null) removes the empty positions.
  EXPECT_EQ(commands->RemoveElement(nullptr), S_OK);
  // Here null is a valid argument, unlike in GetIndex: the count drops from 3 to 2 and both
  // commands stay.
  EXPECT_EQ(CountOf(commands.Get()), 2);
}

TEST_F(MessageModel, CollectionsStreamForm) {
  ComPtr<IZLCACommands> commands = New<IZLCACommands>(CLSID_CXCommands);
  // The collection is an element too, and its own name has to come back along with its items.
  commands->put_Name(Bstr(u"list").Get());
  for (const char16_t* name : {u"x", u"y", u"z"}) {
    ComPtr<IZLCACommand> command = NewCommand();
    command->put_Name(Bstr(name).Get());
    commands->Add(command.Get());
  }
  ComPtr<IStream> stream = NewStream();
  ASSERT_EQ(SaveStream(commands.Get(), stream.Get()), S_OK);
  Rewind(stream.Get());
  ComPtr<IZLCACommands> copy = New<IZLCACommands>(CLSID_CXCommands);
  ASSERT_EQ(LoadStream(copy.Get(), stream.Get()), S_OK);
  ASSERT_EQ(CountOf(copy.Get()), 3);
  EXPECT_EQ(NameOf(copy.Get()), u"list");
  for (LONG i = 0; i < 3; ++i) {
    ComPtr<IZLCACommand> command;
    ASSERT_EQ(copy->get_Command(i, command.ReleaseAndGetAddressOf()), S_OK);
    // The names are consecutive letters, so x plus the position gives the expected one: position 2
    // is z.
    EXPECT_EQ(NameOf(command.Get()), std::u16string(1, u'x' + i));
    // Add gave out ids 1 to 3, and the load must restore them in the same order.
    EXPECT_EQ(CidOf(copy.Get(), i), i + 1);
  }
}

// A record that fails is reported; one that writes nothing still counts.
TEST_F(MessageModel, StreamSaveReportsAFailingItem) {
  using Save = doubles::CCommandDouble::StreamSave;
  // With kFail the item's E_ACCESSDENIED must come out of the collection's own save unchanged;
  // with kEmpty the save goes on and succeeds.
  for (Save mode : {Save::kFail, Save::kEmpty}) {
    ComPtr<IZLCACommands> commands = New<IZLCACommands>(CLSID_CXCommands);
    ComPtr<IZLCACommand> command = NewCommandDouble();
    static_cast<doubles::CCommandDouble*>(command.Get())->streamSave = mode;
    // An ordinary command goes first, so the failure arises after one record has already been
    // written.
    commands->Add(NewCommand().Get());
    commands->Add(command.Get());
    ComPtr<IStream> stream = NewStream();
    if (mode == Save::kFail)
      EXPECT_EQ(SaveStream(commands.Get(), stream.Get()), E_ACCESSDENIED);
    else
      EXPECT_EQ(SaveStream(commands.Get(), stream.Get()), S_OK);
  }
}

TEST_F(MessageModel, CollectionsFileForm) {
  ComPtr<IZLCACommands> commands = New<IZLCACommands>(CLSID_CXCommands);
  ComPtr<IPersistFile> file;
  ASSERT_EQ(commands->QueryInterface(IID_IPersistFile, file.ReleaseAndGetVoidAddressOf()), S_OK);
  LPOLESTR current = nullptr;
  // Before the first save or load the call succeeds with an empty string. The string belongs to
  // the caller, hence the CoTaskMemFree after each use.
  ASSERT_EQ(file->GetCurFile(&current), S_OK);
  EXPECT_EQ(std::u16string(current), u"");
  CoTaskMemFree(current);
  // Tried while no file name has been remembered, so there is nothing a null name could fall back
  // on.
  EXPECT_EQ(file->Save(nullptr, TRUE), E_INVALIDARG);

  commands->Add(NewCommand().Get());
  const std::u16string path = platform::Utf8ToUtf16((Home() / "commands.xml").string());
  // TRUE asks the object to remember this path, which the next two checks rely on: S_FALSE means
  // no unsaved changes, and GetCurFile returns the path.
  ASSERT_EQ(file->Save(path.c_str(), TRUE), S_OK);
  EXPECT_EQ(file->IsDirty(), S_FALSE);
  ASSERT_EQ(file->GetCurFile(&current), S_OK);
  EXPECT_EQ(std::u16string(current), path);
  CoTaskMemFree(current);

  ComPtr<IZLCACommands> copy = New<IZLCACommands>(CLSID_CXCommands);
  ComPtr<IPersistFile> copyFile;
  copy->QueryInterface(IID_IPersistFile, copyFile.ReleaseAndGetVoidAddressOf());
  ASSERT_EQ(copyFile->Load(path.c_str(), 0), S_OK);
  EXPECT_EQ(CountOf(copy.Get()), 1);

  // A messages file is no commands file.
  ComPtr<IZLCAMessages> messages = New<IZLCAMessages>(CLSID_CXMessages);
  ComPtr<IPersistFile> messagesFile;
  messages->QueryInterface(IID_IPersistFile, messagesFile.ReleaseAndGetVoidAddressOf());
  const std::u16string other = platform::Utf8ToUtf16((Home() / "messages.xml").string());
  ASSERT_EQ(messagesFile->Save(other.c_str(), TRUE), S_OK);
  // A readable file of the wrong kind gives E_FAIL, while a path that does not exist gives
  // E_INVALIDARG.
  EXPECT_EQ(copyFile->Load(other.c_str(), 0), E_FAIL);
  EXPECT_EQ(copyFile->Load(u"/nonexistent/file.xml", 0), E_INVALIDARG);
}

// ---- ownership -----------------------------------------------------------------------------

TEST_F(MessageModel, OwnerMessageIsClearedWhenACollectionLetsGo) {
  ComPtr<IZLCAMessage> owner = New<IZLCAMessage>(CLSID_CXMessage);
  ComPtr<IZLCAMessage> other = New<IZLCAMessage>(CLSID_CXMessage);
  // Release returns the count that is left, so a matched AddRef and Release reads it without
  // changing it.
  const auto countOf = [](IUnknown* object) {
    object->AddRef();
    return object->Release();
  };
  // Taken before the owner is handed to a collection, so a counted reference kept by the
  // collection or an item would raise later readings.
  const ULONG ownerCount = countOf(owner.Get());
  // The result is a temporary that drops its reference at the end of the statement, so calls to
  // this do not disturb the counts compared below.
  const auto ownerOf = [](IZLCAElement* item) {
    ComPtr<IZLCAMessage> message;
    EXPECT_EQ(item->get_OwnerMessage(message.ReleaseAndGetAddressOf()), S_OK);
    return message;
  };

  ComPtr<IZLCACommands> commands = New<IZLCACommands>(CLSID_CXCommands);
  // Set before the items are added; Add then passes the owner on to each command.
  commands->put_OwnerMessage(owner.Get());
  ComPtr<IZLCACommand> removed = NewCommand(), replaced = NewCommand(), kept = NewCommand(),
                       moved = NewCommand(), loadedAway = NewCommand();
  for (auto* command : {removed.Get(), replaced.Get(), kept.Get(), moved.Get(), loadedAway.Get()})
    commands->Add(command);
  EXPECT_EQ(ownerOf(kept.Get()).Get(), owner.Get());
  EXPECT_EQ(countOf(owner.Get()), ownerCount);  // a weak reference

  // Moves the rest down by one, which puts `replaced` at position 0 for the next step.
  ASSERT_EQ(commands->Remove(0), S_OK);
  EXPECT_FALSE(ownerOf(removed.Get()));
  ASSERT_EQ(commands->put_Item(0, NewCommand().Get()), S_OK);  // replaces `replaced`
  EXPECT_FALSE(ownerOf(replaced.Get()));

  // An item another collection has since claimed keeps its new owner.
  ComPtr<IZLCACommands> second = New<IZLCACommands>(CLSID_CXCommands);
  second->put_OwnerMessage(other.Get());
  // Now `moved` is in both collections. The later Add overwrites its owner, while the first
  // collection goes on holding it.
  second->Add(moved.Get());
  EXPECT_EQ(ownerOf(moved.Get()).Get(), other.Get());

  // A load empties the collection; its destruction lets go of the rest.
  ComPtr<IZLCACommands> third = New<IZLCACommands>(CLSID_CXCommands);
  third->put_OwnerMessage(owner.Get());
  // Also in two collections, but this time both have the same owner message.
  third->Add(loadedAway.Get());
  ASSERT_EQ(LoadXml(third.Get(), u"<Commands/>"), S_OK);
  // Cleared although `commands` still holds the item: the check is on the owner message, and that
  // one matches.
  EXPECT_FALSE(ownerOf(loadedAway.Get()));
  // Drops the last reference to the collection and so destroys it, with `kept` and `moved` still
  // inside.
  commands.Reset();
  EXPECT_FALSE(ownerOf(kept.Get()));
  // The first collection let go of `moved` too, but left its owner alone because it was no longer
  // the one that collection had set.
  EXPECT_EQ(ownerOf(moved.Get()).Get(), other.Get());
  second.Reset();
  EXPECT_FALSE(ownerOf(moved.Get()));
  // Back at the starting count, so no reference to the owner was left behind on any of these
  // paths.
  EXPECT_EQ(countOf(owner.Get()), ownerCount);
}

// ---- name-keyed sets ------------------------------------------------------------------------

TEST_F(MessageModel, KeyedSetsStoreByName) {
  ComPtr<IZLCAValues> values = New<IZLCAValues>(CLSID_CXValues);
  ASSERT_EQ(values->Add(ComPtr<IZLCAElement>(NewValue(u"x").Get()).Get()), S_OK);
  // Names differ by case here as well, so "x" and "X" are two entries.
  ASSERT_EQ(values->Add(ComPtr<IZLCAElement>(NewValue(u"X").Get()).Get()), S_OK);
  // Add refuses a name already in the set, in contrast to put_Value below, which replaces the
  // holder.
  EXPECT_EQ(values->Add(ComPtr<IZLCAElement>(NewValue(u"x").Get()).Get()), E_FAIL);
  EXPECT_EQ(CountOf(values.Get()), 2);
  EXPECT_EQ(values->Add(nullptr), E_POINTER);
  // The index-ordered collections answer the wrong kind of item with E_NOINTERFACE; the keyed set
  // uses E_POINTER.
  EXPECT_EQ(values->Add(NewNamedElement(u"n").Get()), E_POINTER);  // not a value

  // Value put renames the value and replaces whatever held the name.
  ComPtr<IZLCAValue> renamed = NewValue(u"old", Variant(1));
  // The value already has the name "old", and a direct put_Name on a named value is refused, yet
  // storing it under a key renames it.
  ASSERT_EQ(values->put_Value(Bstr(u"x").Get(), renamed.Get()), S_OK);
  EXPECT_EQ(NameOf(renamed.Get()), u"x");
  EXPECT_EQ(CountOf(values.Get()), 2);
  // The replacement takes over position 0 of the value it displaced, which is why the count stays
  // at 2.
  EXPECT_EQ(ValueName(values.Get(), 0), u"x");

  // ValueVar creates a value for a new name.
  ComPtr<IZLCAValues> fresh = New<IZLCAValues>(CLSID_CXValues);
  ASSERT_EQ(fresh->put_ValueVar(Bstr(u"n").Get(), Variant(5)), S_OK);
  Variant read;
  ASSERT_EQ(fresh->get_ValueVar(Bstr(u"n").Get(), read.Out()), S_OK);
  EXPECT_EQ(read.vt, VT_I4);
  EXPECT_EQ(read.lVal, 5);
  // The two getters report a missing name differently: E_POINTER from get_ValueVar and E_FAIL from
  // get_Value.
  EXPECT_EQ(fresh->get_ValueVar(Bstr(u"absent").Get(), read.Out()), E_POINTER);
  ComPtr<IZLCAValue> absent;
  EXPECT_EQ(fresh->get_Value(Bstr(u"absent").Get(), absent.ReleaseAndGetAddressOf()), E_FAIL);
}

TEST_F(MessageModel, KeyedSetsRemoveAndRenumber) {
  ComPtr<IZLCAValues> values = New<IZLCAValues>(CLSID_CXValues);
  for (const char16_t* name : {u"a", u"b", u"c"}) values->put_ValueVar(Bstr(name).Get(), Variant(1));
  // Positions close up after a removal: b moves from 1 to 0 and c from 2 to 1.
  ASSERT_EQ(values->Remove(Bstr(u"a").Get()), S_OK);
  EXPECT_EQ(values->Remove(Bstr(u"a").Get()), S_FALSE);
  EXPECT_EQ(ValueName(values.Get(), 1), u"c");
  ComPtr<IZLCAValue> c;
  // The name lookup must follow the move as well. A stored position of 2 for "c" would now lie
  // past the end.
  ASSERT_EQ(values->get_Value(Bstr(u"c").Get(), c.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(NameOf(c.Get()), u"c");
  // Two items are left, so the last valid index is 1.
  EXPECT_EQ(values->RemoveByIndex(2), E_INVALIDARG);

  ComPtr<IZLCAValues> empty = New<IZLCAValues>(CLSID_CXValues);
  // On an empty set this is S_OK, whereas the index-ordered collections answer S_FALSE for an
  // element they do not hold.
  EXPECT_EQ(empty->RemoveElement(ComPtr<IZLCAElement>(c.Get()).Get()), S_OK);
}

TEST_F(MessageModel, KeyedSetsStoreByPosition) {
  ComPtr<IZLCAValues> values = New<IZLCAValues>(CLSID_CXValues);
  // Storing at 5 in an empty set creates positions 0 to 4 as empty ones, which makes the count 6.
  ASSERT_EQ(values->put_ValueByIndex(5, NewValue(u"v").Get()), S_OK);
  EXPECT_EQ(CountOf(values.Get()), 6);
  ComPtr<IZLCAElement> item;
  // As with the ordered collections, the element getter fails on an empty position and the typed
  // getter succeeds with null.
  EXPECT_EQ(values->get_ItemByIndex(0, item.ReleaseAndGetAddressOf()), E_POINTER);
  ComPtr<IZLCAValue> value;
  EXPECT_EQ(values->get_ValueByIndex(0, value.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(value);
  EXPECT_EQ(values->put_ValueByIndex(-2, NewValue(u"w").Get()), E_INVALIDARG);
  // A name has one position. Storing it at a second one is refused, and the earlier entry is not
  // moved.
  EXPECT_EQ(values->put_ValueByIndex(0, NewValue(u"v").Get()), E_FAIL);  // v is at 5
  // A value without a name has no key to be stored under.
  EXPECT_EQ(values->put_ValueByIndex(0, NewValue(nullptr).Get()), E_POINTER);
  // A put that would add more than the limit of empty positions.
  EXPECT_EQ(values->put_ValueByIndex(6 + 65537, NewValue(u"far").Get()), E_OUTOFMEMORY);
  EXPECT_EQ(CountOf(values.Get()), 6);

  // A new name at an occupied position: the old name goes with its item.
  ASSERT_EQ(values->put_ValueByIndex(5, NewValue(u"w").Get()), S_OK);
  // The key "v" has to leave together with its item, or it would go on pointing at position 5,
  // where "w" now is.
  EXPECT_EQ(values->Remove(Bstr(u"v").Get()), S_FALSE);
  ASSERT_EQ(values->get_Value(Bstr(u"w").Get(), value.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(ValueName(values.Get(), 5), u"w");
}

TEST_F(MessageModel, KeyedSetsXmlForm) {
  ComPtr<IZLCAValues> values = New<IZLCAValues>(CLSID_CXValues);
  // Enough names that the map's order differs from the positions.
  const std::vector<std::u16string> names = {u"home", u"away", u"inning", u"outs", u"b", u"a"};
  for (size_t i = 0; i < names.size(); ++i)
    values->put_ValueVar(Bstr(names[i]).Get(), Variant(static_cast<INT>(i)));
  const std::u16string xml = SaveXml(values.Get());

  ComPtr<IZLCAValues> copy = New<IZLCAValues>(CLSID_CXValues);
  // An entry that is not in the XML: the count check fails if the load merely adds to what is
  // there.
  copy->put_ValueVar(Bstr(u"stale").Get(), Variant(9));
  ASSERT_EQ(LoadXml(copy.Get(), xml), S_OK);
  ASSERT_EQ(CountOf(copy.Get()), static_cast<LONG>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    // Checks positions and names separately, since the set has to restore both the order and the
    // key of every value.
    EXPECT_EQ(ValueName(copy.Get(), static_cast<LONG>(i)), names[i]);
    Variant read;
    ASSERT_EQ(copy->get_ValueVar(Bstr(names[i]).Get(), read.Out()), S_OK);
    EXPECT_EQ(read.lVal, static_cast<LONG>(i));
  }

  // A value without "Index" ends the load after the values before it.
  ComPtr<IZLCAValues> partial = New<IZLCAValues>(CLSID_CXValues);
  // The first child is stored at 0, the second has no position and stops the load, and "c" is not
  // reached although its index is valid. What was loaded before the error stays in the set.
  EXPECT_EQ(LoadXml(partial.Get(),
                    u"<Values><Values><Value MapName=\"a\" Index=\"0\"/><Value MapName=\"b\"/>"
                    u"<Value MapName=\"c\" Index=\"2\"/></Values></Values>"),
            E_FAIL);
  EXPECT_EQ(CountOf(partial.Get()), 1);
  // Positions out of reason are skipped, the rest loads.
  ASSERT_EQ(LoadXml(partial.Get(),
                    u"<Values><Values><Value MapName=\"a\" Index=\"-5\"/>"
                    u"<Value MapName=\"b\" Index=\"70000\"/><Value MapName=\"c\" Index=\"0\"/>"
                    u"</Values></Values>"),
            S_OK);
  // The count is 1 because -5 and 70000 are both skipped and "c" takes position 0. The "a" left
  // over from the failed load is gone too.
  EXPECT_EQ(CountOf(partial.Get()), 1);
  ComPtr<IZLCAValue> c;
  EXPECT_EQ(partial->get_Value(Bstr(u"c").Get(), c.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLCAValue> first;
  ASSERT_EQ(partial->get_ValueByIndex(0, first.ReleaseAndGetAddressOf()), S_OK);
  // Lookup by name and by position must arrive at the same object.
  EXPECT_EQ(first.Get(), c.Get());
}

TEST_F(MessageModel, KeyedSetsStreamForm) {
  ComPtr<IZLCAParameters> params = New<IZLCAParameters>(CLSID_CXParams);
  ComPtr<IStream> stream = NewStream();
  // A set without entries still saves successfully.
  ASSERT_EQ(SaveStream(params.Get(), stream.Get()), S_OK);
  ComPtr<IPersistStream> persist;
  params->QueryInterface(IID_IPersistStream, persist.ReleaseAndGetVoidAddressOf());
  EXPECT_EQ(persist->Load(nullptr), E_INVALIDARG);

  ComPtr<IZLCAValues> values = New<IZLCAValues>(CLSID_CXValues);
  // Fills position 2 of an empty set, so 0 and 1 are empty and the count is 3. The next line
  // appends "first" at position 3.
  values->put_ValueByIndex(2, NewValue(u"third", Variant(u"3")).Get());
  values->put_ValueVar(Bstr(u"first").Get(), Variant(static_cast<SHORT>(1)));
  stream = NewStream();
  ASSERT_EQ(SaveStream(values.Get(), stream.Get()), S_OK);
  Rewind(stream.Get());
  ComPtr<IZLCAValues> copy = New<IZLCAValues>(CLSID_CXValues);
  ASSERT_EQ(LoadStream(copy.Get(), stream.Get()), S_OK);
  // The empty positions survive the stream here, because each record carries its index. The
  // index-ordered collections lose theirs.
  ASSERT_EQ(CountOf(copy.Get()), 4);
  EXPECT_EQ(ValueName(copy.Get(), 2), u"third");
  EXPECT_EQ(ValueName(copy.Get(), 3), u"first");
  Variant read;
  ASSERT_EQ(copy->get_ValueVar(Bstr(u"first").Get(), read.Out()), S_OK);
  // The short must not widen to VT_I4 on the way through the stream.
  EXPECT_EQ(read.vt, VT_I2);
}

// ---- hostile streams --------------------------------------------------------------------------

// A keyed-set stream of one record: the key "k", the index record given,
// then a value record taken from a real save.
std::vector<unsigned char> KeyedSetBytes(const std::vector<unsigned char>& index,
                                         IStream* valueRecord) {
  // These 16 bytes and the 8-byte index record put the value record at offset 24, the figure used
  // in the test below.
  static constexpr unsigned char kHead[] = {1, 0, 0, 0,                           // count
                                            8, 0, 8, 0, 4, 0, 0, 0, 'k', 0, 0, 0};  // VT_BSTR "k"
  std::vector<unsigned char> bytes(std::begin(kHead), std::end(kHead));
  for (unsigned char b : index) bytes.push_back(b);
  STATSTG stat{};
  valueRecord->Stat(&stat, STATFLAG_NONAME);
  std::vector<unsigned char> record(stat.cbSize.LowPart);
  LARGE_INTEGER zero{};
  // The same record stream serves several calls, and the previous read left it at its end.
  valueRecord->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  valueRecord->Read(record.data(), static_cast<ULONG>(record.size()), &read);
  for (unsigned char b : record) bytes.push_back(b);
  return bytes;
}

TEST_F(MessageModel, HostileKeyedSetStreams) {
  // The object record of one value, as a value set writes it.
  ComPtr<IZLCAValues> source = New<IZLCAValues>(CLSID_CXValues);
  // One entry, so the saved stream contains a single record whose bytes can be cut out and used
  // again.
  source->put_ValueVar(Bstr(u"k").Get(), Variant(7));
  ComPtr<IStream> saved = NewStream();
  ASSERT_EQ(SaveStream(source.Get(), saved.Get()), S_OK);
  // count (4) + key (12) + index (8), then the object record up to the
  // set's own state block.
  STATSTG stat{};
  saved->Stat(&stat, STATFLAG_NONAME);
  std::vector<unsigned char> all(stat.cbSize.LowPart);
  Rewind(saved.Get());
  ULONG read = 0;
  saved->Read(all.data(), static_cast<ULONG>(all.size()), &read);
  ULONGLONG recordBytes = 0;
  // The object record starts at offset 24 with a 16-byte class id, followed by an 8-byte length.
  // Copying the bytes into an integer avoids reading it through a misaligned pointer.
  std::memcpy(&recordBytes, all.data() + 24 + 16, 8);
  // Takes the 24-byte header plus the payload. With a length of 100 that would be bytes 24 to 147,
  // and the set's state block after them is left out.
  ComPtr<IStream> record = StreamOf(
      std::vector<unsigned char>(all.begin() + 24, all.begin() + 24 + 24 + recordBytes));

  struct Case {
    const char* name;
    std::vector<unsigned char> index;
    LONG count;
  };
  // The last four bytes are the index, low byte first: -1, -2 and 65536. With -1 the value goes to
  // the end, so the count is 1. The other two are dropped.
  const Case cases[] = {
      {"end", {0x13, 0, 0x13, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 1},
      {"minus two", {0x13, 0, 0x13, 0, 0xFE, 0xFF, 0xFF, 0xFF}, 0},
      {"beyond the limit", {0x13, 0, 0x13, 0, 0x00, 0x00, 0x01, 0x00}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IZLCAValues> values = New<IZLCAValues>(CLSID_CXValues);
    ComPtr<IStream> stream = StreamOf(KeyedSetBytes(c.index, record.Get()));
    // A dropped record does not fail the load, so the count is what tells the cases apart.
    EXPECT_EQ(LoadStream(values.Get(), stream.Get()), S_OK);
    EXPECT_EQ(CountOf(values.Get()), c.count);
  }

  // A record naming the parameter class in a value set.
  ComPtr<IStream> bytes = StreamOf(KeyedSetBytes({0x13, 0, 0x13, 0, 0, 0, 0, 0}, record.Get()));
  std::vector<unsigned char> raw(24 + 24 + recordBytes);
  bytes->Read(raw.data(), static_cast<ULONG>(raw.size()), &read);
  // Overwrites the 16 bytes of the class id at the start of the object record. The length and
  // payload stay valid, so the class is the one thing wrong with the record.
  std::memcpy(raw.data() + 24, &CLSID_CXParameter, sizeof(CLSID));
  ComPtr<IZLCAValues> values = New<IZLCAValues>(CLSID_CXValues);
  // Unlike an index out of range, an item of a foreign class fails the whole load, and nothing is
  // stored.
  EXPECT_EQ(LoadStream(values.Get(), StreamOf(raw).Get()), E_FAIL);
  EXPECT_EQ(CountOf(values.Get()), 0);
}

TEST_F(MessageModel, HostileCollectionInput) {
  // A count far beyond what the stream holds.
  std::vector<unsigned char> forged = {0xFF, 0xFF, 0xFF, 0x7F};
  forged.resize(44, 0);
  ComPtr<IZLCAElements> items = New<IZLCAElements>(CLSID_CXElements);
  EXPECT_EQ(LoadStream(items.Get(), StreamOf(forged).Get()), E_FAIL);

  // A "clsid" outside the element classes creates nothing; the others load.
  const int before = doubles::COutsider::created;
  ASSERT_EQ(LoadXml(items.Get(),
                    u"<Elements><Outsider clsid=\"{7D0E5A11-0001-4C2B-9D3E-5F6A7B8C9D0E}\" "
                    u"ElementIndex=\"1\"/><Value clsid=\"{513A43A5-2FE5-11D8-B5A5-0007E9DDB09A}\" "
                    u"Name=\"v\" ElementIndex=\"2\"/></Elements>"),
            S_OK);
  EXPECT_EQ(doubles::COutsider::created, before);
  // The refused child leaves position 0 empty, and the value keeps position 1 from its
  // ElementIndex of 2.
  ASSERT_EQ(CountOf(items.Get()), 2);
  ComPtr<IZLCAElement> value;
  EXPECT_EQ(items->get_Item(0, value.ReleaseAndGetAddressOf()), E_POINTER);
  ASSERT_EQ(items->get_Item(1, value.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(NameOf(value.Get()), u"v");
}

// ---- value ---------------------------------------------------------------------------------

TEST_F(MessageModel, ValueHoldsItsValue) {
  ComPtr<IZLCAValue> value = New<IZLCAValue>(CLSID_CXValue);
  Variant read;
  ASSERT_EQ(value->get_Value(read.Out()), S_OK);
  EXPECT_EQ(read.vt, VT_EMPTY);
  const std::u16string empty = SaveXml(value.Get());
  // An empty value is saved without the inner element that carries the type.
  EXPECT_EQ(empty.find(u"<Value vt"), std::u16string::npos) << platform::Utf16ToUtf8(empty);
  value->put_Value(Variant(7));
  // With no such element in the XML there is nothing to assign, so the 7 stays. Loading an empty
  // value does not clear the target.
  ASSERT_EQ(LoadXml(value.Get(), empty), S_OK);
  ASSERT_EQ(value->get_Value(read.Out()), S_OK);
  EXPECT_EQ(read.lVal, 7);

  // A read copy is deep.
  value->put_Value(Variant(u"text"));
  ASSERT_EQ(value->get_Value(read.Out()), S_OK);
  // Writes into the returned string; a shared buffer would turn the stored text into "Text".
  read.bstrVal[0] = u'T';
  Variant again;
  value->get_Value(again.Out());
  EXPECT_EQ(std::u16string(again.bstrVal), u"text");

  // A copy that fails is reported and keeps the previous value.
  VARIANT bad;
  VariantInit(&bad);
  // A type that put_Value cannot copy.
  bad.vt = 72;
  EXPECT_TRUE(FAILED(value->put_Value(bad)));
  value->get_Value(again.Out());
  EXPECT_EQ(std::u16string(again.bstrVal), u"text");

  // A by-reference argument is stored as what it refers to.
  LONG number = 41;
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_I4;
  byRef.plVal = &number;
  ASSERT_EQ(value->put_Value(byRef), S_OK);
  // Changed after the put: reading 41 shows that the number was fetched when it was stored, and
  // that no pointer to this local was kept.
  number = 99;
  value->get_Value(again.Out());
  EXPECT_EQ(again.vt, VT_I4);
  EXPECT_EQ(again.lVal, 41);

  // Named once.
  EXPECT_EQ(value->put_Name(Bstr(u"A").Get()), S_OK);
  EXPECT_EQ(value->put_Name(Bstr(u"B").Get()), E_ACCESSDENIED);
  EXPECT_EQ(NameOf(value.Get()), u"A");
  // A null name clears the old one and succeeds, and after that a new name is accepted.
  EXPECT_EQ(value->put_Name(nullptr), S_OK);
  EXPECT_EQ(value->put_Name(Bstr(u"B").Get()), S_OK);
}

TEST_F(MessageModel, ValueKeepsItsTypeInEveryForm) {
  // A short, because a form that kept just the number would read back as VT_I4 and fail the type
  // check.
  ComPtr<IZLCAValue> value = NewValue(u"n", Variant(static_cast<SHORT>(5)));
  // The ASSERT leaves the lambda and not the test, so the remaining forms are still tried after a
  // failure.
  const auto expectShortFive = [](IZLCAValue* copy) {
    Variant read;
    ASSERT_EQ(copy->get_Value(read.Out()), S_OK);
    EXPECT_EQ(read.vt, VT_I2);
    EXPECT_EQ(read.iVal, 5);
  };
  ComPtr<IZLCAValue> fromXml = New<IZLCAValue>(CLSID_CXValue);
  ASSERT_EQ(LoadXml(fromXml.Get(), SaveXml(value.Get())), S_OK);
  expectShortFive(fromXml.Get());

  ComPtr<IStream> stream = NewStream();
  ASSERT_EQ(SaveStream(value.Get(), stream.Get()), S_OK);
  Rewind(stream.Get());
  ComPtr<IZLCAValue> fromStream = New<IZLCAValue>(CLSID_CXValue);
  ASSERT_EQ(LoadStream(fromStream.Get(), stream.Get()), S_OK);
  expectShortFive(fromStream.Get());

  const std::u16string path = platform::Utf8ToUtf16((Home() / "value.xml").string());
  ComPtr<IPersistFile> file;
  value->QueryInterface(IID_IPersistFile, file.ReleaseAndGetVoidAddressOf());
  ASSERT_EQ(file->Save(path.c_str(), TRUE), S_OK);
  ComPtr<IZLCAValue> fromFile = New<IZLCAValue>(CLSID_CXValue);
  ComPtr<IPersistFile> loader;
  fromFile->QueryInterface(IID_IPersistFile, loader.ReleaseAndGetVoidAddressOf());
  ASSERT_EQ(loader->Load(path.c_str(), 0), S_OK);
  expectShortFive(fromFile.Get());
  EXPECT_EQ(NameOf(fromFile.Get()), u"n");
}

// ---- files against golden text ------------------------------------------------------------

TEST_F(MessageModel, GoldenFiles) {
  ComPtr<IZLCAValue> score = NewValue(u"Score", Variant(7));
  ComPtr<IZLCAValues> values = New<IZLCAValues>(CLSID_CXValues);
  values->put_ValueVar(Bstr(u"home").Get(), Variant(3));
  // Text beside a number, so the golden file covers two value types in one set.
  values->put_ValueVar(Bstr(u"away").Get(), Variant(u"Rovers"));
  // The class id must be that of the object passed, since ExpectGolden creates the reloading copy
  // from it.
  ExpectGolden(score.Get(), CLSID_CXValue, "value_score.xml");
  ExpectGolden(values.Get(), CLSID_CXValues, "values_two.xml");
}

// ---- classes ---------------------------------------------------------------------------------

TEST_F(MessageModel, ClassesRegisterAndRefuseAggregation) {
  CLSID clsid{};
  // Looked up in lower case and without a version number; the next lookup uses the versioned form.
  ASSERT_EQ(CLSIDFromProgID(u"zkiv2.values", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CXValues));
  ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.Parameters.1", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CXParams));

  // Any live object will do as the outer one, as the creation is expected to be refused.
  ComPtr<IUnknown> outer = New<IUnknown>(CLSID_CXValue);
  for (const CLSID* each : {&CLSID_CXElements, &CLSID_CXCommands, &CLSID_CXMessages, &CLSID_CXValue,
                            &CLSID_CXValues, &CLSID_CXParams}) {
    ComPtr<IUnknown> inner;
    // Aggregation requires asking for IUnknown, so with that interface requested the refusal is
    // due to the outer object itself.
    EXPECT_EQ(CoCreateInstance(*each, outer.Get(), CLSCTX_ALL, IID_IUnknown,
                               inner.ReleaseAndGetVoidAddressOf()),
              CLASS_E_NOAGGREGATION);
    ComPtr<IUnknown> object = New<IUnknown>(*each);
    ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(object->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // Starts with a count of 7, so a GetPages that returned S_OK without writing anything would be
    // noticed.
    CAUUID list{7, nullptr};
    EXPECT_EQ(pages->GetPages(&list), S_OK);
    EXPECT_EQ(list.cElems, 0u);
    EXPECT_EQ(list.pElems, nullptr);
    ComPtr<IUnknown> marshal;
    EXPECT_EQ(object->QueryInterface(IID_IMarshal, marshal.ReleaseAndGetVoidAddressOf()),
              E_NOINTERFACE);
    ComPtr<IProvideClassInfo> info;
    EXPECT_EQ(object->QueryInterface(IID_IProvideClassInfo, info.ReleaseAndGetVoidAddressOf()),
              S_OK);
  }
}

TEST_F(MessageModel, TwoThreadsFillOneSet) {
  ComPtr<IZLCAValues> values = New<IZLCAValues>(CLSID_CXValues);
  const auto fill = [&](char16_t prefix) {
    for (int i = 0; i < 1000; ++i) {
      // The prefixes keep the two threads' names apart, so each put creates a new entry and the
      // threads compete for the set's internals, not for a name.
      const std::u16string name = prefix + platform::Utf8ToUtf16(std::to_string(i));
      EXPECT_EQ(values->put_ValueVar(Bstr(name).Get(), Variant(i)), S_OK);
    }
  };
  std::thread first(fill, u'a');
  std::thread second(fill, u'b');
  // Both threads must be finished before the count is read and before `values` goes out of scope,
  // because the lambda captures it by reference.
  first.join();
  second.join();
  // Two times 1000 distinct names: a lost insertion would lower the count.
  EXPECT_EQ(CountOf(values.Get()), 2000);
  for (char16_t prefix : {u'a', u'b'}) {
    // Samples every 97th name, from 0 to 970, which is 11 per thread, to check that names still
    // lead to their own values.
    for (int i = 0; i < 1000; i += 97) {
      Variant read;
      const std::u16string name = prefix + platform::Utf8ToUtf16(std::to_string(i));
      ASSERT_EQ(values->get_ValueVar(Bstr(name).Get(), read.Out()), S_OK);
      EXPECT_EQ(read.lVal, i);
    }
  }
}

}  // namespace
