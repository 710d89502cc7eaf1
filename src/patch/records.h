// The records of a patch file, planned from a compare list.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "diff.h"
#include "patchformat.h"

namespace vfp {

// One record as the writer plans it. An insert or replace record's data is
// the new file's bytes [data, data + rec.runlen).
struct TPlannedRecord {
    TDiffRec rec;
    std::int64_t data = 0;
};

// Plans the records for a compare list given as its runs (TDiff::Runs) and
// passes them to emit in file order; stops as soon as emit returns false and
// returns false then.
//
// Plain: one record per run, as patch files have always been written.
// Compact: neighbouring changes with short copies between them become one
// replace run of the whole stretch, followed by an insert or a delete for the
// difference in length, wherever that makes the file smaller (each record
// costs 9 bytes, each data byte one). The choice is the cheapest over every
// way of grouping the changes (a dynamic program, linear in the number of
// runs), so the file is never larger than the plain one. Either way
// neighbouring records differ in kind, every oldindex is the true position in
// the original file, and the runs add up to both files' sizes.
//
// The runs come from a source that hands them out one at a time (false
// after the last); compact planning opens it twice, so open() must start
// afresh each time.
//
// Memory: nothing for plain; for compact 4 bytes per stretch of changes
// between two copies, and a table of the distinct differences in length
// seen so far.
using TRunSource = std::function<bool(TDiffRun&)>;
using TPlanEmit = std::function<bool(const TPlannedRecord&)>;
bool PlanRecords(const std::function<TRunSource()>& open, bool compact, const TPlanEmit& emit);
// The same for a list held in a vector, or streamed from the engine.
bool PlanRecords(const std::vector<TDiffRun>& runs, bool compact, const TPlanEmit& emit);
bool PlanRecords(const TDiff& diff, bool compact, const TPlanEmit& emit);

}  // namespace vfp
