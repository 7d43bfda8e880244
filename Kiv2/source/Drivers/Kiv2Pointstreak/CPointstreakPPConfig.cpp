/*
 * Builds a driver's settings page from Qt widgets, fills it from the first driver object and
 * writes it back through IPointstreakDriver. CreatePageWidget gives the controls ids, and LoadPage
 * and ApplyPage lead to code that finds them again by those ids. Loading also connects the
 * controls to the dirty flag, without which ApplyPage returns at once. ApplyDriver stores the
 * account first, reads it back, and then closes, reconfigures and reopens the league streams slot
 * by slot. The row number in the league grid serves as the driver's slot number throughout, so the
 * rows must stay in slot order.
 */
#include "CPointstreakPPConfig.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableView>
#include <QTimeEdit>

#include <string>

#include "ConfigPageHelpers.h"
#include "CPointstreakDriver.h"
#include "OpenStreamMonitor.h"
#include "PageHelpers.h"
#include "PointstreakPageEditors.h"
#include "platform/bstr.h"
#include "platform/dialogrecord.h"
#include "platform/module.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

using page_helpers::DialogRect;
using page_helpers::FromBstr;
using page_helpers::Place;
using page_helpers::PlaceDriverPicture;
using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{115, 116, 118, 117};
constexpr LONG kMinReadInterval = CPointstreakDriver::kMinReadInt;

constexpr const char16_t* kConnectionFailed =
    u"Connection to Pointstreak failed.  Check your internet connection and settings.\n"
    u"A proxy or firewall may be blocking Relaymark4000.  Your changes were not applied.";

ComPtr<IPointstreakDriver> DriverOf(IUnknown* object) {
  return page_helpers::DriverOf<IPointstreakDriver>(object, IID_IPointstreakDriver);
}

// The spin box's inner editor, found as its child because QAbstractSpinBox keeps lineEdit()
// protected. It gives access to the text as typed, which can differ from value() while an entry is
// unfinished.
QLineEdit* SpinEdit(QSpinBox* spin) { return spin->findChild<QLineEdit*>(); }

// The interval as typed (the spin box lets "1" stand while it is typed): at
// most two digits; anything else, and anything below 3, is the minimum.
LONG TypedInterval(const QString& text) {
  // For example, " 12 " gives 12 and "07" gives 7, while "2", "7a" and "150" each give
  // kMinReadInterval.
  const QString typed = text.trimmed();
  if (typed.isEmpty() || typed.size() > 2) return kMinReadInterval;
  // After this loop the text is one or two ASCII digits, so the conversion below cannot fail or
  // overflow and yields 0 to 99.
  for (const QChar c : typed)
    if (c < u'0' || c > u'9') return kMinReadInterval;
  const LONG value = typed.toLong();
  return value < 3 ? kMinReadInterval : value;
}

// The slot's label in the league list: its feed code, but the name the
// league plays under for "CSHL".
QString SlotLabel(int slot) {
  // The slot indexes the table unchecked, so callers must pass 0 to kSlotCount - 1. The conversion
  // below passes the view's length and so needs no terminating null.
  const std::u16string_view code = CPointstreakDriver::kFeedCodes[static_cast<size_t>(slot)];
  if (code == u"CSHL") return QStringLiteral("NA3HL");
  return QString::fromUtf16(code.data(), static_cast<qsizetype>(code.size()));
}

}  // namespace

CPointstreakPPConfig::CPointstreakPPConfig() : DriverPageBase(ThisModule(), kResources) {
  leagues_.SetEditorTable(PointstreakPageEditors());
  leagues_.m_nPageKind = pointstreak_page_kind::kConfiguration;
  // Both connections use the grid as their context object. It is a member of this page, so the
  // lambdas stop being called when the grid is destroyed and never outlive the captured pointer.
  QObject::connect(&leagues_, &CPageGridCtrl::cellChanged, &leagues_, [this] { MarkDirty(); });
  QObject::connect(&leagues_, &CPageGridCtrl::cellAction, &leagues_, [this](int row, int column) {
    if (column == 0) OnMonitorStream(row);
  });
}

// The ids given to Place are what OnInitDialog and ApplyDriver later search for, so a control that
// loses its id makes both return E_POINTER. Labels and the group box get 0 because nothing looks
// them up. The widgets are children of the page, which deletes them with itself.
QWidget* CPointstreakPPConfig::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  PlaceDriverPicture(page, PageModule(), QStringLiteral("Pointstreak"), DialogRect(0, 0, 450, 30));
  Place(new QGroupBox(QStringLiteral("Pointstreak Server Information"), page), 0,
        DialogRect(7, 36, 436, 184));
  Place(new QLabel(QStringLiteral("Username:"), page), 0, DialogRect(17, 53, 50, 9));
  Place(new QLineEdit(page), IDC_POINTSTREAK_USER, DialogRect(70, 50, 110, 14));
  Place(new QLabel(QStringLiteral("Password:"), page), 0, DialogRect(17, 72, 50, 9));
  auto* password =
      Place(new QLineEdit(page), IDC_POINTSTREAK_PASSWORD, DialogRect(70, 69, 110, 14));
  platform::MakeSecretEdit(password);
  Place(new QCheckBox(QStringLiteral("Save the password"), page), IDC_POINTSTREAK_SAVE_PASSWORD,
        DialogRect(70, 87, 110, 12));
  Place(new QLabel(QStringLiteral("Read Interval:"), page), 0, DialogRect(17, 108, 50, 9));
  auto* read =
      Place(new QSpinBox(page), IDC_POINTSTREAK_READ_INTERVAL, DialogRect(70, 105, 40, 14));
  read->setRange(kMinReadInterval, 99);
  read->setAlignment(Qt::AlignRight);
  // Two characters are enough for the upper bound of 99, and TypedInterval would turn anything
  // longer into the minimum.
  SpinEdit(read)->setMaxLength(2);
  Place(new QLabel(QStringLiteral("Minutes"), page), 0, DialogRect(114, 108, 40, 9));
  Place(new QCheckBox(QStringLiteral("Clear Schedule Daily at:"), page),
        IDC_POINTSTREAK_CLEAR_DAILY, DialogRect(17, 130, 100, 12));
  auto* time = Place(new QTimeEdit(page), IDC_POINTSTREAK_CLEAR_TIME, DialogRect(120, 129, 60, 14));
  time->setDisplayFormat(QStringLiteral("hh:mm"));
  auto* list = Place(new QTableView(page), IDC_POINTSTREAK_LEAGUES, DialogRect(200, 50, 220, 160));
  list->verticalHeader()->hide();
  return page;
}

void CPointstreakPPConfig::LoadPage(QWidget& page) { OnInitDialog(page); }

// Connects the controls first and then reads the first object's settings, even if the page serves
// several. It returns 1 when everything was loaded and 0 when there is no object; a failing read
// returns its error at once and leaves the controls filled so far.
LRESULT CPointstreakPPConfig::OnInitDialog(QWidget& page) {
  auto* list = platform::FindControl<QTableView>(&page, IDC_POINTSTREAK_LEAGUES);
  auto* user = platform::FindControl<QLineEdit>(&page, IDC_POINTSTREAK_USER);
  auto* password = platform::FindControl<QLineEdit>(&page, IDC_POINTSTREAK_PASSWORD);
  auto* save = platform::FindControl<QCheckBox>(&page, IDC_POINTSTREAK_SAVE_PASSWORD);
  auto* read = platform::FindControl<QSpinBox>(&page, IDC_POINTSTREAK_READ_INTERVAL);
  auto* daily = platform::FindControl<QCheckBox>(&page, IDC_POINTSTREAK_CLEAR_DAILY);
  auto* time = platform::FindControl<QTimeEdit>(&page, IDC_POINTSTREAK_CLEAR_TIME);
  if (!list || !user || !password || !save || !read || !daily || !time) return E_POINTER;

  leagues_.SubclassWindow(list);
  leagues_.SetRowHeader(true);
  leagues_.SetOptions(CGridListCtrl::kCheckBoxCells);
  leagues_.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE);
  passwordEdited_ = false;

  // The operator's changes from here on; what is loaded below leaves the
  // page clean.
  const auto dirty = [this] { MarkDirty(); };
  // textEdited, like clicked on the check boxes, fires for the operator's input but not for
  // setText or setChecked, so the loading below does not trigger it.
  QObject::connect(user, &QLineEdit::textEdited, user, dirty);
  QObject::connect(password, &QLineEdit::textEdited, password, [this] {
    passwordEdited_ = true;
    MarkDirty();
  });
  // valueChanged alone would miss text that does not yet form an accepted value, so the inner
  // editor is watched as well.
  QObject::connect(SpinEdit(read), &QLineEdit::textEdited, read, dirty);
  QObject::connect(read, &QSpinBox::valueChanged, read, dirty);
  QObject::connect(save, &QCheckBox::clicked, save, dirty);
  QObject::connect(daily, &QCheckBox::clicked, daily, dirty);
  QObject::connect(time, &QTimeEdit::userTimeChanged, time, dirty);
  // These two controls also signal when set from code, so they are blocked while loading. The
  // blockers release them on every return path.
  const QSignalBlocker blockRead(read), blockTime(time);

  if (Objects().empty()) return 0;
  ComPtr<IPointstreakDriver> driver = DriverOf(Objects().front().Get());
  if (!driver) return E_POINTER;

  Bstr text;
  HRESULT hr = driver->get_Usn(text.Out());
  if (FAILED(hr)) return hr;
  if (!text.View().empty()) user->setText(FromBstr(text));
  LONG value = 0;
  if (FAILED(hr = driver->get_SavePsw(&value))) return hr;
  save->setChecked(value != 0);
  // With the flag off the password is not fetched, so the field stays empty even if the driver
  // holds one.
  if (value != 0) {
    Bstr secret;
    if (FAILED(hr = driver->get_Psw(secret.Out()))) return hr;
    if (!secret.View().empty()) password->setText(FromBstr(secret));
  }
  if (FAILED(hr = driver->get_ReadInt(&value))) return hr;
  if (value < kMinReadInterval) value = kMinReadInterval;
  read->setValue(value);
  SpinEdit(read)->setText(QString::number(value));
  if (FAILED(hr = driver->get_UpdateSchedule(&value))) return hr;
  daily->setChecked(value != 0);
  SYSTEMTIME when{};
  if (FAILED(hr = driver->get_UpdateTime(&when))) return hr;
  // The remainders keep the time valid for QTime: an hour of 24 becomes 0 and a minute of 61
  // becomes 1. Seconds are dropped.
  time->setTime(QTime(when.wHour % 24, when.wMinute % 60));

  // The column numbers matter elsewhere: the constructor treats an action in column 0 as a monitor
  // request, and ApplyDriver reads the enabled state from the text of column 1.
  leagues_.InsertColumn(0, QString(), LVCFMT_LEFT, 70);
  leagues_.InsertColumn(1, QStringLiteral("Enabled"), LVCFMT_CENTER, 60);
  leagues_.InsertColumn(2, QStringLiteral("League"), LVCFMT_CENTER, 70);
  for (int slot = 0; slot < CPointstreakDriver::kSlotCount; ++slot) {
    LONG enabled = 0;
    if (FAILED(hr = driver->get_URLEnabled(slot, &enabled))) return hr;
    const int row = leagues_.InsertItem(slot, QStringLiteral("Monitor..."));
    leagues_.SetItemText(row, 1, enabled ? QStringLiteral("true") : QStringLiteral("false"));
    leagues_.SetItemText(row, 2, SlotLabel(slot));
  }
  // Reached only after every read succeeded. The grid is not under a signal blocker, so a
  // cellChanged raised while filling it would have marked the page dirty.
  MarkClean();
  return 1;
}

// The flag stored in the driver decides, not the check box in the grid: a league that was just
// ticked opens no monitor until the change has been applied.
HRESULT CPointstreakPPConfig::OnMonitorStream(int row) {
  for (const auto& object : Objects()) {
    ComPtr<IPointstreakDriver> driver = DriverOf(object.Get());
    if (!driver) return E_POINTER;
    LONG enabled = 0;
    HRESULT hr = driver->get_URLEnabled(row, &enabled);
    if (FAILED(hr)) return hr;
    if (!enabled) return S_OK;
    ComPtr<IZLStreamFile> stream;
    if (FAILED(hr = driver->get_StreamPtr(row, stream.ReleaseAndGetAddressOf()))) return hr;
    if (FAILED(hr = OpenStreamMonitor(stream.Get()))) return hr;
  }
  return S_OK;
}

// Hands back the code it was given, so that a caller can report and return in one statement and
// the apply still ends as failed.
HRESULT CPointstreakPPConfig::ReportConnectionFailure(HRESULT hr) {
  MessageBoxW(PageWindow(), kConnectionFailed, u"Connection Failed", MB_OK | MB_ICONHAND);
  return hr;
}

// Applies the same page to each object in turn. The first failure ends the loop, so PostDataSaved
// is reached only when all of them succeeded.
HRESULT CPointstreakPPConfig::ApplyPage(QWidget& page) {
  platform::WaitCursor wait;
  if (!IsDirty()) return S_OK;
  for (const auto& object : Objects()) {
    ComPtr<IPointstreakDriver> driver = DriverOf(object.Get());
    if (!driver) return E_POINTER;
    const HRESULT hr = ApplyDriver(*driver.Get(), page);
    if (FAILED(hr)) return hr;
  }
  PostDataSaved();
  return S_OK;
}

// Writes the page to one driver and restarts its streams. The order matters: the account and
// interval must be stored before they are read back for the streams, and the schedule settings
// follow only once the league loop has finished without an error.
HRESULT CPointstreakPPConfig::ApplyDriver(IPointstreakDriver& driver, QWidget& page) {
  auto* user = platform::FindControl<QLineEdit>(&page, IDC_POINTSTREAK_USER);
  auto* password = platform::FindControl<QLineEdit>(&page, IDC_POINTSTREAK_PASSWORD);
  auto* save = platform::FindControl<QCheckBox>(&page, IDC_POINTSTREAK_SAVE_PASSWORD);
  auto* read = platform::FindControl<QSpinBox>(&page, IDC_POINTSTREAK_READ_INTERVAL);
  auto* daily = platform::FindControl<QCheckBox>(&page, IDC_POINTSTREAK_CLEAR_DAILY);
  auto* time = platform::FindControl<QTimeEdit>(&page, IDC_POINTSTREAK_CLEAR_TIME);
  if (!user || !password || !save || !read || !daily || !time) return E_POINTER;

  // The account: a refused value stops here, and the page stays dirty.
  HRESULT hr = driver.put_Usn(Bstr(user->text().toStdU16String()).Get());
  if (FAILED(hr)) return hr;
  // The short circuit skips put_Psw for an untouched field. The temporary Bstr lives until the end
  // of the full expression, so the pointer is valid during the call.
  if (passwordEdited_ && FAILED(hr = driver.put_Psw(Bstr(password->text().toStdU16String()).Get())))
    return hr;
  if (FAILED(hr = driver.put_SavePsw(save->isChecked() ? 1 : 0))) return hr;
  // The text is used instead of value(), which still holds the last accepted number while an entry
  // such as "1" is unfinished.
  if (FAILED(hr = driver.put_ReadInt(TypedInterval(read->text())))) return hr;

  // The streams take the account as the driver now holds it.
  LONG interval = 0;
  Bstr account;
  Bstr secret;
  if (FAILED(hr = driver.get_ReadInt(&interval))) return hr;
  if (FAILED(hr = driver.get_Usn(account.Out()))) return hr;
  // The field can be empty when the password was not shown, so the streams must get the driver's
  // copy instead of the field's text.
  if (FAILED(hr = driver.get_Psw(secret.Out()))) return hr;

  for (int slot = 0; slot < CPointstreakDriver::kSlotCount; ++slot) {
    const bool enable = leagues_.GetCellText(slot, 1).compare(u"true", Qt::CaseInsensitive) == 0;
    if (FAILED(hr = driver.put_URLEnabled(slot, enable ? 1 : 0))) return hr;
    ComPtr<IZLStreamFile> stream;
    if (FAILED(hr = driver.get_StreamPtr(slot, stream.ReleaseAndGetAddressOf()))) return hr;
    // The call can succeed and still give no stream, so the pointer is tested apart from hr.
    if (!stream) {
      // A disabled league needs no stream; an enabled one cannot poll without.
      if (enable) return ReportConnectionFailure(E_POINTER);
      continue;
    }
    VARIANT_BOOL open = VARIANT_FALSE;
    if (FAILED(hr = stream->get_IsOpen(&open))) return hr;
    // An open stream is closed in either case. A disabled league then stays closed, and an enabled
    // one takes its new path, interval and account while closed and starts with them at Open.
    if (open != VARIANT_FALSE && FAILED(hr = stream->Close())) return hr;
    if (!enable) continue;
    std::u16string address;
    if (FAILED(hr = CPointstreakDriver::GetFeedAddress(slot, address)))
      return ReportConnectionFailure(hr);
    if (FAILED(hr = stream->put_ReadPath(Bstr(address).Get()))) return hr;
    // The page and the driver count minutes and the stream counts seconds: an interval of 5
    // becomes 300.
    if (FAILED(hr = stream->put_ReadInterval(interval * 60))) return hr;
    if (FAILED(hr = stream->put_ReadUser(account.Get()))) return hr;
    if (FAILED(hr = stream->put_ReadPassword(secret.Get()))) return hr;
    // A failed open ends the apply here, so later slots and the schedule settings below are not
    // written.
    if (FAILED(hr = stream->Open())) return ReportConnectionFailure(hr);
  }

  if (FAILED(hr = driver.put_UpdateSchedule(daily->isChecked() ? 1 : 0))) return hr;
  // An invalid time is skipped, and the driver keeps the one it has.
  if (time->time().isValid()) {
    // The time on the driver's own date.
    if (FAILED(hr = page_helpers::PutClearTime(driver, time->time()))) return hr;
  }
  return S_OK;
}
