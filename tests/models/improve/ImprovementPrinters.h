/*
 * Gives GoogleTest readable failure text for Improve values through PrintTo overloads, which
 * argument-dependent lookup finds in the namespace of the values themselves.
 */
#pragma once

// Failure-message printers for the Improve values that several suites compare.
#include "models/improve/ImprovementExecutionMetadata.h"
#include "models/improve/ImprovementProjectReference.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace scrivlet {

// Reads id() only for an explicit selection, so the native default prints as a bare word.
inline void PrintTo(const ImprovementModelSelection& selection, std::ostream* os)
{
    if (selection.isNativeDefault()) {
        *os << "nativeDefault";
    } else {
        *os << "explicit(" << selection.id().toStdString() << ')';
    }
}

inline void PrintTo(const ImprovementExecutionMetadata& metadata, std::ostream* os)
{
    *os << nlohmann::json(metadata).dump();
}

inline void PrintTo(const ImprovementDirectoryIdentity& identity, std::ostream* os)
{
    *os << '{' << identity.device << ", " << identity.inode << '}';
}

} // namespace scrivlet
