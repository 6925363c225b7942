#pragma once

#include <QByteArrayView>

#include <expected>
#include <string>
#include <string_view>

namespace scrivlet {

// The strict check of settings.json's raw bytes that runs before the document
// is parsed: one forward pass, no tree. It accepts only one well-formed JSON
// object followed by white space, with no value nested more than 511 levels,
// at most one top-level "promptUsage", and a "promptUsage" value that keeps the
// usage rules byte for byte: no key given twice inside it, at most 200 records,
// no entry twice, counters that are exact integers from 0 to 1,000,000 in any
// notation. A plain JSON parser would let a repeated key or a fraction
// through; this keeps a damaged or hand-edited value from being loaded or
// silently rewritten.
class PromptUsagePreflight {
public:
    enum class Failure {
        InvalidFormat,  // any syntax or rule violation, a string that does not decode included
        RecordLimit,    // more than 200 records
    };

    static std::expected<void, Failure> validate(QByteArrayView data);

private:
    explicit PromptUsagePreflight(QByteArrayView bytes) : bytes_(bytes) {}

    // The scanner's steps. Each skips white space first and throws Failure
    // (InvalidFormat unless said otherwise); validate() catches it.
    void whitespace();
    bool consume(char byte);
    void require(char byte);
    void literal(std::string_view text);
    std::string string();
    std::string_view number();
    void counter();
    void value(int depth, bool rejectDuplicates);
    void object(int depth, bool rejectDuplicates, bool root);
    void usage();
    void records();

    // The next byte after white space; -1 at the end.
    int peek();

    QByteArrayView bytes_;
    qsizetype index_ = 0;
};

} // namespace scrivlet
