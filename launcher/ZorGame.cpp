/*
 * Folds a delivered operator into the launcher's XML operator list, where the "default" attribute
 * holds the position of the selected child. The entry step builds both paths from the program
 * directory and then merges, or copies when there is no data file yet. The delivered file is
 * deleted only after one of these has worked, so a failure leaves it for another try. Exceptions
 * from the merge end in the result, not in the caller.
 */
#include "ZorGame.h"

#include "platform/Files.h"
#include "LauncherData.h"
#include "platform/Paths.h"
#include "xml/ZorXml.h"

#include <cerrno>
#include <cstring>
#include <exception>

namespace zor::launcher {

using zorxml::IXmlDocument;
using zorxml::IXmlElement;
using zorxml::IXmlNode;
using zorxml::IXmlNodeList;
using zorxml::TXmlRef;

namespace {

// The operator file delivered next to the executable.
constexpr std::string_view kDeliveredFile = "qd.dat";

} // namespace

// ---------------------------------------------------------------------------------------
// Merge
// ---------------------------------------------------------------------------------------

void MergeOperatorFile(const std::string& deliveredFile, const std::string& dataFile) {
    if (!platform::FileExists(deliveredFile) || !platform::FileExists(dataFile)) return;

    // Both documents are loaded and searched before the first change, so a throw here leaves the
    // disk untouched.
    TXmlRef<IXmlDocument> delivered = LoadDataDocument(deliveredFile);
    // This search starts at the root element, while the one for "operators" below starts at the
    // document itself.
    TXmlRef<IXmlNode> op = RequireElement(delivered->RootElement(), "operator");
    const std::string name = op->AttrText("name", "");
    const std::string url = op->AttrText("url", "");

    TXmlRef<IXmlDocument> data = LoadDataDocument(dataFile);
    TXmlRef<IXmlNode> ops = RequireElement(data, "operators");
    TXmlRef<IXmlNodeList> children = ops->GetChildNodes();
    const int32_t count = children->GetCount();
    // An entry matches only when both attributes are equal; a missing one reads as empty. With
    // children A, B, C and C delivered again, "default" becomes 2 and nothing is added, so
    // repeating a merge makes no duplicates.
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
    // The list is fetched again because `count` was taken before the append: three children have
    // become four, so "default" is 3.
    ops->SetAttrInt("default", ops->GetChildNodes()->GetCount() - 1);
    data->SaveAsBinary(dataFile, 0);
}

// ---------------------------------------------------------------------------------------
// Entry steps
// ---------------------------------------------------------------------------------------

TDeliveredFileResult MergeDeliveredOperatorFile(const std::string& programDir) {
    const std::string delivered = platform::JoinPath(programDir, kDeliveredFile);
    const std::string dataFile = platform::JoinPath(programDir, kDataFile);
    TDeliveredFileResult result;
    // The result still holds its initial outcome here, NoDeliveredFile.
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
    // A delivered file that cannot be deleted is folded in again at the next start, which
    // finds its entry and selects it again: the outcome stands.
    if (result.outcome != TDeliveredFileResult::Failed) (void)platform::DeleteFile(delivered);
    return result;
}

} // namespace zor::launcher
