// fuzz-corpus: settings-document
// Fuzzes the reading of settings.json as the settings store reads it: the
// byte-level preflight, the parser, the number scanner and the document's
// decoder. A document that is read must keep its promises: the preflight
// accepts only what a JSON parser reads as one object, and the document
// written back the way the store writes it (the settings encoded, the keys
// this version does not know kept as they were) passes the preflight and is
// read again as the same settings, with the same kept keys and numbers.
#include "FuzzSupport.h"

#include "foundation/Json.h"
#include "models/common/StorageHealth.h"
#include "models/prompts/PromptUsagePreflight.h"
#include "models/settings/AppSettings.h"
#include "models/settings/JSONNumbers.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace {

using namespace scrivlet;

struct ReadSettings {
    AppSettings settings;
    RetainedSettingsKeys::Values extras;
    JSONNumbers::Values numbers;
};

// The store's reading, less its own rules on targets and limits: none when
// the store would refuse the bytes as damaged.
std::optional<ReadSettings> readSettings(QByteArrayView file)
{
    const QByteArrayView bytes = withoutByteOrderMark(file);
    if (!PromptUsagePreflight::validate(bytes)) {
        return std::nullopt;
    }
    // Both JSON readers take or refuse alike what the preflight accepts. The
    // preflight checks the grammar only: a number beyond a double's range
    // passes it and the parser refuses it, and so does the store.
    const std::optional<nlohmann::json> parsed = parseJson(bytes);
    nlohmann::json document;
    bool refused = false;
    try {
        document = nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::exception&) {
        refused = true;
    }
    check(parsed.has_value() != refused);
    if (!parsed) {
        return std::nullopt;
    }
    check(parsed->is_object());
    check(RetainedSettingsKeys::sameValue(document, *parsed));

    JSONNumbers::Values numbers;
    try {
        numbers = JSONNumbers::read(bytes);
    } catch (const StorageIssueError&) {
        return std::nullopt;  // nested or numbered beyond what the store keeps
    }
    auto settings = decodeJson<AppSettings>(document);
    if (!settings) {
        return std::nullopt;
    }
    return ReadSettings{std::move(*settings), RetainedSettingsKeys::unknownEntries(document),
                        RetainedSettingsKeys::unknownNumbers(numbers)};
}

bool sameExtras(const RetainedSettingsKeys::Values& left, const RetainedSettingsKeys::Values& right)
{
    if (left.size() != right.size()) {
        return false;
    }
    for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
        if (l->first != r->first || !RetainedSettingsKeys::sameValue(l->second, r->second)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes = fuzzBytes(data, size);
    const std::optional<ReadSettings> read = readSettings(bytes);
    if (!read) {
        return 0;
    }
    // A value read must be one the store can write; the kept keys may hold a
    // number that no writer keeps as written, and then every save refuses.
    nlohmann::json encoded;
    try {
        encoded = read->settings;
    } catch (const nlohmann::json::exception&) {
        check(false);
    }
    QByteArray written;
    try {
        written = RetainedSettingsKeys::document(encoded, read->extras, read->numbers);
    } catch (const StorageIssueError& error) {
        check(error.issue.operation == StorageIssue::Operation::Write);
        return 0;
    }
    const std::optional<ReadSettings> again = readSettings(written);
    check(again.has_value());
    check(again->settings == read->settings);
    check(sameExtras(again->extras, read->extras));
    check(again->numbers == read->numbers);
    return 0;
}
