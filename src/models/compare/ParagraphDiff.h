#pragma once

#include <QList>
#include <QString>

#include <cstdint>

namespace scrivlet {

// Positional paragraph comparison of two Compare results: each text is cut
// into blocks at blank lines and block i of the left text is set beside block
// i of the right one. There is no alignment search, so an inserted paragraph
// shifts every later pair. Pure and stateless.
class ParagraphDiff {
public:
    // At most this many blocks are cut from one text; the rest becomes one
    // more block, so a comparison never holds more than 256 rows.
    static constexpr qsizetype kBlockLimit = 255;

    enum class Kind {
        Shared,       // equal, byte for byte, to the block beside it
        OnlyLeft,     // a left block that differs from the right one or has none beside it
        OnlyRight,    // the same for the right side
        Placeholder,  // an empty filler where one text has no block
    };

    struct Block {
        QString text;  // exactly as cut, its blank-line separator included; empty for a placeholder
        Kind kind = Kind::Placeholder;

        bool operator==(const Block&) const = default;
    };

    struct Row {
        std::int64_t id = 0;  // the position, from 0
        Block left;
        Block right;

        bool operator==(const Row&) const = default;
    };

    struct Comparison {
        QList<Row> rows;
        QString summary;
        bool isSimplified = false;  // a text had more blocks than the limit and its tail was grouped

        // The line shown above the rows.
        QString method() const;

        bool operator==(const Comparison&) const = default;
    };

    static Comparison diff(const QString& left, const QString& right);

    ParagraphDiff() = delete;

private:
    struct Blocks {
        QList<QString> texts;
        bool grouped = false;
    };
    static Blocks blocks(const QString& text);
};

} // namespace scrivlet
