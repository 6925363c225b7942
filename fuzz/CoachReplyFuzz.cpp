// fuzz-corpus: coach-reply
// Fuzzes the reading of the Coach's reply, the text an agent tool printed.
// A reply that is read has one to four suggestions; written back as a reply
// of the same score and suggestions, with or without text around it, it
// must be read as the same response. Text without a brace pair is no
// object.
#include "FuzzSupport.h"

#include "foundation/Text.h"
#include "models/workspace/CoachReply.h"

namespace {

using namespace scrivlet;

QString writtenReply(const CoachResponse& response)
{
    QByteArray json = "{\"score\":" + QByteArray::number(response.score) + ",\"suggestions\":[";
    for (qsizetype index = 0; index < response.suggestions.size(); ++index) {
        json += (index == 0 ? "" : ",") + response.suggestions[index].toJson();
    }
    json += "]}";
    return *text::decodeUtf8Strictly(json);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The tool's output is text only when it is UTF-8.
    const std::optional<QString> reply = text::decodeUtf8Strictly(fuzzBytes(data, size));
    if (!reply) {
        return 0;
    }
    const auto parsed = parseCoachResponse(*reply);
    if (!parsed) {
        const CoachReplyError& error = parsed.error();
        const qsizetype first = reply->indexOf(u'{');
        if (first < 0 || reply->lastIndexOf(u'}') < first) {
            check(error.kind == CoachReplyError::Kind::NoObject);
        }
        check(!error.detail.isEmpty());
        return 0;
    }
    check(!parsed->suggestions.isEmpty() && parsed->suggestions.size() <= 4);

    const QString written = writtenReply(*parsed);
    const auto again = parseCoachResponse(written);
    check(again.has_value() && *again == *parsed);
    const auto wrapped = parseCoachResponse(QStringLiteral("Here it is:\n```json\n") + written +
                                            QStringLiteral("\n```\nThat is all."));
    check(wrapped.has_value() && *wrapped == *parsed);
    return 0;
}
