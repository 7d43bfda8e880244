#include "CSTATSPPConfig.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>

#include "ConfigPageHelpers.h"
#include "ImportFileIntoDrivers.h"
#include "Kiv2STATS.h"
#include "ModuleImages.h"
#include "PageHelpers.h"
#include "platform/bstr.h"
#include "platform/dialogrecord.h"
#include "platform/module.h"
#include "platform/qt_dialogs.h"

using page_helpers::FromBstr;
using page_helpers::DialogRect;
using page_helpers::Place;
using page_helpers::PlaceDriverPicture;
using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{117, 118, 120, 119};

ComPtr<ISTATSDriver> DriverOf(IUnknown* object) {
  return page_helpers::DriverOf<ISTATSDriver>(object, IID_ISTATSDriver);
}

}  // namespace

CSTATSPPConfig::CSTATSPPConfig() : DriverPageBase(ThisModule(), kResources) {}

QWidget* CSTATSPPConfig::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  PlaceDriverPicture(page, PageModule(), QStringLiteral("STATS"), DialogRect(7, 4, 200, 30));
  Place(new QGroupBox(QStringLiteral("STATS Server Information"), page), 0,
        DialogRect(7, 40, 416, 64));
  Place(new QLabel(QStringLiteral("Username:"), page), 0, DialogRect(15, 55, 60, 9));
  Place(new QLineEdit(page), IDC_STATS_USER, DialogRect(80, 53, 150, 14));
  Place(new QLabel(QStringLiteral("Password:"), page), 0, DialogRect(15, 77, 60, 9));
  auto* password = Place(new QLineEdit(page), IDC_STATS_PASSWORD, DialogRect(80, 75, 150, 14));
  platform::MakeSecretEdit(password);
  Place(new QLabel(QStringLiteral("Connection Status:"), page), 0, DialogRect(250, 55, 90, 9));
  const QPixmap off = LoadModuleIcon(PageModule(), IDI_STATS_LIGHT_OFF).pixmap(16, 16);
  Place(new QLabel(page), IDC_STATS_CONNECTION_LIGHT, DialogRect(350, 53, 12, 12))->setPixmap(off);
  Place(new QLabel(QStringLiteral("FILE_LIST.XML Status:"), page), 0, DialogRect(250, 77, 90, 9));
  Place(new QLabel(page), IDC_STATS_FILE_LIST_LIGHT, DialogRect(350, 75, 12, 12))->setPixmap(off);
  Place(new QCheckBox(QStringLiteral("Clear Schedule Daily at:"), page), IDC_STATS_CLEAR_DAILY,
        DialogRect(15, 118, 110, 12));
  auto* time = Place(new QTimeEdit(page), IDC_STATS_CLEAR_TIME, DialogRect(130, 116, 70, 14));
  time->setDisplayFormat(QStringLiteral("hh:mm"));
  time->setAlignment(Qt::AlignRight);
  Place(new QCheckBox(QStringLiteral("Log Input Data"), page), IDC_STATS_LOG_INPUT,
        DialogRect(15, 140, 110, 12));
  Place(new QPushButton(QStringLiteral("Import File..."), page), IDC_STATS_IMPORT,
        DialogRect(330, 200, 90, 14));
  return page;
}

void CSTATSPPConfig::LoadPage(QWidget& page) { OnInitDialog(page); }

BOOL CSTATSPPConfig::OnInitDialog(QWidget& page) {
  auto* user = platform::FindControl<QLineEdit>(&page, IDC_STATS_USER);
  auto* password = platform::FindControl<QLineEdit>(&page, IDC_STATS_PASSWORD);
  auto* clearDaily = platform::FindControl<QCheckBox>(&page, IDC_STATS_CLEAR_DAILY);
  auto* time = platform::FindControl<QTimeEdit>(&page, IDC_STATS_CLEAR_TIME);
  auto* logInput = platform::FindControl<QCheckBox>(&page, IDC_STATS_LOG_INPUT);
  if (!user || !password || !clearDaily || !time || !logInput) return FALSE;
  const BOOL loaded = LoadSettings(user, password, clearDaily, time, logInput);

  // Changes from here on are the operator's (the loaded values leave the
  // page clean); a page without a driver still takes them, and its Apply
  // then says that there is no driver.
  const auto dirty = [this] { MarkDirty(); };
  QObject::connect(user, &QLineEdit::textChanged, user, dirty);
  QObject::connect(password, &QLineEdit::textChanged, password, dirty);
  QObject::connect(clearDaily, &QCheckBox::clicked, clearDaily, dirty);
  QObject::connect(logInput, &QCheckBox::clicked, logInput, dirty);
  QObject::connect(time, &QTimeEdit::timeChanged, time, dirty);
  if (auto* import = platform::FindControl<QPushButton>(&page, IDC_STATS_IMPORT))
    QObject::connect(import, &QPushButton::clicked, import, [this] { OnImportFile(); });
  if (!loaded) return FALSE;

  auto* timer = new QTimer(&page);
  timer->setInterval(m_refreshPeriodMs);
  QObject::connect(timer, &QTimer::timeout, &page, [this] {
    if (!Objects().empty()) RefreshStatusIcons();
  });
  timer->start();
  RefreshStatusIcons();
  return TRUE;
}

BOOL CSTATSPPConfig::LoadSettings(QLineEdit* user, QLineEdit* password, QCheckBox* clearDaily,
                                  QTimeEdit* time, QCheckBox* logInput) {
  if (Objects().empty()) return FALSE;
  ComPtr<ISTATSDriver> driver = DriverOf(Objects().front().Get());
  if (!driver) return FALSE;
  Bstr text;
  if (SUCCEEDED(driver->get_Usn(text.Out())) && !text.View().empty()) user->setText(FromBstr(text));
  Bstr secret;
  if (SUCCEEDED(driver->get_Psw(secret.Out())) && !secret.View().empty())
    password->setText(FromBstr(secret));
  LONG value = 0;
  logInput->setChecked(SUCCEEDED(driver->get_LogInput(&value)) && value != 0);
  value = 0;
  clearDaily->setChecked(SUCCEEDED(driver->get_UpdateSchedule(&value)) && value != 0);
  SYSTEMTIME when{};
  if (SUCCEEDED(driver->get_UpdateTime(&when))) time->setTime(QTime(when.wHour % 24, when.wMinute % 60));
  return TRUE;
}

HRESULT CSTATSPPConfig::RefreshStatusIcons() {
  if (Objects().empty()) return E_POINTER;
  ComPtr<ISTATSDriver> driver = DriverOf(Objects().front().Get());
  if (!driver) return E_POINTER;
  LONG connection = 0;
  HRESULT hr = driver->get_ConnectionState(&connection);
  if (FAILED(hr)) return hr;
  LONG fileList = 0;
  hr = driver->get_FileListState(&fileList);
  if (FAILED(hr)) return hr;
  hr = SetStatusIcon(connection, IDC_STATS_CONNECTION_LIGHT);
  if (FAILED(hr)) return hr;
  return SetStatusIcon(fileList, IDC_STATS_FILE_LIST_LIGHT);
}

HRESULT CSTATSPPConfig::SetStatusIcon(LONG state, int control) {
  const QIcon icon =
      LoadModuleIcon(PageModule(), state != 0 ? IDI_STATS_LIGHT_ON : IDI_STATS_LIGHT_OFF);
  if (icon.isNull()) return E_POINTER;
  auto* light = platform::FindControl<QLabel>(PageWidget(), control);
  if (!light) return E_POINTER;
  light->setPixmap(icon.pixmap(16, 16));
  light->setProperty("lightOn", state != 0);
  return S_OK;
}

HRESULT CSTATSPPConfig::ApplyPage(QWidget& page) {
  platform::WaitCursor wait;
  if (!IsDirty()) return S_OK;
  auto* user = platform::FindControl<QLineEdit>(&page, IDC_STATS_USER);
  auto* password = platform::FindControl<QLineEdit>(&page, IDC_STATS_PASSWORD);
  auto* clearDaily = platform::FindControl<QCheckBox>(&page, IDC_STATS_CLEAR_DAILY);
  auto* time = platform::FindControl<QTimeEdit>(&page, IDC_STATS_CLEAR_TIME);
  auto* logInput = platform::FindControl<QCheckBox>(&page, IDC_STATS_LOG_INPUT);
  if (!user || !password || !clearDaily || !time || !logInput) return E_POINTER;
  for (const auto& object : Objects()) {
    ComPtr<ISTATSDriver> driver = DriverOf(object.Get());
    if (!driver) return E_POINTER;
    // The first refusal stops the save: the page stays dirty and says so.
    HRESULT hr = driver->put_Usn(Bstr(user->text().toStdU16String()).Get());
    if (SUCCEEDED(hr)) hr = driver->put_Psw(Bstr(password->text().toStdU16String()).Get());
    if (SUCCEEDED(hr)) hr = driver->put_LogInput(logInput->isChecked() ? 1 : 0);
    if (SUCCEEDED(hr)) hr = driver->put_UpdateSchedule(clearDaily->isChecked() ? 1 : 0);
    if (SUCCEEDED(hr)) {
      // The time on the driver's own date.
      hr = page_helpers::PutClearTime(*driver.Get(), time->time());
    }
    if (SUCCEEDED(hr)) hr = driver->Reconnect();
    if (FAILED(hr)) return hr;
    RefreshStatusIcons();
  }
  PostDataSaved();
  return S_OK;
}

HRESULT CSTATSPPConfig::OnImportFile() {
  return ImportFileIntoDrivers(PageWindow(), Objects(), [](IUnknown* object, LPCOLESTR path) {
    ComPtr<ISTATSDriver> driver = DriverOf(object);
    if (!driver) return E_NOINTERFACE;
    return driver->ImportFile(Bstr(path).Get());
  });
}
