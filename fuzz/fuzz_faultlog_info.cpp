#include "core/protocol/FaultLogProtocol.h"

#include <cstddef>
#include <cstdint>

// Any bytes as a command-29 summary reply; a summary that parses is also
// described, as the fault-recording page does.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray reply(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    FaultLog::Info info;
    QString error;
    if (FaultLog::ParseInfo(reply, info, error)) {
        const QString text = FaultLog::DescribeFault(info, int(info.sequence % 17));
        if (text.isEmpty())
            __builtin_trap();
    } else if (error.isEmpty()) {
        __builtin_trap();
    }
    return 0;
}
