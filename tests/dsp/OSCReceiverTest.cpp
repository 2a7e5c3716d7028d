// Tests of the OSC receiver over loopback UDP: dispatch of messages and nested bundles, malformed
// packets dropped with a message while receiving goes on, binding, and closing.
#include "dsp/OSCReceiver.h"
#include "support/DebugCapture.h"

#include <ip/UdpSocket.h>
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// A port that was free a moment ago on the loopback address: the system's pick for port 0.
int freeLoopbackPort()
{
    juce::DatagramSocket socket;
    return socket.bindToPort(0, "127.0.0.1") ? socket.getBoundPort() : -1;
}

// Records what the callbacks see as lines of text, and lets the test wait for a line.
class Recorder
{
public:
    void attach(KAOSCReceiver& receiver)
    {
        receiver.setBundleStartCallback([this] { add("["); });
        receiver.setBundleEndCallback([this](const osc::ReceivedBundle& b)
                                      { add("] " + std::to_string(b.ElementCount())); });
        receiver.setMessageCallback(
            [this](const osc::ReceivedMessage& m)
            {
                std::string line = m.AddressPattern();
                if (line == "/float")
                {
                    float x;
                    // Throws the library's exception for a message of the wrong type.
                    m.ArgumentStream() >> x >> osc::EndMessage;
                    line += " " + std::to_string(x);
                }
                add(line);
            });
    }

    // Waits (up to 10 s) until the line has been recorded; returns everything recorded so far.
    std::vector<std::string> waitFor(const std::string& line)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10),
                          [&]
                          {
                              for (const std::string& l : lines_)
                                  if (l == line) return true;
                              return false;
                          });
        return lines_;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    void add(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// A receiver on a free loopback port with a recorder, and a socket that sends to it.
class OSCReceiverTest : public testing::Test
{
protected:
    void SetUp() override
    {
        recorder.attach(receiver);
        for (int attempt = 0; attempt < 5 && port < 0; ++attempt)
        {
            const int candidate = freeLoopbackPort();
            if (candidate > 0 && receiver.open(candidate) == 0) port = candidate;
        }
        ASSERT_GT(port, 0);
        sender = std::make_unique<UdpTransmitSocket>(IpEndpointName(127, 0, 0, 1, port));
    }

    void send(const std::vector<char>& bytes) { sender->Send(bytes.data(), bytes.size()); }
    void send(const osc::OutboundPacketStream& p) { sender->Send(p.Data(), p.Size()); }
    void sendMessage(const char* address)
    {
        char buffer[256];
        osc::OutboundPacketStream p(buffer, sizeof buffer);
        p << osc::BeginMessage(address) << osc::EndMessage;
        send(p);
    }

    velko::test::DebugCapture capture;
    Recorder recorder; // outlives the receiver, whose thread calls it
    KAOSCReceiver receiver;
    int port = -1;
    std::unique_ptr<UdpTransmitSocket> sender;
};

// Bundles nested depth levels deep, each holding a message "/d<level>" before the next level.
osc::OutboundPacketStream& nested(osc::OutboundPacketStream& p, int depth)
{
    for (int level = 1; level <= depth; ++level)
        p << osc::BeginBundleImmediate << osc::BeginMessage(("/d" + std::to_string(level)).c_str())
          << osc::EndMessage;
    for (int level = 1; level <= depth; ++level) p << osc::EndBundle;
    return p;
}

TEST_F(OSCReceiverTest, DispatchesMessagesAndNestedBundles)
{
    char buffer[1024];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    p << osc::BeginBundleImmediate << osc::BeginMessage("/float") << 0.25f << osc::EndMessage
      << osc::BeginBundle(1234) << osc::BeginMessage("/inner") << osc::EndMessage << osc::EndBundle
      << osc::BeginMessage("/after") << osc::EndMessage << osc::EndBundle;
    send(p);
    sendMessage("/plain");
    const std::vector<std::string> lines = recorder.waitFor("/plain");
    EXPECT_EQ(lines, (std::vector<std::string>{"[", "/float 0.250000", "[", "/inner", "] 1",
                                               "/after", "] 3", "/plain"}));
    EXPECT_EQ(capture.text(), "");
}

// Each malformed packet is dropped whole with a message on the debug stream; the message sent
// after it still arrives.
TEST_F(OSCReceiverTest, SurvivesMalformedPackets)
{
    const auto bytes = [](std::initializer_list<int> values)
    {
        std::vector<char> out;
        for (int v : values) out.push_back(static_cast<char>(v));
        return out;
    };
    const auto bundleWithElementSize = [&](int size)
    {
        std::vector<char> out = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
        for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((size >> shift) & 0xff));
        for (char c : {'/', 'a', '\0', '\0', ',', '\0', '\0', '\0'}) out.push_back(c);
        return out;
    };
    std::vector<char> tooDeep(4096);
    {
        osc::OutboundPacketStream p(tooDeep.data(), tooDeep.size());
        nested(p, KAOSCReceiver::kMaxBundleDepth + 1);
        tooDeep.resize(p.Size());
    }
    const struct
    {
        const char* name;
        std::vector<char> packet;
        const char* error; // the library's text; null: too deep
    } cases[] = {
        {"size not a multiple of four", bytes({'/', 'a', 'b'}),
         "element size must be multiple of four"},
        {"address without its terminator", bytes({'/', 'a', 'b', 'c'}),
         "unterminated address pattern"},
        {"type tags missing their arguments", bytes({'/', 'a', 0, 0, ',', 'f', 'f', 0, 0, 0, 0, 0}),
         "arguments exceed message size"},
        {"bundle element larger than the bundle", bundleWithElementSize(64),
         "packet too short for bundle element"},
        {"bundle element of negative size", bundleWithElementSize(-8),
         "packet too short for bundle element"},
        {"bundle cut short", bytes({'#', 'b', 'u', 'n', 'd', 'l', 'e', 0}),
         "packet too short for bundle"},
        {"bundles nested too deeply", tooDeep, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        recorder.clear();
        capture.take();
        send(c.packet);
        sendMessage("/next");
        EXPECT_EQ(recorder.waitFor("/next"), std::vector<std::string>{"/next"});
        const std::string log = capture.take();
        if (c.error != nullptr)
            EXPECT_EQ(log, std::string("KAOSCReceiver caught osc exception: ") + c.error + "\n");
        else
            EXPECT_EQ(log, "KAOSCReceiver: bundles nested more than 8 deep, packet ignored\n");
    }
}

TEST_F(OSCReceiverTest, NestingUpToTheLimitIsDelivered)
{
    char buffer[4096];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    send(nested(p, KAOSCReceiver::kMaxBundleDepth));
    sendMessage("/next");
    const std::vector<std::string> lines = recorder.waitFor("/next");
    ASSERT_EQ(lines.size(), 3u * KAOSCReceiver::kMaxBundleDepth + 1);
    EXPECT_EQ(lines[0], "[");
    EXPECT_EQ(lines[1], "/d1");
    EXPECT_EQ(lines[2 * KAOSCReceiver::kMaxBundleDepth - 1], "/d8");
    EXPECT_EQ(lines[2 * KAOSCReceiver::kMaxBundleDepth], "] 1");
    EXPECT_EQ(capture.text(), "");
}

// A callback that reads an argument of the wrong type gets the library's exception; it is
// logged for that packet alone.
TEST_F(OSCReceiverTest, ACallbacksArgumentErrorIsLoggedAndReceivingGoesOn)
{
    char buffer[256];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    p << osc::BeginMessage("/float") << "text" << osc::EndMessage;
    send(p);
    sendMessage("/next");
    EXPECT_EQ(recorder.waitFor("/next"), std::vector<std::string>{"/next"});
    EXPECT_EQ(capture.text(), "KAOSCReceiver caught osc exception: wrong argument type\n");
}

TEST_F(OSCReceiverTest, ASecondReceiverCannotBindTheSamePort)
{
    KAOSCReceiver second;
    EXPECT_EQ(second.open(port), 1);
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(capture.take(),
              "KAOSCReceiver::open: couldn't bind to port " + std::to_string(port) + "\n");
    for (int bad : {-1, 65536})
    {
        EXPECT_EQ(second.open(bad), 1);
        EXPECT_EQ(capture.take(),
                  "KAOSCReceiver::open: couldn't bind to port " + std::to_string(bad) + "\n");
    }
    // The first still receives.
    sendMessage("/still");
    EXPECT_EQ(recorder.waitFor("/still"), std::vector<std::string>{"/still"});
}

TEST_F(OSCReceiverTest, ClosesAndReopensAtOnce)
{
    // Closing right after opening must not hang, however early the listener thread is.
    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE(i);
        receiver.close();
        EXPECT_FALSE(receiver.isOpen());
        ASSERT_EQ(receiver.open(port), 0);
        EXPECT_TRUE(receiver.isOpen());
    }
    sendMessage("/reopened");
    EXPECT_EQ(recorder.waitFor("/reopened"), std::vector<std::string>{"/reopened"});
    receiver.close();
    receiver.close(); // closing twice is harmless
}

} // namespace
