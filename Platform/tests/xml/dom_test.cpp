// The DOM as the system uses it: created as a component, loaded, edited,
// selected from and saved, with the byte-exact outputs the files depend on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/conversions.h"
#include "platform/registrar.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/xmldom.h"
#include "platform/xmlelementview.h"
#include "test_support.h"

namespace platform {
namespace {

// Drives the DOM through its COM interfaces as a caller would: documents come from
// CoCreateInstance, text and paths go in as Bstr or Variant values, and outcomes come back as an
// HRESULT plus out parameters. Helpers at the top wrap the recurring calls, so that a test reads
// as load, edit, select and serialize. Expectations are mostly literal strings that pin returned
// XML and saved bytes. S_FALSE is a regular answer here, for no match, no value or a failed parse,
// so tests compare exact codes. Some tests also use temporary files, a loopback socket, captured
// stderr, the clock or a second thread.
const std::u16string kKiv2 = u"urn:schemas-zanovar-com:kiv2";
// The declaration names UTF-16 because the text is handed over as UTF-16 code units. LoadOutcomes
// uses this as its well-formed starting document.
const std::u16string kSkeleton =
    u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><Records><Table name=\"\" action=\"\"/></Records>";

// EXPECT is used in these helpers because googletest's ASSERT macros return without a value and so
// fit just void functions. After a failure the test goes on with whatever pointer came back.
ComPtr<IXMLDOMDocument2> NewDocument() {
  ComPtr<IXMLDOMDocument2> document;
  EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IXMLDOMDocument2, document.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return document;
}

std::u16string Xml(IXMLDOMNode* node) {
  Bstr xml;
  EXPECT_EQ(node->get_xml(xml.Out()), S_OK);
  // The text is copied before `xml` goes out of scope; a view into the Bstr would refer to freed
  // memory after the return.
  return std::u16string(xml.View());
}

// For an element this is the combined text of its subtree with blanks trimmed at both ends. Tests
// that need the exact characters read get_nodeValue of the text node instead.
std::u16string Text(IXMLDOMNode* node) {
  Bstr text;
  EXPECT_EQ(node->get_text(text.Out()), S_OK);
  return std::u16string(text.View());
}

// Malformed text is answered with S_FALSE, which SUCCEEDED would accept, so callers compare with
// S_OK. `ok` may be left out when the HRESULT tells enough, since loadXML is still given a place
// to write its flag.
HRESULT LoadXml(IXMLDOMDocument2* document, std::u16string_view text, VARIANT_BOOL* ok = nullptr) {
  VARIANT_BOOL ignored = VARIANT_FALSE;
  return document->loadXML(Bstr(text).Get(), ok != nullptr ? ok : &ignored);
}

ComPtr<IXMLDOMElement> Element(IXMLDOMDocument2* document, std::u16string_view name) {
  ComPtr<IXMLDOMElement> element;
  EXPECT_EQ(document->createElement(Bstr(name).Get(), element.ReleaseAndGetAddressOf()), S_OK);
  return element;
}

ComPtr<IXMLDOMNode> NamespacedElement(IXMLDOMDocument2* document, std::u16string_view name,
                                      std::u16string_view uri) {
  ComPtr<IXMLDOMNode> node;
  // Node type 1 is an element. createNode takes a namespace URI, which createElement does not, so
  // elements inside a namespace are made this way.
  EXPECT_EQ(document->createNode(Variant(SHORT{1}), Bstr(name).Get(), Bstr(uri).Get(),
                                 node.ReleaseAndGetAddressOf()),
            S_OK);
  return node;
}

// appendChild also hands back the appended node; that reference is released here, and the caller
// keeps using its own pointer to the child.
HRESULT Append(IXMLDOMNode* parent, IXMLDOMNode* child) {
  ComPtr<IXMLDOMNode> out;
  return parent->appendChild(child, out.ReleaseAndGetAddressOf());
}

// The expected code is part of the check: S_OK for a match, S_FALSE for none, E_FAIL for an
// expression that cannot be used. With the latter two the result is null, so just calls that
// expect a match may go on to use the pointer.
ComPtr<IXMLDOMNode> SelectOne(IXMLDOMNode* context, std::u16string_view expression,
                              HRESULT expected = S_OK) {
  ComPtr<IXMLDOMNode> node;
  EXPECT_EQ(context->selectSingleNode(Bstr(expression).Get(), node.ReleaseAndGetAddressOf()),
            expected)
      << Utf16ToUtf8(expression);
  return node;
}

LONG Length(IXMLDOMNodeList* list) {
  // Starting at -1 keeps a call that leaves the value unset from passing as an empty list.
  LONG length = -1;
  EXPECT_EQ(list->get_length(&length), S_OK);
  return length;
}

LONG ChildCount(IXMLDOMNode* node) {
  ComPtr<IXMLDOMNodeList> children;
  EXPECT_EQ(node->get_childNodes(children.ReleaseAndGetAddressOf()), S_OK);
  return Length(children.Get());
}

ComPtr<IXMLDOMNode> Root(IXMLDOMDocument2* document) {
  ComPtr<IXMLDOMElement> root;
  document->get_documentElement(root.ReleaseAndGetAddressOf());
  // The new ComPtr has to hold a reference of its own, because `root` releases its reference when
  // the function returns. The same conversion is used throughout these tests to pass an element on
  // as a plain node.
  return ComPtr<IXMLDOMNode>(root.Get());
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(XmlDom, CreatedAsAComponent) {
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             unknown.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // OleRun must accept an object that has no separate running state, since callers may run it
  // between creating the object and asking for its interfaces.
  EXPECT_EQ(OleRun(unknown.Get()), S_OK);
  ComPtr<IXMLDOMDocument2> document;
  ASSERT_EQ(unknown.As(&document), S_OK);
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(unknown.As(&dispatch), S_OK);
  // Set to 1 beforehand so that the zero checked below must have been written by the call. Zero
  // means that the object offers IDispatch but no type information.
  UINT count = 1;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  ComPtr<IXMLDOMElement> notElement;
  // A document must refuse the element interface; callers use this answer to tell node kinds
  // apart.
  EXPECT_EQ(unknown.As(&notElement), E_NOINTERFACE);

  Variant property;
  EXPECT_EQ(document->setProperty(Bstr(u"SelectionLanguage").Get(), Variant(u"XPath")), S_OK);
  EXPECT_EQ(document->setProperty(Bstr(u"NewParser").Get(), Variant(true)), S_OK);
  // Two properties are accepted and this one is refused with an error, so a caller learns that the
  // setting has no effect.
  EXPECT_EQ(document->setProperty(Bstr(u"ProhibitDTD").Get(), Variant(true)), E_FAIL);
  EXPECT_EQ(document->getProperty(Bstr(u"SelectionLanguage").Get(), property.Out()), S_OK);
  EXPECT_EQ(std::u16string_view(property.bstrVal), u"XPath");

  // Kind tests answer E_NOINTERFACE for another kind of node.
  ASSERT_EQ(LoadXml(document.Get(), u"<a>text<!--c--></a>"), S_OK);
  // Kind tests need a node that is no element, and the text child of a serves: it answers to
  // IXMLDOMText but not to IXMLDOMElement.
  ComPtr<IXMLDOMNode> text = SelectOne(document.Get(), u"/a/text()");
  ComPtr<IXMLDOMElement> asElement;
  EXPECT_EQ(text.As(&asElement), E_NOINTERFACE);
  ComPtr<IXMLDOMText> asText;
  EXPECT_EQ(text.As(&asText), S_OK);
  ComPtr<IXMLDOMNode> owner;
  EXPECT_EQ(document->get_ownerDocument(
                reinterpret_cast<IXMLDOMDocument**>(owner.ReleaseAndGetAddressOf())),
            S_FALSE);
  // A document has no owner document. This is told by S_FALSE with a null pointer and not by an
  // error code.
  EXPECT_EQ(owner.Get(), nullptr);
}

// Creation the way the callers do it: the ProgID's CLSID, then the class.
HRESULT CreateByProgId(const char16_t* progId, ComPtr<IXMLDOMDocument2>* out) {
  CLSID clsid{};
  const HRESULT hr = CLSIDFromProgID(progId, &clsid);
  // The lookup's own code is passed on and `out` stays untouched, so a test can tell an unknown
  // ProgID from a class that could not be created.
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                          out->ReleaseAndGetVoidAddressOf());
}

// No class is registered first, so the three names have to resolve without a registry entry. Two
// of them differ just in letter case.
TEST(XmlDom, CreatedByProgIdWithAnEmptyRegistry) {
  for (const char16_t* progId :
       {u"Msxml2.DOMDocument.4.0", u"MSXML2.DOMDocument.4.0", u"Microsoft.XMLDOM"}) {
    ComPtr<IXMLDOMDocument2> document;
    EXPECT_EQ(CreateByProgId(progId, &document), S_OK) << Utf16ToUtf8(progId);
    EXPECT_NE(document.Get(), nullptr);
  }
  // Begins as a real class id to show that a failed lookup overwrites it with CLSID_NULL and does
  // not leave the old value for a careless caller to create from.
  CLSID clsid = CLSID_DOMDocument40;
  EXPECT_EQ(CLSIDFromProgID(u"MSXML2.DOMDocument.3.0", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(clsid, CLSID_NULL);
  ComPtr<IXMLDOMDocument2> document;
  EXPECT_EQ(CreateByProgId(u"MSXML2.DOMDocument.3.0", &document), CO_E_CLASSSTRING);
  EXPECT_EQ(document.Get(), nullptr);
}

TEST(XmlDom, LoadsAndSavesStreams) {
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  const std::string bytes = "abc<a><b/></a>";
  ULONG written = 0;
  ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
  LARGE_INTEGER position{};
  // Skips the three bytes "abc". Loading has to begin at the stream's current position, as a read
  // from the start would meet text before the root element and fail.
  position.QuadPart = 3;
  ASSERT_EQ(stream->Seek(position, STREAM_SEEK_SET, nullptr), S_OK);
  ComPtr<IXMLDOMDocument2> document = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The stream travels as a plain IUnknown, so load has to ask the object which interfaces it
  // supports to find out what kind of source it is.
  ASSERT_EQ(document->load(Variant(static_cast<IUnknown*>(stream.Get())), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(Xml(document.Get()), u"<a><b/></a>\r\n");

  ComPtr<IStream> output;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, output.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(document->save(Variant(static_cast<IUnknown*>(output.Get()))), S_OK);
  // Saving leaves the position behind the last byte written, so without this rewind the read below
  // would return nothing.
  position.QuadPart = 0;
  ASSERT_EQ(output->Seek(position, STREAM_SEEK_SET, nullptr), S_OK);
  char buffer[64] = {};
  ULONG read = 0;
  // The buffer asks for 64 bytes and just 13 exist: eleven of markup plus CR LF. A short read is
  // still S_OK, and `read` tells how many bytes count.
  ASSERT_EQ(output->Read(buffer, sizeof buffer, &read), S_OK);
  EXPECT_EQ(std::string(buffer, read), "<a><b/></a>\r\n");

  // A document as source or destination: a deep copy.
  ComPtr<IXMLDOMDocument2> copy = NewDocument();
  ASSERT_EQ(copy->load(Variant(static_cast<IDispatch*>(document.Get())), &ok), S_OK);
  // Changing the source after the copy was loaded shows that the two share no nodes: the copy must
  // still hold the old tree.
  ASSERT_EQ(LoadXml(document.Get(), u"<changed/>"), S_OK);
  EXPECT_EQ(Xml(copy.Get()), u"<a><b/></a>\r\n");
  // With a document as destination, save replaces its whole content; nothing of the earlier a
  // element may remain.
  ASSERT_EQ(document->save(Variant(static_cast<IUnknown*>(copy.Get()))), S_OK);
  EXPECT_EQ(Xml(copy.Get()), u"<changed/>\r\n");
}

TEST(XmlDom, NamespacesSurviveATextRoundTrip) {
  struct Case {
    const char* build;
    std::u16string xml;
    const char16_t* lookup;
    bool found;
  };
  // An unprefixed XPath name matches elements in no namespace. So Attributes is found when
  // xmlns="" was written for it, while X, which shares the namespace of Message, must not be found
  // after the reload.
  const std::vector<Case> cases = {
      {"child", u"<Message xmlns=\"" + kKiv2 + u"\"><Attributes xmlns=\"\"/></Message>",
       u"Attributes", true},
      {"grandchild",
       u"<Message xmlns=\"" + kKiv2 + u"\"><Attributes xmlns=\"\"><Item/></Attributes></Message>",
       u"Attributes/Item", true},
      {"plain", u"<Message><Attributes/></Message>", u"Attributes", true},
      {"namespaced", u"<Message xmlns=\"" + kKiv2 + u"\"><X/></Message>", u"X", false},
      {"moved", u"<Message xmlns=\"" + kKiv2 + u"\"><Attributes xmlns=\"\"/></Message>",
       u"Attributes", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build);
    const std::string build = c.build;
    ComPtr<IXMLDOMDocument2> document = NewDocument();
    // createElement makes an element in no namespace, and createNode with a URI makes one inside
    // it. The "plain" case uses the first for its root, so no xmlns may appear anywhere.
    ComPtr<IXMLDOMNode> root = build == "plain"
                                   ? ComPtr<IXMLDOMNode>(Element(document.Get(), u"Message").Get())
                                   : NamespacedElement(document.Get(), u"Message", kKiv2);
    ASSERT_EQ(Append(document.Get(), root.Get()), S_OK);
    ComPtr<IXMLDOMNode> child;
    ComPtr<IXMLDOMDocument2> other;
    if (build == "namespaced") {
      child = NamespacedElement(document.Get(), u"X", kKiv2);
    } else if (build == "moved") {
      other = NewDocument();
      ASSERT_EQ(LoadXml(other.Get(), u"<Template><Attributes/></Template>"), S_OK);
      // The child is still attached to another document when it is appended below. The append has
      // to take it out of that tree first.
      child = SelectOne(other.Get(), u"/Template/Attributes");
    } else {
      child = ComPtr<IXMLDOMNode>(Element(document.Get(), u"Attributes").Get());
    }
    ASSERT_EQ(Append(root.Get(), child.Get()), S_OK);
    if (build == "grandchild") {
      ASSERT_EQ(Append(child.Get(), Element(document.Get(), u"Item").Get()), S_OK);
    }
    EXPECT_EQ(Xml(root.Get()), c.xml);

    ComPtr<IXMLDOMDocument2> reloaded = NewDocument();
    // The whole document is reparsed because the live tree remembers namespaces that its text
    // might lack.
    ASSERT_EQ(LoadXml(reloaded.Get(), Xml(document.Get())), S_OK);
    // Called for its check of the result code; the node it returns is dropped.
    SelectOne(Root(reloaded.Get()).Get(), c.lookup, c.found ? S_OK : S_FALSE);
  }
}

TEST(XmlDom, WhitespaceOnLoad) {
  test::TempDir dir;
  const auto fixture = dir / "columns.xml";
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before load opens it.
  std::ofstream(fixture, std::ios::binary)
      << "<?xml version=\"1.0\"?>\r\n<Columns>\r\n  <Column Name=\"A\"/>\r\n  <!-- note -->\r\n"
         "  <Column Name=\"B\"/>\r\n</Columns>\r\n";
  for (const bool preserve : {false, true}) {
    ComPtr<IXMLDOMDocument2> document = NewDocument();
    // Has to be set before loading, because it governs which text nodes that load keeps.
    ASSERT_EQ(document->put_preserveWhiteSpace(preserve ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(document->load(Variant(Utf8ToUtf16(fixture.string())), &ok), S_OK);
    // Three children are the two Column elements and the comment; preserving adds the four runs of
    // white space around them. The line breaks outside the root do not count.
    EXPECT_EQ(ChildCount(Root(document.Get()).Get()), preserve ? 7 : 3);
  }
  struct Case {
    const char16_t* input;
    const char16_t* element;
    LONG children;
  };
  // Element c inherits "preserve" from a and keeps its blank. Element e lies under d, which sets
  // "default" again, and so loses its blank and ends up with no children.
  const char16_t* const kNested =
      u"<a xml:space=\"preserve\"><b><c> </c></b><d xml:space=\"default\"><e> </e></d></a>";
  for (const Case& c : {Case{u"<a xml:space=\"preserve\">  </a>", u"/a", 1},
                        Case{u"<a><![CDATA[  ]]></a>", u"/a", 1}, Case{u"<a>  x  </a>", u"/a", 1},
                        // xml:space holds for the element's whole subtree
                        // until a descendant sets it again.
                        Case{kNested, u"/a/b/c", 1}, Case{kNested, u"/a/d/e", 0}}) {
    SCOPED_TRACE(Utf16ToUtf8(c.element));
    ComPtr<IXMLDOMDocument2> document = NewDocument();
    ASSERT_EQ(LoadXml(document.Get(), c.input), S_OK);
    EXPECT_EQ(ChildCount(SelectOne(document.Get(), c.element).Get()), c.children)
        << Utf16ToUtf8(c.input);
  }
  ComPtr<IXMLDOMDocument2> document = NewDocument();
  ASSERT_EQ(LoadXml(document.Get(), u"<a>  x  </a>"), S_OK);
  // get_text trims the ends while get_nodeValue returns the stored characters, so a load that
  // trimmed the text itself would fail the second check.
  EXPECT_EQ(Text(Root(document.Get()).Get()), u"x");
  Variant raw;
  ASSERT_EQ(SelectOne(document.Get(), u"/a/text()")->get_nodeValue(raw.Out()), S_OK);
  EXPECT_EQ(std::u16string_view(raw.bstrVal), u"  x  ");
}

TEST(XmlDom, LoadOutcomes) {
  // libxml2 prints errors to stderr unless it is given a handler. The capture spans the whole
  // test, and the last line demands that the failures in between printed nothing.
  test::StderrCapture stderrCapture;
  test::TempDir dir;

  ComPtr<IXMLDOMDocument2> document = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(LoadXml(document.Get(), kSkeleton, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ComPtr<IXMLDOMNode> first;
  // The skeleton text begins with a declaration, yet the first child is the Records element, since
  // the declaration is not counted among the children.
  ASSERT_EQ(document->get_firstChild(first.ReleaseAndGetAddressOf()), S_OK);
  Bstr name;
  ASSERT_EQ(first->get_nodeName(name.Out()), S_OK);
  EXPECT_EQ(name.View(), u"Records");

  // A failure empties a document that held content and fills parseError.
  EXPECT_EQ(LoadXml(document.Get(), u"<a><b></a>", &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(ChildCount(document.Get()), 0);
  EXPECT_EQ(Xml(document.Get()), u"");
  ComPtr<IXMLDOMParseError> error;
  ASSERT_EQ(document->get_parseError(error.ReleaseAndGetAddressOf()), S_OK);
  LONG code = 0;
  LONG line = 0;
  Bstr reason;
  error->get_errorCode(&code);
  error->get_line(&line);
  error->get_reason(reason.Out());
  EXPECT_NE(code, 0);
  EXPECT_EQ(line, 1);
  EXPECT_FALSE(reason.View().empty());
  // The first element is still usable after the document emptied.
  EXPECT_EQ(Xml(first.Get()), u"<Records><Table name=\"\" action=\"\"/></Records>");

  // Empty text and a missing file are reported like malformed text, by S_FALSE and a false flag,
  // not by a failing HRESULT.
  EXPECT_EQ(LoadXml(document.Get(), u"", &ok), S_FALSE);
  EXPECT_EQ(document->load(Variant(Utf8ToUtf16((dir / "missing.xml").string())), &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);

  // "\" separators name the same file (after the leading "/": a path that
  // starts with one "\" names the root of drive C:).
  std::ofstream(dir / "a.xml") << "<a/>";
  std::u16string backslashed = Utf8ToUtf16((dir / "a.xml").string());
  for (std::size_t i = 1; i < backslashed.size(); ++i)
    if (backslashed[i] == u'/') backslashed[i] = u'\\';
  EXPECT_EQ(document->load(Variant(backslashed), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);

  // Another scheme never reaches the network.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  // Port 0 was bound, which lets the system choose a free one. Reading it back gives the URL a
  // port where a connection would really be noticed.
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.xml";
  EXPECT_EQ(document->load(Variant(Utf8ToUtf16(url)), &ok), S_FALSE);
  // The listener is non-blocking, so accept returns -1 at once when nobody has connected and does
  // not hang the test.
  EXPECT_EQ(accept(listener, nullptr, nullptr), -1);
  close(listener);

  // An external entity naming a file never brings its content in.
  std::ofstream(dir / "secret.txt") << "TOPSECRET";
  const std::u16string withEntity = u"<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" +
                                    Utf8ToUtf16((dir / "secret.txt").string()) + u"\">]><a>&e;</a>";
  // The result code is deliberately left open: refusing the document or dropping the entity are
  // both acceptable. What counts is that the text of the file does not turn up in the tree.
  LoadXml(document.Get(), withEntity, &ok);
  EXPECT_EQ(Xml(document.Get()).find(u"TOPSECRET"), std::u16string::npos);

  EXPECT_EQ(stderrCapture.Stop(), "");
}

// libxml2's cost per element grows with the square of its attributes: an
// element with more than 10,000 is a parse error naming its line, found
// before that cost is paid however many the element has.
TEST(XmlDom, ElementWithTooManyAttributesIsAParseError) {
  // 10,001 is the first count over the limit. 400,000 shows that the refusal comes early, because
  // a cost growing with the square would make this case very slow.
  for (const int count : {10001, 400000}) {
    SCOPED_TRACE(count);
    std::u16string text = u"<?xml version=\"1.0\"?>\n<r>\n<e";
    // Numbered names keep the attributes distinct; with repeated names the parse would fail over
    // duplicates and not over the limit.
    for (int i = 0; i < count; ++i) text += u" a" + Utf8ToUtf16(std::to_string(i)) + u"=\"\"";
    text += u"/>\n</r>";
    ComPtr<IXMLDOMDocument2> document = NewDocument();
    ASSERT_EQ(LoadXml(document.Get(), u"<kept/>"), S_OK);
    // Starts as true so that the false checked below has to come from the failing load.
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(LoadXml(document.Get(), text, &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    ComPtr<IXMLDOMParseError> error;
    ASSERT_EQ(document->get_parseError(error.ReleaseAndGetAddressOf()), S_OK);
    LONG line = 0;
    Bstr reason;
    error->get_line(&line);
    error->get_reason(reason.Out());
    EXPECT_EQ(line, 3);
    EXPECT_NE(reason.View().find(u"line 3"), std::u16string_view::npos) << Utf16ToUtf8(reason.View());
    EXPECT_NE(reason.View().find(u"10000 attributes"), std::u16string_view::npos);
  }
}

// libxml2 copies an unterminated comment into each error a "--" in it
// raises; a parse that went on past the first error cost seconds for 57 kB.
TEST(XmlDom, RepeatedErrorsEndTheParseAtTheFirst) {
  test::TempDir dir;
  // The comment is never closed, and each "--x" adds one more error. At 57,000 characters that
  // makes about 19,000 errors, each of which would copy the comment if the parse went on.
  std::u16string text = u"<feed><!-- ";
  while (text.size() < 57 * 1000) text += u"--x";
  std::ofstream(dir / "config.xml") << Utf16ToUtf8(text);
  // Both entrances are tried, as the file supplies UTF-8 bytes while loadXML is given UTF-16 text.
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile);
    ComPtr<IXMLDOMDocument2> document = NewDocument();
    VARIANT_BOOL ok = VARIANT_TRUE;
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(fromFile ? document->load(Variant(Utf8ToUtf16((dir / "config.xml").string())), &ok)
                       : LoadXml(document.Get(), text, &ok),
              S_FALSE);
    // The bound is generous for a parse that ends at the first error, yet far below the seconds
    // taken by one that goes on.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(500));
    EXPECT_EQ(ok, VARIANT_FALSE);
    ComPtr<IXMLDOMParseError> error;
    ASSERT_EQ(document->get_parseError(error.ReleaseAndGetAddressOf()), S_OK);
    LONG code = 0;
    LONG line = 0;
    Bstr reason;
    error->get_errorCode(&code);
    error->get_line(&line);
    error->get_reason(reason.Out());
    EXPECT_NE(code, 0);
    EXPECT_EQ(line, 1);
    // The reason must name the first error met and not some later consequence, such as the missing
    // end of the comment.
    EXPECT_NE(reason.View().find(u"Double hyphen within comment"), std::u16string_view::npos)
        << Utf16ToUtf8(reason.View());
  }
}

// A fatal error found while libxml2 still guesses, switches or converts the
// encoding: each of these ended the process when the parse was stopped from
// inside the library's error report. Loaded from a stream, from a file and
// (byte for character) as text, each is a parse error with its cause.
TEST(XmlDom, FatalErrorWhileTheEncodingIsSettledIsAParseError) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The entries cover a bad declaration, an unusable encoding name, a guess from the first bytes
  // that later bytes contradict, a byte order mark followed by bytes that do not fit it, and input
  // cut short. Literals with embedded NULs carry the s suffix, as a plain one would end at the
  // first NUL. Where a hex escape is followed by a hex digit, the literal is split so that the
  // digit is not swallowed.
  const Case cases[] = {
      {"lt then NULs", "<" + std::string(13, '\0')},
      {"declaration then 0xD5", "<?xml version=\"1.\" encoding=\"usascii\"\xD5"},
      {"bad declaration", "<?xml versio=\"1.0\" encoding=\"UTF-8\"?><a/>"},
      {"declaration without version", "<?xml encoding=\"UTF-8\"?><a/>"},
      {"unknown encoding name", "<?xml version=\"1.0\" encoding=\"no-such-charset\"?><a/>"},
      {"encoding name not a name", "<?xml version=\"1.0\" encoding=\"\xD5\xD5\"?><a/>"},
      {"UTF-16 named on 8-bit text", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xD5</a>"},
      {"UCS-4 big-endian guess then garbage", "\0\0\0<\xD5\xFF\xFF\xFF\0\0\0a"s},
      {"UCS-4 little-endian guess then garbage", "<\0\0\0\xFF\xFF\xFF\xD5?\0\0\0"s},
      {"UTF-16 guess then a lone surrogate", "<\0\x00\xD8?\0x\0"s},
      {"UTF-8 BOM then garbage", "\xEF\xBB\xBF\xD5\xFF\xFE<a/>"},
      {"UTF-8 BOM then a cut sequence", "\xEF\xBB\xBF<a>\xE2\x82</a>"},
      {"UTF-16LE BOM then lone surrogates", "\xFF\xFE\x00\xD8\x00\xD8"s},
      {"UTF-16LE BOM then a lone low surrogate",
       "\xFF\xFE<\0\x00\xDC"
       "a\0/\0>\0"s},
      {"UTF-16BE BOM then a lone surrogate", "\xFE\xFF\0<\xD8\x00\0a\0/\0>"s},
      {"UTF-16LE BOM then an odd byte", "\xFF\xFE<\0a\0/\0>"s},
      {"cut inside the declaration", "<?xml version=\"1.0\" enc"},
      {"cut inside the encoding name", "<?xml version=\"1.0\" encoding=\"UTF-1"},
      {"cut after the BOM", "\xEF\xBB\xBF<?xml"},
  };
  // Pins the lengths of the first two inputs, 1 + 13 and 37 + 1 bytes, so that an edit cannot
  // shorten them unnoticed and turn them into other cases.
  ASSERT_EQ(cases[0].bytes.size(), 14u);
  ASSERT_EQ(cases[1].bytes.size(), 38u);
  test::TempDir dir;
  test::StderrCapture stderrCapture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir / "damaged.xml", std::ios::binary) << c.bytes;
    std::u16string widened;
    // Widening goes through unsigned char: byte 0xD5 has to become 0x00D5, but a signed char would
    // be sign-extended to 0xFFD5.
    for (const char byte : c.bytes)
      widened += static_cast<char16_t>(static_cast<unsigned char>(byte));
    for (const char* from : {"stream", "file", "text"}) {
      SCOPED_TRACE(from);
      ComPtr<IXMLDOMDocument2> document = NewDocument();
      // Gives the document content first, so that the zero child count below proves the failed
      // load emptied it.
      ASSERT_EQ(LoadXml(document.Get(), u"<kept/>"), S_OK);
      VARIANT_BOOL ok = VARIANT_TRUE;
      HRESULT hr = E_FAIL;
      if (from == std::string_view("stream")) {
        ComPtr<IStream> stream;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
        ULONG written = 0;
        ASSERT_EQ(stream->Write(c.bytes.data(), static_cast<ULONG>(c.bytes.size()), &written),
                  S_OK);
        // The write left the position at the end; without going back, load would see an empty
        // stream and fail for the wrong reason.
        ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
        hr = document->load(Variant(static_cast<IUnknown*>(stream.Get())), &ok);
      } else if (from == std::string_view("file")) {
        hr = document->load(Variant(Utf8ToUtf16((dir / "damaged.xml").string())), &ok);
      } else {
        hr = LoadXml(document.Get(), widened, &ok);
      }
      // As text the damaging bytes are ordinary characters, for example 0xD5 becomes a letter, so
      // some cases are well formed. One that does fail has to pass the same checks as the others.
      if (from == std::string_view("text") && hr == S_OK) continue;  // read as UTF-16: may parse
      EXPECT_EQ(hr, S_FALSE);
      EXPECT_EQ(ok, VARIANT_FALSE);
      EXPECT_EQ(ChildCount(document.Get()), 0);
      ComPtr<IXMLDOMParseError> error;
      ASSERT_EQ(document->get_parseError(error.ReleaseAndGetAddressOf()), S_OK);
      LONG code = 0;
      LONG line = 0;
      Bstr reason;
      error->get_errorCode(&code);
      error->get_line(&line);
      error->get_reason(reason.Out());
      EXPECT_NE(code, 0);
      EXPECT_EQ(line, 1);
      EXPECT_FALSE(reason.View().empty());
    }
  }
  EXPECT_EQ(stderrCapture.Stop(), "");
}

// An entity's text is parsed from memory, not through the reader that ends
// the input: an error in it must end the parse all the same, and refuse the
// document (it once came back well formed).
TEST(XmlDom, ErrorInAnEntitysTextEndsTheParse) {
  std::u16string comment = u"<!-- ";
  while (comment.size() < 57 * 1000) comment += u"--x";
  // The two texts reach the comment by different routes: a general entity referenced in the
  // content, and a parameter entity expanded inside the DTD. In both, the bad comment is an entity
  // value and meets the comment parser just when the reference is followed.
  const std::u16string texts[] = {
      u"<!DOCTYPE r [<!ENTITY e \"" + comment + u"\">]><r>&e;</r>",
      u"<!DOCTYPE r [<!ENTITY % p \"" + comment + u"\"> %p; ]><r/>",
  };
  for (const std::u16string& text : texts) {
    SCOPED_TRACE(Utf16ToUtf8(text.substr(0, 20)));
    ComPtr<IXMLDOMDocument2> document = NewDocument();
    VARIANT_BOOL ok = VARIANT_TRUE;
    const auto begun = std::chrono::steady_clock::now();
    // The document around the entity is well formed in itself, so S_FALSE can come just from the
    // error inside the entity's text.
    EXPECT_EQ(LoadXml(document.Get(), text, &ok), S_FALSE);
    // A time limit as well as a result code, since a parse that refused the document after going
    // through thousands of errors would pass the other checks.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(500));
    EXPECT_EQ(ok, VARIANT_FALSE);
    ComPtr<IXMLDOMParseError> error;
    ASSERT_EQ(document->get_parseError(error.ReleaseAndGetAddressOf()), S_OK);
    Bstr reason;
    error->get_reason(reason.Out());
    EXPECT_NE(reason.View().find(u"Double hyphen within comment"), std::u16string_view::npos)
        << Utf16ToUtf8(reason.View());
  }
}

TEST(XmlDom, DeclarationAndSavedBytes) {
  test::TempDir dir;
  const auto path = dir / "drivers.xml";
  ComPtr<IXMLDOMDocument2> document = NewDocument();
  ComPtr<IXMLDOMProcessingInstruction> declaration;
  // The data uses single quotes and the saved file has double ones: the declaration is parsed and
  // written afresh, not copied.
  ASSERT_EQ(document->createProcessingInstruction(Bstr(u"xml").Get(), Bstr(u"version='1.0'").Get(),
                                                  declaration.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_EQ(Append(document.Get(), declaration.Get()), S_OK);
  ComPtr<IXMLDOMElement> root = Element(document.Get(), u"DriverManager");
  ASSERT_EQ(
      root->setAttribute(Bstr(u"clsid").Get(), Variant(u"{6171FF11-9A30-11D7-BAF1-0020ED33F64B}")),
      S_OK);
  ASSERT_EQ(Append(document.Get(), root.Get()), S_OK);
  ASSERT_EQ(document->save(Variant(Utf8ToUtf16(path.string()))), S_OK);
  EXPECT_EQ(ReadBytes(path),
            "<?xml version=\"1.0\"?>\r\n<DriverManager "
            "clsid=\"{6171FF11-9A30-11D7-BAF1-0020ED33F64B}\"/>\r\n");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // Owner read and write, with nothing for group or others, is expected of a newly saved file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ComPtr<IXMLDOMDocument2> reloaded = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(reloaded->load(Variant(Utf8ToUtf16(path.string())), &ok), S_OK);
  // One child, as the declaration in the file does not appear in the child list. Selecting
  // "/child::node()" below therefore gives the root element directly.
  EXPECT_EQ(ChildCount(reloaded.Get()), 1);
  Bstr rootName;
  SelectOne(reloaded.Get(), u"/child::node()")->get_nodeName(rootName.Out());
  EXPECT_EQ(rootName.View(), u"DriverManager");

  ComPtr<IXMLDOMDocument2> tasks = NewDocument();
  ComPtr<IXMLDOMElement> taskManager = Element(tasks.Get(), u"TaskManager");
  ComPtr<IXMLDOMElement> count = Element(tasks.Get(), u"DESTFILE_COUNT");
  ASSERT_EQ(count->put_text(Bstr(u"0").Get()), S_OK);
  // The subtree is put together before it joins the document, the opposite order to the one used
  // above, and the output must not depend on that.
  ASSERT_EQ(Append(taskManager.Get(), count.Get()), S_OK);
  ASSERT_EQ(Append(tasks.Get(), taskManager.Get()), S_OK);
  EXPECT_EQ(Xml(tasks.Get()), u"<TaskManager><DESTFILE_COUNT>0</DESTFILE_COUNT></TaskManager>\r\n");

  ComPtr<IXMLDOMDocument2> labelled = NewDocument();
  ASSERT_EQ(
      LoadXml(labelled.Get(), u"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\"?><a/>"),
      S_OK);
  // The encoding label is left out on writing. Saved files are UTF-8, so keeping "UTF-16" would
  // mislead whoever reads them next, while standalone is still true and stays.
  EXPECT_EQ(Xml(labelled.Get()), u"<?xml version=\"1.0\" standalone=\"no\"?>\r\n<a/>\r\n");

  // A write failing midway leaves the old file, and no temporary file.
  const std::string before = ReadBytes(path);
  // The old content was read beforehand for comparison. With the fault set the save must fail,
  // leave those bytes as they were and leave a single entry in the directory.
  SetAtomicWriteFaultForTesting(10);
  EXPECT_TRUE(FAILED(tasks->save(Variant(Utf8ToUtf16(path.string())))));
  // Switched off at once; otherwise the save below could fail from the injected fault and not from
  // its missing directory.
  SetAtomicWriteFaultForTesting(-1);
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // The code is the HRESULT form of the Win32 "path not found" error, and save must not create the
  // directory on its own.
  EXPECT_EQ(tasks->save(Variant(Utf8ToUtf16((dir / "no" / "x.xml").string()))),
            static_cast<HRESULT>(0x80070003u));
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));

  // The declaration is no child; removing it takes it off the document.
  ComPtr<IXMLDOMNode> removed;
  // removeChild accepts the declaration although it is not in the child list, so code that added
  // one through appendChild can take it away the same way.
  ASSERT_EQ(document->removeChild(declaration.Get(), removed.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(Xml(document.Get()),
            u"<DriverManager clsid=\"{6171FF11-9A30-11D7-BAF1-0020ED33F64B}\"/>\r\n");
}

TEST(XmlDom, EscapingAndRoundTrip) {
  struct Case {
    std::u16string value;
    std::u16string text;
    std::u16string attribute;
    bool reloadsEqual;
  };
  // References appear where a parser would otherwise change the character: CR in text, and CR, LF
  // and tab in attributes. The double quote needs escaping just inside an attribute. U+0001 has no
  // legal form in XML 1.0, so U+FFFD is written and that value cannot come back equal.
  const std::vector<Case> cases = {
      {u"a&b<c>d", u"a&amp;b&lt;c&gt;d", u"a&amp;b&lt;c&gt;d", true},
      {u"say \"hi\"", u"say \"hi\"", u"say &quot;hi&quot;", true},
      {u"x\r\ny", u"x&#13;\ny", u"x&#13;&#10;y", true},
      // White space alone would not survive as element text (the load drops
      // it), so the tab stands between letters.
      {u"a\tb", u"a\tb", u"a&#9;b", true},
      {u"\u00E9\u20AC", u"\u00E9\u20AC", u"\u00E9\u20AC", true},
      {u"a\u0001b", u"a\uFFFDb", u"a\uFFFDb", false},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.attribute));
    ComPtr<IXMLDOMDocument2> document = NewDocument();
    ComPtr<IXMLDOMElement> root = Element(document.Get(), u"r");
    ASSERT_EQ(Append(document.Get(), root.Get()), S_OK);
    ASSERT_EQ(root->put_text(Bstr(c.value).Get()), S_OK);
    ASSERT_EQ(root->setAttribute(Bstr(u"v").Get(), Variant(c.value)), S_OK);
    EXPECT_EQ(Xml(root.Get()), u"<r v=\"" + c.attribute + u"\">" + c.text + u"</r>");

    ASSERT_EQ(document->save(Variant(Utf8ToUtf16((dir / "e.xml").string()))), S_OK);
    // Ties the file to the interface: its bytes are the UTF-8 form of what get_xml returns, with
    // no byte order mark in front.
    EXPECT_EQ(ReadBytes(dir / "e.xml"), Utf16ToUtf8(Xml(document.Get())));

    ComPtr<IXMLDOMDocument2> reloaded = NewDocument();
    ASSERT_EQ(LoadXml(reloaded.Get(), Xml(document.Get())), S_OK);
    ComPtr<IXMLDOMNode> text = SelectOne(reloaded.Get(), u"/r/text()");
    Variant value;
    // The node value is read because get_text trims the ends and could hide a difference.
    ASSERT_EQ(text->get_nodeValue(value.Out()), S_OK);
    EXPECT_EQ(std::u16string_view(value.bstrVal) == c.value, c.reloadsEqual);
    Variant attribute;
    ComPtr<IXMLDOMElement> back;
    ASSERT_EQ(Root(reloaded.Get()).As(&back), S_OK);
    ASSERT_EQ(back->getAttribute(Bstr(u"v").Get(), attribute.Out()), S_OK);
    EXPECT_EQ(std::u16string_view(attribute.bstrVal) == c.value, c.reloadsEqual);
  }

  // The pretty-printer's layout node reaches the file as 0D 0A 20 20.
  ComPtr<IXMLDOMDocument2> document = NewDocument();
  ComPtr<IXMLDOMElement> root = Element(document.Get(), u"a");
  ASSERT_EQ(Append(document.Get(), root.Get()), S_OK);
  ASSERT_EQ(Append(root.Get(), Element(document.Get(), u"b").Get()), S_OK);
  ComPtr<IXMLDOMText> layout;
  // This white space has its CR written raw, where the CR inside x CR LF y above becomes a
  // reference. Layout has to look like plain line breaks in the file.
  ASSERT_EQ(document->createTextNode(Bstr(u"\r\n  ").Get(), layout.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(Append(root.Get(), layout.Get()), S_OK);
  ASSERT_EQ(Append(root.Get(), Element(document.Get(), u"c").Get()), S_OK);
  ASSERT_EQ(document->save(Variant(Utf8ToUtf16((dir / "layout.xml").string()))), S_OK);
  EXPECT_EQ(ReadBytes(dir / "layout.xml"), "<a><b/>\r\n  <c/></a>\r\n");
}

// Comment and processing-instruction data is written as it stands, so text
// that would end the node early is refused wherever it comes in.
TEST(XmlDom, CommentAndInstructionDataThatWouldBreakTheFile) {
  struct Case {
    bool comment;
    std::u16string data;
    bool fits;
  };
  const Case cases[] = {
      {true, u"a--b", false}, {true, u"a-", false},  {true, u"-", false},   {true, u"--", false},
      {true, u"-a-b", true},  {true, u"", true},     {true, u"a->", true},  {false, u"a?>b", false},
      {false, u"?>", false},  {false, u"a?b>", true}, {false, u"a ?", true}, {false, u"", true},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8((c.comment ? u"comment " : u"instruction ") + c.data));
    ComPtr<IXMLDOMDocument2> document = NewDocument();
    ComPtr<IXMLDOMElement> root = Element(document.Get(), u"r");
    ASSERT_EQ(Append(document.Get(), root.Get()), S_OK);
    const HRESULT expected = c.fits ? S_OK : E_INVALIDARG;

    // Created with the text, or given it afterwards through each setter.
    ComPtr<IXMLDOMNode> created;
    ComPtr<IXMLDOMNode> edited;
    if (c.comment) {
      ComPtr<IXMLDOMComment> comment;
      EXPECT_EQ(document->createComment(Bstr(c.data).Get(), comment.ReleaseAndGetAddressOf()),
                expected);
      // Refusal must also leave the out pointer null, so that no half-made node can be appended.
      EXPECT_EQ(comment != nullptr, c.fits);
      created = ComPtr<IXMLDOMNode>(comment.Get());
      // The setters need a node to act on, so one is made with the harmless text "x". That value
      // also shows below whether a refused edit changed anything.
      ASSERT_EQ(document->createComment(Bstr(u"x").Get(), comment.ReleaseAndGetAddressOf()), S_OK);
      EXPECT_EQ(comment->put_data(Bstr(c.data).Get()), expected);
      edited = ComPtr<IXMLDOMNode>(comment.Get());
    } else {
      ComPtr<IXMLDOMProcessingInstruction> instruction;
      EXPECT_EQ(document->createProcessingInstruction(Bstr(u"pi").Get(), Bstr(c.data).Get(),
                                                      instruction.ReleaseAndGetAddressOf()),
                expected);
      EXPECT_EQ(instruction != nullptr, c.fits);
      created = ComPtr<IXMLDOMNode>(instruction.Get());
      ASSERT_EQ(document->createProcessingInstruction(Bstr(u"pi").Get(), Bstr(u"x").Get(),
                                                      instruction.ReleaseAndGetAddressOf()),
                S_OK);
      EXPECT_EQ(instruction->put_data(Bstr(c.data).Get()), expected);
      edited = ComPtr<IXMLDOMNode>(instruction.Get());
    }
    // The same text goes through put_text and put_nodeValue as well as put_data, as a check
    // missing from one of them would let bad data in by that way.
    EXPECT_EQ(edited->put_text(Bstr(c.data).Get()), expected);
    EXPECT_EQ(edited->put_nodeValue(Variant(c.data)), expected);
    Variant value;
    ASSERT_EQ(edited->get_nodeValue(value.Out()), S_OK);
    ASSERT_EQ(value.vt, VT_BSTR);
    // After three refused edits the node must still hold "x", and after accepted ones the new
    // data. The length comes from the BSTR and not from a search for a terminator.
    EXPECT_EQ(std::u16string(value.bstrVal, SysStringLen(value.bstrVal)), c.fits ? c.data : u"x");
    if (!c.fits) continue;

    // What is accepted loads back as it was saved.
    ASSERT_EQ(Append(root.Get(), created.Get()), S_OK);
    const auto file = dir / "data.xml";
    ASSERT_EQ(document->save(Variant(Utf8ToUtf16(file.string()))), S_OK);
    ComPtr<IXMLDOMDocument2> reloaded = NewDocument();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(reloaded->load(Variant(Utf8ToUtf16(file.string())), &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE) << ReadBytes(file);
    // Selecting by node kind shows that the data came back as one comment or instruction and did
    // not spill over into neighbouring markup.
    ComPtr<IXMLDOMNode> back =
        SelectOne(reloaded.Get(), c.comment ? u"/r/comment()" : u"/r/processing-instruction()");
    ASSERT_TRUE(back);
    Variant backValue;
    ASSERT_EQ(back->get_nodeValue(backValue.Out()), S_OK);
    ASSERT_EQ(backValue.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(backValue.bstrVal, SysStringLen(backValue.bstrVal)), c.data);
  }

  // Character-data edits that would form "--" are refused the same way.
  ComPtr<IXMLDOMDocument2> document = NewDocument();
  ComPtr<IXMLDOMComment> comment;
  ASSERT_EQ(document->createComment(Bstr(u"a-").Get(), comment.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
  ASSERT_EQ(document->createComment(Bstr(u"a-b").Get(), comment.ReleaseAndGetAddressOf()), S_OK);
  // The text is "a-b". Appending a hyphen would make it end in one, and inserting at offset 1
  // would give "a--b", so both are refused.
  EXPECT_EQ(comment->appendData(Bstr(u"-").Get()), E_INVALIDARG);
  EXPECT_EQ(comment->insertData(1, Bstr(u"-").Get()), E_INVALIDARG);
  // Succeeds because the result counts, not the operation: removing the one hyphen leaves "ab". It
  // also shows that the refused edits above did not block later ones.
  EXPECT_EQ(comment->deleteData(1, 1), S_OK);
}

TEST(XmlDom, Attributes) {
  ComPtr<IXMLDOMDocument2> document = NewDocument();
  ComPtr<IXMLDOMElement> element = Element(document.Get(), u"Message");
  // Values become text through the platform's conversion, nothing else.
  for (const Variant& value : {Variant(USHORT{65535}), Variant(UINT{4294967295u}), Variant(INT{-1}),
                               Variant(true), Variant(u"")}) {
    Variant expected;
    // The expectation is computed by VariantChangeType and not written out, which ties
    // setAttribute to the platform's own text form of each type, such as that of a boolean or of
    // the largest unsigned number.
    ASSERT_EQ(VariantChangeType(expected.Out(), &value, 0, VT_BSTR), S_OK);
    ASSERT_EQ(element->setAttribute(Bstr(u"v").Get(), value), S_OK);
    Variant stored;
    ASSERT_EQ(element->getAttribute(Bstr(u"v").Get(), stored.Out()), S_OK);
    EXPECT_EQ(std::u16string_view(stored.bstrVal), std::u16string_view(expected.bstrVal));
  }
  // Removing v first leaves the element bare, so that the order check below starts from an empty
  // list.
  ASSERT_EQ(element->removeAttribute(Bstr(u"v").Get()), S_OK);
  for (const char16_t* name : {u"clsid", u"Name", u"Flags", u"Name"})
    ASSERT_EQ(element->setAttribute(Bstr(name).Get(), Variant(u"v")), S_OK);
  // Name was set twice but keeps its place between clsid and Flags: a second set replaces the
  // value and does not move the attribute to the end.
  EXPECT_EQ(Xml(element.Get()), u"<Message clsid=\"v\" Name=\"v\" Flags=\"v\"/>");

  Variant missing;
  // A missing attribute gives S_FALSE and a null variant, which a caller can tell from an
  // attribute that exists with empty text.
  EXPECT_EQ(element->getAttribute(Bstr(u"none").Get(), missing.Out()), S_FALSE);
  EXPECT_EQ(missing.vt, VT_NULL);

  ComPtr<IXMLDOMAttribute> attribute;
  ASSERT_EQ(document->createAttribute(Bstr(u"action").Get(), attribute.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_EQ(attribute->put_text(Bstr(u"add").Get()), S_OK);
  ComPtr<IXMLDOMNamedNodeMap> map;
  // The map is fetched before the attribute is added, yet counts four afterwards, three old and
  // one new. It is a live view of the element and not a snapshot.
  ASSERT_EQ(element->get_attributes(map.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IXMLDOMNode> added;
  // The attribute node is given its text while detached, and setNamedItem then attaches it behind
  // the existing ones.
  ASSERT_EQ(map->setNamedItem(attribute.Get(), added.ReleaseAndGetAddressOf()), S_OK);
  LONG length = 0;
  map->get_length(&length);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(Xml(element.Get()), u"<Message clsid=\"v\" Name=\"v\" Flags=\"v\" action=\"add\"/>");
  ASSERT_EQ(element->removeAttribute(Bstr(u"Name").Get()), S_OK);
  EXPECT_EQ(Xml(element.Get()), u"<Message clsid=\"v\" Flags=\"v\" action=\"add\"/>");

  // A name that starts with a digit or contains a blank would make the output unreadable for a
  // parser, so it is refused when it is set and not at save time.
  EXPECT_EQ(element->setAttribute(Bstr(u"1bad").Get(), Variant(u"x")), E_FAIL);
  ComPtr<IXMLDOMElement> invalid;
  EXPECT_EQ(document->createElement(Bstr(u"a b").Get(), invalid.ReleaseAndGetAddressOf()), E_FAIL);
}

TEST(XmlDom, BinBase64) {
  ComPtr<IXMLDOMDocument2> document = NewDocument();
  ComPtr<IXMLDOMElement> element = Element(document.Get(), u"ElementID");
  ASSERT_EQ(element->setAttribute(Bstr(u"vt").Get(), Variant(USHORT{8195})), S_OK);
  ASSERT_EQ(element->put_dataType(Bstr(u"bin.base64").Get()), S_OK);
  // Naming the same type twice is harmless and leaves one type attribute; another type is refused
  // once one is set.
  ASSERT_EQ(element->put_dataType(Bstr(u"bin.base64").Get()), S_OK);
  EXPECT_EQ(element->put_dataType(Bstr(u"string").Get()), E_FAIL);
  ASSERT_EQ(element->setAttribute(Bstr(u"array-elemsize").Get(), Variant(UINT{4})), S_OK);
  ASSERT_EQ(element->setAttribute(Bstr(u"array-elemcount").Get(), Variant(UINT{3})), S_OK);
  const std::vector<BYTE> bytes = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  Variant value;
  value.vt = VT_ARRAY | VT_UI1;
  // The second argument is the lower bound, so this array starts at index 1. Storing must go by
  // the element count, as the array read back below starts at 0.
  value.parray = SafeArrayCreateVector(VT_UI1, 1, static_cast<ULONG>(bytes.size()));
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(value.parray, &data), S_OK);
  std::memcpy(data, bytes.data(), bytes.size());
  // Ends the access begun above. The array stays locked until then, and a locked SAFEARRAY cannot
  // be destroyed.
  SafeArrayUnaccessData(value.parray);
  ASSERT_EQ(element->put_nodeTypedValue(value), S_OK);
  const std::u16string golden =
      u"<ElementID xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" vt=\"8195\" "
      u"dt:dt=\"bin.base64\" "
      u"array-elemsize=\"4\" array-elemcount=\"3\">AQAAAAIAAAADAAAA</ElementID>";
  EXPECT_EQ(Xml(element.Get()), golden);

  struct Case {
    std::u16string markup;
    HRESULT result;
  };
  // The markup just produced is read back first. The others show that white space in the encoded
  // text is ignored, that the type attribute is found by its namespace whatever the prefix, and
  // that a character outside the base64 alphabet is an error.
  const std::vector<Case> cases = {
      {golden, S_OK},
      {u"<e xmlns:dt='urn:schemas-microsoft-com:datatypes' dt:dt='bin.base64'>AQAA\r\n  AAIA "
       u"AAAD\tAAAA</e>",
       S_OK},
      {u"<e xmlns:x='urn:schemas-microsoft-com:datatypes' x:dt='bin.base64'>AQAAAAIAAAADAAAA</e>",
       S_OK},
      {u"<e xmlns:dt='urn:schemas-microsoft-com:datatypes' dt:dt='bin.base64'>AQ*A</e>", E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.markup));
    ComPtr<IXMLDOMDocument2> loaded = NewDocument();
    ASSERT_EQ(LoadXml(loaded.Get(), c.markup), S_OK);
    Variant typed;
    ASSERT_EQ(Root(loaded.Get())->get_nodeTypedValue(typed.Out()), c.result);
    if (c.result != S_OK) continue;
    ASSERT_EQ(typed.vt, VT_ARRAY | VT_UI1);
    // Preset to -1, so that the zero must have been written by the call. Callers index the result
    // from 0.
    LONG lower = -1;
    SafeArrayGetLBound(typed.parray, 1, &lower);
    EXPECT_EQ(lower, 0);
    ASSERT_EQ(typed.parray->rgsabound[0].cElements, bytes.size());
    EXPECT_EQ(std::memcmp(typed.parray->pvData, bytes.data(), bytes.size()), 0);
  }

  // Without a type attribute nothing is decoded, even though "AQ" could pass for base64: the typed
  // value is a plain string, and get_dataType answers S_FALSE with a null variant.
  ComPtr<IXMLDOMDocument2> plain = NewDocument();
  ASSERT_EQ(LoadXml(plain.Get(), u"<e> AQ </e>"), S_OK);
  Variant typed;
  Variant type;
  ASSERT_EQ(Root(plain.Get())->get_nodeTypedValue(typed.Out()), S_OK);
  EXPECT_EQ(typed.vt, VT_BSTR);
  EXPECT_EQ(Root(plain.Get())->get_dataType(type.Out()), S_FALSE);
  EXPECT_EQ(type.vt, VT_NULL);
}

TEST(XmlDom, XPathSelection) {
  ComPtr<IXMLDOMDocument2> document = NewDocument();
  ASSERT_EQ(
      LoadXml(document.Get(),
              u"<?xml version=\"1.0\"?><!DOCTYPE Root [<!ELEMENT Root ANY>]>"
              u"<Root name=\"r\"><TASK/><Records><Record><TMID>04801</TMID><LOC>Here</LOC></Record>"
              u"<Record><LOC>it's</LOC></Record><Record><LOC>say \"hi\"</LOC></Record>"
              u"<Record><LOC>a'b\"c</LOC></Record></Records>"
              u"<TASK><TASK/></TASK><a><x><b/></x><b/></a></Root>"),
      S_OK);
  ComPtr<IXMLDOMNode> root = Root(document.Get());
  ComPtr<IXMLDOMNodeList> list;
  EXPECT_EQ(document->selectNodes(Bstr(u".//TASK").Get(), list.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(Length(list.Get()), 3);
  // The comparison with an unquoted number is numeric, so the stored 04801 matches 4801 in spite
  // of its leading zero.
  EXPECT_EQ(Text(SelectOne(document.Get(), u".//Record[TMID=4801]/LOC").Get()), u"Here");
  // Compares pointers: the node found by the query and the document element must be the same
  // object. The declaration and the DOCTYPE in front of the root are not returned as nodes.
  EXPECT_TRUE(SelectOne(document.Get(), u"/child::node()").Get() == root.Get());
  EXPECT_EQ(ChildCount(document.Get()), 1);

  EXPECT_EQ(SelectOne(root.Get(), u"Nothing", S_FALSE).Get(), nullptr);
  // No match still delivers a list, an empty one, so a caller may loop over it unchecked. An
  // expression with a syntax error delivers E_FAIL and a null list, as the lines below show.
  EXPECT_EQ(root->selectNodes(Bstr(u"Nothing").Get(), list.ReleaseAndGetAddressOf()), S_FALSE);
  ASSERT_NE(list.Get(), nullptr);
  EXPECT_EQ(Length(list.Get()), 0);
  EXPECT_EQ(root->selectNodes(Bstr(u"Objects/").Get(), list.ReleaseAndGetAddressOf()), E_FAIL);
  EXPECT_EQ(list.Get(), nullptr);
  EXPECT_EQ(SelectOne(root.Get(), u"Objects/", E_FAIL).Get(), nullptr);
  // Two matches: the b inside x and the one directly under a. The path is taken relative to the
  // root element on which selectNodes is called.
  EXPECT_EQ(root->selectNodes(Bstr(u"a//b").Get(), list.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(Length(list.Get()), 2);

  ComPtr<IXMLDOMNode> attribute = SelectOne(root.Get(), u"./@name");
  // Writing to a selected attribute node has to reach the element itself; reading the value back
  // through getAttribute proves that the query did not return a copy.
  ASSERT_EQ(attribute->put_text(Bstr(u"z").Get()), S_OK);
  ComPtr<IXMLDOMElement> rootElement;
  ASSERT_EQ(root.As(&rootElement), S_OK);
  Variant value;
  ASSERT_EQ(rootElement->getAttribute(Bstr(u"name").Get(), value.Out()), S_OK);
  EXPECT_EQ(std::u16string_view(value.bstrVal), u"z");

  for (const char16_t* key : {u"it's", u"say \"hi\"", u"a'b\"c"}) {
    // The key is quoted as an XPath literal before it joins the expression, since an apostrophe or
    // double quote in it would otherwise end the string early. Reading LOC back must give the key
    // itself.
    const std::u16string expression = u".//Record[LOC = " + XPathStringLiteral(key) + u"]/LOC";
    EXPECT_EQ(Text(SelectOne(document.Get(), expression).Get()), key);
  }

  ComPtr<IXMLDOMDocument2> namespaced = NewDocument();
  ASSERT_EQ(LoadXml(namespaced.Get(), u"<Root xmlns=\"urn:x\"><Child/></Root>"), S_OK);
  // Child lies in urn:x through the default namespace, and an unprefixed name in XPath 1.0 means
  // no namespace, so nothing matches.
  SelectOne(Root(namespaced.Get()).Get(), u"Child", S_FALSE);
}

TEST(XmlDom, TextAndNodeValue) {
  ComPtr<IXMLDOMDocument2> document = NewDocument();
  ASSERT_EQ(
      LoadXml(document.Get(), u"<r><x> 2</x><y><a> a </a><b>b </b></y><z/><w>1<c/>2<d/>3</w></r>"),
      S_OK);
  EXPECT_EQ(Text(SelectOne(document.Get(), u"/r/x").Get()), u"2");
  Variant raw;
  ASSERT_EQ(SelectOne(document.Get(), u"/r/x/text()")->get_nodeValue(raw.Out()), S_OK);
  EXPECT_EQ(std::u16string_view(raw.bstrVal), u" 2");
  // The parts " a " and "b " join to " a b ", and just the outer blanks are trimmed. Trimming each
  // part by itself would have given "ab".
  EXPECT_EQ(Text(SelectOne(document.Get(), u"/r/y").Get()), u"a b");
  Bstr empty;
  EXPECT_EQ(SelectOne(document.Get(), u"/r/z")->get_text(empty.Out()), S_OK);
  // An empty element answers with an empty but allocated string. Callers therefore need not treat
  // null as a second way of saying "no text".
  EXPECT_FALSE(empty.IsNull());
  EXPECT_EQ(empty.View(), u"");
  ComPtr<IXMLDOMNode> w = SelectOne(document.Get(), u"/r/w");
  // The element has five children at this point: three texts with c and d between them. Setting
  // the text replaces them by a single text node.
  ASSERT_EQ(w->put_text(Bstr(u"v").Get()), S_OK);
  EXPECT_EQ(ChildCount(w.Get()), 1);
  EXPECT_EQ(Xml(w.Get()), u"<w>v</w>");
  Variant elementValue;
  // An element has no value of its own; S_OK with a null variant says so, and its text has to be
  // asked for separately.
  EXPECT_EQ(w->get_nodeValue(elementValue.Out()), S_OK);
  EXPECT_EQ(elementValue.vt, VT_NULL);
}

// What the node interfaces give for `node` and its element descendants,
// one line per element: name, attributes, text.
void DescribeThroughNodes(IXMLDOMNode* node, std::string& out) {
  // Returns nothing because the ASSERT macros used here need a void function. A failed one leaves
  // just the current level, and the caller finds out through the recorded failure and the
  // shortened text.
  Bstr name;
  ASSERT_EQ(node->get_nodeName(name.Out()), S_OK);
  out += Utf16ToUtf8(name.View()) + " [";
  ComPtr<IXMLDOMNamedNodeMap> attributes;
  if (node->get_attributes(attributes.ReleaseAndGetAddressOf()) == S_OK && attributes) {
    LONG count = 0;
    ASSERT_EQ(attributes->get_length(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> attribute;
      ASSERT_EQ(attributes->get_item(i, attribute.ReleaseAndGetAddressOf()), S_OK);
      Bstr attributeName;
      ASSERT_EQ(attribute->get_nodeName(attributeName.Out()), S_OK);
      out += Utf16ToUtf8(attributeName.View()) + "=" + Utf16ToUtf8(Text(attribute.Get())) + ";";
    }
  }
  out += "] {" + Utf16ToUtf8(Text(node)) + "}\n";
  ComPtr<IXMLDOMNode> child;
  // With no children the call succeeds without S_OK, giving a null pointer, so success in general
  // is what is required. The same holds for the last sibling below.
  ASSERT_EQ(SUCCEEDED(node->get_firstChild(child.ReleaseAndGetAddressOf())), true);
  while (child) {
    DOMNodeType type = NODE_INVALID;
    ASSERT_EQ(child->get_nodeType(&type), S_OK);
    // Text, comments and instructions are passed over here. What they add to an element's text is
    // already contained in the Text call above.
    if (type == NODE_ELEMENT) DescribeThroughNodes(child.Get(), out);
    ComPtr<IXMLDOMNode> next;
    ASSERT_EQ(SUCCEEDED(child->get_nextSibling(next.ReleaseAndGetAddressOf())), true);
    child = next;
  }
}

// Has to build its lines in the same form as DescribeThroughNodes, down to separators and line
// ends, as the test compares the two strings directly. Strings come as UTF-8 here, which is why
// the other function converts.
void DescribeThroughView(const XmlElementView& element, std::string& out) {
  const std::string name = element.Name();
  EXPECT_TRUE(element.NameIs(name)) << name;
  // One added letter must already break the match, which catches a comparison that stops at the
  // end of the shorter name.
  EXPECT_FALSE(element.NameIs(name + "x")) << name;
  out += name + " [";
  element.ForEachAttribute([&](const std::string& attribute, const std::string& value) {
    out += attribute + "=" + value + ";";
  });
  out += "] {" + element.Text() + "}\n";
  // Walks element children alone and ends when the view converts to false, the counterpart of the
  // null pointer in the loop above.
  for (auto child = element.FirstChildElement(); child; child = child.NextSiblingElement())
    DescribeThroughView(child, out);
}

TEST(XmlDom, ElementViewReadsWhatTheNodeInterfacesGive) {
  // Puts the cases in which the two routes could differ into one document: an entity in text and
  // in an attribute, CDATA, a comment and an instruction between elements, x beside X, prefixed
  // names, a non-ASCII name, and a character that takes two UTF-16 units.
  const char16_t* const kDocument =
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE r [<!ENTITY e \"ent\">]>\r\n"
      u"<r xmlns:p=\"urn:x\" a=\" 1 \" p:b=\"&e;&amp;\">\r\n  <!-- c -->\r\n"
      u"  <p:child x=\"y\" X=\"z\">  lead &e; <![CDATA[cd<]]> <i>in</i> tail  </p:child>\r\n"
      u"  <?pi data?><empty/>\r\n  <ws xml:space=\"preserve\">   </ws>\r\n"
      u"  <caf\u00e9>\u00e9 \U0001F600</caf\u00e9>\r\n</r>";
  for (const bool preserve : {false, true}) {
    SCOPED_TRACE(preserve ? "white space preserved" : "white space dropped");
    ComPtr<IXMLDOMDocument2> document = NewDocument();
    ASSERT_EQ(document->put_preserveWhiteSpace(preserve ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    ASSERT_EQ(LoadXml(document.Get(), kDocument), S_OK);
    ComPtr<IXMLDOMNode> root = Root(document.Get());
    std::string expected;
    DescribeThroughNodes(root.Get(), expected);
    std::string seen;
    EXPECT_EQ(XmlElementView::Read(root.Get(),
                                   [&](const XmlElementView& element) {
                                     DescribeThroughView(element, seen);
                                     return S_OK;
                                   }),
              S_OK);
    EXPECT_EQ(seen, expected);
    // Equal strings could still both be wrong, so one piece is checked against a literal:
    // attributes that differ in case alone are two attributes, in document order.
    EXPECT_NE(expected.find("p:child [x=y;X=z;] {"), std::string::npos) << expected;

    // The document itself: no name, its root as first element child.
    std::string rootName;
    EXPECT_EQ(XmlElementView::Read(document.Get(),
                                   [&](const XmlElementView& view) {
                                     EXPECT_EQ(view.Name(), "");
                                     rootName = view.FirstChildElement().Name();
                                     // The root has no sibling element, so asking for the next one
                                     // must give an empty view.
                                     EXPECT_FALSE(view.FirstChildElement().NextSiblingElement());
                                     return S_FALSE;
                                   }),
              S_FALSE);
    EXPECT_EQ(rootName, "r");
  }

  ComPtr<IXMLDOMDocument2> document = NewDocument();
  ASSERT_EQ(LoadXml(document.Get(), u"<r>text</r>"), S_OK);
  // Passed where Read has to refuse its arguments. It records a failure if called, which shows
  // that the refusal comes before the callback.
  const auto never = [](const XmlElementView&) -> HRESULT {
    ADD_FAILURE() << "read called";
    return S_OK;
  };
  EXPECT_EQ(XmlElementView::Read(nullptr, never), E_INVALIDARG);
  // A text node is neither an element nor a document, so it is refused just like the null node
  // before it and the missing callback after it.
  EXPECT_EQ(XmlElementView::Read(SelectOne(document.Get(), u"/r/text()").Get(), never),
            E_INVALIDARG);
  EXPECT_EQ(XmlElementView::Read(Root(document.Get()).Get(), nullptr), E_INVALIDARG);
}

TEST(XmlDom, IdentityAndLifetime) {
  // Declared outside the block so that these two handles outlive the document and the removed
  // parent.
  ComPtr<IXMLDOMNode> kept;
  ComPtr<IXMLDOMNode> grandchild;
  {
    ComPtr<IXMLDOMDocument2> document = NewDocument();
    ASSERT_EQ(LoadXml(document.Get(), u"<r><p><g>1</g></p><q/></r>"), S_OK);
    kept = SelectOne(document.Get(), u"/r/q");
    // Selecting the same node twice while a handle is held gives the same pointer, so callers may
    // compare nodes by address.
    EXPECT_TRUE(SelectOne(document.Get(), u"/r/q").Get() == kept.Get());
    ComPtr<IXMLDOMNode> parent = SelectOne(document.Get(), u"/r/p");
    grandchild = SelectOne(parent.Get(), u"g");
    ComPtr<IXMLDOMNode> removed;
    ASSERT_EQ(Root(document.Get())->removeChild(parent.Get(), removed.ReleaseAndGetAddressOf()),
              S_OK);
    // After the first removal p is no longer a child of the root, so the second attempt is an
    // argument error.
    EXPECT_EQ(Root(document.Get())->removeChild(parent.Get(), removed.ReleaseAndGetAddressOf()),
              E_INVALIDARG);
  }  // document and removed parent released
  // One handle points into the document's tree, the other below a parent that had been removed
  // from it. Each must keep alive the memory it reads, although nothing else refers to the
  // document now.
  EXPECT_EQ(Xml(kept.Get()), u"<q/>");
  EXPECT_EQ(Xml(grandchild.Get()), u"<g>1</g>");

  // A record built in a template document that goes away belongs to the
  // save document.
  ComPtr<IXMLDOMDocument2> save = NewDocument();
  ASSERT_EQ(LoadXml(save.Get(), u"<Records/>"), S_OK);
  ComPtr<IXMLDOMNode> record;
  {
    ComPtr<IXMLDOMDocument2> templates = NewDocument();
    ASSERT_EQ(LoadXml(templates.Get(), u"<T><Record id=\"1\"><Field/></Record></T>"), S_OK);
    record = SelectOne(templates.Get(), u"/T/Record");
    // The record has to change its owner here, as the template document is released at the end of
    // the block while `record` is used further on.
    ASSERT_EQ(Append(Root(save.Get()).Get(), record.Get()), S_OK);
  }
  ComPtr<IXMLDOMDocument> owner;
  ASSERT_EQ(record->get_ownerDocument(owner.ReleaseAndGetAddressOf()), S_OK);
  // The pointers have different interface types, so they are compared by COM identity and not by
  // address.
  EXPECT_TRUE(IsSameObject(owner.Get(), save.Get()));
  EXPECT_EQ(Xml(save.Get()), u"<Records><Record id=\"1\"><Field/></Record></Records>\r\n");

  // replaceChild answers the old child, which stays usable; clones are detached.
  ComPtr<IXMLDOMNode> replacement = ComPtr<IXMLDOMNode>(Element(save.Get(), u"New").Get());
  ComPtr<IXMLDOMNode> old;
  ASSERT_EQ(
      Root(save.Get())->replaceChild(replacement.Get(), record.Get(), old.ReleaseAndGetAddressOf()),
      S_OK);
  // The handle returned for the old child is the one already held and not a second object for the
  // same node.
  EXPECT_TRUE(old.Get() == record.Get());
  EXPECT_EQ(Xml(old.Get()), u"<Record id=\"1\"><Field/></Record>");
  ComPtr<IXMLDOMNode> clone;
  ASSERT_EQ(old->cloneNode(VARIANT_TRUE, clone.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IXMLDOMNode> cloneParent;
  // A clone begins without a parent, even though it is made from a node that once had one. S_FALSE
  // reports that nothing is there.
  EXPECT_EQ(clone->get_parentNode(cloneParent.ReleaseAndGetAddressOf()), S_FALSE);
  EXPECT_EQ(Xml(clone.Get()), Xml(old.Get()));

  // Refused edits.
  ComPtr<IXMLDOMNode> out;
  // Appending a node to itself would create a cycle in which walking or freeing the tree never
  // ends.
  EXPECT_EQ(old->appendChild(old.Get(), out.ReleaseAndGetAddressOf()), E_FAIL);
  EXPECT_EQ(Append(save.Get(), clone.Get()), E_FAIL);  // a second element at document level
  ComPtr<IXMLDOMAttribute> attribute;
  ASSERT_EQ(save->createAttribute(Bstr(u"a").Get(), attribute.ReleaseAndGetAddressOf()), S_OK);
  // Attributes belong in the attribute map, through setNamedItem, and are refused as children.
  EXPECT_EQ(Append(old.Get(), attribute.Get()), E_FAIL);
}

TEST(XmlDom, SharedBetweenThreads) {
  ComPtr<IXMLDOMDocument2> document = NewDocument();
  ASSERT_EQ(LoadXml(document.Get(), u"<Root><Items/></Root>"), S_OK);
  constexpr int kPerThread = 1000;
  // A thread whose selection fails just stops. No assertion is needed inside the thread, because
  // the missing items show in the final count.
  auto work = [&] {
    for (int i = 0; i < kPerThread; ++i) {
      ComPtr<IXMLDOMNode> items;
      if (document->selectSingleNode(Bstr(u"/Root/Items").Get(), items.ReleaseAndGetAddressOf()) !=
          S_OK)
        return;
      ComPtr<IXMLDOMElement> item;
      // Creating and appending are separate calls, so the other thread may work on the same
      // document in between. The item must still be intact when it is appended.
      document->createElement(Bstr(u"Item").Get(), item.ReleaseAndGetAddressOf());
      ComPtr<IXMLDOMNode> out;
      items->appendChild(item.Get(), out.ReleaseAndGetAddressOf());
    }
  };
  std::thread a(work);
  std::thread b(work);
  a.join();
  b.join();
  // Two threads with 1,000 appends each must give 2,000 children; a lost sibling link or an
  // aborted thread would leave fewer.
  EXPECT_EQ(ChildCount(SelectOne(document.Get(), u"/Root/Items").Get()), 2 * kPerThread);
}

// Every clone and new element starts detached, without a handle: however
// many came before, the newest is never swept away under its caller.
TEST(XmlDom, NewDetachedNodesSurviveTheSweep) {
  // Loads 300 small records, so that the document has a sizeable tree of its own besides the
  // detached nodes made below.
  auto document = NewDocument();
  std::u16string xml = u"<Records>";
  for (int i = 0; i < 300; ++i) xml += u"<Record><A>x</A></Record>";
  xml += u"</Records>";
  ASSERT_EQ(LoadXml(document.Get(), xml), S_OK);
  ComPtr<IXMLDOMNode> record = SelectOne(document.Get(), u"/Records/Record");
  for (int i = 0; i < 300; ++i) {
    // Declared inside the loop, so each handle is released at the end of its round. The detached
    // nodes left behind are what a sweep may collect, while the newest copy must still be readable
    // on the next line.
    ComPtr<IXMLDOMNode> copy;
    ASSERT_EQ(record->cloneNode(VARIANT_TRUE, copy.ReleaseAndGetAddressOf()), S_OK) << i;
    ASSERT_EQ(Xml(copy.Get()), u"<Record><A>x</A></Record>") << i;
    ComPtr<IXMLDOMElement> element;
    // Goes through creation as well as cloning, since both hand out a node that has no parent to
    // protect it.
    ASSERT_EQ(document->createElement(Bstr(u"E").Get(), element.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(Xml(element.Get()), u"<E/>") << i;
  }
}

}  // namespace
}  // namespace platform
