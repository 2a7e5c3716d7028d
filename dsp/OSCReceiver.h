// KAOSCReceiver: receives Open Sound Control packets over UDP on a thread of its own and hands
// bundles and messages to callbacks.
#pragma once

#include <osc/OscPacketListener.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

class UdpListeningReceiveSocket;

// A UDP listener for OSC packets. Each packet is checked whole before any callback sees it; a
// malformed one (bad sizes, bad bundle or message layout, bundles nested deeper than
// kMaxBundleDepth) is dropped with a message on the debug stream, and receiving goes on. A valid
// bundle calls the bundle-start callback, then its elements in order (nested bundles with their
// own start and end calls), then the bundle-end callback; a message calls the message callback.
// Callbacks run on the listener thread: what they pass to the audio thread must go through a
// single-writer single-reader queue.
class KAOSCReceiver : public osc::OscPacketListener
{
public:
    static constexpr int kMaxBundleDepth = 8;

    using BundleStartCallback = std::function<void()>;
    using MessageCallback = std::function<void(const osc::ReceivedMessage&)>;
    using BundleEndCallback = std::function<void(const osc::ReceivedBundle&)>;

    KAOSCReceiver();
    // Closes the receiver, then releases the callbacks.
    ~KAOSCReceiver() override;
    KAOSCReceiver(const KAOSCReceiver&) = delete;
    KAOSCReceiver& operator=(const KAOSCReceiver&) = delete;

    // Set the callbacks while the receiver is closed; an empty one is not called.
    void setBundleStartCallback(BundleStartCallback callback);
    void setMessageCallback(MessageCallback callback);
    void setBundleEndCallback(BundleEndCallback callback);

    // Binds a UDP socket to the port, on the loopback address 127.0.0.1 unless loopbackOnly is
    // false (then on every interface), and starts the listener thread. An open receiver is closed
    // first. Returns 0, or 1 after writing "KAOSCReceiver::open: couldn't bind to port " and the
    // port to the debug stream.
    int open(int port, bool loopbackOnly = true);
    // Stops the receive loop, waits for the listener thread and frees the socket. Not to be
    // called from a callback.
    void close();
    bool isOpen() const { return socket_ != nullptr; }

    // Checks the packet, then dispatches it; catches the OSC library's exceptions (and any other
    // standard exception a callback lets out) for this packet alone and logs them.
    void ProcessPacket(const char* data, int size, const IpEndpointName& remoteEndpoint) override;

protected:
    void ProcessBundle(const osc::ReceivedBundle& bundle,
                       const IpEndpointName& remoteEndpoint) override;
    void ProcessMessage(const osc::ReceivedMessage& message,
                        const IpEndpointName& remoteEndpoint) override;

private:
    // Runs the socket's receive loop until close() breaks it.
    void listenerThread();

    std::unique_ptr<UdpListeningReceiveSocket> socket_;
    std::thread thread_;
    // Set by the listener thread as it ends.
    std::promise<void> finished_;
    std::future<void> finishedFuture_;
    BundleStartCallback bundleStart_;
    MessageCallback message_;
    BundleEndCallback bundleEnd_;
};
