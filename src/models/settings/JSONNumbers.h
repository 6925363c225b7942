#pragma once

#include "models/common/StorageHealth.h"

#include <QByteArray>
#include <QByteArrayView>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace scrivlet {

// The numbers of one JSON document as written, by where they stand. A JSON
// parser turns 1.0, 1e0 and 10e-1 into whatever its own number type holds and
// forgets the text; the settings store needs to know, for the values it keeps
// on behalf of other versions, whether a rewrite would change a number. So
// this scanner walks the bytes of a document that a parser has already
// accepted and records every number's canonical text: an optional "-", the
// significant digits without leading or trailing zeros, "e" and a decimal
// exponent ("0" for every zero). Two number texts are the same number exactly
// when their canonical texts are equal.
//
// Failures throw: StorageIssueError with (write, unrepresentableValue) for an
// unterminated text, a number that has no canonical form, a value nested more
// than kMaximumDepth levels below the top or more than
// kMaximumRecordedComponents path components recorded; a quoted text that
// does not decode throws nlohmann's parse_error unchanged.
class JSONNumbers {
public:
    // The texts that lead from the top-level value to a value: an object
    // member adds its key (escapes resolved), an array element its position
    // as decimal text from "0". The 3 of {"a": {"b": [7, 3]}} is at
    // {"a", "b", "1"}.
    using KeyPath = std::vector<std::string>;
    // Canonical number text by key path.
    using Values = std::map<KeyPath, std::string>;

    // A value whose key path would be longer than this is refused. Loaded
    // settings never come near it (their nesting is checked at 511 levels);
    // it bounds the scanner's recursion on any input.
    static constexpr qsizetype kMaximumDepth = 1024;
    // The key paths kept in the result hold at most this many texts in all,
    // so that a large or deeply nested file cannot make the table explode.
    static constexpr qsizetype kMaximumRecordedComponents = qsizetype(1) << 20;

    // Every number of the document by key path; a later number at the same
    // path replaces an earlier one. Numbers inside texts, true, false and
    // null are not recorded. Empty input gives an empty table.
    static Values read(QByteArrayView bytes);

    // "1.500" -> "15e-1", "1E2" -> "1e2", "-0.0" -> "0". Takes JSON number
    // texts (either letter case for the exponent mark; leading zeros and a
    // full stop without a fraction are tolerated); anything else, or an
    // exponent beyond the signed 64-bit range, throws.
    static std::string canonicalNumber(std::string_view text);

    // Whether a canonical text is a whole number above zero ("1e0", "3e2";
    // not "0", "-1e0" or "15e-1").
    static bool isPositiveInteger(std::string_view canonical);

private:
    explicit JSONNumbers(QByteArrayView bytes) : bytes_(bytes) {}

    // The scanner's steps; each advances index_.
    void value();
    void whitespace();
    std::string string();
    void record(std::string canonical);
    // Drops what an earlier member with the same key left below path_.
    void forgetBelowPath();

    QByteArrayView bytes_;
    qsizetype index_ = 0;
    Values values_;
    KeyPath path_;
    qsizetype recordedComponents_ = 0;
};

// The top-level entries of settings.json that this version does not know
// (written by a newer version, added by hand, or "formatVersion"), and how a
// save keeps them: merged back unchanged into the freshly encoded settings,
// and the written document checked so that no kept value and no kept number
// reads back differently. The store holds `Values` as its retained values and
// JSONNumbers::Values as its retained numbers.
struct RetainedSettingsKeys {
    // Top-level key to value as parsed.
    using Values = std::map<std::string, nlohmann::json>;

    // One of the 25 keys the settings document itself writes.
    static bool isKnownKey(std::string_view key);

    // The entries of a parsed top-level object whose keys are unknown; empty
    // when `document` is not an object.
    static Values unknownEntries(const nlohmann::json& document);
    // The numbers whose key path is not empty and starts with an unknown key.
    static JSONNumbers::Values unknownNumbers(const JSONNumbers::Values& numbers);

    // `encoded` (an object of known keys) with the unknown entries of
    // `retained` added; on a clash the encoded value wins. A non-object
    // `encoded` throws (write, unrepresentableValue).
    static nlohmann::json merged(const nlohmann::json& encoded, const Values& retained);

    // The object as pretty-printed UTF-8 JSON, every object's keys in byte
    // order, ending without a line feed. A value that cannot be written as
    // JSON (text that is not UTF-8, a number that is not finite) throws
    // (write, unrepresentableValue).
    static QByteArray written(const nlohmann::json& document);

    // The check of a produced document before it is used: parsed again, its
    // unknown entries equal `retainedValues` (texts exactly, numbers by
    // value, arrays in order, objects by key), and its scanned numbers under
    // unknown keys equal `retainedNumbers` exactly (same paths, same
    // canonical texts). Any difference throws (write, unrepresentableValue);
    // a parser error (nlohmann::json::exception) or scanner error propagates.
    static void check(QByteArrayView document, const Values& retainedValues,
                      const JSONNumbers::Values& retainedNumbers);

    // merged(), written() and check() in one: the bytes to write for the
    // encoded settings object, or a throw and nothing to write.
    static QByteArray document(const nlohmann::json& encoded, const Values& retainedValues,
                               const JSONNumbers::Values& retainedNumbers);

    // Equality of JSON values as the check needs it: same kind, texts and
    // Booleans exactly, numbers by exact numeric value whatever their
    // representation (5, 5u and 5.0 are equal; 2^63 and 2^63 - 1 are not),
    // arrays element by element, objects key by key. Values nested more than
    // JSONNumbers::kMaximumDepth levels compare unequal.
    static bool sameValue(const nlohmann::json& left, const nlohmann::json& right);
};

} // namespace scrivlet
