// What the tests of the sports drivers' query commands prepare and read
// alike: a fixture of records stored, a command's text and its change query,
// the answer a driver gives to it, and the values of one field in an
// answer's records.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "CSportsDBClient.h"
#include "Kiv2.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/xmldom.h"

namespace driverframework_test {

// Stores the records document `records` through the sports-database client.
inline void PersistRecords(const char16_t* records) {
  platform::ComPtr<IXMLDOMDocument> document;
  ASSERT_EQ(LoadXmlDocument(document.ReleaseAndGetAddressOf(), records), S_OK);
  ASSERT_EQ(CSportsDBClient::Instance().PersistDocument(document.Get()), S_OK);
}

// The command's text.
inline std::u16string CommandText(IZLCACommand* command) {
  platform::Bstr text;
  EXPECT_EQ(command->get_CommandText(text.Out()), S_OK);
  return std::u16string(text.View());
}

// The command's "UpdateSql" attribute; `absent` without one.
inline std::u16string UpdateSqlText(IZLCACommand* command, const std::u16string& absent) {
  platform::ComPtr<IZLAttributes> attributes;
  if (FAILED(command->QueryInterface(IID_IZLAttributes, attributes.ReleaseAndGetVoidAddressOf())))
    return absent;
  platform::Variant value;
  if (attributes->GetAttribute(platform::Bstr(u"UpdateSql").Get(), value.Out()) != S_OK ||
      value.vt != VT_BSTR || !value.bstrVal)
    return absent;
  return std::u16string(value.bstrVal, SysStringLen(value.bstrVal));
}

// The driver's answer to the command as UTF-8 (empty when it gave no text).
template <class Driver>
std::string ExecuteToText(Driver* driver, IZLCACommand* command) {
  platform::Bstr mime;
  platform::Variant result;
  EXPECT_EQ(driver->ExecuteCommand(command, mime.Out(), result.Out()), S_OK);
  if (result.vt != VT_BSTR || !result.bstrVal) return {};
  return platform::Utf16ToUtf8(std::u16string_view(result.bstrVal, SysStringLen(result.bstrVal)));
}

// The values of `field` in the answer's records, in order.
inline std::vector<std::string> FieldValues(const std::string& answer, const std::string& field) {
  std::vector<std::string> values;
  const std::regex pattern("<" + field + ">([^<]*)</" + field + ">");
  for (auto it = std::sregex_iterator(answer.begin(), answer.end(), pattern);
       it != std::sregex_iterator(); ++it)
    values.push_back((*it)[1]);
  return values;
}

// The texts of `element` in the records the sports database answers to
// `sql`, in answer order.
inline std::vector<std::string> QueryColumnTexts(const std::u16string& sql,
                                                 const char16_t* element) {
  using platform::ComPtr;
  std::vector<std::string> texts;
  ComPtr<IXMLDOMDocument> answer;
  EXPECT_EQ(CSportsDBClient::Instance().QueryDocument(sql.c_str(), answer.ReleaseAndGetAddressOf()),
            S_OK)
      << platform::Utf16ToUtf8(sql);
  if (!answer) return texts;
  ComPtr<IXMLDOMNodeList> records;
  answer->selectNodes(platform::Bstr(u"/child::node()/Record").Get(),
                      records.ReleaseAndGetAddressOf());
  LONG count = 0;
  if (records) records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    records->get_item(i, record.ReleaseAndGetAddressOf());
    platform::Bstr text;
    GetXmlNodeText(text.Out(), element, record.Get());
    texts.push_back(platform::Utf16ToUtf8(text.View()));
  }
  return texts;
}

}  // namespace driverframework_test
