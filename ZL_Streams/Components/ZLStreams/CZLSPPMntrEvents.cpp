/*
 * Turns the events of a watched stream into lines of text and lists them in a table. The sink
 * formats an event's arguments at once, so no event object is held, and Add passes the row to the
 * page's AddRow, which stores it and has the model tell the view to reread. The rows live in the
 * page and the model only refers to them, so they outlast a window and show again in the next one.
 * SetObjects fetches the stream's type information before it starts watching, so property changes
 * can be logged with their names.
 */
#include "CZLSPPMntrEvents.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>
#include <QVBoxLayout>

#include "platform/bstr.h"
#include "platform/conversions.h"
#include "platform/qt_columns.h"
#include "platform/qt_dialogs.h"
#include "platform/registrar.h"
#include "platform/variant.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

namespace {

constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZLStreams.ZLSPPMntrEvents.1",
    .versionIndependentProgId = u"ZLStreams.ZLSPPMntrEvents",
    .friendlyName = u"CZLSPPMntrEvents Object",
    .threadingModel = u"both",
    .typeLibId = &LIBID_Zls,
    .typeLibName = u"ZLStreams 1.0 Type Library",
};

constexpr platform::PropertyPageResources kResources{
    .dialogId = 138, .titleId = 139, .docStringId = 141, .helpFileId = 140};

constexpr int kListId = 236;

QString BoolText(VARIANT_BOOL value) {
  return value ? QStringLiteral("VARIANT_TRUE") : QStringLiteral("VARIANT_FALSE");
}

// A null BSTR counts as empty, and the stored length keeps embedded null characters.
QString Text(BSTR text) {
  return text ? QString::fromUtf16(text, SysStringLen(text)) : QString();
}

// A parameter of command 8 named "Offsets" or "Lengths": its integers.
QString IntegerList(const VARIANT& value) {
  if (!(value.vt & VT_ARRAY) || !value.parray || value.parray->cDims == 0) return QString();
  SAFEARRAY* array = value.parray;
  LONG lower = 0;
  // If the bounds cannot be read, 0 and -1 stand and the loop does not run.
  LONG upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  const VARTYPE type = static_cast<VARTYPE>(value.vt & VT_TYPEMASK);
  QStringList items;
  for (LONG i = lower; i <= upper; ++i) {
    Variant element;
    if (type == VT_VARIANT) {
      SafeArrayGetElement(array, &i, element.Out());
    } else {
      // Arrays of other types copy out the bare value. The simple value fields of a VARIANT start
      // at the same address, so &lVal takes a VT_I2 as well as a VT_I4, and vt says how to read
      // it. After a failed read VT_EMPTY keeps an unset value from being interpreted.
      element.vt = type;
      if (FAILED(SafeArrayGetElement(array, &i, &element.lVal))) element.vt = VT_EMPTY;
    }
    Variant number;
    // An element that cannot be converted is written as 0 and still takes its place: the texts
    // "3", "x" and "5" give 3,0,5.
    const LONG n = SUCCEEDED(VariantChangeType(number.Out(), &element, 0, VT_I4)) ? number.lVal : 0;
    items << QString::number(n);
  }
  return items.join(QLatin1Char(','));
}

// Stops after the id when the object is no protocol command. A nameless command 8 with two
// parameters gives, for example, "lCmdID=8, Command: Unknown, Params: Offsets:0,12, Lengths:4,6".
QString CommandText(LONG id, IUnknown* object) {
  QString text = QStringLiteral("lCmdID=%1").arg(id);
  ComPtr<IZLSProtocolCommand> command;
  if (!object || FAILED(object->QueryInterface(IID_IZLSProtocolCommand,
                                               command.ReleaseAndGetVoidAddressOf())))
    return text;
  Bstr typeName;
  command->get_TypeName(typeName.Out());
  const QString name = Text(typeName.Get());
  text += QStringLiteral(", Command: ") + (name.isEmpty() ? QStringLiteral("Unknown") : name);
  LONG count = 0;
  command->get_ParamCount(&count);
  for (LONG i = 0; i < count; ++i) {
    text += i == 0 ? QStringLiteral(", Params: ") : QStringLiteral(", ");
    Bstr paramName;
    command->get_ParamName(i, paramName.Out());
    const QString param = Text(paramName.Get());
    Variant value;
    command->get_Params(Variant(i), value.Out());
    const bool list = id == 8 && (param == QStringLiteral("Offsets") || param == QStringLiteral("Lengths"));
    text += param + QLatin1Char(':') + (list ? IntegerList(value) : EventValueText(value));
  }
  return text;
}

}  // namespace

// The log as the table shows it: cells are made when the view asks.
class CZLSPPMntrEvents::LogModel final : public QAbstractTableModel {
 public:
  // Keeps a reference, not a copy, so the vector has to outlive the model; the page owns the one
  // and the table the other.
  LogModel(QObject* parent, const std::vector<EventRow>& rows)
      : QAbstractTableModel(parent), rows_(rows) {}

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 4; }
  QVariant data(const QModelIndex& index, int role) const override {
    // Checked against the vector itself, because AddRow and Clear Events change it before the view
    // is told.
    if (!index.isValid() || static_cast<size_t>(index.row()) >= rows_.size()) return {};
    if (role == Qt::TextAlignmentRole && index.column() == 0)
      return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    const EventRow& row = rows_[static_cast<size_t>(index.row())];
    switch (index.column()) {
      // The number is the row's position, not a stored value, so counting starts at 1 again after
      // a clear.
      case 0: return QString::number(index.row() + 1);
      case 1: return row.number;
      case 2: return row.name;
      default: return row.parameters;
    }
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kTitles[] = {"Row", "Event ID", "Event Name", "Parameters"};
    return section >= 0 && section < 4 ? QString::fromLatin1(kTitles[section]) : QVariant();
  }
  // To be called after rows_ has changed; the view then drops what it knew and asks for the rows
  // again.
  void Reset() {
    beginResetModel();
    endResetModel();
  }

 private:
  const std::vector<EventRow>& rows_;
};

// Answers S_OK even when there is no page or the page drops the row, so the stream does not see a
// lost row as a failure.
HRESULT CZLSPPMntrEventsSink::Add(LONG number, const char* name, QString parameters) {
  if (page_)
    page_->AddRow({QString::number(number), QString::fromLatin1(name), std::move(parameters)});
  return S_OK;
}

HRESULT CZLSPPMntrEventsSink::OnOpen() { return Add(DISPID_ZLSE_ONOPEN, "OnOpen", {}); }

HRESULT CZLSPPMntrEventsSink::OnClose() { return Add(DISPID_ZLSE_ONCLOSE, "OnClose", {}); }

HRESULT CZLSPPMntrEventsSink::OnReceiveData(const VARIANT& data, LONG size, VARIANT_BOOL unicode) {
  return Add(DISPID_ZLSE_ONRECEIVEDATA, "OnReceiveData",
             QStringLiteral("varData=%1, lSize=%2, vbUnicode=%3")
                 .arg(EventValueText(data))
                 .arg(size)
                 .arg(BoolText(unicode)));
}

HRESULT CZLSPPMntrEventsSink::OnPropertyChange(LONG dispid) {
  // A bare number tells the operator nothing: the property's name follows it.
  QString parameters = QStringLiteral("lDispid=%1").arg(dispid);
  // For a member called Name with number 5 the row reads "lDispid=5 (Name)"; without a page or a
  // name it stays "lDispid=5".
  const QString name = page_ ? page_->MemberName(dispid) : QString();
  if (!name.isEmpty()) parameters += QStringLiteral(" (%1)").arg(name);
  return Add(DISPID_ZLSE_ONPROPERTYCHANGE, "OnPropertyChange", std::move(parameters));
}

HRESULT CZLSPPMntrEventsSink::OnStatus(const VARIANT& status) {
  return Add(DISPID_ZLSE_ONSTATUS, "OnStatus", QStringLiteral("varStatus=") + EventValueText(status));
}

HRESULT CZLSPPMntrEventsSink::OnMonitor(const VARIANT& data, LONG size, LONG direction,
                                        VARIANT_BOOL unicode, BSTR address, BSTR timeStamp) {
  // A direction other than ZLS_SEND is written as Recv.
  return Add(DISPID_ZLSE_ONMONITOR, "OnMonitor",
             QStringLiteral("varData=%1, lSize=%2, eDir=%3, vbUnicode=%4, bstrAddr=%5, bstrTimeStamp=%6")
                 .arg(EventValueText(data))
                 .arg(size)
                 .arg(direction == ZLS_SEND ? QStringLiteral("Send") : QStringLiteral("Recv"))
                 .arg(BoolText(unicode))
                 .arg(Text(address))
                 .arg(Text(timeStamp)));
}

HRESULT CZLSPPMntrEventsSink::OnProtocolCommand(LONG id, IUnknown* command) {
  return Add(DISPID_ZLSE_ONPROTOCOLCOMMAND, "OnProtocolCommand", CommandText(id, command));
}

CZLSPPMntrEvents::CZLSPPMntrEvents() noexcept : CZLSPropertyPageImpl(kResources) {}

const platform::ClassRegistration& CZLSPPMntrEvents::Registration() noexcept {
  return kRegistration;
}

void CZLSPPMntrEvents::FinalRelease() noexcept {
  stream_.Release();
  streamInfo_.Reset();
}

HRESULT CZLSPPMntrEvents::AcceptObjects(std::span<IUnknown* const> objects) {
  return AcceptOneStream(objects);
}

HRESULT CZLSPPMntrEvents::SetObjects(ULONG count, IUnknown** objects) {
  if (!objects || count != 1 || !objects[0]) return E_INVALIDARG;
  ComPtr<IZLStream> stream;
  if (FAILED(objects[0]->QueryInterface(IID_IZLStream, stream.ReleaseAndGetVoidAddressOf())))
    return E_INVALIDARG;
  // Dropped first, so that a stream without type information does not get its names from the one
  // before. Finding none is no error: the log then shows bare numbers.
  streamInfo_.Reset();
  ComPtr<IDispatch> dispatch;
  if (SUCCEEDED(stream->QueryInterface(IID_IDispatch, dispatch.ReleaseAndGetVoidAddressOf())))
    dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, streamInfo_.ReleaseAndGetAddressOf());
  stream_.Watch(stream, this);
  return CZLSPropertyPageImpl::SetObjects(count, objects);
}

QString CZLSPPMntrEvents::MemberName(LONG dispid) const {
  if (!streamInfo_) return {};
  BSTR name = nullptr;
  UINT count = 0;
  // Asks for one name only, which is the member's own; parameter names would follow it. The BSTR
  // belongs to the caller, hence the SysFreeString below.
  if (FAILED(streamInfo_->GetNames(dispid, &name, 1, &count)) || count == 0 || !name) return {};
  const QString text = QString::fromUtf16(name);
  SysFreeString(name);
  return text;
}

HRESULT CZLSPPMntrEvents::CheckActivate(BOOL) { return stream_ ? S_OK : E_POINTER; }

QWidget* CZLSPPMntrEvents::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* list = new QTableView(page);
  platform::SetControlId(list, kListId);
  auto* model = new LogModel(list, rows_);
  model_ = model;
  list->setModel(model);
  list->setShowGrid(true);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->verticalHeader()->hide();
  const int widths[] = {50, 75, 120, 800};
  for (int i = 0; i < 4; ++i) list->setColumnWidth(i, widths[i]);
  platform::FitColumns(list, list->horizontalHeader());
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  // The table reports the position in viewport coordinates, so the viewport maps it to the screen.
  // The menu answers null when it is dismissed, and then the rows stay. Rows logged while the menu
  // is open are cleared with the others.
  QObject::connect(list, &QWidget::customContextMenuRequested, list, [this, list](const QPoint& at) {
    QMenu menu(list);
    QAction* clear = menu.addAction(QStringLiteral("&Clear Events"));
    clear->setObjectName(QStringLiteral("210"));
    if (menu.exec(list->viewport()->mapToGlobal(at)) != clear) return;
    rows_.clear();
    if (auto* log = static_cast<LogModel*>(model_.data())) log->Reset();
  });
  layout->addWidget(list);
  return page;
}

void CZLSPPMntrEvents::LoadPage(QWidget&) {}

HRESULT CZLSPPMntrEvents::ApplyPage(QWidget&) { return S_OK; }

// Both checks come before the row is stored, so rows_ grows only while a window shows it.
// Scrolling follows the reset, when the model has reported the new last row.
void CZLSPPMntrEvents::AddRow(EventRow row) {
  QWidget* page = PageWidget();
  auto* model = static_cast<LogModel*>(model_.data());
  if (!page || !model) return;
  AddEventRow(rows_, std::move(row));
  model->Reset();
  if (auto* list = platform::FindControl<QTableView>(page, kListId)) list->scrollToBottom();
}
