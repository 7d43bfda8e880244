/*
 * Lets the operator edit the watched folder, the read interval and the daily refresh of the
 * driver. CreatePageWidget builds the controls, LoadPage fills them from the first driver and then
 * connects their signals, and ApplyPage checks the input and writes it to the drivers. The methods
 * share no control pointers: they look controls up by the ids given at creation, so the two sides
 * must agree. Restore Defaults touches just the controls until Apply, while Get Current Schedule
 * calls the driver at once.
 */
#include "CNHLPPConfig.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>

#include "CNHLDriver.h"
#include "CSportsDriverModule.h"
#include "ConfigPageHelpers.h"
#include "DriverHelpers.h"
#include "Kiv2NHL.h"
#include "ModuleImages.h"
#include "platform/bstr.h"
#include "platform/commdlg.h"
#include "platform/dialogrecord.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

using page_helpers::DialogRect;
using page_helpers::Place;
using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{106, 105, 120, 121};
constexpr UINT kPicture = 201;

ComPtr<INHLDriver> DriverOf(IUnknown* object) {
  return page_helpers::DriverOf<INHLDriver>(object, IID_INHLDriver);
}

QString FromView(std::u16string_view text) {
  // The length is passed along because a view need not end in a null character.
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The interval as the operator typed it: a whole number of seconds from 1
// to 99, else 0. An empty edit would otherwise stop reading for good.
LONG TypedInterval(const QSpinBox& interval) {
  bool ok = false;
  const int value = interval.text().trimmed().toInt(&ok);
  // The text decides, not the box's value(): " 15 " gives 15, while "", "0", "100" and "abc" give
  // 0, which ApplyPage refuses.
  return ok && value >= 1 && value <= 99 ? value : 0;
}

}  // namespace

CNHLPPConfig::CNHLPPConfig() : DriverPageBase(ThisModule(), kResources) {}

QWidget* CNHLPPConfig::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* picture = Place(new QLabel(page), IDC_NHL_PICTURE, DialogRect(7, 7, 32, 32));
  picture->setPixmap(LoadModuleIcon(PageModule(), kPicture).pixmap(32, 32));
  Place(new QGroupBox(QStringLiteral("NHL Receiver"), page), 0, DialogRect(45, 7, 378, 80));
  Place(new QLabel(QStringLiteral("Path:"), page), 0, DialogRect(55, 24, 60, 9));
  Place(new QLineEdit(page), IDC_NHL_PATH, DialogRect(120, 22, 260, 14));
  Place(new QPushButton(QStringLiteral("..."), page), IDC_NHL_BROWSE, DialogRect(385, 22, 20, 14));
  Place(new QLabel(QStringLiteral("Read Interval (seconds):"), page), 0, DialogRect(55, 46, 90, 9));
  auto* interval = Place(new QSpinBox(page), IDC_NHL_READ_INTERVAL, DialogRect(150, 44, 40, 14));
  // QSpinBox clamps what it is given, so LoadPage shows a driver value outside the range as the
  // nearest end: 0 appears as 1 and 120 as 99.
  interval->setRange(1, 99);
  interval->setProperty("upDownId", IDC_NHL_READ_INTERVAL_SPIN);
  Place(new QPushButton(QStringLiteral("Restore Defaults"), page), IDC_NHL_RESTORE_DEFAULTS,
        DialogRect(320, 66, 90, 14));
  Place(new QGroupBox(QStringLiteral("Schedule"), page), 0, DialogRect(45, 95, 378, 60));
  Place(new QCheckBox(QStringLiteral("Auto-Refresh Schedule Daily At:"), page),
        IDC_NHL_UPDATE_DAILY, DialogRect(55, 110, 130, 12));
  auto* time = Place(new QTimeEdit(page), IDC_NHL_UPDATE_TIME, DialogRect(190, 108, 70, 14));
  time->setDisplayFormat(QStringLiteral("hh:mm"));
  Place(new QPushButton(QStringLiteral("Get Current Schedule"), page), IDC_NHL_GET_SCHEDULE,
        DialogRect(55, 132, 100, 14));
  return page;
}

void CNHLPPConfig::LoadPage(QWidget& page) {
  auto* path = platform::FindControl<QLineEdit>(&page, IDC_NHL_PATH);
  auto* interval = platform::FindControl<QSpinBox>(&page, IDC_NHL_READ_INTERVAL);
  auto* daily = platform::FindControl<QCheckBox>(&page, IDC_NHL_UPDATE_DAILY);
  auto* time = platform::FindControl<QTimeEdit>(&page, IDC_NHL_UPDATE_TIME);
  // Without its four inputs the page is neither filled nor connected.
  if (!path || !interval || !daily || !time) return;
  // The first object alone supplies the values shown, although ApplyPage writes them to all of
  // them.
  if (!Objects().empty()) {
    if (ComPtr<INHLDriver> driver = DriverOf(Objects().front().Get())) {
      Bstr folder;
      if (SUCCEEDED(driver->get_URL(folder.Out()))) path->setText(FromView(folder.View()));
      LONG value = 0;
      if (SUCCEEDED(driver->get_ReadInt(&value))) interval->setValue(value);
      value = 0;
      // A failed read shows as unchecked, the same as a stored 0.
      daily->setChecked(SUCCEEDED(driver->get_UpdateSchedule(&value)) && value != 0);
      // The remainders below keep hour and minute in QTime's range, so an hour of 24 is shown as
      // 0.
      SYSTEMTIME when{};
      if (SUCCEEDED(driver->get_UpdateTime(&when)))
        time->setTime(QTime(when.wHour % 24, when.wMinute % 60));
    }
  }
  // Changes from here on are the operator's; the loaded values leave the
  // page clean.
  const auto dirty = [this] { MarkDirty(); };
  // The control is also the context object of its connection, so the connection ends when the
  // control is destroyed.
  QObject::connect(path, &QLineEdit::textChanged, path, dirty);
  QObject::connect(interval, &QSpinBox::textChanged, interval, dirty);
  QObject::connect(daily, &QCheckBox::clicked, daily, dirty);
  QObject::connect(time, &QTimeEdit::timeChanged, time, dirty);
  if (auto* browse = platform::FindControl<QPushButton>(&page, IDC_NHL_BROWSE))
    QObject::connect(browse, &QPushButton::clicked, browse, [this] { OnBrowse(); });
  if (auto* restore = platform::FindControl<QPushButton>(&page, IDC_NHL_RESTORE_DEFAULTS))
    QObject::connect(restore, &QPushButton::clicked, restore, [this] { OnRestoreDefaults(); });
  if (auto* schedule = platform::FindControl<QPushButton>(&page, IDC_NHL_GET_SCHEDULE))
    QObject::connect(schedule, &QPushButton::clicked, schedule, [this] { OnGetCurrentSchedule(); });
}

void CNHLPPConfig::OnBrowse() {
  auto* path = platform::FindControl<QLineEdit>(PageWidget(), IDC_NHL_PATH);
  if (!path) return;
  OLECHAR name[kMaxPath] = {};
  BROWSEINFOW request{};
  request.hwndOwner = PageWindow();
  request.pszDisplayName = name;
  request.lpszTitle = u"Choose Directory";
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&request);
  // Null means that the operator cancelled; the path stays as it was.
  if (!chosen) return;
  OLECHAR folder[kMaxPath] = {};
  // A chosen item without a file system path leaves the edit alone. Otherwise the new text marks
  // the page dirty through textChanged.
  if (SHGetPathFromIDListW(chosen, folder)) path->setText(QString::fromUtf16(folder));
  // The shell allocates the item list and the caller has to free it, whether or not it gave a
  // path.
  CoTaskMemFree(chosen);
}

// Changes the controls and not the driver; the values take effect with Apply. The time of the
// daily refresh is left as it is.
void CNHLPPConfig::OnRestoreDefaults() {
  QWidget* page = PageWidget();
  auto* path = platform::FindControl<QLineEdit>(page, IDC_NHL_PATH);
  auto* interval = platform::FindControl<QSpinBox>(page, IDC_NHL_READ_INTERVAL);
  auto* daily = platform::FindControl<QCheckBox>(page, IDC_NHL_UPDATE_DAILY);
  if (!path || !interval || !daily) return;
  daily->setChecked(true);
  interval->setValue(static_cast<int>(CNHLDriver::kDefaultReadInt));
  path->setText(FromView(CNHLDriver::DefaultFolder()));
  // Needed besides the signals: setChecked does not emit clicked, and setValue and setText emit
  // nothing when the value is already the default.
  MarkDirty();
}

// Runs on this thread; the driver serialises it with its own passes. A
// schedule that could not be read is said here: the stored games were kept
// and the schedule page still shows them.
HRESULT CNHLPPConfig::OnGetCurrentSchedule() {
  if (Objects().empty()) return E_POINTER;
  ComPtr<INHLDriver> driver = DriverOf(Objects().front().Get());
  if (!driver) return E_POINTER;
  CSportsDriverModule& module = CSportsDriverModule::Instance();
  // Drops a text left by an earlier call, so that the one taken after the refresh belongs to this
  // refresh.
  static_cast<void>(module.TakeCallFailure());
  // Edits not yet applied play no part here, since nothing on this path writes them to the driver.
  const HRESULT hr = driver->RefreshSchedule();
  if (SUCCEEDED(hr)) return hr;
  std::u16string text = module.TakeCallFailure();
  if (text.empty())
    text = u"The schedule could not be read (" + HexCode(hr) + u"). The games stored are kept.";
  MessageBoxW(PageWindow(), text.c_str(), kScheduleCaption, MB_OK | MB_ICONERROR);
  return hr;
}

// A folder that is not there is taken only when the operator insists: the
// receiver may make it later.
bool CNHLPPConfig::ConfirmFolder(const std::u16string& folder) {
  if (!Objects().empty())
    if (ComPtr<INHLDriver> driver = DriverOf(Objects().front().Get())) {
      // The folder already in use passes without a question even if it is missing now, so changing
      // another setting brings no warning. The comparison is exact: a different letter case goes
      // on to the directory check.
      Bstr current;
      if (SUCCEEDED(driver->get_URL(current.Out())) && current.View() == folder) return true;
    }
  // An empty path does not count as an existing folder and leads to the question.
  if (!folder.empty() && PathIsDirectoryW(folder.c_str())) return true;
  const std::u16string text = u"The folder \"" + folder +
                              u"\" does not exist. No schedule or game summary can be read "
                              u"from it until it does.\n\nUse this folder anyway?";
  return MessageBoxW(PageWindow(), text.c_str(), u"Configure", MB_YESNO | MB_ICONWARNING) == IDYES;
}

HRESULT CNHLPPConfig::ApplyPage(QWidget& page) {
  platform::WaitCursor wait;
  if (!IsDirty()) return S_OK;
  auto* path = platform::FindControl<QLineEdit>(&page, IDC_NHL_PATH);
  auto* interval = platform::FindControl<QSpinBox>(&page, IDC_NHL_READ_INTERVAL);
  auto* daily = platform::FindControl<QCheckBox>(&page, IDC_NHL_UPDATE_DAILY);
  auto* time = platform::FindControl<QTimeEdit>(&page, IDC_NHL_UPDATE_TIME);
  if (!path || !interval || !daily || !time) return E_POINTER;
  // Interval and folder are both settled before the first write, so refused input leaves the
  // drivers unchanged.
  const LONG seconds = TypedInterval(*interval);
  if (seconds == 0) {
    MessageBoxW(PageWindow(), kIntervalMessage, u"Configure", MB_OK | MB_ICONERROR);
    return E_INVALIDARG;
  }
  const std::u16string typed = path->text().toStdU16String();
  // Declining returns before PostDataSaved, so the edits stay on the page to be corrected.
  if (!ConfirmFolder(typed)) return E_ABORT;
  const Bstr folder(typed);
  for (const auto& object : Objects()) {
    ComPtr<INHLDriver> driver = DriverOf(object.Get());
    if (!driver) return E_POINTER;
    // The first refusal stops the save with the page dirty.
    HRESULT hr = driver->put_URL(folder.Get());
    // A setting is written only if those before it were accepted. When a later driver refuses, the
    // ones earlier in the loop have already been written and reconnected.
    if (SUCCEEDED(hr)) hr = driver->put_ReadInt(seconds);
    if (SUCCEEDED(hr)) hr = driver->put_UpdateSchedule(daily->isChecked() ? 1 : 0);
    // An invalid time is skipped and the driver keeps the one it has.
    if (SUCCEEDED(hr) && time->time().isValid()) {
      hr = page_helpers::PutClearTime(*driver.Get(), time->time());
    }
    if (FAILED(hr)) return hr;
    // Comes after the writes, so that the driver reconnects with the new folder and interval in
    // place.
    driver->Reconnect();
  }
  PostDataSaved();
  return S_OK;
}
