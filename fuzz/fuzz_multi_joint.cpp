// Drives multi-joint control with arbitrary requests, replies, clock steps and
// joint behaviour on a scanned three-joint bus (one joint big-endian): every
// sequence must end in a consistent state, never a crash.
#include "core/device/DeviceService.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/FakeBus.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

using namespace fenmoor;
using fenmoor::test::FakeBus;
using Access = fenmoor::DeviceServiceTestAccess;

namespace {

// Hands every frame to the bus and emits its replies, like an adapter that
// answers from within the send.
class BusTransport : public Transport {
public:
    explicit BusTransport(FakeBus bus) : m_bus(std::move(bus)) { }
    bool open(const DeviceSession&) override { return m_open = true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    // Replies are emitted before this returns true, so a directly connected receiver handles them
    // while the caller is still inside its own send. An armed failNext makes one call return false
    // without reaching the bus, and that call clears it. A call on a closed transport fails as
    // well and also uses up the flag.
    bool send(const CanFrame& frame) override
    {
        if (!m_open || failNext) {
            failNext = false;
            return false;
        }
        for (const CanFrame& reply : m_bus.answer(frame))
            emit frameReceived(reply);
        return true;
    }
    bool failNext = false;

private:
    FakeBus m_bus;
    bool m_open = false;
};

// Cursor over the fuzz input. Reading past the end yields 0 instead of failing, so a step cut
// short still completes: an input ending in a lone byte 4 becomes a request with action 0, mask 0,
// rate 250 and empty lists.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool more() const { return at < size; }
    std::uint8_t next() { return at < size ? data[at++] : 0; }
};

// Nodes 1, 2 and 5 are put on the bus below and 9 is not, so a request can also name a joint that
// isn't there.
const int nodePool[] = {1, 2, 5, 9};

}  // namespace

// The application object is static because it has to outlive this call and serve every input that
// follows.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The service's timers need an application object in this thread.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FakeBus bus;
    bus.add(1);
    bus.add(2, true);
    bus.add(5).capabilities = 0x03;
    auto owned = std::make_unique<BusTransport>(bus);
    // Ownership moves to the service on the next line. This raw pointer stays usable as long as
    // the service lives and is kept for arming failNext.
    BusTransport* wire = owned.get();
    DeviceService service(std::move(owned));
    // Done before connecting, so that multi-joint time moves with the input bytes of step 1 and a
    // failing input can be replayed.
    Access::freezeMultiClock(service);
    DeviceSession session;
    session.address.ip = QStringLiteral("127.0.0.7");
    session.bitrate = 8000000;
    service.connectSession(session);
    service.multiRequest(MultiAction::Scan, {}, {}, 500, {});
    // No event loop runs here, so the scan is driven by firing its timer by hand until the step
    // returns to 0. The cap of 40 keeps a scan that doesn't finish from hanging the fuzzer.
    for (int i = 0; i < 40 && Access::multiScanStep(service) != 0; ++i)
        Access::fire(service, "multiMaintenance");

    Input in{data, size};
    while (in.more()) {
        switch (in.next() % 10) {
        case 0: {  // any frame from the channel
            // Goes straight to the service's receive path and not through the bus, so it can come
            // from any node 0 to 15, with a command of 0 to 63 and 0 to 20 payload bytes, whether
            // or not anything was asked.
            CanFrame frame = Access::makeFrame(service, 1);
            frame.node = in.next() % 16;
            frame.command = Command(in.next() % 64);
            const int length = in.next() % 21;
            for (int i = 0; i < length; ++i)
                frame.payload.append(char(in.next()));
            Access::receive(service, frame);
            break;
        }
        case 1: Access::advanceMultiClock(service, in.next()); break;
        case 2: Access::fire(service, "multiMaintenance"); break;
        case 3:
            if (Access::multiTickActive(service))
                Access::tickMulti(service);
            break;
        case 4: {  // a request of the page
            const auto action = MultiAction(in.next() % 10);
            // Bits 0 to 3 pick entries of nodePool, bit 6 empties the follow list and bit 7
            // enables the follows. For example, 0x85 asks for nodes 1 and 5 with following
            // enabled.
            const std::uint8_t mask = in.next();
            const int rates[] = {250, 500, 1000, 300};
            const int rate = rates[in.next() % 4];
            QList<int> nodes;
            QList<Motion> motions;
            QList<PositionFollow> follows;
            for (int bit = 0; bit < 4; ++bit) {
                if (!(mask & (1 << bit)))
                    continue;
                nodes.append(nodePool[bit]);
                Motion m;
                // Each chosen node consumes five input bytes. The signed byte divided by 8 gives
                // positions from -16 to 15.875.
                m.position = float(std::int8_t(in.next())) / 8.f;
                m.kp = float(in.next());
                m.kd = float(in.next() % 64);
                motions.append(m);
                PositionFollow f;
                f.enabled = (mask & 0x80) != 0;
                f.amplitude = in.next() / 64.0;
                f.frequency = in.next() / 16.0;
                follows.append(f);
            }
            // Otherwise the three lists have equal length and matching order. This covers a
            // request that has nodes and motions but no follows.
            if (mask & 0x40)
                follows.clear();
            service.multiRequest(action, nodes, motions, rate, follows);
            break;
        }
        case 5: Access::fire(service, "multiHeartbeat"); break;
        case 6: service.multiRequest(MultiAction::KeepAlive, {}, {}, 500, {}); break;
        case 7: {  // a joint changes how it answers
            // Modulo 3 leaves out node 9: the pointer is used unchecked, so the node has to be one
            // that was added to the bus.
            FakeBus::Joint* j = bus.joint(nodePool[in.next() % 3]);
            const std::uint8_t flags = in.next();
            j->answerEnable = flags & 0x01;
            j->answerMotion = flags & 0x02;
            j->answerZeroDemand = flags & 0x04;
            j->answerSetZero = flags & 0x08;
            j->answerStatus = flags & 0x10;
            j->ignoreDisables = (flags & 0x20) ? 1 : 0;
            j->enableError = (flags & 0x40) ? 0x0021 : 0;
            j->statusWord = (flags & 0x80) ? 0x0020 : 0;
            j->zeroDemandHold = in.next();
            j->captureCode = in.next() % 4;
            break;
        }
        // Stays armed over later steps until something is sent, so the failure can hit a request,
        // a tick or a heartbeat.
        case 8: wire->failNext = true; break;
        case 9:
            switch (in.next() % 4) {
            case 0: service.setEnabled(false); break;
            case 1: service.disconnectDevice(); break;
            case 2: service.connectSession(session); break;
            default: Access::fire(service, "jointStatusPoll"); break;
            }
            break;
        }
    }
    // Takes the disconnect path from whatever state the input left behind, while the transport
    // still exists.
    service.disconnectDevice();
    return 0;
}
