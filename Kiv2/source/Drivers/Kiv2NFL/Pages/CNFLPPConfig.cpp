/*
 * Shows the driver's feed settings, composes the feed path from the choices and hands everything
 * to the drivers on Apply. Loading fills the controls from the first driver with signals blocked,
 * and only then connects the change handlers, so a freshly loaded page is clean. A change of
 * season, week or server marks the page dirty and composes the path again; a typed path or
 * interval only marks it dirty. Apply sends the shown values to each driver in turn and reports
 * the save once all have accepted them.
 */
#include "CNFLPPConfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include "Kiv2NFL.h"
#include "ModuleImages.h"
#include "NFLFeedAddresses.h"
#include "OpenStreamMonitor.h"
#include "platform/bstr.h"
#include "platform/clock.h"
#include "platform/dialogrecord.h"
#include "platform/module.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{104, 105, 107, 106};
constexpr UINT kPicture = 201;
// The position in this list is the season number that get_Season returns and ApplyFeedSettings
// receives, so the order must stay.
constexpr const char16_t* kSeasons[] = {u"Pre-Season", u"Regular Season", u"Post-Season"};

QRect DialogRect(int x, int y, int width, int height) {
  return QRect(platform::DialogUnitsToPixelsX(x), platform::DialogUnitsToPixelsY(y),
               platform::DialogUnitsToPixelsX(width), platform::DialogUnitsToPixelsY(height));
}

// Id 0 means no control id, as for labels, the picture and the group box, which are never looked
// up.
template <class T>
T* Place(T* control, int id, const QRect& rect) {
  if (id) platform::SetControlId(control, id);
  control->setGeometry(rect);
  return control;
}

// A null object or a failed QueryInterface both give an empty pointer, so callers test just the
// pointer.
template <class I>
ComPtr<I> As(IUnknown* object, const IID& iid) {
  ComPtr<I> result;
  if (!object || FAILED(object->QueryInterface(iid, result.ReleaseAndGetVoidAddressOf())))
    result.Reset();
  return result;
}

// The edit's text read as _wtoi reads it: blanks, a sign, leading digits;
// 0 for a text that is no number.
LONG TextAsInteger(const QString& text) {
  qsizetype at = 0;
  while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) ++at;
  // One sign at most is taken: "-12abc" gives -12, while "--5" stops at the second sign and gives
  // 0.
  bool negative = false;
  if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
  long long value = 0;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    value = value * 10 + (text[at].unicode() - u'0');
    // Held at the limit inside the loop, so the next multiplication by 10 cannot overflow however
    // many digits follow: "99999999999" gives 2147483647.
    if (value > 0x7fffffff) value = 0x7fffffff;
  }
  return static_cast<LONG>(negative ? -value : value);
}

}  // namespace

CNFLPPConfig::CNFLPPConfig() : DriverPageBase(ThisModule(), kResources) {}

// With a list of 4 weeks, a previous index 2 stays 2, 16 becomes 3, and -1 becomes 0.
int CNFLPPConfig::WeekAfterSeasonChange(int previousWeek, LONG season) {
  const int count = static_cast<int>(WeekList(season).size());
  if (count == 0) return -1;
  if (previousWeek < 0) return 0;
  return previousWeek < count ? previousWeek : count - 1;
}

QWidget* CNFLPPConfig::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* picture = Place(new QLabel(page), 0, DialogRect(7, 7, 32, 32));
  picture->setPixmap(LoadModuleIcon(PageModule(), kPicture).pixmap(32, 32));
  // Created before the controls it frames: they are siblings on the page, and a later sibling is
  // stacked above an earlier one.
  Place(new QGroupBox(QStringLiteral("NFL GSIS Server Info"), page), 0,
        DialogRect(45, 7, 378, 150));
  Place(new QLabel(QStringLiteral("Season:"), page), 0, DialogRect(55, 24, 50, 9));
  Place(new QComboBox(page), IDC_NFL_SEASON, DialogRect(110, 22, 100, 14));
  Place(new QLabel(QStringLiteral("Week:"), page), 0, DialogRect(220, 24, 30, 9));
  Place(new QComboBox(page), IDC_NFL_WEEK, DialogRect(255, 22, 100, 14));
  Place(new QLabel(QStringLiteral("Path:"), page), 0, DialogRect(55, 46, 50, 9));
  Place(new QLineEdit(page), IDC_NFL_PATH, DialogRect(110, 44, 300, 14));
  Place(new QLabel(QStringLiteral("(NOTE: Path is automatically generated based on Season and "
                                  "Week configurations.)"),
                   page),
        0, DialogRect(110, 60, 300, 9));
  Place(new QLabel(QStringLiteral("Read Interval:"), page), 0, DialogRect(55, 78, 50, 9));
  auto* interval = Place(new QSpinBox(page), IDC_NFL_READ_INTERVAL, DialogRect(110, 76, 40, 14));
  interval->setRange(0, 99);
  interval->setProperty("upDownId", IDC_NFL_READ_INTERVAL_SPIN);
  if (auto* edit = interval->findChild<QLineEdit*>()) edit->setMaxLength(2);
  Place(new QLabel(QStringLiteral("Seconds"), page), 0, DialogRect(155, 78, 40, 9));
  Place(new QCheckBox(QStringLiteral("Use backup GSIS Server"), page), IDC_NFL_USE_BACKUP,
        DialogRect(55, 98, 150, 12));
  Place(new QPushButton(QStringLiteral("Monitor Score Data"), page), IDC_NFL_MONITOR_SCORES,
        DialogRect(55, 125, 100, 14));
  Place(new QPushButton(QStringLiteral("Monitor Fantasy Data"), page), IDC_NFL_MONITOR_LEADERS,
        DialogRect(165, 125, 100, 14));
  return page;
}

// Refills without signals, so callers decide themselves whether to mark the page dirty and compose
// the path. An index outside the new list selects nothing.
void CNFLPPConfig::FillWeeks(LONG season, int selected) {
  auto* week = platform::FindControl<QComboBox>(PageWidget(), IDC_NFL_WEEK);
  if (!week) return;
  // Blockers nest: inside LoadPage the week box is already blocked, and this one restores that
  // state rather than unblocking it.
  const QSignalBlocker block(week);
  week->clear();
  for (const char16_t* entry : WeekList(season)) week->addItem(QString::fromUtf16(entry));
  week->setCurrentIndex(selected >= 0 && selected < week->count() ? selected : -1);
}

void CNFLPPConfig::LoadPage(QWidget& page) {
  auto* season = platform::FindControl<QComboBox>(&page, IDC_NFL_SEASON);
  auto* week = platform::FindControl<QComboBox>(&page, IDC_NFL_WEEK);
  auto* path = platform::FindControl<QLineEdit>(&page, IDC_NFL_PATH);
  auto* interval = platform::FindControl<QSpinBox>(&page, IDC_NFL_READ_INTERVAL);
  auto* backup = platform::FindControl<QCheckBox>(&page, IDC_NFL_USE_BACKUP);
  // The page is loaded with all five controls or not at all.
  if (!season || !week || !path || !interval || !backup) return;
  {
    const QSignalBlocker blocks[] = {QSignalBlocker(season), QSignalBlocker(week),
                                     QSignalBlocker(path), QSignalBlocker(interval),
                                     QSignalBlocker(backup)};
    for (const char16_t* text : kSeasons) season->addItem(QString::fromUtf16(text));
    // Adding the first entry to an empty combo box selects it. Clearing that keeps a load that
    // stops early from showing a season the driver never gave.
    season->setCurrentIndex(-1);
    LoadSettings(page);
  }
  // Changes from here on are the operator's; the loaded values leave the
  // page clean.
  QObject::connect(season, &QComboBox::currentIndexChanged, season, [this] { OnSeasonChanged(); });
  QObject::connect(week, &QComboBox::currentIndexChanged, week, [this] {
    MarkDirty();
    ComposePath();
  });
  QObject::connect(backup, &QCheckBox::toggled, backup, [this] {
    MarkDirty();
    ComposePath();
  });
  // Also runs when ComposePath puts a different address into the edit, since setText emits
  // textChanged.
  QObject::connect(path, &QLineEdit::textChanged, path, [this] { MarkDirty(); });
  QObject::connect(interval, &QSpinBox::textChanged, interval, [this] { MarkDirty(); });
  // The slot numbers are those ApplyFeedSettings reports back in failedStream: 0 for scores, 1 for
  // leaders.
  if (auto* scores = platform::FindControl<QPushButton>(&page, IDC_NFL_MONITOR_SCORES))
    QObject::connect(scores, &QPushButton::clicked, scores, [this] { OnMonitor(0); });
  if (auto* leaders = platform::FindControl<QPushButton>(&page, IDC_NFL_MONITOR_LEADERS))
    QObject::connect(leaders, &QPushButton::clicked, leaders, [this] { OnMonitor(1); });
}

// A setting that cannot be read stops the loading there.
HRESULT CNFLPPConfig::LoadSettings(QWidget& page) {
  // Only the first driver's settings are shown, though Apply writes them to every driver of the
  // page.
  if (Objects().empty()) return S_OK;
  ComPtr<INFLDriver> driver = As<INFLDriver>(Objects().front().Get(), IID_INFLDriver);
  if (!driver) return E_POINTER;
  auto* season = platform::FindControl<QComboBox>(&page, IDC_NFL_SEASON);
  auto* path = platform::FindControl<QLineEdit>(&page, IDC_NFL_PATH);
  auto* interval = platform::FindControl<QSpinBox>(&page, IDC_NFL_READ_INTERVAL);
  auto* backup = platform::FindControl<QCheckBox>(&page, IDC_NFL_USE_BACKUP);
  LONG value = 0;
  HRESULT hr = driver->get_Season(&value);
  if (FAILED(hr)) return hr;
  // A season outside the list counts as none: with three entries, 3 becomes -1. The week list
  // below is filled for this corrected index, not the raw value.
  const LONG seasonIndex = value >= 0 && value < season->count() ? value : -1;
  season->setCurrentIndex(static_cast<int>(seasonIndex));
  hr = driver->get_Week(&value);
  if (FAILED(hr)) return hr;
  // The season has to be settled first, because it decides which weeks the driver's week index
  // refers to.
  FillWeeks(seasonIndex, static_cast<int>(value));
  Bstr url;
  hr = driver->get_URL(url.Out());
  if (FAILED(hr)) return hr;
  path->setText(QString::fromUtf16(url.View().data(), static_cast<qsizetype>(url.View().size())));
  hr = driver->get_ReadInt(&value);
  if (FAILED(hr)) return hr;
  interval->setValue(static_cast<int>(value));
  if (auto* edit = interval->findChild<QLineEdit*>()) edit->setText(QString::number(value));
  hr = driver->get_UseBackupServer(&value);
  if (FAILED(hr)) return hr;
  backup->setChecked(value != 0);
  return S_OK;
}

void CNFLPPConfig::OnSeasonChanged() {
  auto* season = platform::FindControl<QComboBox>(PageWidget(), IDC_NFL_SEASON);
  auto* week = platform::FindControl<QComboBox>(PageWidget(), IDC_NFL_WEEK);
  if (!season || !week) return;
  const LONG chosen = season->currentIndex();
  // The old week index is read as an argument before FillWeeks clears the list; afterwards it
  // would be lost.
  FillWeeks(chosen, WeekAfterSeasonChange(week->currentIndex(), chosen));
  MarkDirty();
  ComposePath();
}

void CNFLPPConfig::ComposePath() {
  QWidget* page = PageWidget();
  auto* season = platform::FindControl<QComboBox>(page, IDC_NFL_SEASON);
  auto* week = platform::FindControl<QComboBox>(page, IDC_NFL_WEEK);
  auto* backup = platform::FindControl<QCheckBox>(page, IDC_NFL_USE_BACKUP);
  auto* path = platform::FindControl<QLineEdit>(page, IDC_NFL_PATH);
  if (!season || !week || !backup || !path) return;
  // Takes list positions, not texts, and -1 when nothing is selected. The current time goes in as
  // well.
  const std::optional<std::u16string> address =
      ComposeScoresAddress(season->currentIndex(), week->currentIndex(), backup->isChecked(),
                           platform::WallClockNow().tv_sec);
  if (!address) return;
  path->setText(QString::fromUtf16(address->data(), static_cast<qsizetype>(address->size())));
}

HRESULT CNFLPPConfig::OnMonitor(LONG slot) {
  for (const auto& object : Objects()) {
    ComPtr<INFLDriver> driver = As<INFLDriver>(object.Get(), IID_INFLDriver);
    // An object that is no NFL driver is passed over here, whereas ApplyPage fails on one.
    if (!driver) continue;
    ComPtr<IZLStreamFile> stream;
    HRESULT hr = driver->get_StreamPtr(slot, stream.ReleaseAndGetAddressOf());
    // The first failure ends the loop, so the drivers after it get no monitor.
    if (FAILED(hr)) return hr;
    // Without the monitor sheet nothing opens, and nothing is said.
    hr = OpenStreamMonitor(stream.Get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CNFLPPConfig::ApplyPage(QWidget& page) {
  platform::WaitCursor wait;
  if (!IsDirty()) return S_OK;
  auto* season = platform::FindControl<QComboBox>(&page, IDC_NFL_SEASON);
  auto* week = platform::FindControl<QComboBox>(&page, IDC_NFL_WEEK);
  auto* path = platform::FindControl<QLineEdit>(&page, IDC_NFL_PATH);
  auto* interval = platform::FindControl<QSpinBox>(&page, IDC_NFL_READ_INTERVAL);
  auto* backup = platform::FindControl<QCheckBox>(&page, IDC_NFL_USE_BACKUP);
  if (!season || !week || !path || !interval || !backup) return E_POINTER;
  const Bstr url(path->text().toStdU16String());
  // Read from the text rather than the spin box's value, so an emptied edit counts as 0.
  const LONG seconds = TextAsInteger(interval->text());
  for (const auto& object : Objects()) {
    ComPtr<INFLDriver> driver = As<INFLDriver>(object.Get(), IID_INFLDriver);
    ComPtr<INFLFeedSettings> feeds = As<INFLFeedSettings>(object.Get(), IID_INFLFeedSettings);
    // Both interfaces are required before anything is sent to this object.
    if (!driver || !feeds) return E_POINTER;
    // Starts at a value that names no stream, so a failure not tied to a feed returns its code
    // without a message box.
    LONG failedStream = -1;
    // All settings go in one call, so the driver can take or refuse them together.
    const HRESULT hr =
        feeds->ApplyFeedSettings(url.Get(), seconds, season->currentIndex(), week->currentIndex(),
                                 backup->isChecked() ? 1 : 0, &failedStream);
    if (FAILED(hr)) {
      if (failedStream == 0 || failedStream == 1)
        MessageBoxW(PageWindow(), failedStream == 0 ? kScoresFailed : kLeadersFailed,
                    u"Connection Failed", MB_OK | MB_ICONERROR);
      // Ends the loop before PostDataSaved; drivers later in the list are not asked.
      return hr;
    }
  }
  PostDataSaved();
  return S_OK;
}
