// fuzz-corpus: json-numbers
// Fuzzes the settings store's number scanner on every document a JSON parser
// accepts. The scanner must find exactly the numbers the parser keeps, at the
// same key paths (a repeated key's last value, arrays by position), and each
// canonical text must be a fixed point of canonicalNumber and name the very
// number the parser read.
#include "FuzzSupport.h"

#include "foundation/Json.h"
#include "models/common/StorageHealth.h"
#include "models/settings/JSONNumbers.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <string>

namespace {

using namespace scrivlet;

using Leaves = std::map<JSONNumbers::KeyPath, const nlohmann::json*>;

void collectNumbers(const nlohmann::json& value, JSONNumbers::KeyPath& path, Leaves& leaves)
{
    if (value.is_number()) {
        leaves.emplace(path, &value);
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            path.push_back(key);
            collectNumbers(member, path, leaves);
            path.pop_back();
        }
    } else if (value.is_array()) {
        for (std::size_t index = 0; index < value.size(); ++index) {
            path.push_back(std::to_string(index));
            collectNumbers(value[index], path, leaves);
            path.pop_back();
        }
    }
}

// A canonical text as a C number: "15e-1" is 1.5.
double valueOf(const std::string& canonical)
{
    return std::strtod(canonical.c_str(), nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes = fuzzBytes(data, size);
    const std::optional<nlohmann::json> parsed = parseJson(bytes);
    if (!parsed) {
        return 0;
    }
    JSONNumbers::Values numbers;
    try {
        numbers = JSONNumbers::read(bytes);
    } catch (const StorageIssueError& error) {
        check(error.issue.operation == StorageIssue::Operation::Write &&
              error.issue.reason == StorageIssue::Reason::UnrepresentableValue);
        return 0;
    }

    Leaves leaves;
    JSONNumbers::KeyPath path;
    collectNumbers(*parsed, path, leaves);
    check(numbers.size() == leaves.size());
    for (const auto& [where, canonical] : numbers) {
        const auto leaf = leaves.find(where);
        check(leaf != leaves.end());
        check(JSONNumbers::canonicalNumber(canonical) == canonical);
        const nlohmann::json& number = *leaf->second;
        if (number.is_number_unsigned()) {
            check(canonical == JSONNumbers::canonicalNumber(std::to_string(number.get<std::uint64_t>())));
        } else if (number.is_number_integer()) {
            check(canonical == JSONNumbers::canonicalNumber(std::to_string(number.get<std::int64_t>())));
        } else {
            check(valueOf(canonical) == number.get<double>());
        }
        const bool positiveWhole = canonical != "0" && canonical[0] != '-' && !canonical.contains("e-");
        check(JSONNumbers::isPositiveInteger(canonical) == positiveWhole);
    }
    return 0;
}
