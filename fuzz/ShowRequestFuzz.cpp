// fuzz-corpus: show-request
// Fuzzes the single-instance socket's reading of a connection: the bytes
// arrive in reads of any size, and what they come to (more needed, a request
// line, too long a line) must not depend on how they were split. A request
// is one line of at most the guard's request size, and only the exact show
// request of this application's identifier asks it to show.
//
// The first byte picks the identifier the guard expects and the sizes of the
// reads; the rest is what the connection sends.
#include "FuzzSupport.h"

#include "platform/SingleInstanceSocket.h"
#include "services/shell/SingleInstanceGuard.h"

namespace {

using namespace scrivlet;
using Frame = ShowRequestServer::Frame;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return -1;
    }
    const QString identifier =
        (data[0] & 1) != 0 ? QStringLiteral("org.scrivlet.Scrivlet") : QStringLiteral("org.scrivlet.Other");
    const QByteArray sent(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    // Reads of 1 to 16 bytes, in a pattern the first byte seeds.
    Frame split;
    QByteArray received;
    std::uint32_t state = data[0] | 0x100u;
    for (qsizetype at = 0; at < sent.size() && split.kind == Frame::Kind::Incomplete;) {
        state = state * 1103515245u + 12345u;
        const qsizetype length = std::min<qsizetype>(1 + (state >> 16) % 16, sent.size() - at);
        received.append(sent.sliced(at, length));
        at += length;
        split = ShowRequestServer::frame(received);
    }
    const Frame whole = ShowRequestServer::frame(sent);
    check(split == whole);

    if (whole.kind == Frame::Kind::Request) {
        const QByteArray& request = whole.request;
        check(request.endsWith('\n') && request.count('\n') == 1);
        check(request.size() <= SingleInstanceGuard::kMaximumRequestSize && sent.startsWith(request));
        SingleInstanceGuard::hasPendingShow = false;
        SingleInstanceGuard::handleRequest(request, identifier);
        check(SingleInstanceGuard::hasPendingShow == (request == SingleInstanceGuard::showRequest(identifier)));
    } else {
        check(whole.request.isEmpty());
        const qsizetype line = sent.indexOf('\n');
        if (whole.kind == Frame::Kind::Incomplete) {
            check(line < 0 && sent.size() <= SingleInstanceGuard::kMaximumRequestSize);
        }
    }
    // What this copy sends is always read as its request.
    const QByteArray own = SingleInstanceGuard::showRequest(identifier);
    check(ShowRequestServer::frame(own) == (Frame{Frame::Kind::Request, own}));
    return 0;
}
