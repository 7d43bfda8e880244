// The serial stream's page "ZLSCom.ZLSPPCom" on a serial stream from
// ZLSCom.so, under a site that is also a sheet with named properties.
// Offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "ZLSCom.h"
#include "dialog_script.h"
#include "kit_registry.h"
#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/olectl.h"
#include "platform/qt_loop.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/variant.h"
#include "recording_page_site.h"
#include "registry_support.h"
#include "responders.h"

namespace {

using platform::ComPtr;
using platform::Variant;

constexpr int kPort = 201;
constexpr int kBaud = 202;
constexpr int kSwitch = 210;
// The position in this array is the parity value where the tests below store one: 204 at index 2
// stores 2, and 208 at index 3 stores 3.
constexpr int kParityIds[] = {203, 205, 204, 208, 209};

QStringList Items(QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i));
  return items;
}

// The full list is COM1 to COM32 in numeric order, whether or not the registry maps such a port.
QStringList AllPorts() {
  QStringList ports;
  for (int n = 1; n <= 32; ++n) ports.push_back(QStringLiteral("COM%1").arg(n));
  return ports;
}

// Each test gets a fresh page and stream created through their class ids, a recording site and a
// visible parent widget. Nothing is activated yet, so a test can first set stream values or named
// properties and then call Activate.
class ComPageTest : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    // The module has to be registered before the two CoCreateInstance calls below, which find its
    // classes by CLSID.
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSCOM_MODULE), S_OK);
    // The system's list, as a key of the registry's own: a pseudo-terminal
    // mapped as COM7, then a UART.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Hardware\\Devicemap\\serialcomm", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    SetString(key, u"/dev/pts/7", u"COM7");
    SetString(key, u"/dev/ttyS0", u"COM1");
    // A numeric value among the text ones: the expected lists hold just COM7 and COM1, so the page
    // has to pass over an entry that is not REG_SZ.
    const DWORD number = 5;
    ASSERT_EQ(RegSetValueExW(key, u"not a port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                             sizeof number),
              ERROR_SUCCESS);
    RegCloseKey(key);

    ASSERT_EQ(CoCreateInstance(CLSID_CZLSPPCom, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage2,
                               page_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CZLStreamCom, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamCom,
                               stream_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    site_ = zls_test::MakeSite();
    parent_ = std::make_unique<QWidget>();
    parent_->resize(400, 300);
    parent_->show();
  }
  // The page is deactivated and cut off from its site while the parent widget still exists, and
  // only then released. The null test covers a SetUp that stopped at a failed assertion before the
  // page was created.
  void TearDown() override {
    if (page_) {
      page_->Deactivate();
      page_->SetPageSite(nullptr);
    }
    page_.Reset();
    stream_.Reset();
    parent_.reset();
    KitRegistry::TearDown();
  }
  // REG_SZ data is measured in bytes and includes the terminating zero: "COM7" is (4 + 1) * 2 = 10
  // bytes.
  static void SetString(HKEY key, const char16_t* name, const std::u16string& text) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
  }
  // The property goes into the current site_, so this must be called before Activate, and after
  // any replacement of site_.
  void ShowValidPorts(Variant value) {
    Variant key(u"ShowValidPorts");
    ASSERT_EQ(site_->PutNamedProperty(&key, value), S_OK);
  }
  // The page gets its object and its site before it is activated, since it fills its controls from
  // both. Failures of the first two calls are recorded here, while the result of the activation is
  // left to the caller to assert.
  HRESULT Activate() {
    IUnknown* objects[] = {stream_.Get()};
    EXPECT_EQ(page_->SetObjects(1, objects), S_OK);
    EXPECT_EQ(page_->SetPageSite(site_.Get()), S_OK);
    RECT rect{0, 0, 300, 195};
    return page_->Activate(platform::HwndFromWidget(parent_.get()), &rect, FALSE);
  }
  // The lookup starts at parent_, under which Activate places the page, so it is meant for use
  // while the page is active.
  template <class T>
  T* Control(int id) {
    return platform::test::Control<T>(parent_.get(), id);
  }
  // Reads the stream itself, not the controls, and so tells what has really been stored. The order
  // is port, baud, parity, data bits, as in "COM3 9600 2 7"; a port that is not text shows its
  // type instead, so a VT_I4 port begins with "vt3".
  std::string Values() {
    Variant port;
    stream_->get_Port(port.Out());
    LONG baud = 0, parity = 0, dataBits = 0;
    stream_->get_Baud(&baud);
    stream_->get_Parity(&parity);
    stream_->get_DataBits(&dataBits);
    std::string text = port.vt == VT_BSTR ? QString::fromUtf16(port.bstrVal).toStdString()
                                          : "vt" + std::to_string(port.vt);
    return text + " " + std::to_string(baud) + " " + std::to_string(parity) + " " + std::to_string(dataBits);
  }

  ComPtr<IPropertyPage2> page_;
  ComPtr<IZLStreamCom> stream_;
  ComPtr<platform::ComObject<zls_test::RecordingSite>> site_;
  std::unique_ptr<QWidget> parent_;
};

TEST_F(ComPageTest, TheSheetsShowValidPortsChoosesTheListAndHidesTheSwitch) {
  struct Case {
    const char* name;
    bool named;
    SHORT value;
    bool switchShown;
    QStringList ports;
  };
  // With the property present, its value picks the list and the switch is hidden. Without it, the
  // switch appears and the page starts with the registry's ports, in the order in which they were
  // written: COM7 before COM1.
  for (const Case& c : {Case{"TRUE", true, -1, false, {"COM7", "COM1"}},
                        Case{"FALSE", true, 0, false, AllPorts()},
                        Case{"absent", false, 0, true, {"COM7", "COM1"}}}) {
    SCOPED_TRACE(c.name);
    // A new site for each row keeps a ShowValidPorts from an earlier row out of the "absent" one.
    site_ = zls_test::MakeSite();
    if (c.named) ShowValidPorts(Variant(c.value));
    ASSERT_EQ(Activate(), S_OK);
    EXPECT_EQ(!Control<QCheckBox>(kSwitch)->isHidden(), c.switchShown);
    EXPECT_EQ(Items(Control<QComboBox>(kPort)), c.ports);
    if (c.switchShown) {
      // One click moves from the registry's ports to the full list.
      Control<QCheckBox>(kSwitch)->click();
      EXPECT_EQ(Items(Control<QComboBox>(kPort)), AllPorts());
    }
    // The same page object is activated again in the next row, so it leaves its window and site
    // first.
    page_->Deactivate();
    page_->SetPageSite(nullptr);
  }
}

TEST_F(ComPageTest, LoadsThePortOnlyWhenItIsTextAndTheBaudOnlyWhenListed) {
  // A numeric port 3 is not turned into "COM3": the box stays empty, while the listed rate 19200
  // loads normally.
  ASSERT_EQ(stream_->put_Port(Variant(static_cast<LONG>(3))), S_OK);
  ASSERT_EQ(stream_->put_Baud(19200), S_OK);
  ASSERT_EQ(Activate(), S_OK);
  EXPECT_EQ(Control<QComboBox>(kPort)->currentText(), QString());
  EXPECT_EQ(Control<QComboBox>(kBaud)->currentText(), QStringLiteral("19200"));
  EXPECT_EQ(Items(Control<QComboBox>(kBaud)),
            (QStringList{"300", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}));
  page_->Deactivate();
  page_->SetPageSite(nullptr);

  ASSERT_EQ(stream_->put_Port(Variant(u"COM3")), S_OK);
  ASSERT_EQ(Activate(), S_OK);
  EXPECT_EQ(Control<QComboBox>(kPort)->currentText(), QStringLiteral("COM3"));
  page_->Deactivate();
  page_->SetPageSite(nullptr);

  // A device path longer than the field shows whole in its tooltip.
  const QString path = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0");
  ASSERT_EQ(stream_->put_Port(Variant(path.toStdU16String().c_str())), S_OK);
  ASSERT_EQ(Activate(), S_OK);
  QComboBox* port = Control<QComboBox>(kPort);
  EXPECT_EQ(port->currentText(), path);
  // This makes sure the path really is wider than the box, which is the condition the tooltip
  // check is about.
  EXPECT_GT(port->fontMetrics().horizontalAdvance(path), port->width());
  EXPECT_EQ(port->toolTip(), path);
}

// A rate the list lacks shows an empty box; Apply then beeps, focuses the
// box, stores nothing and answers the fault (the page stays dirty).
TEST_F(ComPageTest, AnUnlistedBaudBlocksApply) {
  ASSERT_EQ(stream_->put_Port(Variant(u"COM3")), S_OK);
  ASSERT_EQ(stream_->put_Baud(14400), S_OK);
  ASSERT_EQ(Activate(), S_OK);
  EXPECT_EQ(Control<QComboBox>(kBaud)->currentText(), QString());
  // The snapshot is compared after the failed Apply. The port edited to COM4 is valid by itself,
  // so an unchanged text shows that the baud is checked before anything is stored.
  const std::string before = Values();
  Control<QComboBox>(kPort)->setEditText(QStringLiteral("COM4"));
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  // The counter has to exist before Apply, so that it sees the beep.
  platform::test::BeepCounter beeps;
  EXPECT_EQ(page_->Apply(), E_INVALIDARG);
  EXPECT_EQ(beeps.Count(), 1);
  EXPECT_EQ(parent_->focusWidget(), Control<QWidget>(kBaud));
  EXPECT_EQ(Values(), before);
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
}

// A parity the buttons lack checks none; storing then writes -1, which the
// stream keeps as 255; data bits 5 shows "&8" and stores 8.
TEST_F(ComPageTest, UnknownParityAndDataBitsStoreAsTheButtonsShow) {
  ASSERT_EQ(stream_->put_Port(Variant(u"COM3")), S_OK);
  ASSERT_EQ(stream_->put_Parity(7), S_OK);
  ASSERT_EQ(stream_->put_DataBits(5), S_OK);
  ASSERT_EQ(Activate(), S_OK);
  for (int id : kParityIds) EXPECT_FALSE(Control<QRadioButton>(id)->isChecked()) << id;
  // 206 is the button for 8 data bits and 207 the one for 7, as the stored values below show.
  EXPECT_TRUE(Control<QRadioButton>(206)->isChecked());
  // Index 4 in the list of rates is 9600, counting from 300 at index 0.
  Control<QComboBox>(kBaud)->setCurrentIndex(4);
  ASSERT_EQ(page_->Apply(), S_OK);
  // The low byte of -1 is 255, which is what reads back as the parity.
  EXPECT_EQ(Values(), "COM3 9600 255 8");
  // A successful Apply leaves the page clean, unlike the refused one in the test before.
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);

  Control<QRadioButton>(204)->click();
  Control<QRadioButton>(207)->click();
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Values(), "COM3 9600 2 7");
}

// The switch stores all four values at once, then refills the lists.
TEST_F(ComPageTest, TheSwitchStoresTheFourValuesAndRefills) {
  ASSERT_EQ(stream_->put_Port(Variant(u"COM3")), S_OK);
  ASSERT_EQ(Activate(), S_OK);
  // All four values are changed in the controls without calling Apply. Index 8 is the last rate,
  // 115200; 208 is parity 3 and 207 is 7 data bits.
  Control<QComboBox>(kPort)->setEditText(QStringLiteral("COM9"));
  Control<QComboBox>(kBaud)->setCurrentIndex(8);
  Control<QRadioButton>(208)->click();
  Control<QRadioButton>(207)->click();
  Control<QCheckBox>(kSwitch)->click();
  // Values reads the stream, so the click alone has stored the edits.
  EXPECT_EQ(Values(), "COM9 115200 3 7");
  EXPECT_EQ(Items(Control<QComboBox>(kPort)), AllPorts());
  // Refilling the lists must not lose the selection: both boxes show the stored port and rate
  // again.
  EXPECT_EQ(Control<QComboBox>(kPort)->currentText(), QStringLiteral("COM9"));
  EXPECT_EQ(Control<QComboBox>(kBaud)->currentText(), QStringLiteral("115200"));
}

TEST_F(ComPageTest, TheStreamListsThePageAndThePageIsRegistered) {
  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(stream_->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf()), S_OK);
  CAUUID uuids{};
  ASSERT_EQ(pages->GetPages(&uuids), S_OK);
  ASSERT_EQ(uuids.cElems, 1u);
  EXPECT_TRUE(IsEqualGUID(uuids.pElems[0], CLSID_CZLSPPCom));
  // GetPages allocates the array and the caller frees it.
  CoTaskMemFree(uuids.pElems);
  CLSID page{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLSCom.ZLSPPCom", &page), S_OK);
  EXPECT_TRUE(IsEqualGUID(page, CLSID_CZLSPPCom));
  PROPPAGEINFO info{};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"Com Settings");
  EXPECT_EQ(std::u16string(info.pszDocString), u"Specify serial COM port settings");
  // The strings of PROPPAGEINFO belong to the caller as well. The help file may be null, which
  // CoTaskMemFree accepts.
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);
}

}  // namespace
