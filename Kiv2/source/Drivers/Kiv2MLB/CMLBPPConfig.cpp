/*
 * Shows the MLB driver's polling settings and writes them back to the selected driver objects.
 * Loading reads the first object into the controls, while Apply goes through the objects in turn,
 * level streams first and the remaining settings after them. In the other direction, window
 * messages arrive at ConfigWidget and are passed to OnPageMessage, which marks the page dirty,
 * opens a stream monitor or renews a time label. Page and widget point at each other and may go in
 * either order: the page clears the widget's pointer, and the QPointer clears itself.
 */
#include "CMLBPPConfig.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimeEdit>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "ConfigPageHelpers.h"
#include "MLBGridRules.h"
#include "MLBMessages.h"
#include "OpenStreamMonitor.h"
#include "PageHelpers.h"
#include "platform/bstr.h"
#include "platform/clock.h"
#include "platform/dialogrecord.h"
#include "platform/module.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/window.h"
#include "platform/winuser.h"

using page_helpers::DialogRect;
using page_helpers::FromBstr;
using page_helpers::Place;
using page_helpers::PlaceDriverPicture;
using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{106, 104, 0, 0};
constexpr LONG kDefaultReadInterval = 10;
constexpr LONG kDefaultFantasyInterval = 15;

// Indexed by level, the same number that selects the URL, the enabled flag and the stream in the
// driver. A changed order would put names beside the wrong levels.
constexpr std::array<const char16_t*, CMLBPPConfig::kLevelCount> kLevelNames = {
    u"MLB", u"AAA", u"AA", u"Advanced A", u"Full A", u"Short A", u"Rookie", u"International"};

constexpr const char16_t* kConnectionFailed =
    u"The connection to the MLB feed failed. Please check your internet connection and settings. "
    u"A proxy server or firewall may be blocking Relaymark 4000. Your changes were not applied.";

ComPtr<IMLBDriver> DriverOf(IUnknown* object) {
  return page_helpers::DriverOf<IMLBDriver>(object, IID_IMLBDriver);
}

// An edit's text read as the runtime's _wtoi reads it: blanks, a sign, the
// leading digits; 0 without digits.
LONG TextAsInteger(const QString& text) {
  // For example " -12s" gives -12, "+7" gives 7, and "--5" gives 0 because only one sign is taken.
  qsizetype at = 0;
  while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
  long long value = 0;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    value = value * 10 + (text[at].unicode() - u'0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    // "99999999999" gives 2147483647, and with a minus sign -2147483648.
    if (value > 0x7fffffff) return negative ? LONG(-0x7fffffff - 1) : LONG(0x7fffffff);
  }
  return static_cast<LONG>(negative ? -value : value);
}

// The edit of a spin box, where the operator types.
QLineEdit* SpinEdit(QSpinBox* spin) { return spin->findChild<QLineEdit*>(); }

// The text typed in a spin box's edit, as typed.
QString TypedText(QSpinBox* spin) { return spin ? spin->text() : QString(); }

// What Apply must put back when a level stream will not open.
struct LevelState {
  // One level as the driver had it before Apply. The stream reference keeps the object alive until
  // a possible restore, and `open` tells whether it has to be opened again.
  LONG enabled = 0;
  ComPtr<IZLStreamFile> stream;
  bool open = false;
  Bstr path;
  LONG interval = 0;
};

}  // namespace

// The page's widget: takes the page's window messages and, when it goes,
// tells the drivers that the page no longer wants them.
class CMLBPPConfig::ConfigWidget : public QWidget, public platform::PlatformMessageReceiver {
 public:
  explicit ConfigWidget(QWidget* parent) : QWidget(parent) {}
  ~ConfigWidget() override {
    // Clearing the handle here keeps the drivers from holding a window that no longer exists.
    for (const auto& driver : drivers) driver->put_ConfigPropPageHandle(0);
  }
  LRESULT OnPlatformMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    // Once the page object has gone, `page` is null and late messages are answered with 0.
    return page ? page->OnPageMessage(message, wParam, lParam) : 0;
  }

  // Not owned: set in CreatePageWidget and cleared by the page's destructor.
  CMLBPPConfig* page = nullptr;
  // Counted references to the drivers that were given this window, so that they still exist when
  // the destructor takes the handle back.
  std::vector<ComPtr<IMLBDriver>> drivers;
};

CMLBPPConfig::CMLBPPConfig() : DriverPageBase(ThisModule(), kResources) {
  // The editor table and the page kind are in place before OnInitDialog attaches the grid to its
  // view.
  feedList_.SetEditorTable(MLBPageEditors());
  feedList_.m_nPageKind = mlb_page_kind::kFeedList;
}

CMLBPPConfig::~CMLBPPConfig() {
  // If the widget went first, the QPointer is already null. Otherwise its pointer back must be
  // cut, or a later message would call into a destroyed page.
  if (widget_) widget_->page = nullptr;
}

// Only builds and places the controls; their values and signal handlers come in OnInitDialog. The
// ids given here are how the other methods find a control again, and labels that are not looked up
// get 0.
QWidget* CMLBPPConfig::CreatePageWidget(QWidget* parent) {
  auto* page = new ConfigWidget(parent);
  page->page = this;
  widget_ = page;
  // The two picture places hold the driver's one picture.
  PlaceDriverPicture(page, PageModule(), QStringLiteral("MLB"), DialogRect(7, 4, 204, 28));
  Place(new QCheckBox(QStringLiteral("Auto-Refresh Data Daily At:"), page), IDC_MLB_UPDATE_DAILY,
        DialogRect(7, 40, 110, 12));
  auto* time = Place(new QTimeEdit(page), IDC_MLB_UPDATE_TIME, DialogRect(120, 39, 60, 14));
  time->setDisplayFormat(QStringLiteral("hh:mm"));
  time->setAlignment(Qt::AlignRight);
  Place(new QPushButton(QStringLiteral("Get Today's Data"), page), IDC_MLB_GET_TODAYS_DATA,
        DialogRect(333, 8, 90, 14));
  Place(new QPushButton(QStringLiteral("Restore Defaults"), page), IDC_MLB_RESTORE_DEFAULTS,
        DialogRect(333, 26, 90, 14));
  auto* logInput = Place(new QCheckBox(QStringLiteral("Log Input"), page), IDC_MLB_LOG_INPUT,
                         DialogRect(333, 44, 90, 12));
  logInput->setVisible(false);
  logInput->setEnabled(false);
  Place(new QLabel(QStringLiteral("Double-Header Text:"), page), 0, DialogRect(190, 42, 75, 9));
  Place(new QLineEdit(page), IDC_MLB_TBD_TEXT, DialogRect(265, 39, 40, 14))->setMaxLength(5);
  Place(new QGroupBox(QStringLiteral("MLB Scoreboard Feed Server"), page), 0,
        DialogRect(7, 60, 416, 160));
  auto* list = Place(new QTableView(page), IDC_MLB_FEED_LIST, DialogRect(15, 74, 210, 138));
  list->verticalHeader()->hide();

  Place(new QLabel(QStringLiteral("Read Interval:"), page), 0, DialogRect(235, 78, 55, 9));
  auto* read = Place(new QSpinBox(page), IDC_MLB_READ_INTERVAL, DialogRect(292, 75, 40, 14));
  read->setRange(0, 99);
  read->setAlignment(Qt::AlignRight);
  // Two characters are enough for the top of the range, 99.
  SpinEdit(read)->setMaxLength(2);
  Place(new QLabel(QStringLiteral("seconds"), page), 0, DialogRect(336, 78, 40, 9));
  Place(new QLabel(QStringLiteral("Last Updated:"), page), 0, DialogRect(235, 96, 55, 9));
  Place(new QLabel(page), IDC_MLB_SCORES_UPDATED, DialogRect(292, 96, 120, 9));

  Place(new QCheckBox(QStringLiteral("Download MLB Fantasy Stats"), page), IDC_MLB_DOWNLOAD_FANTASY,
        DialogRect(235, 130, 150, 12));
  Place(new QLabel(QStringLiteral("Read Interval:"), page), IDC_MLB_FANTASY_LABEL,
        DialogRect(235, 150, 55, 9));
  auto* fantasy = Place(new QSpinBox(page), IDC_MLB_FANTASY_INTERVAL, DialogRect(292, 147, 40, 14));
  // An interval of 0 would arm no timer, and the downloads would stop
  // without a word.
  fantasy->setRange(1, 99);
  fantasy->setAlignment(Qt::AlignRight);
  SpinEdit(fantasy)->setMaxLength(2);
  Place(new QLabel(QStringLiteral("minutes"), page), IDC_MLB_FANTASY_UNITS,
        DialogRect(336, 150, 40, 9));
  Place(new QLabel(QStringLiteral("Last Updated:"), page), 0, DialogRect(235, 168, 55, 9));
  Place(new QLabel(page), IDC_MLB_STATS_UPDATED, DialogRect(292, 168, 120, 9));
  return page;
}

void CMLBPPConfig::LoadPage(QWidget& page) { OnInitDialog(page); }

HRESULT CMLBPPConfig::OnInitDialog(QWidget& page) {
  auto* list = platform::FindControl<QTableView>(&page, IDC_MLB_FEED_LIST);
  auto* read = platform::FindControl<QSpinBox>(&page, IDC_MLB_READ_INTERVAL);
  auto* fantasy = platform::FindControl<QSpinBox>(&page, IDC_MLB_FANTASY_INTERVAL);
  auto* daily = platform::FindControl<QCheckBox>(&page, IDC_MLB_UPDATE_DAILY);
  auto* time = platform::FindControl<QTimeEdit>(&page, IDC_MLB_UPDATE_TIME);
  auto* tbd = platform::FindControl<QLineEdit>(&page, IDC_MLB_TBD_TEXT);
  auto* download = platform::FindControl<QCheckBox>(&page, IDC_MLB_DOWNLOAD_FANTASY);
  auto* logInput = platform::FindControl<QCheckBox>(&page, IDC_MLB_LOG_INPUT);
  auto* todays = platform::FindControl<QPushButton>(&page, IDC_MLB_GET_TODAYS_DATA);
  auto* defaults = platform::FindControl<QPushButton>(&page, IDC_MLB_RESTORE_DEFAULTS);
  // Checked together before first use, so the code and handlers below can use these pointers
  // without further tests.
  if (!list || !read || !fantasy || !daily || !time || !tbd || !download || !logInput || !todays ||
      !defaults)
    return E_POINTER;

  feedList_.SubclassWindow(list);
  feedList_.SetRowHeader(true);
  feedList_.SetOptions(CGridListCtrl::kCheckBoxCells);
  feedList_.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_ONECLICKACTIVATE);
  // ApplyLevels reads the "Enabled" text back from column 1 by number, so the column order matters
  // beyond the display.
  feedList_.InsertColumn(0, QString(), 2, 70);
  feedList_.InsertColumn(1, QStringLiteral("Enabled"), 2, 60);
  feedList_.InsertColumn(2, QStringLiteral("Class"), 2, 70);
  const HWND window = PageWindow();
  // The grid reports to the page's window with this message, and OnPageMessage answers it by
  // marking the page dirty.
  feedList_.SetNotifyWindow(window, WM_CHANGEMLBDATA());

  // The operator's changes from here on; the loaded values leave the page
  // clean, as the base marks it after loading.
  const auto dirty = [this] { MarkDirty(); };
  // Both signals are needed. The arrows change the value without typing, while typing can change
  // the text without a new value: an emptied box reports only textEdited, yet its text is what
  // Apply reads.
  QObject::connect(SpinEdit(read), &QLineEdit::textEdited, read, dirty);
  QObject::connect(read, &QSpinBox::valueChanged, read, dirty);
  QObject::connect(SpinEdit(fantasy), &QLineEdit::textEdited, fantasy, dirty);
  QObject::connect(fantasy, &QSpinBox::valueChanged, fantasy, dirty);
  QObject::connect(tbd, &QLineEdit::textEdited, tbd, dirty);
  // `clicked` and `textEdited` come from the operator only, not from setChecked or setText. That
  // is why loading blocks the spin boxes and the time edit but not these controls.
  QObject::connect(daily, &QCheckBox::clicked, daily, dirty);
  QObject::connect(logInput, &QCheckBox::clicked, logInput, dirty);
  QObject::connect(time, &QTimeEdit::userTimeChanged, time, dirty);
  QObject::connect(download, &QCheckBox::clicked, download, [this](bool checked) {
    EnableFantasyControls(checked);
    MarkDirty();
  });
  QObject::connect(todays, &QPushButton::clicked, todays, [this] { OnGetTodaysData(); });
  QObject::connect(defaults, &QPushButton::clicked, defaults, [this] { OnRestoreDefaults(); });

  // Loading below sets values through the same widgets: the signals above
  // must not count it as the operator's change.
  const QSignalBlocker blockRead(read), blockFantasy(fantasy), blockTime(time);
  EnableFantasyControls(false);
  if (Objects().empty()) return E_POINTER;
  // With several objects selected, the first one supplies the values shown; Apply later writes
  // them to the others too.
  ComPtr<IMLBDriver> driver = DriverOf(Objects().front().Get());
  if (!driver) return E_POINTER;

  // The flags are read for the eight levels before the first row is inserted, so a failure leaves
  // the grid without rows instead of half filled. The URL itself is not shown; a level whose URL
  // cannot be read ends the loading.
  std::array<LONG, kLevelCount> enabled{};
  for (LONG i = 0; i < kLevelCount; ++i) {
    Bstr url;
    HRESULT hr = driver->get_URL(i, url.Out());
    if (SUCCEEDED(hr)) hr = driver->get_URLEnabled(i, &enabled[static_cast<size_t>(i)]);
    if (FAILED(hr)) return hr;
  }
  for (int i = 0; i < kLevelCount; ++i) {
    // Rows are inserted in level order, so row number and level number are the same. ApplyLevels
    // and OnMonitorStream pass the row to the driver as the level.
    const int row = feedList_.InsertItem(i, QStringLiteral("Monitor..."));
    feedList_.SetItemText(row, 1, enabled[static_cast<size_t>(i)] ? QStringLiteral("true")
                                                                  : QStringLiteral("false"));
    feedList_.SetItemText(row, 2, QString::fromUtf16(kLevelNames[static_cast<size_t>(i)]));
  }

  LONG value = 0;
  HRESULT hr = driver->get_ReadInt(&value);
  if (FAILED(hr)) return hr;
  SpinEdit(read)->setText(QString::number(value));
  read->setValue(value);
  hr = driver->get_UpdateSchedule(&value);
  if (FAILED(hr)) return hr;
  daily->setChecked(value != 0);
  SYSTEMTIME when{};
  hr = driver->get_UpdateTime(&when);
  if (FAILED(hr)) return hr;
  // The remainders keep the hour within 0 to 23 and the minute within 0 to 59, so the QTime is
  // valid whatever the driver returns; hour 24, for instance, shows as 00. Seconds are dropped.
  time->setTime(QTime(when.wHour % 24, when.wMinute % 60));
  Bstr text;
  hr = driver->get_TBDText(text.Out());
  if (FAILED(hr)) return hr;
  tbd->setText(FromBstr(text));
  value = 0;
  // Unlike the settings above, a fantasy flag that cannot be read does not end the loading; it
  // counts as off.
  const bool downloading = SUCCEEDED(driver->get_DownloadMLBFantasyStats(&value)) && value != 0;
  download->setChecked(downloading);
  LONG interval = kDefaultFantasyInterval;
  // The default is assigned again because a failed call may have changed the variable.
  if (FAILED(driver->get_FantasyReadInt(&interval))) interval = kDefaultFantasyInterval;
  fantasy->setValue(interval);
  SpinEdit(fantasy)->setText(QString::number(interval));
  EnableFantasyControls(downloading);

  // The drivers post their time stamps here until the widget goes.
  if (widget_) {
    // Registering comes last, so an early return above leaves no driver with this window. The list
    // is cleared first so that a second load does not hold a driver twice.
    widget_->drivers.clear();
    for (const auto& object : Objects())
      if (ComPtr<IMLBDriver> each = DriverOf(object.Get())) {
        each->put_ConfigPropPageHandle(static_cast<LONG>(reinterpret_cast<std::uintptr_t>(window)));
        widget_->drivers.push_back(each);
      }
  }
  return S_OK;
}

void CMLBPPConfig::EnableFantasyControls(bool enable) {
  for (int id : {IDC_MLB_FANTASY_LABEL, IDC_MLB_FANTASY_INTERVAL, IDC_MLB_FANTASY_UNITS})
    if (auto* control = platform::FindControl<QWidget>(PageWidget(), id)) control->setEnabled(enable);
}

// For the monitor message wParam is the grid row, which is also the level. The time messages carry
// nothing that is used here beyond their kind.
LRESULT CMLBPPConfig::OnPageMessage(UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_CHANGEMLBDATA()) {
    // The check box alone governs the fantasy controls: it is what Apply stores.
    MarkDirty();
  } else if (message == WM_SHOW_STREAM_MON()) {
    OnMonitorStream(static_cast<int>(wParam));
  } else if (message == WM_UPDATE_SCORES_TIMESTAMP() || message == WM_UPDATE_STATS_TIMESTAMP()) {
    const int id =
        message == WM_UPDATE_SCORES_TIMESTAMP() ? IDC_MLB_SCORES_UPDATED : IDC_MLB_STATS_UPDATED;
    // The label shows the local time at which the message is handled, not a time sent by the
    // driver. If the conversion fails, the old text stays.
    std::tm now{};
    if (!platform::LocalTime(platform::CrtTime(), now)) return 0;
    if (auto* label = platform::FindControl<QLabel>(PageWidget(), id))
      label->setText(QString::fromStdString(platform::FormatTime("%c", now)));
  }
  return 0;
}

// The first failure ends the loop, so drivers after it get no monitor. A driver whose level is
// disabled is passed over without an error.
HRESULT CMLBPPConfig::OnMonitorStream(int row) {
  for (const auto& object : Objects()) {
    ComPtr<IMLBDriver> driver = DriverOf(object.Get());
    if (!driver) return E_POINTER;
    LONG enabled = 0;
    HRESULT hr = driver->get_URLEnabled(row, &enabled);
    if (FAILED(hr)) return hr;
    if (!enabled) continue;
    ComPtr<IZLStreamFile> stream;
    hr = driver->get_StreamPtr(row, stream.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    hr = OpenStreamMonitor(stream.Get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// One driver's failure does not keep the others from refetching: results are dropped, objects that
// are not MLB drivers are skipped, and the method returns S_OK.
HRESULT CMLBPPConfig::OnGetTodaysData() {
  platform::WaitCursor wait;
  // The refetch reports through the driver's own log and time stamps.
  for (const auto& object : Objects())
    if (ComPtr<IMLBDriver> driver = DriverOf(object.Get())) static_cast<void>(driver->GetTodaysData());
  return S_OK;
}

// Resets only the daily refresh and the read interval; the levels, the refresh time, the
// double-header text and the fantasy settings keep their values. The drivers see nothing of it
// until Apply.
HRESULT CMLBPPConfig::OnRestoreDefaults() {
  auto* daily = platform::FindControl<QCheckBox>(PageWidget(), IDC_MLB_UPDATE_DAILY);
  auto* read = platform::FindControl<QSpinBox>(PageWidget(), IDC_MLB_READ_INTERVAL);
  if (!daily || !read) return E_POINTER;
  daily->setChecked(true);
  {
    const QSignalBlocker block(read);
    read->setValue(kDefaultReadInterval);
    SpinEdit(read)->setText(QString::number(kDefaultReadInterval));
  }
  // Needed explicitly: setChecked emits no `clicked`, and the spin box's signals are blocked
  // above, so nothing else would mark the page as changed.
  MarkDirty();
  return S_OK;
}

HRESULT CMLBPPConfig::ApplyPage(QWidget& page) {
  platform::WaitCursor wait;
  // An unchanged page returns here, so running streams are not closed and reopened for nothing.
  if (!IsDirty()) return S_OK;
  for (const auto& object : Objects()) {
    ComPtr<IMLBDriver> driver = DriverOf(object.Get());
    if (!driver) return E_POINTER;
    // The streams go first because opening them is the step that depends on the connection, and
    // ApplyLevels puts its own changes back. The other settings of this driver are written only
    // once its streams have opened, and only a failure here brings up the connection message.
    HRESULT hr = ApplyLevels(*driver.Get(), page);
    if (FAILED(hr)) {
      MessageBoxW(PageWindow(), kConnectionFailed, u"Connection Failed", MB_OK | MB_ICONERROR);
      return hr;
    }
    hr = ApplySettings(*driver.Get(), page);
    if (FAILED(hr)) return hr;
  }
  // Reached only when the loop has gone through the selected objects without a failure.
  PostDataSaved();
  return S_OK;
}

HRESULT CMLBPPConfig::ApplyLevels(IMLBDriver& driver, QWidget& page) {
  auto* read = platform::FindControl<QSpinBox>(&page, IDC_MLB_READ_INTERVAL);
  if (!read) return E_POINTER;
  // Taken from the text and used twice below, for the driver's own interval and for the streams'
  // intervals, so that the two agree. An emptied box gives 0.
  const LONG interval = TextAsInteger(TypedText(read));

  // Everything this Apply may change, read before changing any of it.
  LONG oldReadInt = 0;
  HRESULT hr = driver.get_ReadInt(&oldReadInt);
  if (FAILED(hr)) return hr;
  std::array<LevelState, kLevelCount> old;
  // A failure in this loop returns without a restore, as nothing has been changed yet. A level
  // without a stream is accepted here and matters only if it is to be enabled.
  for (LONG i = 0; i < kLevelCount; ++i) {
    LevelState& level = old[static_cast<size_t>(i)];
    hr = driver.get_URLEnabled(i, &level.enabled);
    if (SUCCEEDED(hr)) hr = driver.get_StreamPtr(i, level.stream.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!level.stream) continue;
    VARIANT_BOOL open = VARIANT_FALSE;
    // A stream that cannot tell its state counts as closed, so it is neither closed below nor
    // reopened by the restore.
    level.open = SUCCEEDED(level.stream->get_IsOpen(&open)) && open != VARIANT_FALSE;
    level.stream->get_ReadPath(level.path.Out());
    level.stream->get_ReadInterval(&level.interval);
  }

  // Puts back what was read above and reopens the streams that were open.
  const auto restore = [&] {
    // Results are ignored from here on: the restore goes as far as it can, and the caller still
    // returns the error that led to it.
    driver.put_ReadInt(oldReadInt);
    for (LONG i = 0; i < kLevelCount; ++i) {
      LevelState& level = old[static_cast<size_t>(i)];
      driver.put_URLEnabled(i, level.enabled);
      if (!level.stream) continue;
      VARIANT_BOOL open = VARIANT_FALSE;
      // The state is asked again because the loop below may have opened or closed the stream since
      // it was read. If level 3 fails, for example, level 0 may already run with its new settings;
      // it is closed, given its old path and interval, and opened again if it was open before.
      if (SUCCEEDED(level.stream->get_IsOpen(&open)) && open != VARIANT_FALSE) level.stream->Close();
      level.stream->put_ReadPath(level.path.Get());
      level.stream->put_ReadInterval(level.interval);
      if (level.open) level.stream->Open();
    }
  };

  hr = driver.put_ReadInt(interval);
  if (FAILED(hr)) {
    restore();
    return hr;
  }
  for (LONG i = 0; i < kLevelCount; ++i) {
    // The grid's text is the only source for the flag; anything other than "true", in upper or
    // lower case, means disabled.
    const bool enable =
        feedList_.GetCellText(static_cast<int>(i), 1).compare(u"true", Qt::CaseInsensitive) == 0;
    LevelState& level = old[static_cast<size_t>(i)];
    hr = driver.put_URLEnabled(i, enable ? 1 : 0);
    // A level without a stream cannot be polled; a disabled one needs none.
    if (SUCCEEDED(hr) && enable && !level.stream) hr = E_POINTER;
    // The steps are chained through `hr`, so the first failure skips the rest of the level. An
    // open stream is closed even if its level stays enabled, because path and interval are set
    // anew before it opens. A disabled level stops after this step. `open` is set only where a
    // stream exists, so the pointer needs no test.
    if (SUCCEEDED(hr) && level.open) hr = level.stream->Close();
    if (SUCCEEDED(hr) && enable) {
      Bstr url;
      hr = driver.get_URL(i, url.Out());
      if (SUCCEEDED(hr)) hr = level.stream->put_ReadPath(url.Get());
      if (SUCCEEDED(hr)) hr = level.stream->put_ReadInterval(interval);
      if (SUCCEEDED(hr)) hr = level.stream->Open();
    }
    // Puts back the eight levels, not just the failed one, including later levels this loop has
    // not reached; those that were open are closed and opened again.
    if (FAILED(hr)) {
      restore();
      return hr;
    }
  }
  return S_OK;
}

HRESULT CMLBPPConfig::ApplySettings(IMLBDriver& driver, QWidget& page) {
  auto* daily = platform::FindControl<QCheckBox>(&page, IDC_MLB_UPDATE_DAILY);
  auto* time = platform::FindControl<QTimeEdit>(&page, IDC_MLB_UPDATE_TIME);
  auto* tbd = platform::FindControl<QLineEdit>(&page, IDC_MLB_TBD_TEXT);
  auto* download = platform::FindControl<QCheckBox>(&page, IDC_MLB_DOWNLOAD_FANTASY);
  auto* fantasy = platform::FindControl<QSpinBox>(&page, IDC_MLB_FANTASY_INTERVAL);
  if (!daily || !time || !tbd || !download || !fantasy) return E_POINTER;
  HRESULT hr = driver.put_UpdateSchedule(daily->isChecked() ? 1 : 0);
  if (FAILED(hr)) return hr;
  // Without a valid time the driver keeps the one it has.
  if (time->time().isValid()) {
    // The time on the driver's own date.
    hr = page_helpers::PutClearTime(driver, time->time());
    if (FAILED(hr)) return hr;
  }
  // The temporary Bstr lives until the end of the full statement, so the pointer stays valid
  // during the call.
  hr = driver.put_TBDText(Bstr(tbd->text().toStdU16String()).Get());
  if (FAILED(hr)) return hr;
  hr = driver.put_DownloadMLBFantasyStats(download->isChecked() ? 1 : 0);
  if (FAILED(hr)) return hr;
  // The text bypasses the spin box's lower limit, so the limit is applied again here: an emptied
  // box or "0" stores 1, and "15" stores 15.
  hr = driver.put_FantasyReadInt(std::max<LONG>(1, TextAsInteger(TypedText(fantasy))));
  if (FAILED(hr)) return hr;
  // E_FAIL only says that no download timer was running.
  hr = driver.StopFantasyStatsDownload();
  if (FAILED(hr) && hr != E_FAIL) return hr;
  return driver.StartFantasyStatsDownload();
}
