/*
 * Shows the contents of one stream buffer as a table and keeps it in step with the buffer while
 * the stream runs. SetObjects finds the stream and the buffer, and CreatePageWidget hands that
 * buffer to a BufferModel, which keeps only the size and asks the buffer for each cell. Events
 * arrive at the sink, which passes them to the page; the page refreshes the size first and then
 * redraws the changed rows. The model belongs to the table, so it goes with the window while the
 * page and its watch live on.
 */
#include "CZLSPPMntrBuffer.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include "MonitorText.h"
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
    .progId = u"ZLStreams.ZLSPPMntrBuffer.1",
    .versionIndependentProgId = u"ZLStreams.ZLSPPMntrBuffer",
    .friendlyName = u"CZLSPPMntrBuffer Object",
    .threadingModel = u"both",
    .typeLibId = &LIBID_Zls,
    .typeLibName = u"ZLStreams 1.0 Type Library",
};

constexpr platform::PropertyPageResources kResources{
    .dialogId = 142, .titleId = 143, .docStringId = 145, .helpFileId = 144};

constexpr int kListId = 222;
// The one protocol command the page acts on; it reads the parameters Buffer, Offset and Length
// from it, and any other id is answered with S_OK.
constexpr LONG kBufferChangeCommand = 10000;

// An empty string stands for a null buffer and for a name that could not be read. The length comes
// from the BSTR itself, so an embedded null character does not cut the name short.
std::u16string NameOf(IZLSBuffer* buffer) {
  Bstr name;
  if (buffer) buffer->get_TypeName(name.Out());
  return name.IsNull() ? std::u16string() : std::u16string(name.Get(), SysStringLen(name.Get()));
}

}  // namespace

// Cells are read from the buffer when the view draws them; nothing is kept
// but the size last seen.
class CZLSPPMntrBuffer::BufferModel final : public QAbstractTableModel {
 public:
  BufferModel(QObject* parent, ComPtr<IZLSBuffer> buffer)
      : QAbstractTableModel(parent), buffer_(std::move(buffer)) {}

  // Reads the size; a new size redraws everything.
  void Refresh() {
    LONG size = 0;
    // A failed read keeps the rows already shown. size_ starts at -1, so the first read differs
    // even for an empty buffer.
    if (!buffer_ || FAILED(buffer_->get_Size(&size)) || size == size_) return;
    beginResetModel();
    size_ = size;
    endResetModel();
  }
  // Redraws the rows a change covers, once.
  void RowsChanged(LONG offset, LONG length) {
    const auto range = ChangedBufferRows(offset, length, rowCount(QModelIndex()));
    if (range) emit dataChanged(index(range->first, 0), index(range->second, 2));
  }

  int rowCount(const QModelIndex& parent) const override {
    // Rounds up, so a part row counts: at ten characters a row, 25 characters give 34 / 10 = 3
    // rows. Before the first Refresh, -1 gives 8 / 10 = 0 rows.
    return parent.isValid() ? 0 : static_cast<int>((size_ + kBufferRowChars - 1) / kBufferRowChars);
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 3; }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kTitles[] = {"Offset", "Hex", "Text"};
    return section >= 0 && section < 3 ? QString::fromLatin1(kTitles[section]) : QVariant();
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || !buffer_) return {};
    if (role == Qt::TextAlignmentRole && index.column() == 0)
      return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    const LONG offset = index.row() * kBufferRowChars;
    if (offset > size_) return {};
    // The last row may be short: with 25 characters, row 2 starts at 20 and asks for 5.
    const LONG count = std::min(kBufferRowChars, size_ - offset);
    switch (index.column()) {
      case 0:
        return QStringLiteral("%1").arg(offset, 6, 10, QLatin1Char('0'));
      case 1: {
        Variant data;
        if (FAILED(buffer_->GetData(offset, count, VT_ARRAY | VT_UI2, data.Out())) ||
            !(data.vt & VT_ARRAY) || !data.parray)
          return {};
        void* raw = nullptr;
        if (FAILED(SafeArrayAccessData(data.parray, &raw)) || !raw) return {};
        // Counts bytes, not characters: ten two-byte elements make 20 bytes, each written as a
        // space and two hex digits.
        const ULONG bytes = data.parray->rgsabound[0].cElements * SafeArrayGetElemsize(data.parray);
        QString text;
        for (ULONG i = 0; i < bytes; ++i)
          text += QStringLiteral(" %1").arg(static_cast<const BYTE*>(raw)[i], 2, 16, QLatin1Char('0'));
        // Pairs with SafeArrayAccessData; an array left locked cannot be destroyed.
        SafeArrayUnaccessData(data.parray);
        return text;
      }
      default: {
        Bstr text;
        if (FAILED(buffer_->GetString(offset, count, text.Out())) || text.IsNull()) return {};
        QString shown = QString::fromUtf16(text.Get(), SysStringLen(text.Get()));
        shown.replace(QChar(u'\0'), QLatin1Char('.'));
        return shown;
      }
    }
  }

 private:
  ComPtr<IZLSBuffer> buffer_;
  LONG size_ = -1;
};

HRESULT CZLSPPMntrBufferSink::OnProtocolCommand(LONG id, IUnknown* command) {
  return page_ ? page_->OnProtocolCommand(id, command) : S_OK;
}

CZLSPPMntrBuffer::CZLSPPMntrBuffer() noexcept : CZLSPropertyPageImpl(kResources) {}

const platform::ClassRegistration& CZLSPPMntrBuffer::Registration() noexcept {
  return kRegistration;
}

// The sink holds a bare pointer to this page, so the watch ends here, before the page is
// destroyed.
void CZLSPPMntrBuffer::FinalRelease() noexcept { stream_.Release(); }

// The named property has to be set before this call, since the buffer is looked up through it.
// stream_ and buffer_ change only after these lookups have succeeded, so a failed lookup leaves
// the earlier pair in place.
HRESULT CZLSPPMntrBuffer::SetObjects(ULONG count, IUnknown** objects) {
  if (!objects || count != 1 || !objects[0]) return E_INVALIDARG;
  ComPtr<IZLStream> stream;
  if (FAILED(objects[0]->QueryInterface(IID_IZLStream, stream.ReleaseAndGetVoidAddressOf())))
    return E_POINTER;
  Variant key(u"MonitorBufferName");
  Variant held;
  if (FAILED(GetNamedProperty(&key, held.Out()))) return E_FAIL;
  // An IDispatch is an IUnknown too and shares its slot in the VARIANT, so punkVal serves both
  // types.
  if ((held.vt != VT_DISPATCH && held.vt != VT_UNKNOWN) || !held.punkVal) return E_UNEXPECTED;
  ComPtr<IZLSBuffer> buffer;
  if (FAILED(held.punkVal->QueryInterface(IID_IZLSBuffer, buffer.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  stream_.Watch(stream, this);
  buffer_ = buffer;
  return CZLSPropertyPageImpl::SetObjects(count, objects);
}

HRESULT CZLSPPMntrBuffer::CheckActivate(BOOL) { return stream_ ? S_OK : E_POINTER; }

CZLSPPMntrBuffer::BufferModel* CZLSPPMntrBuffer::Model() const {
  // Null once the table is gone, because model_ is a QPointer and the table owns the model.
  return static_cast<BufferModel*>(model_.data());
}

QWidget* CZLSPPMntrBuffer::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setFont(platform::MapFont(QStringLiteral("Lucida Console"), 8));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* list = new QTableView(page);
  platform::SetControlId(list, kListId);
  auto* model = new BufferModel(list, buffer_);
  model_ = model;
  list->setModel(model);
  list->setShowGrid(true);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->verticalHeader()->hide();
  list->setColumnWidth(0, 60);
  list->setColumnWidth(1, 450);
  list->setColumnWidth(2, 100);
  platform::FitColumns(list, list->horizontalHeader());
  layout->addWidget(list);
  model->Refresh();
  return page;
}

void CZLSPPMntrBuffer::LoadPage(QWidget&) {}

HRESULT CZLSPPMntrBuffer::ApplyPage(QWidget&) { return S_OK; }

HRESULT CZLSPPMntrBuffer::OnProtocolCommand(LONG id, IUnknown* object) {
  if (!buffer_) return E_POINTER;
  if (id != kBufferChangeCommand) return S_OK;
  ComPtr<IZLSProtocolCommand> command;
  if (!object || FAILED(object->QueryInterface(IID_IZLSProtocolCommand,
                                               command.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  BufferModel* model = Model();
  // The size is read before the change is looked at, because RowsChanged works with the current
  // row count: growth from 25 to 42 characters first has to raise it from 3 rows to 5.
  if (model) model->Refresh();
  Variant bufferParam;
  Variant offsetParam;
  Variant lengthParam;
  command->get_Params(Variant(u"Buffer"), bufferParam.Out());
  command->get_Params(Variant(u"Offset"), offsetParam.Out());
  command->get_Params(Variant(u"Length"), lengthParam.Out());
  ComPtr<IZLSBuffer> changed;
  if ((bufferParam.vt == VT_DISPATCH || bufferParam.vt == VT_UNKNOWN) && bufferParam.punkVal)
    bufferParam.punkVal->QueryInterface(IID_IZLSBuffer, changed.ReleaseAndGetVoidAddressOf());
  // Another buffer's change is not this page's.
  if (changed && NameOf(changed.Get()) != NameOf(buffer_.Get())) return S_OK;
  // The numbers may come in another type, so they are converted to LONG; a missing buffer or a
  // value that cannot be converted ends in E_INVALIDARG.
  Variant offset;
  Variant length;
  if (!changed || FAILED(VariantChangeType(offset.Out(), &offsetParam, 0, VT_I4)) ||
      FAILED(VariantChangeType(length.Out(), &lengthParam, 0, VT_I4)))
    return E_INVALIDARG;
  if (model) model->RowsChanged(offset.lVal, length.lVal);
  return S_OK;
}
