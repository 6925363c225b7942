#pragma once

#include "models/runtime/QuirnErrors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// The one strict reader of every JSON text that comes from or about the Quirn
// runtime: its replies, its manifest and the files we write for it and read
// back. Stricter than nlohmann on purpose (valid UTF-8 throughout, at most 32
// levels, no duplicate keys, no U+0000, only finite numbers, nothing after the
// value), and it keeps numbers as written so callers compare their exact text.
namespace scrivlet {

// One JSON value. Copies are cheap and share their members; values are
// immutable, so they may be passed between threads.
class QuirnJSON {
public:
    enum class Kind { Object, Array, String, Number, Bool, Null };

    // Member order is not kept; keys are unique. The transparent comparator
    // lets callers look keys up with a QStringView (u"status").
    using Object = std::map<QString, QuirnJSON, std::less<>>;
    using Array = std::vector<QuirnJSON>;

    QuirnJSON() = default;  // null

    static QuirnJSON fromObject(Object members);
    static QuirnJSON fromArray(Array elements);
    static QuirnJSON fromString(QString text);
    // `text` is kept exactly as given ("1.50", "-0", "1E+2").
    static QuirnJSON fromNumber(QString text);
    static QuirnJSON fromBool(bool value);
    static QuirnJSON null() { return {}; }

    Kind kind() const { return kind_; }
    bool isObject() const { return kind_ == Kind::Object; }
    bool isArray() const { return kind_ == Kind::Array; }
    bool isString() const { return kind_ == Kind::String; }
    bool isNumber() const { return kind_ == Kind::Number; }
    bool isBool() const { return kind_ == Kind::Bool; }
    bool isNull() const { return kind_ == Kind::Null; }

    // The payload of the matching kind; null (or none) for every other kind.
    const Object* objectValue() const;
    const Array* arrayValue() const;
    const QString* stringValue() const;  // escapes decoded; never holds U+0000 when read
    const QString* numberText() const;   // the number exactly as written
    std::optional<bool> boolValue() const;

    // For a number, its text as a double when that conversion succeeds and is
    // finite (1e-400 is 0; 1e400 is none). None for every other kind, even a
    // string that looks like a number.
    std::optional<double> finiteNumber() const;

    // The member `key` of an object; none when it is missing or when this
    // value is not an object.
    std::optional<QuirnJSON> member(QStringView key) const;
    // The member `key` of an object's members; none when it is missing.
    static std::optional<QuirnJSON> memberOf(const Object& object, QStringView key);
    // A copy of a string value's text (member lookups hand out temporaries, so
    // a pointer into one would dangle); none when absent or not a string.
    static std::optional<QString> stringCopy(const std::optional<QuirnJSON>& value);

    // The checks every runtime reader makes, each failing with
    // QuirnProtocolError::invalidResponse(), so a missing member, a member of
    // the wrong kind and an unexpected extra member all end the same way.
    //
    // object: this is an object whose key set is exactly `keys` (no missing and
    // no extra key; a key listed twice counts once).
    std::expected<Object, QuirnProtocolError> object(std::initializer_list<QStringView> keys) const;
    // string: this is a string.
    std::expected<QString, QuirnProtocolError> string() const;
    // nullableString: a string gives its text, null gives none.
    std::expected<std::optional<QString>, QuirnProtocolError> nullableString() const;

    // The same checks on a value that may be absent (the result of member()):
    // an absent value fails every one of them, nullableString included.
    static std::expected<Object, QuirnProtocolError> object(const std::optional<QuirnJSON>& value,
                                                            std::initializer_list<QStringView> keys);
    static std::expected<QString, QuirnProtocolError> string(const std::optional<QuirnJSON>& value);
    static std::expected<std::optional<QString>, QuirnProtocolError> nullableString(
        const std::optional<QuirnJSON>& value);

    // Same kind and equal payloads: numbers by their text (1.0 and 1 differ),
    // objects by their key sets and member values, arrays in order.
    friend bool operator==(const QuirnJSON& left, const QuirnJSON& right);

private:
    Kind kind_ = Kind::Null;
    bool bool_ = false;
    QString text_;  // String and Number
    std::shared_ptr<const Object> object_;
    std::shared_ptr<const Array> array_;
};

// Reads exactly one JSON document. Made for one document and used for one
// parse() call. It has no size limit of its own: callers bound the bytes
// first. Fails with QuirnProtocolError::invalidResponse(), with no position
// and no partial value; it never throws, and its recursion is bounded by the
// nesting limit whatever the input.
class QuirnJSONParser {
public:
    // A value at depth 32 or deeper is refused: 32 nested empty arrays pass,
    // a 33rd level does not.
    static constexpr int kMaximumDepth = 31;

    // Copies the bytes; never fails.
    explicit QuirnJSONParser(QByteArrayView data);

    std::expected<QuirnJSON, QuirnProtocolError> parse();

private:
    struct Failure {};  // unwinds a failed read inside the parser only

    QuirnJSON value(int depth);
    QuirnJSON array(int depth);
    QuirnJSON object(int depth);
    void whitespace();
    QString string();
    void literal(QByteArrayView word);
    QString number();
    bool digits();
    bool consume(char byte);
    [[noreturn]] static void fail();

    QByteArray bytes_;
    qsizetype index_ = 0;
};

} // namespace scrivlet
