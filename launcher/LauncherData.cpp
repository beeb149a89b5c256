/*
 * Reads and updates the launcher's XML files, turning their attributes into plain strings and
 * parallel lists. The operator list is loaded through LoadDataDocument, both to read it and to
 * change its default, while the manifest and the operator configuration are loaded directly.
 * RequireElement reports a missing element as an exception; LoadOperatorList turns such failures
 * into an outcome, and the other loaders let them through. Only a TUpdateManifest keeps its
 * document between calls.
 */
#include "LauncherData.h"

#include "platform/Files.h"
#include "xml/ZorXml.h"

namespace zor::launcher {

using zorxml::EXmlError;
using zorxml::IXmlDocument;
using zorxml::IXmlNode;
using zorxml::IXmlNodeList;
using zorxml::TXmlRef;

namespace {

// ---------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------

// A new empty document with the file loaded into it (text or binary form).
TXmlRef<IXmlDocument> LoadDocument(const std::string& fileName) {
    TXmlRef<IXmlDocument> document = zorxml::MakeXmlDocument();
    document->Load(fileName);
    return document;
}

} // namespace

TXmlRef<IXmlNode> RequireElement(const TXmlRef<IXmlNode>& parent, std::string_view name) {
    // A null parent takes the same path as a missing child, so callers can pass RootElement() on
    // without checking it.
    TXmlRef<IXmlNode> element = parent ? parent->FindChildElement(name) : nullptr;
    if (!element) throw EXmlError("Element \"" + std::string(name) + "\" not found");
    return element;
}

TXmlRef<IXmlDocument> LoadDataDocument(const std::string& fileName) {
    TXmlRef<IXmlDocument> document = LoadDocument(fileName);
    const std::string binary = document->ToBinaryString();
    document->LoadFromBinaryString(binary);
    return document;
}

// ---------------------------------------------------------------------------------------
// Operator list
// ---------------------------------------------------------------------------------------

TOperatorListOutcome LoadOperatorList(const std::string& dataFile, TOperatorList& list) {
    // Clearing comes before the existence check, so Missing also leaves empty lists and a default
    // of 0.
    list = TOperatorList();
    if (!platform::FileExists(dataFile)) return TOperatorListOutcome::Missing;
    try {
        TXmlRef<IXmlDocument> document = LoadDataDocument(dataFile);
        // The search starts at the document itself, so "operators" must be the root element, whose
        // children are read below.
        list.Default = RequireElement(document, "operators")->AttrInt("default", 0);
        TXmlRef<IXmlNode> root = document->RootElement();
        TXmlRef<IXmlNodeList> children = root->GetChildNodes();
        const int32_t count = children->GetCount();
        for (int32_t i = 0; i < count; ++i) {
            TXmlRef<IXmlNode> child = children->GetItem(i);
            // Names grows before Keys, so a throw in between leaves, say, 4 names against 3 keys;
            // the resize in the handler can therefore only shorten Names, not pad it.
            list.Names.push_back(child->AttrText("name", ""));
            list.Keys.push_back(child->AttrText("url", ""));
        }
        return TOperatorListOutcome::Loaded;
    } catch (const std::exception&) {
        // The two lists stay parallel: a failure between the name and the key of one
        // entry drops that entry.
        list.Names.resize(list.Keys.size());
        return TOperatorListOutcome::Failed;
    }
}

void SaveDefaultOperator(const std::string& dataFile, int selectedIndex) {
    if (!platform::FileExists(dataFile) || selectedIndex < 0) return;
    TXmlRef<IXmlDocument> document = LoadDataDocument(dataFile);
    // A file without this element throws here, before the save, and so stays as it was.
    RequireElement(document, "operators")->SetAttrInt("default", selectedIndex);
    document->SaveAsBinary(dataFile, 0);
}

// ---------------------------------------------------------------------------------------
// Update manifest
// ---------------------------------------------------------------------------------------

struct TUpdateManifest::Impl {
    TXmlRef<IXmlDocument> document;
    TXmlRef<IXmlNode> updata;
};

TUpdateManifest::TUpdateManifest(const std::string& fileName) : impl_(std::make_unique<Impl>()) {
    impl_->document = LoadDocument(fileName);
    // The accessors use this element without a null check: the constructor either finds it or
    // throws.
    impl_->updata = RequireElement(impl_->document->RootElement(), "updata");
}

// Defined here because deleting through the unique_ptr needs the complete Impl, which the header
// only declares.
TUpdateManifest::~TUpdateManifest() = default;

std::string TUpdateManifest::Switch() const { return impl_->updata->AttrText("on-off", ""); }
std::string TUpdateManifest::Version() const { return impl_->updata->AttrText("ver", ""); }
std::string TUpdateManifest::InstallerUrl() const { return impl_->updata->AttrText("url", ""); }
std::string TUpdateManifest::InstallerSha256() const { return impl_->updata->AttrText("sha256", ""); }
std::string TUpdateManifest::InstallerSize() const { return impl_->updata->AttrText("size", ""); }

// ---------------------------------------------------------------------------------------
// Operator configuration
// ---------------------------------------------------------------------------------------

void ReadOperatorConfig(const std::string& fileName, TConfigItem& item) {
    TXmlRef<IXmlDocument> document = LoadDocument(fileName);
    TXmlRef<IXmlNode> e = RequireElement(document->RootElement(), "operator");
    // Filling a local first keeps a throw halfway from mixing two operators' pages in `item`; on
    // success, absent attributes also blank out the old values.
    TConfigItem read;
    read.Name = e->AttrText("name", "");
    read.WebPage = e->AttrText("webPage", "");
    read.LoginPage = e->AttrText("loginPage", "");
    read.RegPage = e->AttrText("regPage", "");
    read.PayPage = e->AttrText("payPage", "");
    read.NovicePage = e->AttrText("novicePage", "");
    read.BbsPage = e->AttrText("bbsPage", "");
    read.CsPage = e->AttrText("csPage", "");
    read.GameHosts = e->AttrText("gameHosts", "");
    item = std::move(read);
}

bool IsValidOperatorKey(std::string_view key) {
    // Two adjacent dots are refused anywhere, so "a..b" fails while "a.b" passes.
    if (key.empty() || key.find("..") != std::string_view::npos) return false;
    for (const char c : key) {
        // Where char is signed, a UTF-8 byte such as 0xE9 would compare as -23 and be refused as a
        // control character; as unsigned it is 233 and passes.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == '?' || c == '#' || c == '%' || u <= 0x20 || u == 0x7F) return false;
    }
    return true;
}

} // namespace zor::launcher
