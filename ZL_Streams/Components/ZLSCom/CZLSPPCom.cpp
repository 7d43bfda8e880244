/*
 * Lets an operator edit the port, baud rate, data bits and parity of one serial stream object on a
 * Qt property page. LoadPage copies the stream's settings into the page's members and controls;
 * ApplyPage goes the other way, with ReadControls filling the members and Store putting them into
 * the stream. The members sit between the two sides, so FillLists can rebuild both combo boxes
 * from them. Controls are looked up by their ids, which CreatePageWidget has to assign first.
 */
#include "CZLSPPCom.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>

#include <array>

#include "platform/conversions.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/registry.h"
#include "platform/variant.h"
#include "platform/winuser.h"

using platform::ComPtr;

namespace {

constexpr platform::PropertyPageResources kResources{
    .dialogId = 102, .titleId = 103, .docStringId = 105, .helpFileId = 104};

// The position in this array is the parity value itself: 0 none, 1 odd, 2 even, 3 mark, 4 space,
// as in the DCB. The control ids run in another order (even is 204, odd 205), so the array must
// not be sorted by id.
constexpr std::array<int, 5> kParityIds = {CZLSPPCom::kParityNoneId, CZLSPPCom::kParityOddId,
                                           CZLSPPCom::kParityEvenId, CZLSPPCom::kParityMarkId,
                                           CZLSPPCom::kParitySpaceId};
constexpr std::array<int, 2> kDataBitsIds = {CZLSPPCom::kDataBits8Id, CZLSPPCom::kDataBits7Id};
constexpr std::array<LONG, 9> kBauds = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

QRect DialogRect(int x, int y, int width, int height) {
  return QRect(platform::DialogUnitsToPixelsX(x), platform::DialogUnitsToPixelsY(y),
               platform::DialogUnitsToPixelsX(width), platform::DialogUnitsToPixelsY(height));
}

// An id of 0 marks a control that no code here looks up later, such as a label or group box; it
// gets a position but no control id.
template <class T>
T* Place(T* control, int id, const QRect& rect) {
  if (id != 0) platform::SetControlId(control, id);
  control->setGeometry(rect);
  return control;
}

// The index of the checked button of a group, -1 when none is.
template <size_t N>
int CheckedIndex(QWidget& page, const std::array<int, N>& ids) {
  for (size_t i = 0; i < N; ++i) {
    auto* button = platform::FindControl<QRadioButton>(&page, ids[i]);
    if (button && button->isChecked()) return static_cast<int>(i);
  }
  return -1;
}

// An index outside the array, such as -1 for an unknown parity, leaves the buttons as they are.
template <size_t N>
void CheckIndex(QWidget& page, const std::array<int, N>& ids, int index) {
  if (index < 0 || index >= static_cast<int>(N)) return;
  if (auto* button = platform::FindControl<QRadioButton>(&page, ids[static_cast<size_t>(index)]))
    button->setChecked(true);
}

// The REG_SZ values of the system's serial-port list, by index.
QStringList SystemPorts() {
  QStringList ports;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Hardware\\Devicemap\\serialcomm", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return ports;
  for (DWORD index = 0;; ++index) {
    char16_t name[101] = {};
    BYTE data[261] = {};
    // RegEnumValueW overwrites both sizes with what it returned, so they are set anew for each
    // value. The name's size counts characters, the data's bytes.
    DWORD nameLength = 101;
    DWORD dataSize = sizeof data;
    DWORD type = 0;
    const LONG read = RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &dataSize);
    if (read == ERROR_NO_MORE_ITEMS) break;
    if (read != ERROR_SUCCESS || type != REG_SZ) continue;
    const auto* text = reinterpret_cast<const char16_t*>(data);
    // Registry strings need not end in a null, so the size bounds the length too. "COM3" with its
    // null takes 10 bytes and stops at the null; without it, in 8 bytes, a fifth character would
    // need 10 and the loop stops at 4.
    qsizetype length = 0;
    while (static_cast<DWORD>((length + 1) * 2) <= dataSize && text[length] != 0) ++length;
    ports.push_back(QString::fromUtf16(text, length));
  }
  RegCloseKey(key);
  return ports;
}

}  // namespace

CZLSPPCom::CZLSPPCom() noexcept : CZLSPropertyPageImpl(kResources) {}

// The page edits exactly one stream. The interface is asked for just as a test here and released
// on return; Stream() asks for it again when it is needed.
HRESULT CZLSPPCom::AcceptObjects(std::span<IUnknown* const> objects) {
  if (objects.size() != 1 || !objects[0]) return E_INVALIDARG;
  ComPtr<IZLStreamCom> stream;
  return SUCCEEDED(objects[0]->QueryInterface(IID_IZLStreamCom, stream.ReleaseAndGetVoidAddressOf()))
             ? S_OK
             : E_INVALIDARG;
}

ComPtr<IZLStreamCom> CZLSPPCom::Stream() const {
  ComPtr<IZLStreamCom> stream;
  if (!Objects().empty() && Objects().front())
    Objects().front()->QueryInterface(IID_IZLStreamCom, stream.ReleaseAndGetVoidAddressOf());
  return stream;
}

QWidget* CZLSPPCom::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setFont(platform::MapFont(QStringLiteral("MS Sans Serif"), 8));
  auto* portLabel = Place(new QLabel(QStringLiteral("&Port:"), page), 0, DialogRect(14, 12, 60, 8));
  auto* port = Place(new QComboBox(page), kPortId, DialogRect(14, 22, 80, 80));
  port->setEditable(true);
  portLabel->setBuddy(port);
  // A device path (/dev/serial/by-id/...) is longer than the field: the
  // field shows it whole in its tooltip, and the list opens as wide as its
  // longest entry.
  QObject::connect(port, &QComboBox::editTextChanged, port,
                   [port](const QString& text) { port->setToolTip(text); });
  Place(new QCheckBox(QStringLiteral("&Show Complete List"), page), kCompleteListId, DialogRect(100, 23, 90, 10));
  auto* baudLabel = Place(new QLabel(QStringLiteral("&Baud:"), page), 0, DialogRect(14, 40, 60, 8));
  auto* baud = Place(new QComboBox(page), kBaudId, DialogRect(14, 50, 80, 80));
  baud->setEditable(true);
  baudLabel->setBuddy(baud);

  auto* dataBits = Place(new QGroupBox(QStringLiteral("&Data Bits"), page), 0, DialogRect(14, 68, 60, 40));
  auto* dataGroup = new QButtonGroup(page);
  const char* dataTexts[] = {"&8", "&7"};
  for (size_t i = 0; i < kDataBitsIds.size(); ++i) {
    auto* button = new QRadioButton(QString::fromLatin1(dataTexts[i]), dataBits);
    platform::SetControlId(button, kDataBitsIds[i]);
    button->setGeometry(DialogRect(6, 10 + static_cast<int>(i) * 12, 40, 10));
    dataGroup->addButton(button);
  }
  auto* parity = Place(new QGroupBox(QStringLiteral("&Parity"), page), 0, DialogRect(100, 40, 86, 72));
  auto* parityGroup = new QButtonGroup(page);
  const char* parityTexts[] = {"&None", "&Odd", "&Even", "&Mark", "&Space"};
  for (size_t i = 0; i < kParityIds.size(); ++i) {
    auto* button = new QRadioButton(QString::fromLatin1(parityTexts[i]), parity);
    platform::SetControlId(button, kParityIds[i]);
    button->setGeometry(DialogRect(6, 10 + static_cast<int>(i) * 12, 60, 10));
    parityGroup->addButton(button);
  }
  return page;
}

// Runs in a fixed order: members from the stream, controls from the members, signals last, so that
// showing the stored values does not mark the page dirty. Without a stream the page stays as it
// was created, unconnected.
void CZLSPPCom::LoadPage(QWidget& page) {
  ComPtr<IZLStreamCom> stream = Stream();
  if (!stream) return;
  // A numeric port names no device text: the page's text stays as it was.
  platform::Variant port;
  if (SUCCEEDED(stream->get_Port(port.Out())) && port.vt == VT_BSTR)
    port_ = port.bstrVal ? QString::fromUtf16(port.bstrVal, SysStringLen(port.bstrVal)) : QString();
  stream->get_Baud(&baud_);
  LONG parity = 0;
  stream->get_Parity(&parity);
  // A value with no button of its own, such as 7, becomes -1 and checks no parity button.
  parity_ = parity >= 0 && parity < static_cast<LONG>(kParityIds.size()) ? static_cast<int>(parity) : -1;
  LONG dataBits = 0;
  stream->get_DataBits(&dataBits);
  dataBits_ = dataBits == 7 ? 1 : 0;

  CheckIndex(page, kParityIds, parity_);
  CheckIndex(page, kDataBitsIds, dataBits_);
  FillLists(page);

  // The page is the context object of these connections, so they end with it and cannot call back
  // after it is gone.
  auto dirty = [this] { MarkDirty(); };
  for (int id : {kPortId, kBaudId}) {
    if (auto* box = platform::FindControl<QComboBox>(&page, id)) {
      QObject::connect(box, &QComboBox::currentIndexChanged, &page, dirty);
      QObject::connect(box, &QComboBox::editTextChanged, &page, dirty);
    }
  }
  for (int id : kParityIds)
    if (auto* button = platform::FindControl<QRadioButton>(&page, id))
      QObject::connect(button, &QRadioButton::clicked, &page, dirty);
  for (int id : kDataBitsIds)
    if (auto* button = platform::FindControl<QRadioButton>(&page, id))
      QObject::connect(button, &QRadioButton::clicked, &page, dirty);
  if (auto* full = platform::FindControl<QCheckBox>(&page, kCompleteListId))
    QObject::connect(full, &QCheckBox::clicked, &page, [this, &page] { SwitchClicked(page); });
}

void CZLSPPCom::FillLists(QWidget& page) {
  auto* port = platform::FindControl<QComboBox>(&page, kPortId);
  auto* baud = platform::FindControl<QComboBox>(&page, kBaudId);
  auto* full = platform::FindControl<QCheckBox>(&page, kCompleteListId);
  if (!port || !baud || !full) return;
  bool allPorts = false;
  platform::Variant show;
  if (SUCCEEDED(GetSheetNamedProperty(u"ShowValidPorts", show.Out())) && show.vt != VT_EMPTY) {
    full->hide();
    platform::Variant flag;
    if (SUCCEEDED(VariantChangeType(&flag, &show, 0, VT_BOOL)) && flag.boolVal == VARIANT_FALSE)
      allPorts = true;
  } else {
    full->show();
  }
  if (full->isChecked()) allPorts = true;

  // Clearing and refilling change index and text, which would mark the page dirty although the
  // operator changed nothing.
  const QSignalBlocker portBlocker(port);
  const QSignalBlocker baudBlocker(baud);
  port->clear();
  if (allPorts) {
    for (int n = 1; n <= 32; ++n) port->addItem(QStringLiteral("COM%1").arg(n));
  } else {
    port->addItems(SystemPorts());
  }
  // Adding entries to an empty combo box selects the first one; the selection is taken back so
  // that port_ can be shown even when the list lacks it.
  port->setCurrentIndex(-1);
  port->setEditText(port_);
  // Set by hand, since the blocked editTextChanged signal cannot update the tooltip.
  port->setToolTip(port_);
  port->view()->setMinimumWidth(port->view()->sizeHintForColumn(0) +
                                port->style()->pixelMetric(QStyle::PM_ScrollBarExtent));

  baud->clear();
  int selected = -1;
  for (size_t i = 0; i < kBauds.size(); ++i) {
    baud->addItem(QString::number(kBauds[i]));
    if (kBauds[i] == baud_) selected = static_cast<int>(i);
  }
  baud->setCurrentIndex(selected);
  // A rate outside the table, such as 14400, has no entry to select and leaves the field empty.
  if (selected < 0) baud->setEditText(QString());
}

// The members change only after the baud text has parsed, so a failed read leaves the previous
// values in place.
HRESULT CZLSPPCom::ReadControls(QWidget& page) {
  auto* port = platform::FindControl<QComboBox>(&page, kPortId);
  auto* baud = platform::FindControl<QComboBox>(&page, kBaudId);
  if (!port) return E_UNEXPECTED;
  if (!baud) {
    MessageBeep(MB_OK);
    port->setFocus();
    return E_UNEXPECTED;
  }
  bool ok = false;
  // Spaces around the number are accepted: " 9600 " gives 9600, while "9600 baud" or an empty
  // field fails.
  const LONG rate = baud->currentText().trimmed().toInt(&ok);
  if (!ok) {
    MessageBeep(MB_OK);
    baud->setFocus();
    return E_INVALIDARG;
  }
  port_ = port->currentText();
  baud_ = rate;
  parity_ = CheckedIndex(page, kParityIds);
  dataBits_ = CheckedIndex(page, kDataBitsIds);
  return S_OK;
}

// Stops at the first setter that fails; settings put before it stay in the stream.
HRESULT CZLSPPCom::Store() {
  ComPtr<IZLStreamCom> stream = Stream();
  if (!stream) return E_UNEXPECTED;
  const std::u16string port(reinterpret_cast<const char16_t*>(port_.utf16()), static_cast<size_t>(port_.size()));
  HRESULT hr = stream->put_Port(platform::Variant(port.c_str()));
  if (SUCCEEDED(hr)) hr = stream->put_Baud(baud_);
  if (SUCCEEDED(hr)) hr = stream->put_Parity(parity_);
  if (SUCCEEDED(hr)) hr = stream->put_DataBits(dataBits_ == 1 ? 7 : 8);
  return hr;
}

HRESULT CZLSPPCom::ApplyPage(QWidget& page) {
  const HRESULT hr = ReadControls(page);
  if (FAILED(hr)) return hr;
  return Store();
}

// The switch stores what the page shows at once, so the refilled list never
// loses the operator's choice.
void CZLSPPCom::SwitchClicked(QWidget& page) {
  // Reading comes first because FillLists writes port_ and baud_ back into the fields. If the rate
  // does not parse, nothing is stored and the fields return to the values last held.
  if (SUCCEEDED(ReadControls(page))) Store();
  FillLists(page);
}
