// Record lookups over answers of the real sports database, with keys that
// would change the XPath if they were put in unchecked.
#include "RecordLookups.h"
#include "client_fixture.h"

namespace driverframework_test {
namespace {

// Looks up single fields of team and roster records by key and checks the result code together
// with the text left in the out string. The fixture opens its own client, stores five teams and
// one player, and selects both answers into documents before a test body runs. The lookups then
// work on those documents, so the tests need no further query. Keys with quotes or XPath operators
// must match as plain text or not at all.
class Lookups : public Framework {
 protected:
  void SetUp() override {
    Framework::SetUp();
    ASSERT_EQ(client_.CreateDatabase(), S_OK);
    BuildStats(client_);
    // The teams differ on purpose: DISABLED appears as TRUE, True, false, 1 and empty, two
    // locations contain quotes, and team 5 has no LOC. Changing a record here shifts the expected
    // values of the tests below.
    ASSERT_EQ(Store(client_,
                    u"<Records>"
                    u"<Record Table=\"TEAMS\"><TMID>1</TMID><LGID>8</LGID><LOC>Boston</LOC>"
                    u"<DISABLED>TRUE</DISABLED><TMRANK>4</TMRANK></Record>"
                    u"<Record Table=\"TEAMS\"><TMID>2</TMID><LGID>8</LGID><LOC>Say \"Hi\"</LOC>"
                    u"<DISABLED>True</DISABLED></Record>"
                    u"<Record Table=\"TEAMS\"><TMID>3</TMID><LGID>8</LGID><LOC>Rock 'n' \"Roll\"</LOC>"
                    u"<DISABLED>false</DISABLED></Record>"
                    u"<Record Table=\"TEAMS\"><TMID>4</TMID><LGID>8</LGID><LOC>Denver</LOC>"
                    u"<DISABLED>1</DISABLED></Record>"
                    u"<Record Table=\"TEAMS\"><TMID>5</TMID><LGID>8</LGID><DISABLED/></Record>"
                    u"<Record Table=\"ROSTERS\"><PLRID>7</PLRID><TMID>1</TMID>"
                    u"<DISP_NAME>Name</DISP_NAME></Record>"
                    u"</Records>"),
              S_OK);
    // The selects must follow the store, because the documents hold the answer as it was when
    // selected.
    ASSERT_EQ(client_.SelectTeamsOfLeague(u"8", teams_.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(client_.SelectRostersOfTeam(u"1", roster_.ReleaseAndGetAddressOf()), S_OK);
  }

  CSportsDBClient client_;
  ComPtr<IXMLDOMDocument> teams_;
  ComPtr<IXMLDOMDocument> roster_;
};

TEST_F(Lookups, KeysFindExactlyTheirRecord) {
  struct Case {
    const char* label;
    std::function<HRESULT(BSTR*)> call;
    HRESULT result;
    // Null means the lookup must leave the out string as it was, which the loop checks against
    // "untouched".
    const char16_t* text;
  };
  // Put bare into a predicate, "1 or 1=1" would be true for any record and return Boston, so
  // S_FALSE shows the key is compared as a value. The name with both kinds of quote matters
  // because an XPath 1.0 literal has no escape for its own delimiter. An empty player name also
  // gives S_FALSE, but it replaces the out string with an empty one, unlike the other misses.
  const Case cases[] = {
      {"location of 1", [&](BSTR* o) { return LookupTeamLocation(teams_.Get(), u"1", o); }, S_OK,
       u"Boston"},
      {"location of 99", [&](BSTR* o) { return LookupTeamLocation(teams_.Get(), u"99", o); },
       S_FALSE, nullptr},
      {"location of 1 or 1=1",
       [&](BSTR* o) { return LookupTeamLocation(teams_.Get(), u"1 or 1=1", o); }, S_FALSE, nullptr},
      {"rank of 1", [&](BSTR* o) { return LookupTeamRank(teams_.Get(), u"1", o); }, S_OK, u"4"},
      {"rank of 99", [&](BSTR* o) { return LookupTeamRank(teams_.Get(), u"99", o); }, S_FALSE,
       nullptr},
      {"rank of 1 or 1=1", [&](BSTR* o) { return LookupTeamRank(teams_.Get(), u"1 or 1=1", o); },
       S_FALSE, nullptr},
      {"rank without an out", [&](BSTR*) { return LookupTeamRank(teams_.Get(), u"1", nullptr); },
       E_POINTER, nullptr},
      {"id of Say \"Hi\"",
       [&](BSTR* o) { return LookupTeamIdByLocation(teams_.Get(), u"Say \"Hi\"", o); }, S_OK, u"2"},
      {"id of both quotes",
       [&](BSTR* o) { return LookupTeamIdByLocation(teams_.Get(), u"Rock 'n' \"Roll\"", o); }, S_OK,
       u"3"},
      {"id of Say Hi",
       [&](BSTR* o) { return LookupTeamIdByLocation(teams_.Get(), u"Say Hi", o); }, S_FALSE, nullptr},
      {"player of '  Name'", [&](BSTR* o) { return LookupPlayerId(roster_.Get(), u"  Name", o); },
       S_OK, u"7"},
      {"player of ''", [&](BSTR* o) { return LookupPlayerId(roster_.Get(), u"", o); }, S_FALSE, u""},
      {"name of 7", [&](BSTR* o) { return LookupPlayerName(roster_.Get(), u"7", o); }, S_OK, u"Name"},
      {"no document", [&](BSTR* o) { return LookupTeamLocation(nullptr, u"1", o); }, E_POINTER,
       nullptr},
  };
  for (const Case& c : cases) {
    BSTR out = SysAllocString(u"untouched");
    EXPECT_EQ(c.call(&out), c.result) << c.label;
    // The length comes from the BSTR itself, so an out string set to null compares as empty.
    EXPECT_EQ(std::u16string_view(out, SysStringLen(out)),
              std::u16string_view(c.text ? c.text : u"untouched"))
        << c.label;
    SysFreeString(out);
  }
}

// Team 99 has no record and still counts as disabled, while team 5 has an empty DISABLED and
// counts as enabled. The value 1 of team 4 is not read as true.
TEST_F(Lookups, DisabledMeansTrueInAnyCaseOrMissing) {
  struct Case {
    const char16_t* team;
    int disabled;
  };
  const Case cases[] = {{u"1", 1}, {u"2", 1}, {u"3", 0}, {u"4", 0}, {u"99", 1}, {u"5", 0}};
  for (const Case& c : cases) {
    // Starting at -1, which is neither answer, exposes a call that returns S_OK without writing
    // the flag.
    int disabled = -1;
    EXPECT_EQ(IsTeamDisabled(teams_.Get(), c.team, &disabled), S_OK) << U8(c.team);
    EXPECT_EQ(disabled, c.disabled) << U8(c.team);
  }
  // A team whose record lacks DISABLED altogether.
  ComPtr<IXMLDOMDocument> bare;
  ASSERT_EQ(LoadXmlDocument(bare.ReleaseAndGetAddressOf(),
                            u"<Records><Record><TMID>6</TMID></Record></Records>"),
            S_OK);
  int disabled = -1;
  EXPECT_EQ(IsTeamDisabled(bare.Get(), u"6", &disabled), S_OK);
  EXPECT_EQ(disabled, 1);
  EXPECT_EQ(IsTeamDisabled(nullptr, u"6", &disabled), E_POINTER);
}

// The third record has no LOC, so A and B stay in the list, D is never reached and the result is
// S_FALSE.
TEST_F(Lookups, CollectingStopsAtARecordWithoutTheField) {
  ComPtr<IXMLDOMDocument> answer;
  ASSERT_EQ(LoadXmlDocument(answer.ReleaseAndGetAddressOf(),
                            u"<Records><Record><LOC>A</LOC></Record><Record><LOC>B</LOC></Record>"
                            u"<Record><X/></Record><Record><LOC>D</LOC></Record></Records>"),
            S_OK);
  std::vector<std::u16string> texts;
  EXPECT_EQ(CollectRecordLocations(answer.Get(), texts), S_FALSE);
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"A", u"B"}));
  // Emptied so that A and B cannot mix with the team locations expected next.
  texts.clear();
  // Answers carry every column, so a team without a location gives "".
  EXPECT_EQ(CollectRecordLocations(teams_.Get(), texts), S_OK);
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"Boston", u"Say \"Hi\"", u"Rock 'n' \"Roll\"",
                                                u"Denver", u""}));
  EXPECT_EQ(CollectRecordShortNames(nullptr, texts), E_POINTER);
}

}  // namespace
}  // namespace driverframework_test
