// The TCP transport's proxy bypass rule, directly and through the stream's
// MatchBypassList.
#include <gtest/gtest.h>

#include "BypassList.h"
#include "CZLStreamTcp.h"
#include "kit_registry.h"
#include "platform/comptr.h"
#include "platform/object.h"

namespace {

struct BypassCase {
  const char16_t* list;
  const char16_t* address;
  bool matches;
};

class BypassRule : public zls_kit::KitRegistry {};

TEST_F(BypassRule, EntriesMatchWholeOrLabelByLabelFromTheLeft) {
  platform::ComObject<CZLStreamTcp>* stream = nullptr;
  ASSERT_EQ(platform::ComObject<CZLStreamTcp>::CreateInstance(&stream), S_OK);
  platform::ComPtr<IZLStreamTcp> hold;
  ASSERT_EQ(stream->InternalQueryInterface(IID_IZLStreamTcp, hold.ReleaseAndGetVoidAddressOf()), S_OK);
  for (const BypassCase& c : {
           BypassCase{u"192.168.*", u"192.168.4.17", true},
           BypassCase{u"*.5", u"10.5", true},
           BypassCase{u"*.5", u"10.1.1.5", false},
           BypassCase{u"10.*.3", u"10.2.4", false},
           BypassCase{u"10.*", u"10.1.1.5", true},
           BypassCase{u"a.b; 10.1.1.5", u"10.1.1.5", true},
           BypassCase{u"", u"10.1.1.5", false},
           BypassCase{u"10.1.1.5 ", u"10.1.1.5", true},
           BypassCase{u";;  ;", u"10.1.1.5", false},
           BypassCase{u"Display.Local", u"display.local", true},
           BypassCase{u"*.LOCAL", u"board.local", true},
           BypassCase{u"10.1.1.5", u"10.1.1.50", false},
       }) {
    SCOPED_TRACE(std::string(c.list, c.list + std::char_traits<char16_t>::length(c.list)) + " / " +
                 std::string(c.address, c.address + std::char_traits<char16_t>::length(c.address)));
    EXPECT_EQ(zls_tcp::MatchesBypassList(c.address, c.list), c.matches);
    EXPECT_EQ(stream->MatchBypassList(c.address, c.list), c.matches ? S_OK : S_FALSE);
  }
  EXPECT_EQ(stream->MatchBypassList(u"10.1.1.5", nullptr), S_FALSE);
}

}  // namespace
