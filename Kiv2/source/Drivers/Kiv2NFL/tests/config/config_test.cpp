// The NFL configuration page offscreen on a driver made from the linked
// code: the settings it shows, the weeks a season change keeps, the paths
// it composes (at a fixed UTC date), the stream monitors through a
// recording sheet, and Apply against the driver connected to the HTTP
// fixture: the feeds reopened where the settings say, the tables emptied
// only for a new address once it delivered, a failing feed reported with
// everything kept.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CNFLDriver.h"
#include "CNFLPPConfig.h"
#include "CSportsDBClient.h"
#include "DriverPageBase.h"
#include "Kiv2NFL.h"
#include "XmlHelpers.h"
#include "Zls.h"
#include "driver_test_support.h"
#include "dialog_script.h"
#include "fake_clock.h"
#include "http_fixture.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/module.h"
#include "platform/olectl.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/registrar.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "responders.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using driverframework_test::ReadFileBytes;
using driverframework_test::SetSettingText;
using platform::Bstr;
using platform::ComPtr;
using Clock = std::chrono::steady_clock;

// NFL_FEED must be supplied by the build as the feed directory. The bytes are taken as they lie on
// disk, so the fixture serves the stored document unchanged unless Replaced has edited it first.
std::string Corpus(const char* name) { return ReadFileBytes(fs::path(NFL_FEED) / "corpus" / name); }

// Works on its own copy of the text. The search resumes behind the inserted text, so a `to` that
// contains `from` is not replaced again and again; `from` must not be empty, as an empty string
// matches at each position.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Waits while keeping the calling thread's loop running, so work posted to this thread still gets
// done. The condition is tested before the deadline: one that already holds returns without
// pumping, and one that comes true in the last slice still counts as met.
template <class F>
bool PumpUntil(F done, std::chrono::milliseconds bound = std::chrono::seconds(8)) {
  auto loop = platform::CurrentThreadLoop();
  const auto deadline = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    // The pump takes an absolute end time. Slices of 10 ms bound how long a condition met by
    // another thread goes unnoticed.
    loop->pump(Clock::now() + std::chrono::milliseconds(10));
  }
  return true;
}

std::string Value(const std::u16string& sql) {
  ComPtr<IXMLDOMDocument> answer;
  if (CSportsDBClient::Instance().QueryDocument(sql.c_str(), answer.ReleaseAndGetAddressOf()) !=
          S_OK ||
      !answer)
    return "<none>";
  ComPtr<IXMLDOMNode> node;
  // Takes the first child element whatever its name, so COUNT(*) and a named column are read
  // alike. No match is S_FALSE and not a failure code, hence the comparison with S_OK.
  if (answer->selectSingleNode(Bstr(u"/Records/Record/*[1]").Get(),
                               node.ReleaseAndGetAddressOf()) != S_OK)
    return "<none>";
  Bstr text;
  node->get_text(text.Out());
  return platform::Utf16ToUtf8(text.View());
}

// The number comes back as text, so callers compare with "2" and not with 2. The table name goes
// into the statement as it is.
std::string Count(const char16_t* table) {
  return Value(u"SELECT COUNT(*) FROM " + std::u16string(table));
}

// Counts WM_REFRESH_ALL_DATA.
class Owner : public QWidget, public platform::PlatformMessageReceiver {
 public:
  // Each message is answered with 0, and just the refresh request is counted. The count runs on
  // for the whole test, so a test that applies twice would see the sum.
  LRESULT OnPlatformMessage(UINT message, WPARAM, LPARAM) override {
    if (message == WM_REFRESH_ALL_DATA) ++refreshes;
    return 0;
  }
  int refreshes = 0;
};

// The stream monitor sheet as the page sees it: records what it is given.
class RecordingSheet : public platform::ComObjectRoot<RecordingSheet>, public IZLSPropertySheet {
 public:
  // The map is a static constant, since the returned span merely points at it and must stay valid
  // after the call.
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IZLSPropertySheet>()};
    return map;
  }
  // One record stands for one sheet. `modal` starts as VARIANT_TRUE, the opposite of what the
  // monitor test wants, so a sheet that was not opened cannot pass that check. `parent` starts at
  // the wanted null and means something only together with `opened`.
  struct Record {
    std::vector<ComPtr<IUnknown>> objects;
    LONG count = 0;
    bool opened = false;
    HWND parent = nullptr;
    VARIANT_BOOL modal = VARIANT_TRUE;
  };
  // The page creates the sheets itself and the test holds no pointer to them, so they report into
  // this shared list. It outlives a test and its records hold references to the streams, so the
  // monitor test clears it before and after use.
  static std::vector<Record>& Sheets() {
    static std::vector<Record> sheets;
    return sheets;
  }
  // Each call adds a new record; a page that reused one sheet for two streams would therefore
  // still show two records, each with the objects of its own call.
  HRESULT SetObjects(IUnknown** objects, LONG count) override {
    Record record;
    record.count = count;
    for (LONG i = 0; i < count; ++i) record.objects.emplace_back(objects[i]);
    Sheets().push_back(record);
    return S_OK;
  }
  // Marks the newest record, so SetObjects has to come before Open on each sheet. Two clicks in a
  // row give SetObjects, Open, SetObjects, Open, and both records end up opened. Without a record
  // the call is refused.
  HRESULT Open(HWND parent, LONG, LONG, VARIANT_BOOL modal) override {
    if (Sheets().empty()) return E_UNEXPECTED;
    Sheets().back().opened = true;
    Sheets().back().parent = parent;
    Sheets().back().modal = modal;
    return S_OK;
  }
  // The members from here on hold no state: most refuse with E_NOTIMPL, so a page that came to
  // depend on one of them would get a failure and not a made-up value.
  HRESULT get_Title(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Title(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Advanced(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Advanced(LONG) override { return E_NOTIMPL; }
  HRESULT get_PageAdvanced(VARIANT, LONG*) override { return E_NOTIMPL; }
  HRESULT put_PageAdvanced(VARIANT, LONG) override { return E_NOTIMPL; }
  HRESULT get_NamedPropCount(LONG*) override { return E_NOTIMPL; }
  HRESULT put_NamedPropCount(LONG) override { return E_NOTIMPL; }
  HRESULT Close() override { return S_OK; }
  HRESULT Show(ULONG) override { return S_OK; }
  HRESULT IsOpen() override { return S_FALSE; }
  HRESULT GetNamedProperty(VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT PutNamedProperty(VARIANT*, VARIANT) override { return E_NOTIMPL; }
  HRESULT ExecuteNamed(BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT GetWindowPos(LONG*, LONG*) override { return E_NOTIMPL; }
};

constexpr CLSID kRecordingSheet = {
    0x5C2B7E10, 0x3D4A, 0x4E8F, {0x9B, 0x61, 0x2A, 0x7C, 0x0D, 0x4E, 0x8F, 0x31}};
// Ties both the versioned and the version-independent program name to the recording class. While
// the registration is in force, a lookup by either name leads to RecordingSheet.
const platform::ClassRegistration kSheetRegistration = {
    .progId = u"ZLStreams.ZLSPSTools.1", .versionIndependentProgId = u"ZLStreams.ZLSPSTools"};
const platform::ClassEntry kSheetClasses[] = {
    platform::ClassEntryFor<RecordingSheet>(kRecordingSheet, &kSheetRegistration)};

// A driver whose feed part answers a failure of one stream; everything else
// is the real driver's.
class FailingFeeds : public INFLFeedSettings {
 public:
  // `stream` is the slot that ApplyFeedSettings will name as the failing one: 0 for the scores, 1
  // for the leaders.
  FailingFeeds(IUnknown* driver, LONG stream) : driver_(driver), stream_(stream) {}
  // Answers the feed interface and IUnknown itself and passes the rest to the driver, so the page
  // can read real settings while its apply call lands here. An interface got from the driver this
  // way belongs to the driver and leads back to the driver, not to this object.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(iid, IID_INFLFeedSettings) || IsEqualGUID(iid, IID_IUnknown)) {
      *out = static_cast<INFLFeedSettings*>(this);
      AddRef();
      return S_OK;
    }
    return driver_->QueryInterface(iid, out);
  }
  ULONG AddRef() override { return ++references_; }
  // Reaching zero deletes nothing, because the object lives on the test's stack. Whoever holds a
  // reference must let go before the test's scope ends.
  ULONG Release() override { return --references_; }
  // Touches no setting and no stream of the driver. The code differs from a plain E_FAIL, so the
  // test can tell that the page hands on this very result.
  HRESULT ApplyFeedSettings(BSTR, LONG, LONG, LONG, LONG, LONG* failedStream) override {
    *failedStream = stream_;
    return E_ACCESSDENIED;
  }

 private:
  ComPtr<IUnknown> driver_;
  LONG stream_;
  ULONG references_ = 1;
};

// Collects message boxes and answers each with OK, so none waits for a user. The responder keeps a
// pointer to this object, so it must not be copied or moved. `requests` is declared first and is
// thus built before the responder and destroyed after it.
struct Boxes {
  Boxes()
      : responder([this](const platform::MessageBoxRequest& request) {
          requests.push_back(request);
          return IDOK;
        }) {}
  std::vector<platform::MessageBoxRequest> requests;
  platform::test::ScopedMessageBoxResponder responder;
};

// Gives each test a fresh registry, an HTTP fixture, an unconnected driver and a visible owner
// window. The page is activated inside that window, which is why controls are looked up under the
// owner and why it receives the refresh messages.
class NFLConfig : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    // The feed hosts are loopback addresses. A proxy named in the surrounding environment could
    // otherwise come between the client and the fixture, so the variables are held unset until the
    // end of TearDown.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<platform::test::ScopedEnv>(name, std::nullopt));
    FreshRegistry::SetUp();
    // Has to follow the base SetUp, which prepares the registry these entries go into, and to
    // precede the creation of the driver, which needs the registered components.
    for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSFILE_MODULE})
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    folder_ = Home() / "driver";
    fs::create_directories(folder_);
    // The folder and the two hosts are in the registry before the driver is made. The folder holds
    // the translation rules and also receives NFL.log, which Log reads for failure messages.
    SetSettingText(CNFLDriver::kSettingsKey, u"DriverFolder",
                   platform::Utf8ToUtf16(folder_.string()));
    SetSettingText(CNFLDriver::kSettingsKey, u"FeedHost", Host());
    SetSettingText(CNFLDriver::kSettingsKey, u"BackupFeedHost", BackupHost());
    fs::copy_file(fs::path(NFL_FEED) / "trans_nfl.xml", folder_ / "trans_nfl.xml");
    // Week 1 of the regular season, and week 2 with another first game.
    Serve("/2005/reg/01/scores.xml", Corpus("scores.xml"));
    Serve("/2005/reg/01/leaders.xml", Corpus("leaders.xml"));
    // Only the number of one game differs from week 1. So 39001 in the table proves that week 2
    // arrived, and the absence of 29001 proves that week 1 was cleared out and not just added to.
    Serve("/2005/reg/02/scores.xml",
          Replaced(Corpus("scores.xml"), "id=\"29001\"", "id=\"39001\""));
    Serve("/2005/reg/02/leaders.xml", Corpus("leaders.xml"));
    ASSERT_EQ(platform::MakeComObject<CNFLDriver>(&driver_), S_OK);
    owner_ = std::make_unique<Owner>();
    owner_->resize(900, 600);
    owner_->show();
  }
  // The page goes first, while the driver and the owner window it refers to still exist. The
  // driver is disconnected and released before the registry is taken down. The null check covers a
  // SetUp that stopped at an assertion before the driver was made.
  void TearDown() override {
    ClosePage();
    owner_.reset();
    if (driver_) driver_->Disconnect();
    driver_.Reset();
    FreshRegistry::TearDown();
    env_.clear();
  }
  std::u16string Host() { return platform::Utf8ToUtf16(http_.Url("")); }
  // Same port on another loopback address, so the composed path shows by its text alone which
  // server was chosen.
  std::u16string BackupHost() { return u"http://127.0.0.2:" + Decimal(http_.Port()); }
  static std::u16string Decimal(long value) { return platform::Utf8ToUtf16(std::to_string(value)); }
  void Serve(const std::string& path, const std::string& body) {
    platform::test::HttpFixture::Route route;
    route.body = body;
    route.contentType = "text/xml";
    http_.AddRoute(path, route);
  }
  // Holds because SetUp makes the driver from the linked class. It opens up the members that are
  // not part of the interface, such as the arrival counts and the data hook.
  CNFLDriver& Driver() { return *static_cast<CNFLDriver*>(driver_.Get()); }
  std::string Log() const { return ReadFileBytes(folder_ / "NFL.log"); }

  // Connected on week 1; returns once both documents were stored.
  void Connect(LONG readInt) {
    // Put straight on the driver, past the page, so a page opened afterwards finds this address
    // already stored and in use.
    ASSERT_EQ(driver_->put_URL(Bstr(Host() + u"/2005/reg/01/scores.xml").Get()), S_OK);
    ASSERT_EQ(driver_->put_ReadInt(readInt), S_OK);
    LONG error = 0;
    ASSERT_EQ(driver_->Connect(&error), S_OK) << Log();
    ASSERT_TRUE(PumpUntil([&] { return Value(u"SELECT COUNT(*) FROM FB_STATS") != "0"; })) << Log();
    // The scores document holds two games. With the marker game added, the table therefore counts
    // 3 as long as nothing has been emptied.
    ASSERT_TRUE(PumpUntil([&] { return Count(u"FB_COMPETITIONS") == "2"; })) << Log();
    // The scores bring statistics of their own: the leaders are in once
    // their handler is done with them.
    ASSERT_TRUE(PumpUntil([&] { return Driver().Arrivals(0) >= 1 && Driver().Arrivals(1) >= 1; }))
        << Log();
  }
  // Passes the driver unless the test gives another object, such as FailingFeeds. The objects are
  // set before the activation, since the page fills its controls from them. The raw pointer stays
  // good while page_ holds the page.
  CNFLPPConfig* Open(IUnknown* object = nullptr) {
    platform::ComObject<CNFLPPConfig>* page = nullptr;
    EXPECT_EQ(platform::ComObject<CNFLPPConfig>::CreateInstance(&page), S_OK);
    page_ = ComPtr<IPropertyPage>(static_cast<IPropertyPage*>(page));
    IUnknown* objects[] = {object ? object : driver_.Get()};
    EXPECT_EQ(page_->SetObjects(1, objects), S_OK);
    RECT rect{0, 0, 880, 560};
    EXPECT_EQ(page_->Activate(platform::HwndFromWidget(owner_.get()), &rect, FALSE), S_OK);
    return page;
  }
  // Takes the steps in the reverse order of Open: window, then objects, then the page itself.
  // Without an open page it does nothing, so TearDown may call it after a test that has already
  // closed its own.
  void ClosePage() {
    if (!page_) return;
    page_->Deactivate();
    page_->SetObjects(0, nullptr);
    page_.Reset();
  }
  template <class T>
  T* Find(int id) {
    // Searches below the owner window, so a page must be open. The control goes away with the
    // page; a test must not use the pointer after ClosePage.
    return platform::FindControl<T>(owner_.get(), id);
  }
  std::string Path() { return Find<QLineEdit>(IDC_NFL_PATH)->text().toStdString(); }
  // The page answers S_OK for changed and S_FALSE for unchanged. Both are success codes, so the
  // test has to be for S_OK itself.
  bool Dirty() { return page_->IsPageDirty() == S_OK; }
  int Refreshes() {
    // Lets Qt deliver what was posted before the count is read. The short wait serves both the
    // tests that want one refresh and the one that wants none.
    QTest::qWait(20);
    return owner_->refreshes;
  }
  std::u16string StoredUrl() {
    Bstr url;
    EXPECT_EQ(driver_->get_URL(url.Out()), S_OK);
    return std::u16string(url.View());
  }
  LONG Setting(HRESULT (INFLDriver::*get)(LONG*)) {
    // No test expects -99, so a getter that leaves the value alone also fails the caller's
    // comparison.
    LONG value = -99;
    EXPECT_EQ((driver_.Get()->*get)(&value), S_OK);
    return value;
  }
  ComPtr<IZLStreamFile> Stream(LONG slot) {
    ComPtr<IZLStreamFile> stream;
    EXPECT_EQ(driver_->get_StreamPtr(slot, stream.ReleaseAndGetAddressOf()), S_OK);
    return stream;
  }
  std::u16string ReadPath(LONG slot) {
    Bstr path;
    Stream(slot)->get_ReadPath(path.Out());
    return std::u16string(path.View());
  }
  bool IsOpen(LONG slot) {
    VARIANT_BOOL open = VARIANT_FALSE;
    // A failed call reads as not open, so a stream that cannot answer fails a test that expects it
    // open.
    return SUCCEEDED(Stream(slot)->get_IsOpen(&open)) && open == VARIANT_TRUE;
  }
  // A game the feeds never carry: it stays until the tables are emptied.
  static void AddMarkerGame() {
    ComPtr<IXMLDOMDocument> document;
    // The record carries the two key columns and nothing else, which is enough for a row of its
    // own beside the feed's games.
    ASSERT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(),
                              u"<Records><Table name=\"FB_COMPETITIONS\" action=\"Update\"/>"
                              u"<Record Table=\"FB_COMPETITIONS\"><COMPID>777</COMPID>"
                              u"<LGID>1</LGID></Record></Records>"),
              S_OK);
    ASSERT_EQ(CSportsDBClient::Instance().PersistDocument(document.Get()), S_OK);
  }

  // In April 2006 the season that began in 2005 is still the current one, so composed paths start
  // with /2005/. The clock is the first member and is thus already set when the driver is made.
  platform::test::ScopedFakeClock clock_{2006, 4, 15, 12};
  platform::test::HttpFixture http_;
  fs::path folder_;
  ComPtr<INFLDriver> driver_;
  std::unique_ptr<Owner> owner_;
  ComPtr<IPropertyPage> page_;

 private:
  std::vector<std::unique_ptr<platform::test::ScopedEnv>> env_;
};

// ---- What the page shows -------------------------------------------------------------------

TEST_F(NFLConfig, ShowsTheDriversSettingsAsStored) {
  ASSERT_EQ(driver_->put_Season(2), S_OK);
  // Weeks count from 0 within their season: index 3 of season 2 is the fourth post-season round,
  // the Super Bowl.
  ASSERT_EQ(driver_->put_Week(3), S_OK);
  ASSERT_EQ(driver_->put_UseBackupServer(1), S_OK);
  ASSERT_EQ(driver_->put_ReadInt(7), S_OK);
  // An address that season 2 and week 3 would not give. The page must show it as stored and not
  // compose a new one while it fills its controls.
  ASSERT_EQ(driver_->put_URL(Bstr(u"http://127.0.0.1:1/custom.xml").Get()), S_OK);
  Open();
  EXPECT_EQ(Find<QComboBox>(IDC_NFL_SEASON)->currentText().toStdString(), "Post-Season");
  EXPECT_EQ(Find<QComboBox>(IDC_NFL_SEASON)->count(), 3);
  EXPECT_EQ(Find<QComboBox>(IDC_NFL_WEEK)->currentText().toStdString(), "Super Bowl");
  EXPECT_EQ(Path(), "http://127.0.0.1:1/custom.xml");
  EXPECT_EQ(Find<QSpinBox>(IDC_NFL_READ_INTERVAL)->text().toStdString(), "7");
  EXPECT_EQ(Find<QSpinBox>(IDC_NFL_READ_INTERVAL)->maximum(), 99);
  EXPECT_TRUE(Find<QCheckBox>(IDC_NFL_USE_BACKUP)->isChecked());
  // Filling the controls raises their change signals too; none of that may count as an edit.
  EXPECT_FALSE(Dirty());
}

TEST_F(NFLConfig, ASeasonChangeKeepsTheWeekItCanAndComposesThePath) {
  // The week index is kept where the new season has it and cut to the last one where it does not.
  // Week 4 becomes 3 in the post-season, giving 04 in the path, and week 16 becomes 4 in the
  // pre-season, giving 05. Index 1 stays and gives 02. No week, -1, becomes the first.
  const struct Case {
    LONG season, week, newSeason;
    int index;
    const char* text;
    const char16_t* path;
  } cases[] = {
      {0, 4, 2, 3, "Super Bowl", u"/2005/post/04/scores.xml"},
      {0, 1, 2, 1, "Divisional Playoff", u"/2005/post/02/scores.xml"},
      {0, -1, 2, 0, "Wild Card", u"/2005/post/01/scores.xml"},
      {1, 16, 0, 4, "5", u"/2005/pre/05/scores.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.path));
    ASSERT_EQ(driver_->put_Season(c.season), S_OK);
    ASSERT_EQ(driver_->put_Week(c.week), S_OK);
    Open();
    // The combo box signals only a real change of index. In each case the new season differs from
    // the stored one, so the page does get to react.
    Find<QComboBox>(IDC_NFL_SEASON)->setCurrentIndex(c.newSeason);
    EXPECT_EQ(Find<QComboBox>(IDC_NFL_WEEK)->currentIndex(), c.index);
    EXPECT_EQ(Find<QComboBox>(IDC_NFL_WEEK)->currentText().toStdString(), c.text);
    EXPECT_EQ(Path(), platform::Utf16ToUtf8(Host() + c.path));
    EXPECT_TRUE(Dirty());
    // Nothing was applied, so the driver still holds the case's own values. The next case sets its
    // own and opens a new page to read them.
    ClosePage();
  }
}

TEST_F(NFLConfig, TheServerChoiceComposesAndTypingOnlyMarksDirty) {
  ASSERT_EQ(driver_->put_Season(1), S_OK);
  ASSERT_EQ(driver_->put_Week(0), S_OK);
  Open();
  Find<QCheckBox>(IDC_NFL_USE_BACKUP)->click();
  EXPECT_EQ(Path(), platform::Utf16ToUtf8(BackupHost() + u"/2005/reg/01/scores.xml"));
  EXPECT_TRUE(Dirty());
  // Index 2 is week 03. The host is still the backup one, so the path is composed from all the
  // controls and not patched from its old text.
  Find<QComboBox>(IDC_NFL_WEEK)->setCurrentIndex(2);
  EXPECT_EQ(Path(), platform::Utf16ToUtf8(BackupHost() + u"/2005/reg/03/scores.xml"));
  // A week of "none" names no address: the path stays.
  Find<QComboBox>(IDC_NFL_WEEK)->setCurrentIndex(-1);
  EXPECT_EQ(Path(), platform::Utf16ToUtf8(BackupHost() + u"/2005/reg/03/scores.xml"));
  ClosePage();

  for (int id : {IDC_NFL_PATH, IDC_NFL_READ_INTERVAL}) {
    Open();
    const std::string before = Path();
    ASSERT_FALSE(Dirty());
    // Keys for a spin box have to go to the line edit inside it, which is where the text is
    // changed.
    QWidget* edit = id == IDC_NFL_PATH ? static_cast<QWidget*>(Find<QLineEdit>(id))
                                       : Find<QSpinBox>(id)->findChild<QLineEdit*>();
    QTest::keyClick(edit, Qt::Key_End);
    // Takes the last character off: the default interval "10" becomes "1". For the interval the
    // path must stay as it was; for the path field the text itself is what changed, so it is not
    // compared.
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_TRUE(Dirty());
    if (id == IDC_NFL_READ_INTERVAL) {
      EXPECT_EQ(Path(), before);
    }
    ClosePage();
  }
}

// ---- Monitors --------------------------------------------------------------------------------

TEST_F(NFLConfig, EachMonitorButtonHandsItsStreamToANewSheet) {
  platform::ProcessClassRegistration classes;
  // Two steps are needed: this one makes the class available in the process, the next writes its
  // names to the registry, where a lookup by name finds them.
  ASSERT_EQ(classes.Register(kSheetClasses), S_OK);
  ASSERT_EQ(platform::RegisterClasses(ThisModule(), kSheetClasses, true), S_OK);
  RecordingSheet::Sheets().clear();
  Open();
  Boxes boxes;
  Find<QAbstractButton>(IDC_NFL_MONITOR_SCORES)->click();
  Find<QAbstractButton>(IDC_NFL_MONITOR_LEADERS)->click();
  auto& sheets = RecordingSheet::Sheets();
  ASSERT_EQ(sheets.size(), 2u);
  for (LONG slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE(slot);
    const auto& sheet = sheets[static_cast<size_t>(slot)];
    EXPECT_EQ(sheet.count, 1);
    ASSERT_EQ(sheet.objects.size(), 1u);
    // COM guarantees one pointer per object only for IUnknown. Both sides are therefore asked for
    // it before they are compared.
    ComPtr<IUnknown> expected;
    Stream(slot)->QueryInterface(IID_IUnknown, expected.ReleaseAndGetVoidAddressOf());
    ComPtr<IUnknown> given;
    sheet.objects[0]->QueryInterface(IID_IUnknown, given.ReleaseAndGetVoidAddressOf());
    EXPECT_EQ(given.Get(), expected.Get());
    EXPECT_TRUE(sheet.opened);
    // No parent and not modal: the monitor is a window of its own, and the operator can go on
    // using the page.
    EXPECT_EQ(sheet.parent, nullptr);
    EXPECT_EQ(sheet.modal, VARIANT_FALSE);
  }
  // `sheets` refers to the shared list, so this also lets go of the two streams and makes the
  // emptiness check below meaningful.
  sheets.clear();

  // Without the sheet nothing opens and nothing is said.
  ASSERT_EQ(platform::RegisterClasses(ThisModule(), kSheetClasses, false), S_OK);
  Find<QAbstractButton>(IDC_NFL_MONITOR_SCORES)->click();
  EXPECT_TRUE(sheets.empty());
  EXPECT_TRUE(boxes.requests.empty());
}

// ---- Apply on the connected driver -----------------------------------------------------------

TEST_F(NFLConfig, OnlyANewIntervalReopensTheFeedsAndKeepsTheTables) {
  Connect(1);
  AddMarkerGame();
  Open();
  auto* interval = Find<QSpinBox>(IDC_NFL_READ_INTERVAL);
  // The address stays the same and just the interval changes, from 1 to 3. Both streams must take
  // the new value and be open again, while the marker game shows that the tables were left alone.
  interval->setValue(3);
  ASSERT_TRUE(Dirty());
  ASSERT_EQ(page_->Apply(), S_OK) << Log();
  EXPECT_EQ(Setting(&INFLDriver::get_ReadInt), 3);
  for (LONG slot = 0; slot < 2; ++slot) {
    LONG value = 0;
    ASSERT_EQ(Stream(slot)->get_ReadInterval(&value), S_OK);
    EXPECT_EQ(value, 3);
    EXPECT_TRUE(IsOpen(slot));
  }
  EXPECT_EQ(Value(u"SELECT COMPID FROM FB_COMPETITIONS WHERE COMPID = 777"), "777");
  EXPECT_EQ(Refreshes(), 1);
  EXPECT_FALSE(Dirty());
}

TEST_F(NFLConfig, ANewWeekEmptiesTheTablesAndReadsTheNewAddress) {
  Connect(1);
  AddMarkerGame();
  // Season 1 and week 0 match the address Connect used, so the only difference the page applies is
  // the one chosen below.
  ASSERT_EQ(driver_->put_Season(1), S_OK);
  ASSERT_EQ(driver_->put_Week(0), S_OK);
  Open();
  // Requests of the first connection are left out by counting from here; without it, earlier polls
  // would be searched as well.
  const size_t before = http_.Requests().size();
  Find<QComboBox>(IDC_NFL_WEEK)->setCurrentIndex(1);
  ASSERT_EQ(Path(), platform::Utf16ToUtf8(Host() + u"/2005/reg/02/scores.xml"));
  ASSERT_EQ(page_->Apply(), S_OK) << Log();
  // The new week's games arrive in place of the marker and the first
  // week's games.
  ASSERT_TRUE(PumpUntil([] {
    return Value(u"SELECT COMPID FROM FB_COMPETITIONS WHERE COMPID = 39001") == "39001";
  })) << Log();
  // The new game can be there only after the emptying, so the marker and the old game need no wait
  // of their own.
  EXPECT_EQ(Value(u"SELECT COMPID FROM FB_COMPETITIONS WHERE COMPID = 777"), "<none>");
  EXPECT_EQ(Value(u"SELECT COMPID FROM FB_COMPETITIONS WHERE COMPID = 29001"), "<none>");
  EXPECT_EQ(Setting(&INFLDriver::get_Week), 1);
  EXPECT_EQ(StoredUrl(), Host() + u"/2005/reg/02/scores.xml");
  // The leaders' address is not a setting: it follows from the scores' address, with the last part
  // of the path changed.
  EXPECT_EQ(ReadPath(1), Host() + u"/2005/reg/02/leaders.xml");
  ASSERT_TRUE(PumpUntil([&] {
    bool scores = false, leaders = false;
    const auto requests = http_.Requests();
    for (size_t i = before; i < requests.size(); ++i) {
      scores = scores || requests[i].path == "/2005/reg/02/scores.xml";
      leaders = leaders || requests[i].path == "/2005/reg/02/leaders.xml";
    }
    return scores && leaders;
  }));
  EXPECT_EQ(Refreshes(), 1);
}

// An address on the feed's host that opens but serves no scores (a
// mistyped path, a week not published): the games stored stay until an
// address delivers scores, and the leaders it does serve wait for them.
TEST_F(NFLConfig, AnAddressThatServesNoScoresKeepsTheTables) {
  Connect(1);
  AddMarkerGame();
  // Just the leaders exist for week 09; no route is added for its scores. The address is thus on a
  // live host but yields no games.
  Serve("/2005/reg/09/leaders.xml", Corpus("leaders.xml"));
  Open();
  const std::string stats = Count(u"FB_STATS");
  const size_t before = http_.Requests().size();
  // The count before Apply, so that the wait below is satisfied by a delivery from the new address
  // and not by an earlier one.
  const LONG leaders = Driver().Arrivals(1);
  const std::u16string unpublished = Host() + u"/2005/reg/09/scores.xml";
  Find<QLineEdit>(IDC_NFL_PATH)->setText(QString::fromStdU16String(unpublished));
  ASSERT_EQ(page_->Apply(), S_OK) << Log();
  EXPECT_EQ(StoredUrl(), unpublished);
  // The scores address was read and served nothing; the leaders were
  // delivered and handled.
  ASSERT_TRUE(PumpUntil([&] {
    bool scores = false;
    const auto requests = http_.Requests();
    for (size_t i = before; i < requests.size(); ++i)
      scores = scores || requests[i].path == "/2005/reg/09/scores.xml";
    return scores && Driver().Arrivals(1) > leaders;
  })) << Log();
  EXPECT_EQ(Value(u"SELECT COMPID FROM FB_COMPETITIONS WHERE COMPID = 777"), "777");
  // The two games of week 1 and the marker. Together with the unchanged statistics below it shows
  // that the delivered leaders were held back and not stored over the old week.
  EXPECT_EQ(Count(u"FB_COMPETITIONS"), "3");
  EXPECT_EQ(Count(u"FB_STATS"), stats);

  // The address put right: its games replace them.
  Find<QLineEdit>(IDC_NFL_PATH)->setText(QString::fromStdU16String(Host() + u"/2005/reg/02/scores.xml"));
  ASSERT_EQ(page_->Apply(), S_OK) << Log();
  ASSERT_TRUE(PumpUntil([] {
    return Value(u"SELECT COMPID FROM FB_COMPETITIONS WHERE COMPID = 39001") == "39001";
  })) << Log();
  EXPECT_EQ(Value(u"SELECT COMPID FROM FB_COMPETITIONS WHERE COMPID = 777"), "<none>");
}

TEST_F(NFLConfig, TheSameAddressInOtherLettersKeepsTheTables) {
  Connect(1);
  AddMarkerGame();
  Open();
  // The path differs from the connected one in the case of three letters. That is no reason to
  // empty the tables, yet the stored address takes the new spelling.
  const std::u16string upper = Host() + u"/2005/REG/01/scores.xml";
  Find<QLineEdit>(IDC_NFL_PATH)->setText(QString::fromStdU16String(upper));
  ASSERT_EQ(page_->Apply(), S_OK) << Log();
  EXPECT_EQ(Value(u"SELECT COMPID FROM FB_COMPETITIONS WHERE COMPID = 777"), "777");
  EXPECT_EQ(StoredUrl(), upper);
}

TEST_F(NFLConfig, AFeedThatWillNotOpenChangesNothingAndSaysSo) {
  Connect(1);
  AddMarkerGame();
  const std::u16string oldUrl = StoredUrl();
  const std::u16string oldLeaders = ReadPath(1);
  Open();
  Find<QComboBox>(IDC_NFL_SEASON)->setCurrentIndex(2);
  Find<QSpinBox>(IDC_NFL_READ_INTERVAL)->setValue(5);
  // Typed after the season was chosen, because that choice composes a new path and would overwrite
  // this one. The address has a port but no host, so the scores feed cannot open.
  Find<QLineEdit>(IDC_NFL_PATH)->setText(QStringLiteral("http://:80/2005/scores.xml"));
  Boxes boxes;
  EXPECT_TRUE(FAILED(page_->Apply()));
  ASSERT_EQ(boxes.requests.size(), 1u);
  EXPECT_EQ(boxes.requests[0].caption, u"Connection Failed");
  EXPECT_EQ(boxes.requests[0].text, std::u16string(CNFLPPConfig::kScoresFailed));
  EXPECT_TRUE(boxes.requests[0].type & MB_ICONERROR);
  // Address, season, week, interval and both streams must be as before: a change that fails
  // halfway leaves no mixture of old and new settings.
  EXPECT_EQ(StoredUrl(), oldUrl);
  EXPECT_EQ(Setting(&INFLDriver::get_Season), 1);
  EXPECT_EQ(Setting(&INFLDriver::get_Week), 0);
  EXPECT_EQ(Setting(&INFLDriver::get_ReadInt), 1);
  EXPECT_EQ(ReadPath(0), oldUrl);
  EXPECT_EQ(ReadPath(1), oldLeaders);
  EXPECT_TRUE(IsOpen(0));
  EXPECT_TRUE(IsOpen(1));
  // Nothing was emptied for an address that never opened.
  EXPECT_EQ(Value(u"SELECT COMPID FROM FB_COMPETITIONS WHERE COMPID = 777"), "777");
  // The edits stay on the page as not yet applied, so the operator can correct the path and try
  // again.
  EXPECT_TRUE(Dirty());
  EXPECT_EQ(Refreshes(), 0);
}

TEST_F(NFLConfig, ALeaderboardFailureHasItsOwnText) {
  FailingFeeds feeds(driver_.Get(), 1);
  Open(static_cast<INFLFeedSettings*>(&feeds));
  Find<QSpinBox>(IDC_NFL_READ_INTERVAL)->setValue(5);
  Boxes boxes;
  EXPECT_EQ(page_->Apply(), E_ACCESSDENIED);
  ASSERT_EQ(boxes.requests.size(), 1u);
  EXPECT_EQ(boxes.requests[0].text, std::u16string(CNFLPPConfig::kLeadersFailed));
  EXPECT_TRUE(Dirty());
  // Closed here and not in TearDown, because `feeds` is a local object and the page still refers
  // to it.
  ClosePage();
}

TEST_F(NFLConfig, HousekeepingNeverReopensAFeedOnAnotherAddress) {
  Connect(1);
  const std::u16string weeks[] = {Host() + u"/2005/reg/01/scores.xml",
                                  Host() + u"/2005/reg/02/scores.xml"};
  auto* feeds = static_cast<INFLFeedSettings*>(&Driver());
  std::atomic<bool> done{false};
  // Runs housekeeping without a pause against the loop below, so that it falls into as many stages
  // of a settings change as possible.
  std::thread housekeeping([&] {
    while (!done) Driver().OnHouseKeeping();
  });
  // A failed assertion below still stops the thread.
  struct Joiner {
    // A std::thread destroyed while it can still be joined ends the process. This object is
    // declared after the thread, so on an early return its destructor stops and joins it first.
    std::atomic<bool>& done;
    std::thread& thread;
    ~Joiner() { Stop(); }
    void Stop() {
      done = true;
      if (thread.joinable()) thread.join();
    }
  } joiner{done, housekeeping};
  for (int i = 0; i < 100; ++i) {
    LONG failed = -1;
    const std::u16string& url = weeks[i % 2];
    // `i % 2` chooses the address and the matching week number together. With 100 rounds the last
    // is 99, which leaves week 02 in force for the checks after the loop.
    ASSERT_EQ(feeds->ApplyFeedSettings(Bstr(url).Get(), 1, 1, i % 2, 0, &failed), S_OK) << i;
    // What housekeeping opens in between is what is stored.
    EXPECT_EQ(ReadPath(0), StoredUrl());
  }
  // Stopped before the final checks, so nothing reopens a feed while they read.
  joiner.Stop();
  EXPECT_EQ(ReadPath(0), weeks[1]);
  EXPECT_EQ(ReadPath(1), Host() + u"/2005/reg/02/leaders.xml");
  EXPECT_TRUE(IsOpen(0));
  EXPECT_TRUE(IsOpen(1));
  EXPECT_EQ(Log().find("Setting the notify event failed!"), std::string::npos);
}

// A delivery of the old week that the worker took before the change waits
// for the feed lock; it must not bring the old week's games back into the
// tables the change emptied.
TEST_F(NFLConfig, AnOldWeeksDeliveryTakenBeforeTheChangeStaysOut) {
  // Both are shared with the hook, which the driver keeps and the worker runs, so they stay alive
  // however long it is in use.
  auto latch = std::make_shared<driverframework_test::BlockingLatch>();
  auto hold = std::make_shared<std::atomic<bool>>(false);
  Driver().SetDataHookForTest([latch, hold](UINT slot, const VARIANT& data) {
    // The exchange comes last, so leaders and empty events do not use up the flag. It also lowers
    // the flag, so exactly one scores delivery is held and week 2 passes freely.
    if (slot == 0 && data.vt != VT_EMPTY && hold->exchange(false)) latch->Enter();
  });
  Connect(1);
  // The feeds reopen and deliver week 1 at once; the worker is held with it.
  *hold = true;
  ASSERT_EQ(Driver().Connect(), S_OK);
  ASSERT_TRUE(latch->WaitEntered(1));
  LONG failed = -1;
  // The result is kept and checked after the latch is released, so a failure here does not leave
  // the worker blocked.
  const HRESULT applied = static_cast<INFLFeedSettings*>(&Driver())->ApplyFeedSettings(
      Bstr(Host() + u"/2005/reg/02/scores.xml").Get(), 1, 1, 1, 0, &failed);
  latch->Release();
  ASSERT_EQ(applied, S_OK) << Log();
  // Week 2 comes in after the held delivery was dealt with, in place of
  // week 1.
  ASSERT_TRUE(PumpUntil([] {
    return Value(u"SELECT COMPID FROM FB_COMPETITIONS WHERE COMPID = 39001") == "39001";
  })) << Log();
  EXPECT_EQ(Value(u"SELECT COMPID FROM FB_COMPETITIONS WHERE COMPID = 29001"), "<none>");
}

// ---- In the property frame -------------------------------------------------------------------

TEST_F(NFLConfig, TheOperatorPicksThePostSeasonInTheFrame) {
  platform::ProcessClassRegistration classes;
  static const platform::ClassEntry entries[] = {
      platform::ClassEntryFor<CNFLPPConfig>(CLSID_CNFLPPConfig, nullptr)};
  // The property frame creates the page from its class identifier, so the class has to be known to
  // the process before the frame opens.
  ASSERT_EQ(classes.Register(entries), S_OK);
  using platform::test::ById;
  using platform::test::Click;
  IUnknown* objects[] = {driver_.Get()};
  // The frame is modal and returns only when it is closed. The listed steps are therefore carried
  // out while it is up: choose the post-season, then press OK, which applies the page.
  const HRESULT hr = platform::test::RunWithDialog(
      [&] {
        return OleCreatePropertyFrame(platform::HwndFromWidget(owner_.get()), 10, 10, u"NFL", 1,
                                      objects, 1, &CLSID_CNFLPPConfig, 1033, 0, nullptr);
      },
      {platform::test::SelectItem(ById<QWidget>(IDC_NFL_SEASON), 2),
       Click(ById<QAbstractButton>(IDOK))});
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(Setting(&INFLDriver::get_Season), 2);
  // Week 0 stays valid in the post-season, so the path names round 01.
  EXPECT_EQ(StoredUrl(), Host() + u"/2005/post/01/scores.xml");
  EXPECT_TRUE(QTest::qWaitFor([&] { return owner_->refreshes == 1; }, 5000));
}

}  // namespace
