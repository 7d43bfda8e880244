#include "CTSNPPConfig.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>

#include "ConfigPageHelpers.h"
#include "CTSNDriver.h"
#include "DriverHelpers.h"
#include "ImportFileIntoDrivers.h"
#include "Kiv2TSN.h"
#include "ModuleImages.h"
#include "OpenStreamMonitor.h"
#include "PageHelpers.h"
#include "platform/bstr.h"
#include "platform/dialogrecord.h"
#include "platform/module.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

using page_helpers::FromBstr;
using page_helpers::DialogRect;
using page_helpers::Place;
using page_helpers::PlaceDriverPicture;
using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{117, 118, 120, 119};
constexpr int kServerIds[] = {IDC_TSN_SERVER1, IDC_TSN_SERVER2, IDC_TSN_SERVER3};
constexpr int kIconIds[] = {IDC_TSN_SERVER1_ICON, IDC_TSN_SERVER2_ICON, IDC_TSN_SERVER3_ICON};

ComPtr<ITSNDriver> DriverOf(IUnknown* object) {
  return page_helpers::DriverOf<ITSNDriver>(object, IID_ITSNDriver);
}

template <class T>
T* Control(QWidget* page, int id) {
  return page ? platform::FindControl<T>(page, id) : nullptr;
}

Bstr TextOf(QWidget* page, int id) {
  auto* edit = Control<QLineEdit>(page, id);
  return Bstr(edit ? edit->text().toStdU16String() : std::u16string());
}

LONG Checked(QWidget* page, int id) {
  auto* box = Control<QCheckBox>(page, id);
  return box && box->isChecked() ? 1 : 0;
}

}  // namespace

std::optional<std::array<UINT, 3>> ChooseServerIcons(unsigned char state, bool failing) {
  UINT icon = IDI_TSN_CONNECTING;
  if (failing)
    icon = IDI_TSN_FAILED;
  else if (state & TSN_CONNECTED)
    icon = IDI_TSN_CONNECTED;
  else if (state & TSN_CONNECTING)
    icon = IDI_TSN_CONNECTING;
  else if (state & TSN_RECONNECTING)
    icon = IDI_TSN_RECONNECTING;
  std::array<UINT, 3> icons{IDI_TSN_NOT_IN_USE, IDI_TSN_NOT_IN_USE, IDI_TSN_NOT_IN_USE};
  if (state & TSN_SVR1)
    icons[0] = icon;
  else if (state & TSN_SVR2)
    icons[1] = icon;
  else if (state & TSN_SVR3)
    icons[2] = icon;
  else if (failing)
    icons[0] = icon;
  else
    return std::nullopt;
  return icons;
}

CTSNPPConfig::CTSNPPConfig() : DriverPageBase(ThisModule(), kResources) {}

QWidget* CTSNPPConfig::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  PlaceDriverPicture(page, PageModule(), QStringLiteral("TSN"), DialogRect(7, 4, 200, 30));
  Place(new QGroupBox(QStringLiteral("TSN Server Information"), page), 0,
        DialogRect(7, 40, 416, 110));
  Place(new QLabel(QStringLiteral("Username:"), page), 0, DialogRect(15, 55, 50, 9));
  Place(new QLineEdit(page), IDC_TSN_USER, DialogRect(70, 53, 120, 14));
  Place(new QLabel(QStringLiteral("Password:"), page), 0, DialogRect(15, 75, 50, 9));
  auto* password = Place(new QLineEdit(page), IDC_TSN_PASSWORD, DialogRect(70, 73, 120, 14));
  platform::MakeSecretEdit(password);
  Place(new QCheckBox(QStringLiteral("Save the password"), page), IDC_TSN_SAVE_PASSWORD,
        DialogRect(70, 91, 120, 12));
  const QPixmap unused = LoadModuleIcon(PageModule(), IDI_TSN_NOT_IN_USE).pixmap(16, 16);
  for (int i = 0; i < 3; ++i) {
    const int y = 53 + 20 * i;
    Place(new QLabel(QStringLiteral("Server %1:").arg(i + 1), page), 0, DialogRect(210, y + 2, 45, 9));
    Place(new QLineEdit(page), kServerIds[i], DialogRect(260, y, 120, 14));
    auto* icon = Place(new QLabel(page), kIconIds[i], DialogRect(390, y + 1, 12, 12));
    icon->setPixmap(unused);
    icon->setProperty("iconId", IDI_TSN_NOT_IN_USE);
  }
  Place(new QLabel(QStringLiteral("Port:"), page), 0, DialogRect(210, 115, 45, 9));
  auto* port = Place(new QLineEdit(page), IDC_TSN_PORT, DialogRect(260, 113, 50, 14));
  port->setValidator(new QIntValidator(0, 65535, port));
  Place(new QPushButton(QStringLiteral("Port Monitor"), page), IDC_TSN_PORT_MONITOR,
        DialogRect(15, 128, 80, 14));
  Place(new QPushButton(QStringLiteral("Restore Defaults"), page), IDC_TSN_RESTORE_DEFAULTS,
        DialogRect(100, 128, 80, 14));
  Place(new QCheckBox(QStringLiteral("Clear Schedule Daily at:"), page), IDC_TSN_CLEAR_DAILY,
        DialogRect(15, 160, 110, 12));
  auto* time = Place(new QTimeEdit(page), IDC_TSN_CLEAR_TIME, DialogRect(130, 158, 70, 14));
  time->setDisplayFormat(QStringLiteral("hh:mm"));
  time->setAlignment(Qt::AlignRight);
  Place(new QCheckBox(QStringLiteral("Log Input Data"), page), IDC_TSN_LOG_INPUT,
        DialogRect(15, 178, 110, 12));
  Place(new QCheckBox(QStringLiteral("Internet Tunneling"), page), IDC_TSN_TUNNELING,
        DialogRect(15, 196, 110, 12));
  Place(new QPushButton(QStringLiteral("Import File..."), page), IDC_TSN_IMPORT,
        DialogRect(330, 200, 90, 14));
  return page;
}

void CTSNPPConfig::LoadPage(QWidget& page) { initResult_ = OnInitDialog(page); }

HRESULT CTSNPPConfig::OnInitDialog(QWidget& page) {
  const HRESULT loaded = LoadSettings(page);

  // Changes from here on are the operator's; the loaded values leave the
  // page clean.
  const auto dirty = [this] {
    if (!loading_) MarkDirty();
  };
  for (int id : {IDC_TSN_USER, IDC_TSN_PORT, IDC_TSN_SERVER1, IDC_TSN_SERVER2, IDC_TSN_SERVER3})
    if (auto* edit = Control<QLineEdit>(&page, id))
      QObject::connect(edit, &QLineEdit::textChanged, edit, dirty);
  if (auto* password = Control<QLineEdit>(&page, IDC_TSN_PASSWORD))
    QObject::connect(password, &QLineEdit::textChanged, password, [this] {
      if (loading_) return;
      passwordEdited_ = true;
      MarkDirty();
    });
  for (int id : {IDC_TSN_CLEAR_DAILY, IDC_TSN_LOG_INPUT, IDC_TSN_SAVE_PASSWORD, IDC_TSN_TUNNELING})
    if (auto* box = Control<QCheckBox>(&page, id)) QObject::connect(box, &QCheckBox::clicked, box, dirty);
  if (auto* time = Control<QTimeEdit>(&page, IDC_TSN_CLEAR_TIME))
    QObject::connect(time, &QTimeEdit::timeChanged, time, dirty);
  if (auto* button = Control<QPushButton>(&page, IDC_TSN_RESTORE_DEFAULTS))
    QObject::connect(button, &QPushButton::clicked, button, [this] { OnRestoreDefaults(); });
  if (auto* button = Control<QPushButton>(&page, IDC_TSN_PORT_MONITOR))
    QObject::connect(button, &QPushButton::clicked, button, [this] { OnPortMonitor(); });
  if (auto* button = Control<QPushButton>(&page, IDC_TSN_IMPORT))
    QObject::connect(button, &QPushButton::clicked, button, [this] { OnImportFile(); });
  if (loaded != S_OK) return loaded;

  statusTimer_ = new QTimer(&page);
  statusTimer_->setInterval(m_refreshPeriodMs);
  QObject::connect(statusTimer_.data(), &QTimer::timeout, &page, [this] {
    if (!Objects().empty()) UpdateServerIcons();
  });
  statusTimer_->start();
  UpdateServerIcons();
  return S_OK;
}

HRESULT CTSNPPConfig::LoadSettings(QWidget& page) {
  if (Objects().empty()) return S_FALSE;
  ComPtr<ITSNDriver> driver = DriverOf(Objects().front().Get());
  if (!driver) return E_POINTER;
  loading_ = true;
  const auto showText = [&](int id, HRESULT hr, const Bstr& text) {
    if (SUCCEEDED(hr) && !text.View().empty())
      if (auto* edit = Control<QLineEdit>(&page, id)) edit->setText(FromBstr(text));
  };
  Bstr servers[3];
  showText(IDC_TSN_SERVER1, driver->get_Ip1(servers[0].Out()), servers[0]);
  showText(IDC_TSN_SERVER2, driver->get_Ip2(servers[1].Out()), servers[1]);
  showText(IDC_TSN_SERVER3, driver->get_Ip3(servers[2].Out()), servers[2]);
  Bstr user;
  if (SUCCEEDED(driver->get_Usn(user.Out())) && !user.View().empty())
    if (auto* edit = Control<QLineEdit>(&page, IDC_TSN_USER)) edit->setText(FromBstr(user));
  LONG value = 0;
  if (SUCCEEDED(driver->get_Port(&value)))
    if (auto* edit = Control<QLineEdit>(&page, IDC_TSN_PORT)) edit->setText(QString::number(value));
  value = 0;
  const bool savePassword = SUCCEEDED(driver->get_SavePsw(&value)) && value != 0;
  if (auto* box = Control<QCheckBox>(&page, IDC_TSN_SAVE_PASSWORD)) box->setChecked(savePassword);
  // The password is shown only when the operator chose to save it.
  if (savePassword) {
    Bstr secret;
    if (SUCCEEDED(driver->get_Psw(secret.Out())) && !secret.View().empty())
      if (auto* edit = Control<QLineEdit>(&page, IDC_TSN_PASSWORD)) edit->setText(FromBstr(secret));
  }
  const auto check = [&](int id, HRESULT hr, const LONG& on) {
    if (auto* box = Control<QCheckBox>(&page, id)) box->setChecked(SUCCEEDED(hr) && on != 0);
  };
  LONG logInput = 0, schedule = 0, tunneling = 0;
  check(IDC_TSN_LOG_INPUT, driver->get_LogInput(&logInput), logInput);
  check(IDC_TSN_CLEAR_DAILY, driver->get_UpdateSchedule(&schedule), schedule);
  check(IDC_TSN_TUNNELING, driver->get_Tunneling(&tunneling), tunneling);
  SYSTEMTIME when{};
  if (SUCCEEDED(driver->get_UpdateTime(&when)))
    if (auto* time = Control<QTimeEdit>(&page, IDC_TSN_CLEAR_TIME))
      time->setTime(QTime(when.wHour % 24, when.wMinute % 60));
  loading_ = false;
  passwordEdited_ = false;
  MarkClean();
  return S_OK;
}

void CTSNPPConfig::SetIcon(int control, UINT icon) {
  auto* label = Control<QLabel>(PageWidget(), control);
  if (!label) return;
  label->setPixmap(LoadModuleIcon(PageModule(), icon).pixmap(16, 16));
  label->setProperty("iconId", icon);
}

HRESULT CTSNPPConfig::UpdateServerIcons() {
  if (Objects().empty()) return S_FALSE;
  ComPtr<ITSNDriver> driver = DriverOf(Objects().front().Get());
  if (!driver) return S_FALSE;
  unsigned char state = 0;
  const HRESULT hr = driver->get_ConnectionState(&state);
  if (FAILED(hr)) return hr;
  // The failed icon says why in its tooltip.
  Bstr failure;
  if (FAILED(driver->get_FeedFailure(failure.Out()))) failure.Reset();
  const bool failing = !failure.View().empty();
  const auto icons = ChooseServerIcons(state, failing);
  if (!icons) return S_OK;
  for (UINT icon : {(*icons)[0], (*icons)[1], (*icons)[2]})
    if (LoadModuleIcon(PageModule(), icon).isNull()) return E_POINTER;
  for (int i = 0; i < 3; ++i) {
    SetIcon(kIconIds[i], (*icons)[i]);
    if (auto* label = Control<QLabel>(PageWidget(), kIconIds[i]))
      label->setToolTip((*icons)[i] == IDI_TSN_FAILED ? FromBstr(failure) : QString());
  }
  return S_OK;
}

HRESULT CTSNPPConfig::ApplyPage(QWidget& page) {
  platform::WaitCursor wait;
  if (!IsDirty()) return S_OK;
  auto* time = Control<QTimeEdit>(&page, IDC_TSN_CLEAR_TIME);
  auto* port = Control<QLineEdit>(&page, IDC_TSN_PORT);
  const Bstr user = TextOf(&page, IDC_TSN_USER);
  const Bstr password = TextOf(&page, IDC_TSN_PASSWORD);
  const Bstr servers[] = {TextOf(&page, IDC_TSN_SERVER1), TextOf(&page, IDC_TSN_SERVER2),
                          TextOf(&page, IDC_TSN_SERVER3)};
  // A field that holds no number gives port 0, with which the driver does
  // not connect.
  const LONG portNumber = port ? port->text().toLong() : 0;
  for (const auto& object : Objects()) {
    ComPtr<ITSNDriver> driver = DriverOf(object.Get());
    if (!driver) return E_POINTER;
    // The first refusal stops the save: the page stays dirty and posts
    // nothing.
    HRESULT hr = driver->put_Usn(user.Get());
    if (SUCCEEDED(hr) && passwordEdited_) hr = driver->put_Psw(password.Get());
    if (SUCCEEDED(hr)) hr = driver->put_Ip1(servers[0].Get());
    if (SUCCEEDED(hr)) hr = driver->put_Ip2(servers[1].Get());
    if (SUCCEEDED(hr)) hr = driver->put_Ip3(servers[2].Get());
    if (SUCCEEDED(hr)) hr = driver->put_SavePsw(Checked(&page, IDC_TSN_SAVE_PASSWORD));
    if (SUCCEEDED(hr)) hr = driver->put_LogInput(Checked(&page, IDC_TSN_LOG_INPUT));
    if (SUCCEEDED(hr)) hr = driver->put_Port(portNumber);
    if (SUCCEEDED(hr)) hr = driver->put_UpdateSchedule(Checked(&page, IDC_TSN_CLEAR_DAILY));
    if (SUCCEEDED(hr) && time && time->time().isValid()) {
      // The time on the driver's own date.
      hr = page_helpers::PutClearTime(*driver.Get(), time->time());
    }
    if (SUCCEEDED(hr)) hr = driver->put_Tunneling(Checked(&page, IDC_TSN_TUNNELING));
    if (FAILED(hr)) return hr;
  }
  passwordEdited_ = false;
  PostDataSaved();
  WarnOfMissingAccount();
  return S_OK;
}

// A server without the account's user name or password is never connected
// (the driver does not try): the operator is told at once, not left to
// wonder why the feed stays down. What the driver holds counts, since the
// page does not show a password it was not asked to save.
void CTSNPPConfig::WarnOfMissingAccount() {
  if (Objects().empty()) return;
  ComPtr<ITSNDriver> driver = DriverOf(Objects().front().Get());
  if (!driver) return;
  Bstr servers[3], user, password;
  driver->get_Ip1(servers[0].Out());
  driver->get_Ip2(servers[1].Out());
  driver->get_Ip3(servers[2].Out());
  if (servers[0].View().empty() && servers[1].View().empty() && servers[2].View().empty()) return;
  driver->get_Usn(user.Out());
  driver->get_Psw(password.Out());
  const bool noUser = user.View().empty();
  const bool noPassword = password.View().empty();
  if (!noUser && !noPassword) return;
  const char16_t* text =
      noUser && noPassword
          ? u"A user name and a password are needed to connect to the TSN server. Enter them and "
            u"click Apply."
      : noUser ? u"A user name is needed to connect to the TSN server. Enter it and click Apply."
               : u"A password is needed to connect to the TSN server. Enter it and click Apply.";
  MessageBoxW(PageWindow(), text, u"TSN Server Information", MB_OK | MB_ICONWARNING);
}

HRESULT CTSNPPConfig::OnRestoreDefaults() {
  QWidget* page = PageWidget();
  if (!page) return E_POINTER;
  const OLECHAR* names[] = {u"DefaultServer1", u"DefaultServer2", u"DefaultServer3"};
  for (int i = 0; i < 3; ++i)
    if (auto* edit = Control<QLineEdit>(page, kServerIds[i]))
      edit->setText(QString::fromStdU16String(ReadSettingText(CTSNDriver::kSettingsKey, names[i])));
  if (auto* port = Control<QLineEdit>(page, IDC_TSN_PORT))
    port->setText(QString::number(CTSNDriver::kDefaultPort));
  MarkDirty();
  return S_OK;
}

HRESULT CTSNPPConfig::OnPortMonitor() {
  for (const auto& object : Objects()) {
    ComPtr<ITSNDriver> driver = DriverOf(object.Get());
    if (!driver) continue;
    ComPtr<IZLStreamTcp> stream;
    HRESULT hr = driver->get_StreamPtr(stream.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) hr = OpenStreamMonitor(stream.Get());
    if (FAILED(hr)) {
      // Without the stream library the page goes on; the operator is told.
      MessageBoxW(PageWindow(), u"The port monitor could not be opened.", u"Port Monitor",
                  MB_OK | MB_ICONERROR);
      return hr;
    }
  }
  return S_OK;
}

HRESULT CTSNPPConfig::OnImportFile() {
  return ImportFileIntoDrivers(PageWindow(), Objects(), [](IUnknown* object, LPCOLESTR path) {
    ComPtr<ITSNDriver> driver = DriverOf(object);
    if (!driver) return E_NOINTERFACE;
    return driver->ImportFile(Bstr(path).Get());
  });
}
