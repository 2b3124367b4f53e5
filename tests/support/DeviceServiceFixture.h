#pragma once

// Payloads and a scripted joint shared by the device-service tests.
//
//   using namespace fenmoor::test;
//   struct Rig : ScriptedJointRig {
//       ScopedHostConfig config;  // made before the service
//       Rig() { create(); connect(); }
//   };
//   Rig rig;
//   rig.receive(21, feedback(0.5f));            // straight to the service
//   QCOMPARE(rig.sentOf(21).size(), 1);

#include "core/device/DeviceService.h"
#include "core/protocol/LegacyCanFdCodec.h"
#include "core/transport/TransportFactory.h"
#include "tests/support/Builders.h"
#include "tests/support/DeviceServiceTestAccess.h"
#include "tests/support/FakeAdapter.h"
#include "tests/support/ScriptedTransport.h"

#include <QtTest/QtTest>

#include <memory>

namespace fenmoor::test {

// The names every device-service test uses, with `using namespace fenmoor::test`.
using Access = DeviceServiceTestAccess;
using Codec = LegacyCanFdCodec;
inline constexpr int generousMs = 10000;  // the machine is shared and loaded

// A joint behind the fake adapter: the version request answered with
// `version`, everything else like the echo responder.
inline FakeAdapter::Responder echoJoint(QByteArray version = versionPayload())
{
    const FakeAdapter::Responder echo = FakeAdapter::echo();
    return [echo, version](const CanFrame& request) -> QList<CanFrame> {
        if (int(request.command) == 22)
            return {FakeAdapter::replyTo(request, version)};
        return echo(request);
    };
}

// A joint behind `adapter` that answers only as motor `node` on `channel`
// while the adapter runs at `dataRate`, with firmware `version`: the one
// candidate of a scan that finds it. Silent for every other candidate.
inline FakeAdapter::Responder hiddenJoint(FakeAdapter& adapter, int channel, int node, std::uint32_t dataRate,
                                          QByteArray version)
{
    const FakeAdapter::Responder echo = FakeAdapter::echo();
    return [&adapter, channel, node, dataRate, version, echo](const CanFrame& request) -> QList<CanFrame> {
        const QList<AdapterDatagram> configurations = adapter.configurations();
        if (configurations.isEmpty() || configurations.last().dataRate != dataRate || request.node != node
            || request.channel != channel)
            return {};
        if (int(request.command) == 22)
            return {FakeAdapter::replyTo(request, version)};
        return echo(request);
    };
}

// The UDP transport of the default protocol, for a service talking to the fake adapter.
inline std::unique_ptr<Transport> udpTransport()
{
    return TransportFactory::create(TransportKind::Udp, QString::fromLatin1(defaultProtocolId));
}

// A joint status reply: state, fault bits and bus voltage.
inline QByteArray jointStatus(int state, int faults = 0, float voltage = 48.f)
{
    return LegacyCanFdCodec::u16(std::uint16_t(state)) + LegacyCanFdCodec::u16(std::uint16_t(faults))
        + LegacyCanFdCodec::floats({voltage});
}

// A motion feedback reply at `position`, at rest, with fixed temperatures.
inline QByteArray feedback(float position = 0)
{
    return LegacyCanFdCodec::floats({position, 0.f, 0.f}) + LegacyCanFdCodec::u16(3200) + LegacyCanFdCodec::u16(2900);
}

inline QList<int> commandsOf(const QList<CanFrame>& frames)
{
    QList<int> commands;
    for (const CanFrame& frame : frames)
        commands.append(int(frame.command));
    return commands;
}

inline QList<CanFrame> framesOf(const QList<CanFrame>& frames, int command)
{
    QList<CanFrame> matching;
    for (const CanFrame& frame : frames)
        if (frame.command == command)
            matching.append(frame);
    return matching;
}

// A device service on a scripted transport. Nothing is made until create(),
// so a derived rig's own members (a ScopedHostConfig) come first.
struct ScriptedJointRig {
    ScriptedTransport* wire = nullptr;
    std::unique_ptr<DeviceService> service;

    // The joint answers the version request `versionAnswers` times (-1: always).
    void create(QByteArray version = versionPayload(), int versionAnswers = -1)
    {
        auto owned = std::make_unique<ScriptedTransport>();
        wire = owned.get();
        wire->answer(22, std::move(version), versionAnswers);
        service = std::make_unique<DeviceService>(std::move(owned));
    }
    // Connects and forgets the handshake's frames.
    void connect(const DeviceSession& session = sessionFor())
    {
        service->connectSession(session);
        wire->clearSent();
    }

    DeviceService& s() { return *service; }
    CanFrame frame(int command, QByteArray payload) const
    {
        return DeviceServiceTestAccess::makeFrame(*service, command, std::move(payload));
    }
    // A reply handed straight to the service.
    void receive(int command, QByteArray payload)
    {
        DeviceServiceTestAccess::receive(s(), frame(command, std::move(payload)));
    }
    // A reply emitted by the transport.
    void inject(int command, QByteArray payload) { wire->inject(frame(command, std::move(payload))); }
    QList<CanFrame> sentOf(int command) const { return framesOf(wire->sent, command); }

    // Enabled through the handshake; the joint answers disables only when told.
    void enable()
    {
        wire->answer(2, LegacyCanFdCodec::u16(0), 1);
        s().setEnabled(true);
        QVERIFY(s().isEnabled());
        wire->clearSent();
    }
};

}  // namespace fenmoor::test
