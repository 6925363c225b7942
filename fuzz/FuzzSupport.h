#pragma once
// What the fuzz targets share: the check that traps when a reader breaks one
// of its promises, and a plain writer of the runtime JSON reader's values.
// A target includes this once; the ordinary test build compiles each target
// into a replay test of its own.
#include "models/runtime/QuirnJSONReader.h"
#include "models/runtime/QuirnGenerationRequest.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>

namespace {

[[maybe_unused]] void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

[[maybe_unused]] QByteArrayView fuzzBytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The value as compact JSON: members in key order, strings as the runtime
// quotes them, numbers exactly as they were written.
[[maybe_unused]] void writeQuirnJSON(const scrivlet::QuirnJSON& value, QByteArray& out)
{
    using scrivlet::QuirnJSON;
    switch (value.kind()) {
    case QuirnJSON::Kind::Object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : *value.objectValue()) {
            out += first ? "" : ",";
            scrivlet::QuirnWire::appendQuoted(out, key);
            out += ':';
            writeQuirnJSON(member, out);
            first = false;
        }
        out += '}';
        break;
    }
    case QuirnJSON::Kind::Array: {
        out += '[';
        bool first = true;
        for (const QuirnJSON& element : *value.arrayValue()) {
            out += first ? "" : ",";
            writeQuirnJSON(element, out);
            first = false;
        }
        out += ']';
        break;
    }
    case QuirnJSON::Kind::String:
        scrivlet::QuirnWire::appendQuoted(out, *value.stringValue());
        break;
    case QuirnJSON::Kind::Number:
        out += value.numberText()->toUtf8();
        break;
    case QuirnJSON::Kind::Bool:
        out += *value.boolValue() ? "true" : "false";
        break;
    case QuirnJSON::Kind::Null:
        out += "null";
        break;
    }
}

[[maybe_unused]] QByteArray writtenQuirnJSON(const scrivlet::QuirnJSON& value)
{
    QByteArray out;
    writeQuirnJSON(value, out);
    return out;
}

} // namespace
