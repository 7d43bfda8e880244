/*
 * Leaves the work to CSchemaPageWidget: loading hands it the first held object, Apply hands it all
 * of them and returns its result, and a page of another type is ignored.
 */
#include "CPPSchema.h"

#include "CSchemaPageWidget.h"

CPPSchema::CPPSchema() : PropertyPageBase(ThisModule(), {kDialogId, kTitleId}) {}

QWidget* CPPSchema::CreatePageWidget(QWidget* parent) {
  return new CSchemaPageWidget(parent, ThisModule());
}

void CPPSchema::LoadPage(QWidget& page) {
  auto* schemaPage = dynamic_cast<CSchemaPageWidget*>(&page);
  if (schemaPage && !Objects().empty()) schemaPage->Load(Objects().front().Get());
}

HRESULT CPPSchema::ApplyPage(QWidget& page) {
  auto* schemaPage = dynamic_cast<CSchemaPageWidget*>(&page);
  return schemaPage ? schemaPage->Apply(Objects()) : S_OK;
}
