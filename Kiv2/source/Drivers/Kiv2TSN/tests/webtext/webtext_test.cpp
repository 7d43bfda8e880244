// The TSN driver's pure texts and choices: the roster page's reduction, the
// range between two marks, the ampersand escape, the web host, the daily
// rule of the team list and the settings page's server icons.
#include <gtest/gtest.h>

#include <string>

#include "CTSNPPConfig.h"
#include "Kiv2TSN.h"
#include "TsnWebText.h"
#include "platform/unicode.h"

namespace {

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

TEST(TsnWebText, RosterPagesAreReducedToTheirRosterTable) {
  struct Case {
    const char16_t* page;
    HRESULT result;
    const char16_t* table;
  };
  const Case cases[] = {
      // A header cell with attributes goes with its text, the one without
      // stays; tags lower-cased, cell text as it was.
      {u"<TABLE border=1><TR><TH class=\"h\">Name</TH><TH>No</TH></TR><TR><TD>P One</TD><TD>7</TD>"
       u"</TR></TABLE>",
       S_OK, u"<table><tr><th>No</th></tr><tr><td>P One</td><td>7</td></tr></table>"},
      // A header cell without attributes before ones with them.
      {u"<table><tr><th>A</th><th x=1>B</th><th y=2>C</th></tr></table>", S_OK,
       u"<table><tr><th>A</th></tr></table>"},
      // The roster nested in the layout table.
      {u"<p>x</p><table class=a><tr><td><table id=r><tr><td>P One</td></tr></table></td></tr></table>",
       S_OK, u"<table><tr><td>P One</td></tr></table>"},
      // A stray end mark before the table.
      {u"x</table>y<table><tr><td>a</td></tr></table>", S_OK, u"<table><tr><td>a</td></tr></table>"},
      {u"<table><tr><td>A & B &amp; C &#38; D &#x26; E &nbsp</td></tr></table>", S_OK,
       u"<table><tr><td>A &amp; B &amp; C &#38; D &#x26; E &amp;nbsp</td></tr></table>"},
      {u"<p>no table</p>", E_FAIL, u""},
      {u"<table><tr><td>a</td></tr>", E_FAIL, u""},
      // A "<" without ">": the rest is copied as it stands, so no end mark.
      {u"<table><tr><td>a < b</td></tr></table", E_FAIL, u""},
      {u"", E_FAIL, u""},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(U8(item.page));
    std::u16string table = u"left over";
    EXPECT_EQ(ReduceRosterPage(item.page, table), item.result);
    EXPECT_EQ(U8(table), U8(item.table));
  }
}

TEST(TsnWebText, ExtractBetweenTakesTheFirstEndMarkAfterTheStartMark) {
  struct Case {
    const char16_t* text;
    const char16_t* start;
    const char16_t* end;
    HRESULT result;
    const char16_t* between;
  };
  const Case cases[] = {
      {u"ab[cd]ef]", u"[", u"]", S_OK, u"[cd]"},
      {u"]x[y]", u"[", u"]", S_OK, u"[y]"},
      {u"[]", u"[", u"]", S_OK, u"[]"},
      {u"<a><a>", u"<a>", u"<a>", S_OK, u"<a><a>"},
      {u"]x[y", u"[", u"]", E_FAIL, u""},
      {u"xy]", u"[", u"]", E_FAIL, u""},
      {u"[x]", nullptr, u"]", E_POINTER, u""},
      {u"[x]", u"[", nullptr, E_POINTER, u""},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(U8(item.text));
    std::u16string between = u"left over";
    EXPECT_EQ(ExtractBetween(item.text, item.start, item.end, between), item.result);
    EXPECT_EQ(U8(between), U8(item.between));
  }
}

TEST(TsnWebText, OnlyBareAmpersandsAreEscaped) {
  EXPECT_EQ(U8(EscapeBareAmpersands(u"A & B")), "A &amp; B");
  EXPECT_EQ(U8(EscapeBareAmpersands(u"&amp;&lt;&#38;&#x2F;&X1;")), "&amp;&lt;&#38;&#x2F;&X1;");
  EXPECT_EQ(U8(EscapeBareAmpersands(u"&&;&#;&#x;&1a;&a b;&")),
            "&amp;&amp;;&amp;#;&amp;#x;&amp;1a;&amp;a b;&amp;");
}

TEST(TsnWebText, WebHostsTeamIdsAddressesAndTheDailyRule) {
  EXPECT_EQ(CheckWebHost(u""), S_FALSE);
  for (const char16_t* host : {u"tsn.example", u"127.0.0.1:8080", u"a-b.c:1", u"h:65535"})
    EXPECT_EQ(CheckWebHost(host), S_OK) << U8(host);
  for (const char16_t* host :
       {u"bad/host", u"h:0", u"h:65536", u"h:", u":80", u"h:8x", u"user@h", u"h h", u"h:1:2"})
    EXPECT_EQ(CheckWebHost(host), E_INVALIDARG) << U8(host);

  EXPECT_TRUE(IsTeamId(u"4801"));
  for (const char16_t* id : {u"", u"48 01", u"-1", u"4801 ", u"1e3", u"x"}) EXPECT_FALSE(IsTeamId(id));
  EXPECT_TRUE(IsHttpAddress(u"http://h/x"));
  EXPECT_TRUE(IsHttpAddress(u"HTTP://h"));
  for (const char16_t* address : {u"http://", u"https://h/x", u"file:///etc/passwd", u"http:///x", u"h/x"})
    EXPECT_FALSE(IsHttpAddress(address)) << U8(address);

  EXPECT_FALSE(IsTeamListDue(127, 8, -1));
  EXPECT_TRUE(IsTeamListDue(127, 9, -1));
  EXPECT_FALSE(IsTeamListDue(127, 23, 127));
  EXPECT_TRUE(IsTeamListDue(128, 9, 127));
  EXPECT_TRUE(IsTeamListDue(0, 9, 365));
}

TEST(TsnServerIcons, TheStateIconGoesToTheServerInUse) {
  using Icons = std::array<UINT, 3>;
  // The state byte: server bits 16, 32, 64; connecting 1, connected 2,
  // reconnecting 4.
  EXPECT_EQ(ChooseServerIcons(36), (Icons{222, 220, 222}));
  EXPECT_EQ(ChooseServerIcons(18), (Icons{218, 222, 222}));
  EXPECT_EQ(ChooseServerIcons(65), (Icons{222, 222, 219}));
  EXPECT_EQ(ChooseServerIcons(16), (Icons{219, 222, 222}));
  EXPECT_EQ(ChooseServerIcons(16 | 2 | 4), (Icons{218, 222, 222}));
  EXPECT_EQ(ChooseServerIcons(2), std::nullopt);
  // A run of failures shows on the server's icon, on the first without one.
  EXPECT_EQ(ChooseServerIcons(36, true), (Icons{222, 221, 222}));
  EXPECT_EQ(ChooseServerIcons(2, true), (Icons{221, 222, 222}));
}

}  // namespace
