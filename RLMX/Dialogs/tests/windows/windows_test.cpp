// Every property page the build registers, each on a typical object, and the
// program's own dialogs, offscreen (the configuration and port wizards at
// every step, for every transport, inside the wizard at the size it opens
// at): each label, button, check box, radio button and group box shows its
// whole text, and no two controls lie on each other. Each window is also
// drawn to a PNG in the build's gallery, whose index page shows every
// picture there (the main window's test adds its own), under the name of
// what it shows, in the style, palette and colours the program shows it in.
// Every driver and transport the lists show has an icon of its own.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTest>
#include <QTextStream>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CRLMXAboutDlg.h"
#include "CRLMXOutputSetupDlg.h"
#include "Kiv2.h"
#include "RlmxController.h"
#include "Zls.h"
#include "dialog_script.h"
#include "platform/bstr.h"
#include "platform/PlatformInterfaces.h"
#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/guid.h"
#include "platform/olectl.h"
#include "platform/paths.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/qt_picture.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "text_fit.h"
#include "typical_rows.h"

namespace {

using platform::ComPtr;
using platform::Variant;
using platform::test::DialogAction;
using platform::test::Do;

// The objects an operator opens pages on.
constexpr const char16_t* kTypicalObjects[] = {
    u"ZLSTcp.ZLStreamTcp",        u"ZLSUdp.ZLStreamUdp",       u"ZLSUdpM.ZLStreamUdpM",
    u"ZLSIpx.ZLStreamIpx",        u"ZLSCom.ZLStreamCom",       u"ZLSHttp.ZLStreamHttp",
    u"ZLSFile.ZLStreamFile",      u"ZLSTcp.ZLStreamTcpHttpTunnel", u"ZLStreams.ZLStream",
    u"ZLSPRtd.ZLSProtocolRtd",    u"Kiv2STATS.STATSDriver",    u"Kiv2MLB.MLBDriver",
    u"Kiv2NFL.NFLDriver",         u"Kiv2NHL.NHLDriver",        u"Kiv2TSN.TSNDriver",
    u"Kiv2Pointstreak.PointstreakDriver", u"ZKiv2.SysClock",   u"ZKiv2.Table",
    u"ZKiv2.Column",              u"ZKiv2.Schema",             u"ZKiv2.Parameter",
    u"ZKiv2.Style",
};

// The configuration wizard's list of steps and its General step's list of
// transports; the output setup dialog's Port... button.
constexpr int kWizardSteps = 208;
constexpr int kWizardTypes = 206;
constexpr int kPortButton = 1022;

QString FromWide(const std::u16string& text) { return QString::fromStdU16String(text); }

template <class I>
ComPtr<I> New(const char16_t* progId, REFIID iid) {
  CLSID clsid{};
  ComPtr<I> object;
  EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << QString::fromUtf16(progId).toStdString();
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object.ReleaseAndGetVoidAddressOf()), S_OK)
      << QString::fromUtf16(progId).toStdString();
  return object;
}

// A stream as the operator sets one up: TCP/IP with the RTD protocol.
ComPtr<IZLStream> TypicalStream() {
  ComPtr<IZLStream> stream = New<IZLStream>(u"ZLStreams.ZLStream", IID_IZLStream);
  if (!stream) return stream;
  EXPECT_EQ(stream->put_Type(Variant(u"ZLSTcp.ZLStreamTcp")), S_OK);
  EXPECT_EQ(stream->put_Name(platform::Bstr(u"Scoreboard").Get()), S_OK);
  ComPtr<IZLSProtocol> protocol;
  EXPECT_EQ(stream->AddProtocol(platform::Bstr(u"ZLSPRtd.ZLSProtocolRtd").Get(),
                                protocol.ReleaseAndGetAddressOf()),
            S_OK);
  return stream;
}

std::u16string ClsidText(const CLSID& clsid) {
  OLECHAR buffer[64] = {};
  StringFromGUID2(clsid, buffer, 64);
  return buffer;
}

std::u16string ReadDefault(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  OLECHAR value[256] = {};
  DWORD size = sizeof value;
  DWORD type = 0;
  const LONG result =
      RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? std::u16string(value) : std::u16string();
}

// Page classes by their ProgIDs ("Module.ZLSPPTcp", "Kiv2MLB.MLBPPTeams",
// "ZKiv2.PPColumn"): every registered class whose name holds "PP".
std::map<std::u16string, CLSID> RegisteredPages() {
  std::map<std::u16string, CLSID> pages;
  HKEY classes = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &classes) != ERROR_SUCCESS)
    return pages;
  static const QRegularExpression pageName(QStringLiteral("^[^.]+\\.C?[A-Za-z]*PP[A-Z]"));
  for (DWORD i = 0;; ++i) {
    OLECHAR name[128] = {};
    DWORD length = 128;
    if (RegEnumKeyEx(classes, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    const std::u16string progId = ReadDefault(classes, std::u16string(name) + u"\\ProgID");
    if (progId.empty() || !pageName.match(FromWide(progId)).hasMatch()) continue;
    CLSID clsid{};
    if (SUCCEEDED(CLSIDFromString(name, &clsid))) pages[progId] = clsid;
  }
  RegCloseKey(classes);
  return pages;
}

// The classes of a component category, from the key the stream type list and
// the driver wizard list them from.
std::vector<CLSID> CategoryClasses(const CATID& category) {
  std::vector<CLSID> classes;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, (u"Component Categories\\" + ClsidText(category)).c_str(), 0,
                   KEY_READ, &key) != ERROR_SUCCESS)
    return classes;
  for (DWORD i = 0;; ++i) {
    OLECHAR name[128] = {};
    DWORD length = 128;
    if (RegEnumKeyEx(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    CLSID clsid{};
    if (SUCCEEDED(CLSIDFromString(name, &clsid))) classes.push_back(clsid);
  }
  RegCloseKey(key);
  return classes;
}

// A type's name and its icon as the lists draw it.
struct TypeIcon {
  QString name;
  QIcon icon;
  QImage image;
};

TypeIcon IconOf(const QString& name, IPicture* picture) {
  TypeIcon type{name, {}, {}};
  short kind = PICTYPE_NONE;
  EXPECT_TRUE(picture && SUCCEEDED(picture->get_Type(&kind)) && kind == PICTYPE_ICON)
      << name.toStdString() << ": no icon";
  if (!picture) return type;
  type.icon = platform::QIconFromPicture(picture);
  type.image = platform::QPixmapFromPicture(picture).toImage().convertToFormat(QImage::Format_ARGB32);
  return type;
}

class WindowsTest : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    std::ifstream list(ZL_MODULE_LIST);
    for (std::string module; std::getline(list, module);) {
      if (module.empty()) continue;
      ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
    }
    galleryDir_ = QString::fromUtf8(ZL_GALLERY_DIR);
    QDir().mkpath(galleryDir_);
    // The licence the About box shows, where the program finds it.
    const auto licence =
        platform::NativePath(u"\\Program Files\\Zanovar\\Relaymark 4000 Interface\\ZanLicense.txt");
    ASSERT_TRUE(licence.has_value());
    std::filesystem::create_directories(std::filesystem::path(*licence).parent_path());
    std::filesystem::copy_file(ZL_LICENCE_TEXT, *licence,
                               std::filesystem::copy_options::overwrite_existing);
    // The program takes the platform's style and palette, which on an X
    // display without a desktop theme are Fusion's own; the gallery draws in
    // them whatever the style settings of the session that runs it.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(QApplication::style()->standardPalette());
  }

  // Checks the window as it shows and adds it to the gallery under `name`,
  // which the index shows above it.
  void Look(QWidget& window, const QString& name) {
    window.show();
    QApplication::processEvents();
    for (const std::string& fault : platform::test::TextFitFaults(window, name)) faults_.push_back(fault);
    QString file = name;
    file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
    file += QStringLiteral(".png");
    QImage picture = window.grab().toImage();
    picture.setText(QStringLiteral("Title"), name);
    picture.save(galleryDir_ + u'/' + file);
  }

  // The page on `object` in a host the size its record asks, as a sheet
  // holds it.
  void LookAtPage(const std::u16string& progId, const CLSID& clsid, IUnknown* object) {
    ComPtr<IPropertyPage> page;
    ASSERT_EQ(page.CoCreateInstance(clsid), S_OK) << FromWide(progId).toStdString();
    IUnknown* objects[] = {object};
    ASSERT_EQ(page->SetObjects(1, objects), S_OK) << FromWide(progId).toStdString();
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    ASSERT_EQ(page->GetPageInfo(&info), S_OK) << FromWide(progId).toStdString();
    const QString title = info.pszTitle ? QString::fromUtf16(info.pszTitle) : QString();
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    QDialog host;
    host.setFont(platform::MapFont(QStringLiteral("MS Shell Dlg"), 8));
    host.resize(info.size.cx, info.size.cy);
    RECT rect{0, 0, info.size.cx, info.size.cy};
    ASSERT_EQ(page->Activate(platform::HwndFromWidget(&host), &rect, FALSE), S_OK)
        << FromWide(progId).toStdString();
    // A list page as it looks on a game day, with rows in its lists.
    host.show();
    platform::test::FillTypicalRows(host);
    Look(host, QStringLiteral("%1 page (%2)").arg(title, FromWide(progId)));
    page->Deactivate();
    page->SetObjects(0, nullptr);
  }

  // An action that looks at the modal dialog the code under test shows and
  // closes it.
  DialogAction LookAndClose(const QString& name) {
    return Do([this, name](QDialog& dialog) {
      Look(dialog, name);
      dialog.reject();
    });
  }

  // The stream monitor (Monitor Port) on `stream`, each of its tabs.
  void LookAtMonitor(IZLStream* stream) {
    ComPtr<IZLSPropertySheet> monitor = New<IZLSPropertySheet>(u"ZLStreams.ZLSPSTools", IID_IZLSPropertySheet);
    ASSERT_TRUE(monitor);
    IUnknown* objects[] = {stream};
    ASSERT_EQ(monitor->SetObjects(objects, 1), S_OK);
    const QWidgetList before = QApplication::topLevelWidgets();
    ASSERT_EQ(monitor->Open(nullptr, -1, -1, VARIANT_FALSE), S_OK);
    QDialog* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (!before.contains(widget) && widget->isVisible()) window = qobject_cast<QDialog*>(widget);
    // At the size the program opens it: every tab's controls lie inside.
    ASSERT_NE(window, nullptr);
    auto* tabs = window->findChild<QTabBar*>(QStringLiteral("229"));
    ASSERT_NE(tabs, nullptr);
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      QApplication::processEvents();
      Look(*window, QStringLiteral("Monitor Port, %1").arg(tabs->tabText(i)));
    }
    monitor->Close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Every step of the configuration wizard shown in `dialog`, for each
  // transport its General step offers, inside the wizard at the size it
  // opens at (the banner above each step shows that step's description).
  void LookAtWizardSteps(QDialog& dialog, const QString& wizard) {
    QWidget* steps = dialog.findChild<QWidget*>(QString::number(kWizardSteps));
    ASSERT_NE(steps, nullptr);
    // A step answers a click on its title, which a short one does not reach
    // as far as the middle of the column.
    const auto click = [&](int id) {
      auto* step = steps->findChild<QLabel*>(QString::number(id));
      if (!step) return static_cast<QLabel*>(nullptr);
      QTest::mouseClick(step, Qt::LeftButton, {}, QPoint(2, step->height() / 2));
      QApplication::processEvents();
      EXPECT_EQ(steps->property("selected").toInt(), id - 1) << step->text().toStdString();
      return step;
    };
    auto* types = dialog.findChild<QComboBox*>(QString::number(kWizardTypes));
    ASSERT_NE(types, nullptr);
    ASSERT_GT(types->count(), 0);
    for (int type = 0; type < types->count(); ++type) {
      ASSERT_NE(click(1), nullptr);
      types->setCurrentIndex(type);
      // The choice rebuilds the steps through the window's queue.
      for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
      const QString typeName = types->itemText(type);
      for (int id = 1;; ++id) {
        QLabel* step = click(id);
        if (!step) break;
        Look(dialog, QStringLiteral("%1, %2, %3").arg(wizard, typeName, step->text()));
      }
    }
  }

  // The configuration wizard on `stream`.
  void LookAtConfigurationWizard(IZLStream* stream) {
    ComPtr<IZLSPropertySheet> wizard = New<IZLSPropertySheet>(u"ZLStreams.ZLSConfig", IID_IZLSPropertySheet);
    ASSERT_TRUE(wizard);
    IUnknown* objects[] = {stream};
    ASSERT_EQ(wizard->SetObjects(objects, 1), S_OK);
    platform::test::RunWithDialog(
        [&] { return wizard->Open(nullptr, -1, -1, VARIANT_TRUE); }, {Do([this](QDialog& dialog) {
          LookAtWizardSteps(dialog, QStringLiteral("Configuration wizard"));
          dialog.reject();
        })},
        std::chrono::seconds(60));
    wizard->Close();
  }

  // The port wizard: the configuration wizard as Edit Port's Port... opens
  // it on an output's stream that has no transport yet.
  void LookAtPortWizard() {
    ComPtr<IZLStream> stream = New<IZLStream>(u"ZLStreams.ZLStream", IID_IZLStream);
    ASSERT_TRUE(stream);
    CRLMXOutputSetupDlg dialog(stream.Get(), u"STATS");
    dialog.show();
    auto* port = dialog.findChild<QAbstractButton*>(QString::number(kPortButton));
    ASSERT_NE(port, nullptr);
    platform::test::RunWithDialog([&] { port->click(); }, {Do([this](QDialog& wizard) {
                                    LookAtWizardSteps(wizard, QStringLiteral("Port wizard"));
                                    wizard.reject();
                                  })},
                                  std::chrono::seconds(60));
  }

  // The core's modal dialogs: the driver wizard, the command builder, the
  // style builder (each of its pages) and the about box.
  void LookAtCoreDialogs() {
    ComPtr<IKiv2Wizard> wizard = New<IKiv2Wizard>(u"ZKiv2.DriverWizard", IID_IKiv2Wizard);
    ComPtr<IKiv2Object> manager = New<IKiv2Object>(u"ZKiv2.DriverManager", IID_IKiv2Object);
    ASSERT_TRUE(wizard && manager);
    ComPtr<IKiv2Object> chosen;
    platform::test::RunWithDialog(
        [&] { return wizard->Open(nullptr, manager.Get(), chosen.ReleaseAndGetAddressOf()); },
        {LookAndClose(QStringLiteral("Driver wizard"))});

    ComPtr<IZLCACommand> command = New<IZLCACommand>(u"ZKiv2.Command", IID_IZLCACommand);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->put_CommandText(platform::Bstr(u"SELECT").Get()), S_OK);
    ComPtr<IKiv2Dialog> builder = New<IKiv2Dialog>(u"ZKiv2.CmdBuilder", IID_IKiv2Dialog);
    ASSERT_TRUE(builder);
    IUnknown* commands[] = {command.Get()};
    platform::test::RunWithDialog([&] { return builder->Open(nullptr, 1, commands); },
                                  {LookAndClose(QStringLiteral("Command builder"))});

    ComPtr<IUnknown> style = New<IUnknown>(u"ZKiv2.Style", IID_IUnknown);
    ComPtr<IKiv2Dialog> styles = New<IKiv2Dialog>(u"ZKiv2.StyleBuilder", IID_IKiv2Dialog);
    ASSERT_TRUE(style && styles);
    IUnknown* styleObjects[] = {style.Get()};
    platform::test::RunWithDialog(
        [&] { return styles->Open(nullptr, 1, styleObjects); },
        {Do([this](QDialog& dialog) {
          QWidget* bar = dialog.findChild<QWidget*>(QStringLiteral("613"));
          ASSERT_NE(bar, nullptr);
          int count = 0;
          ASSERT_TRUE(QMetaObject::invokeMethod(bar, "EntryCount", Q_RETURN_ARG(int, count)));
          for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(QMetaObject::invokeMethod(bar, "SelectEntry", Q_ARG(int, i)));
            QString label;
            QMetaObject::invokeMethod(bar, "EntryLabel", Q_RETURN_ARG(QString, label), Q_ARG(int, i));
            QApplication::processEvents();
            Look(dialog, QStringLiteral("Style builder, %1").arg(label));
          }
          dialog.reject();
        })});

    ComPtr<IKiv2Dialog> about = New<IKiv2Dialog>(u"ZKiv2.AboutBox", IID_IKiv2Dialog);
    ASSERT_TRUE(about);
    platform::test::RunWithDialog([&] { return about->Open(nullptr, 0, nullptr); },
                                  {LookAndClose(QStringLiteral("Core about box"))});
  }

  // The output setup dialog (Edit Port) for the scores and the leaders
  // layouts, which show different controls.
  void LookAtOutputSetup(IZLStream* stream) {
    for (const auto& [type, layout] : {std::pair{0, "scores"}, std::pair{4, "leaders"}}) {
      Variant key(u"OutputType");
      ASSERT_EQ(stream->PutNamedProperty(&key, Variant(INT{type})), S_OK);
      CRLMXOutputSetupDlg dialog(stream, u"STATS");
      dialog.show();
      platform::test::FillTypicalRows(dialog);
      Look(dialog, QStringLiteral("Edit Port, %1").arg(QString::fromLatin1(layout)));
    }
  }

  // Each test of the gallery writes the index of what is there so far; it is
  // written aside and renamed, so that tests run side by side never leave a
  // torn page.
  void WriteIndex() {
    QSaveFile index(galleryDir_ + QStringLiteral("/index.html"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    QTextStream out(&index);
    out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Windows</title></head><body>\n"
        << "<h1>Every dialog and page</h1>\n";
    const QStringList files = QDir(galleryDir_).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
      QString title = QImageReader(galleryDir_ + u'/' + file).text(QStringLiteral("Title"));
      if (title.isEmpty()) title = QString(file).chopped(4).replace(u'-', u' ');
      const QString name = title.toHtmlEscaped();
      out << "<h2>" << name << "</h2>\n<p><img src=\"" << file << "\" alt=\"" << name << "\"></p>\n";
    }
    out << "</body></html>\n";
    out.flush();
    ASSERT_TRUE(index.commit());
  }

  std::vector<std::string> faults_;
  QString galleryDir_;
};

TEST_F(WindowsTest, EveryTextFitsAndNoControlsOverlap) {
  std::vector<std::pair<std::u16string, ComPtr<IUnknown>>> objects;
  for (const char16_t* progId : kTypicalObjects) {
    CLSID clsid{};
    ComPtr<IUnknown> object;
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << FromWide(progId).toStdString();
    ASSERT_EQ(object.CoCreateInstance(clsid), S_OK) << FromWide(progId).toStdString();
    objects.emplace_back(progId, object);
  }

  // The pages each object names, on that object; then every other
  // registered page on the first object it takes.
  std::map<std::u16string, bool> seen;
  const std::map<std::u16string, CLSID> registered = RegisteredPages();
  ASSERT_FALSE(registered.empty());
  std::map<std::u16string, std::u16string> progIdOf;
  for (const auto& [progId, clsid] : registered) progIdOf[ClsidText(clsid)] = progId;
  for (auto& [objectName, object] : objects) {
    ComPtr<ISpecifyPropertyPages> specify;
    if (FAILED(object->QueryInterface(IID_ISpecifyPropertyPages, specify.ReleaseAndGetVoidAddressOf())))
      continue;
    CAUUID pages{};
    if (FAILED(specify->GetPages(&pages))) continue;
    for (ULONG i = 0; i < pages.cElems; ++i) {
      const std::u16string key = ClsidText(pages.pElems[i]);
      const std::u16string progId = progIdOf.count(key) ? progIdOf[key] : key;
      if (seen[progId]) continue;
      seen[progId] = true;
      LookAtPage(progId, pages.pElems[i], object.Get());
    }
    CoTaskMemFree(pages.pElems);
  }
  for (const auto& [progId, clsid] : registered) {
    if (seen[progId]) continue;
    ComPtr<IPropertyPage> page;
    ASSERT_EQ(page.CoCreateInstance(clsid), S_OK) << FromWide(progId).toStdString();
    IUnknown* taker = nullptr;
    for (auto& [objectName, object] : objects) {
      IUnknown* one[] = {object.Get()};
      if (SUCCEEDED(page->SetObjects(1, one))) {
        taker = object.Get();
        break;
      }
    }
    page->SetObjects(0, nullptr);
    // The monitor's buffer page takes its buffer from the monitor sheet: it
    // is looked at there.
    if (!taker && progId.starts_with(u"ZLStreams.ZLSPPMntrBuffer")) continue;
    EXPECT_NE(taker, nullptr) << "no typical object for " << FromWide(progId).toStdString();
    if (taker) LookAtPage(progId, clsid, taker);
  }

  // The About box as the window menu opens it, and System Information as
  // its System button opens it, in the colours the program gives them.
  platform::test::RunWithDialog(
      [] { RunRlmxAboutBox(nullptr, QString::fromStdU16String(RlmxController::Version())); },
      {Do([this](QDialog& dialog) {
        Look(dialog, QStringLiteral("About"));
        auto* system = dialog.findChild<QPushButton*>(QString::number(CRLMXAboutDlg::kSystemId));
        ASSERT_NE(system, nullptr);
        platform::test::RunWithDialog([&] { system->click(); },
                                      {LookAndClose(QStringLiteral("System Information"))});
        dialog.reject();
      })});
  {
    ComPtr<IZLStream> stream = TypicalStream();
    ASSERT_TRUE(stream);
    LookAtMonitor(stream.Get());
    LookAtConfigurationWizard(stream.Get());
    LookAtOutputSetup(stream.Get());
  }
  LookAtPortWizard();
  LookAtCoreDialogs();
  WriteIndex();

  std::string report;
  for (const std::string& fault : faults_) report += fault + "\n";
  EXPECT_TRUE(faults_.empty()) << faults_.size() << " faults:\n" << report;
}

// Every driver the wizard lists and every transport the stream type list
// shows has its own picture of the standard icon size, so that an operator
// tells them apart at a glance; the icons go into the gallery as one page.
TEST_F(WindowsTest, EveryDriverAndTransportHasItsOwnIcon) {
  std::vector<TypeIcon> types;
  for (const CLSID& clsid : CategoryClasses(CATID_Kiv2Driver)) {
    ComPtr<IKiv2Object> driver;
    ASSERT_EQ(driver.CoCreateInstance(clsid), S_OK) << FromWide(ClsidText(clsid)).toStdString();
    platform::Bstr name;
    ASSERT_EQ(driver->get_Typename(name.Out()), S_OK);
    ComPtr<IPictureDisp> image;
    ComPtr<IPicture> picture;
    if (SUCCEEDED(driver->get_TypeImage(image.ReleaseAndGetAddressOf())) && image)
      image->QueryInterface(IID_IPicture, picture.ReleaseAndGetVoidAddressOf());
    types.push_back(IconOf(QString::fromStdU16String(std::u16string(name.View())), picture.Get()));
  }
  const size_t drivers = types.size();
  for (const CLSID& clsid : CategoryClasses(CATID_ZLStream)) {
    ComPtr<IZLStream> stream;
    ASSERT_EQ(stream.CoCreateInstance(clsid), S_OK) << FromWide(ClsidText(clsid)).toStdString();
    platform::Bstr name;
    ASSERT_EQ(stream->get_TypeName(name.Out()), S_OK);
    ComPtr<IPicture> picture;
    if (FAILED(stream->get_Picture(picture.ReleaseAndGetAddressOf()))) picture.Reset();
    types.push_back(IconOf(QString::fromStdU16String(std::u16string(name.View())), picture.Get()));
  }
  // The six data drivers, the core's clock and dataset; the seven transports.
  EXPECT_GE(drivers, 8u);
  EXPECT_GE(types.size() - drivers, 7u);

  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(types[i].image.size(), QSize(32, 32)) << types[i].name.toStdString();
    for (size_t j = 0; j < i; ++j)
      EXPECT_TRUE(types[i].image != types[j].image)
          << types[j].name.toStdString() << " and " << types[i].name.toStdString() << " share one icon";
  }

  QListWidget list;
  list.setViewMode(QListView::IconMode);
  list.setIconSize(QSize(32, 32));
  list.setGridSize(QSize(96, 64));
  list.setFont(platform::MapFont(QStringLiteral("MS Shell Dlg"), 8));
  for (const TypeIcon& type : types) list.addItem(new QListWidgetItem(type.icon, type.name));
  list.resize(96 * 7 + 8, 64 * 3 + 8);
  Look(list, QStringLiteral("Driver and transport icons"));
  WriteIndex();
  EXPECT_TRUE(faults_.empty());
}

}  // namespace
