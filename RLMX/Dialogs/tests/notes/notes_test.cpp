// The held custom game notes: what is held, what the page shows, and what
// the buttons do to the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CustomGameNoteList.h"
#include "OutputListText.h"
#include "platform/unicode.h"

namespace {

std::string U8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

CustomGameNote Note(std::u16string text, std::u16string key = u"5001", LONG number = 1) {
  return CustomGameNote{std::move(key), number, std::move(text)};
}

struct Buttons {
  bool previous, next, play, clear, clearAll, edit;
};

void ExpectShown(const CustomGameNoteList& list, const std::string& counter,
                 const std::string& text, Buttons b) {
  const CustomGameNoteList::View& v = list.Shown();
  EXPECT_EQ(U8(v.counter), counter);
  EXPECT_EQ(U8(v.text), text);
  EXPECT_EQ(v.previous, b.previous);
  EXPECT_EQ(v.next, b.next);
  EXPECT_EQ(v.play, b.play);
  EXPECT_EQ(v.clear, b.clear);
  EXPECT_EQ(v.clearAll, b.clearAll);
  EXPECT_EQ(v.edit, b.edit);
}

constexpr Buttons kNone{false, false, false, false, false, false};
constexpr Buttons kOnly{false, false, true, true, true, true};
constexpr Buttons kFirst{false, true, true, true, true, true};
constexpr Buttons kLast{true, false, true, true, true, true};

TEST(CustomGameNoteList, ArrivingNotesAreHeldOnceWithoutTheirMarker) {
  CustomGameNoteList list;
  ExpectShown(list, "0 of 0", "", kNone);

  EXPECT_TRUE(list.AddGameNote(Note(u"Rain delay ** CONFIRMED **")));
  ASSERT_EQ(list.Notes().size(), 1u);
  EXPECT_EQ(U8(list.Notes()[0].text), "Rain delay");
  ExpectShown(list, "1 of 1", "Rain delay", kOnly);

  // The same note in other case, and notes with nothing to say, are dropped.
  EXPECT_FALSE(list.AddGameNote(Note(u"RAIN DELAY ** CONFIRMED **")));
  EXPECT_FALSE(list.AddGameNote(Note(u"rain delay")));
  EXPECT_FALSE(list.AddGameNote(Note(u"   ")));
  EXPECT_FALSE(list.AddGameNote(Note(u"** CONFIRMED **")));
  EXPECT_EQ(list.Notes().size(), 1u);
  // The key is compared without regard to case too; another number or key
  // is another note.
  EXPECT_FALSE(list.AddGameNote(Note(u"Rain delay", u"5001")));
  EXPECT_TRUE(list.AddGameNote(Note(u"Rain delay", u"5001", 2)));

  // A second note leaves the first one shown and enables Next.
  ExpectShown(list, "1 of 2", "Rain delay", kFirst);
}

TEST(CustomGameNoteList, PlayHandsTheEditedNoteOnAndRemovesIt) {
  CustomGameNoteList list;
  list.AddGameNote(Note(u"Rain delay"));
  std::vector<CustomGameNote> delivered;
  list.Play(u"Rain delay: resume 8:15", [&](const CustomGameNote& n) { delivered.push_back(n); });
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(U8(delivered[0].text), "Rain delay: resume 8:15");
  EXPECT_EQ(U8(delivered[0].key), "5001");
  EXPECT_TRUE(list.Notes().empty());
  EXPECT_EQ(list.CurrentIndex(), -1);
  ExpectShown(list, "0 of 0", "", kNone);

  // With nothing current, Play hands nothing on.
  list.Play(u"anything", [&](const CustomGameNote& n) { delivered.push_back(n); });
  EXPECT_EQ(delivered.size(), 1u);
}

TEST(CustomGameNoteList, ButtonsMoveKeepEditsAndClear) {
  CustomGameNoteList list;
  list.AddNew(u"");
  ExpectShown(list, "1 of 1", "", kOnly);
  EXPECT_EQ(U8(list.Notes()[0].key), "-1");
  EXPECT_EQ(list.Notes()[0].number, -1);

  list.AddGameNote(Note(u"Second", u"5002"));
  list.AddGameNote(Note(u"Third", u"5003"));
  // Edit then Next: the edit stays in the note left.
  list.Next(u"Written by hand");
  EXPECT_EQ(U8(list.Notes()[0].text), "Written by hand");
  ExpectShown(list, "2 of 3", "Second", {true, true, true, true, true, true});
  list.Next(u"Second");
  ExpectShown(list, "3 of 3", "Third", kLast);
  list.Previous(u"Third, edited");
  EXPECT_EQ(U8(list.Notes()[2].text), "Third, edited");
  list.Next(u"Second");

  // Clear of the last of three: the new last becomes current.
  list.Clear();
  EXPECT_EQ(list.Notes().size(), 2u);
  ExpectShown(list, "2 of 2", "Second", kLast);

  list.ClearAll();
  EXPECT_EQ(list.CurrentIndex(), -1);
  ExpectShown(list, "0 of 0", "", kNone);
  // A note arriving after Clear All becomes current.
  list.AddGameNote(Note(u"Late note"));
  ExpectShown(list, "1 of 1", "Late note", kOnly);
}

TEST(OutputListText, ComboLinesSettingsAndTypeNames) {
  EXPECT_EQ(U8(PortComboLine(0, u"Scores Board", u"TCP/IP -- 127.0.0.1:5000",
                             u"Scores - Enhanced RTD")),
            "1  Scores Board         TCP/IP -- 127.0.0.1:5000         Scores - Enhanced RTD       ");
  // Fields longer than their width are cut.
  EXPECT_EQ(U8(PortComboLine(31, u"A very long port name indeed", u"x", u"")),
            "32 A very long port nam x                                                            ");
  EXPECT_EQ(U8(NonePortComboLine(4)), "5                       None                                                         ");

  struct Case {
    const char16_t* type;
    const char16_t* configuration;
    const char* shown;
  };
  const Case cases[] = {{u"UDP/IP", u"-1", "UDP/IP -- 65535"},
                        {u"UDP/IP", u"-100", "UDP/IP -- 65436"},
                        {u"UDP/IP", u"5000", "UDP/IP -- 5000"},
                        {u"TCP/IP", u"-1", "TCP/IP -- -1"}};
  for (const Case& c : cases) EXPECT_EQ(U8(PortSettingsText(c.type, c.configuration)), c.shown);

  EXPECT_EQ(U8(OutputTypeListName(4)), "Fantasy Football -Enhanced RTD");
  EXPECT_EQ(U8(OutputTypeListName(8)), "MLB XML - Text File");
  EXPECT_EQ(U8(OutputTypeListName(10)), "");
  EXPECT_EQ(U8(OutputTypeListName(-1)), "");
}

}  // namespace
