// fuzz-corpus: json-reader
// Fuzzes the strict runtime JSON reader. Besides "no crash, no leak, no
// undefined behaviour", every accepted document must keep the reader's own
// promises, which are checked here and trap when broken:
//   - nlohmann, a standard JSON reader, accepts it too (we are only stricter);
//   - nesting stays within 32 levels, strings hold no U+0000 and are valid
//     Unicode, every number has a finite value;
//   - object(keys) with an object's own keys succeeds, and fails with one more;
//   - writing the value back out and reading it again gives the same value.
#include "FuzzSupport.h"

#include "models/runtime/QuirnJSONReader.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using scrivlet::QuirnJSON;
using scrivlet::QuirnJSONParser;

void appendString(std::string& out, const QString& text)
{
    out += '"';
    for (const char byte : text.toStdString()) {
        const auto unit = static_cast<unsigned char>(byte);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += byte;
        } else if (unit < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[unit >> 4];
            out += hex[unit & 15];
        } else {
            out += byte;
        }
    }
    out += '"';
}

// Walks the value, checks its invariants and writes it back out as JSON.
void walk(const QuirnJSON& json, int depth, std::string& out)
{
    check(depth <= QuirnJSONParser::kMaximumDepth);
    switch (json.kind()) {
    case QuirnJSON::Kind::Object: {
        const QuirnJSON::Object& members = *json.objectValue();
        // The key-set check with exactly the object's own keys (up to a few).
        if (members.size() <= 3) {
            QStringView keys[3];
            std::size_t n = 0;
            for (const auto& [key, value] : members) {
                keys[n++] = key;
            }
            const auto exact = n == 0 ? json.object({})
                             : n == 1 ? json.object({keys[0]})
                             : n == 2 ? json.object({keys[0], keys[1]})
                                      : json.object({keys[0], keys[1], keys[2]});
            check(exact.has_value() && exact->size() == members.size());
            if (!members.contains(QStringView(u"\uFFFF-absent"))) {
                const auto extra = n == 0 ? json.object({u"\uFFFF-absent"})
                                 : n == 1 ? json.object({keys[0], u"\uFFFF-absent"})
                                 : n == 2 ? json.object({keys[0], keys[1], u"\uFFFF-absent"})
                                          : json.object({keys[0], keys[1], keys[2], u"\uFFFF-absent"});
                check(!extra.has_value());
            }
        }
        out += '{';
        bool first = true;
        for (const auto& [key, value] : members) {
            check(!key.contains(QChar(u'\0')));
            check(json.member(key).has_value());
            out += first ? "" : ",";
            appendString(out, key);
            out += ':';
            walk(value, depth + 1, out);
            first = false;
        }
        out += '}';
        check(!json.string().has_value() && !json.nullableString().has_value());
        break;
    }
    case QuirnJSON::Kind::Array: {
        out += '[';
        bool first = true;
        for (const QuirnJSON& element : *json.arrayValue()) {
            out += first ? "" : ",";
            walk(element, depth + 1, out);
            first = false;
        }
        out += ']';
        check(!json.object({}).has_value());
        break;
    }
    case QuirnJSON::Kind::String: {
        const QString& text = *json.stringValue();
        check(!text.contains(QChar(u'\0')));
        check(text.isValidUtf16());  // no unpaired surrogate got through
        check(json.string() == text);
        check(!json.finiteNumber().has_value());
        appendString(out, text);
        break;
    }
    case QuirnJSON::Kind::Number:
        check(json.finiteNumber().has_value());
        check(!json.string().has_value());
        out += json.numberText()->toStdString();
        break;
    case QuirnJSON::Kind::Bool:
        out += *json.boolValue() ? "true" : "false";
        break;
    case QuirnJSON::Kind::Null: {
        const auto none = json.nullableString();
        check(none.has_value() && !none->has_value());
        out += "null";
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The largest bound any caller puts on a document is 1 MiB.
    if (size > 1048576) {
        return -1;
    }
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto result = QuirnJSONParser(bytes).parse();
    if (!result) {
        check(result.error() == scrivlet::QuirnProtocolError::invalidResponse());
        return 0;
    }
    check(nlohmann::json::accept(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size));

    std::string written;
    walk(*result, 0, written);
    const auto again = QuirnJSONParser(QByteArrayView(written.data(), qsizetype(written.size()))).parse();
    check(again.has_value() && *again == *result);
    return 0;
}
