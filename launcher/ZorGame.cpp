#include "ZorGame.h"

#include "Files.h"
#include "LauncherData.h"
#include "Paths.h"
#include "ZorXml.h"

#include <cerrno>
#include <cstring>
#include <exception>

namespace zor::launcher {

using zorxml::EXmlError;
using zorxml::IXmlDocument;
using zorxml::IXmlElement;
using zorxml::IXmlNode;
using zorxml::IXmlNodeList;
using zorxml::TXmlRef;

namespace {

// The first child element named `name`; a missing one fails the merge.
TXmlRef<IXmlNode> RequireElement(const TXmlRef<IXmlNode>& parent, std::string_view name) {
    TXmlRef<IXmlNode> element = parent ? parent->FindChildElement(name) : nullptr;
    if (!element) throw EXmlError("Element \"" + std::string(name) + "\" not found");
    return element;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Merge
// ---------------------------------------------------------------------------------------

void MergeOperatorFile(const std::string& deliveredFile, const std::string& dataFile) {
    if (!platform::FileExists(deliveredFile) || !platform::FileExists(dataFile)) return;

    TXmlRef<IXmlDocument> delivered = LoadDataDocument(deliveredFile);
    TXmlRef<IXmlNode> op = RequireElement(delivered->RootElement(), "operator");
    const std::string name = op->AttrText("name", "");
    const std::string url = op->AttrText("url", "");

    TXmlRef<IXmlDocument> data = LoadDataDocument(dataFile);
    TXmlRef<IXmlNode> ops = RequireElement(data, "operators");
    TXmlRef<IXmlNodeList> children = ops->GetChildNodes();
    const int32_t count = children->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        TXmlRef<IXmlNode> child = children->GetItem(i);
        if (child->AttrText("name", "") == name && child->AttrText("url", "") == url) {
            ops->SetAttrInt("default", i);
            data->SaveAsBinary(dataFile, 0);
            return;
        }
    }
    TXmlRef<IXmlElement> e = ops->AddChildElement("operator");
    e->SetAttrText("name", name);
    e->SetAttrText("url", url);
    ops->SetAttrInt("default", ops->GetChildNodes()->GetCount() - 1);
    data->SaveAsBinary(dataFile, 0);
}

// ---------------------------------------------------------------------------------------
// Entry steps
// ---------------------------------------------------------------------------------------

TDeliveredFileResult MergeDeliveredOperatorFile(const std::string& programDir) {
    const std::string delivered = platform::JoinPath(programDir, "qd.dat");
    const std::string dataFile = platform::JoinPath(programDir, "bin\\qd.dat");
    TDeliveredFileResult result;
    if (!platform::FileExists(delivered)) return result;

    if (platform::FileExists(dataFile)) {
        try {
            MergeOperatorFile(delivered, dataFile);
            result.outcome = TDeliveredFileResult::Merged;
        } catch (const std::exception& e) {
            result.outcome = TDeliveredFileResult::Failed;
            result.error = e.what();
        }
    } else if (platform::CopyFile(delivered, dataFile)) {
        result.outcome = TDeliveredFileResult::Copied;
    } else {
        result.outcome = TDeliveredFileResult::Failed;
        result.error = std::string("Cannot copy the operator file: ") + std::strerror(errno);
    }
    if (result.outcome != TDeliveredFileResult::Failed) platform::DeleteFile(delivered);
    return result;
}

} // namespace zor::launcher
