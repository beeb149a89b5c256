#pragma once
// Start-up of the launcher before any window: an operator file delivered next to the
// executable ("qd.dat") is folded into the data file ("bin\qd.dat").

#include <string>

namespace zor::launcher {

// Folds the operator of `deliveredFile` (the "name" and "url" of its root's first
// "operator" child) into the operator list of `dataFile` and makes it the selected one:
// an entry with the same name and key is selected, otherwise the operator is appended and
// selected. The data file is rewritten whole, in binary form and atomically. Nothing
// happens when either file is missing. Throws when either file cannot be read as
// expected (or the data file cannot be written); both files are then unchanged.
void MergeOperatorFile(const std::string& deliveredFile, const std::string& dataFile);

struct TDeliveredFileResult {
    enum Outcome {
        NoDeliveredFile,  // nothing was delivered
        Merged,           // merged into the data file; the delivered file is deleted
        Copied,           // became the data file; the delivered file is deleted
        Failed,           // the delivered file stays for the next start
    } outcome = NoDeliveredFile;
    std::string error;  // why it failed
};

// The first steps of the launcher's entry: when `programDir` holds a delivered "qd.dat",
// merge it into "bin\qd.dat" or, without a data file, copy it there (the folder "bin" is
// not created), and delete it once that has succeeded.
TDeliveredFileResult MergeDeliveredOperatorFile(const std::string& programDir);

} // namespace zor::launcher
