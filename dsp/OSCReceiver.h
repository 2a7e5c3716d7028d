// KAOSCReceiver: receives Open Sound Control packets over UDP on a thread of its own and hands
// bundles and messages to callbacks.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <thread>

// The OSC library stays inside the receiver's source: users that read the messages handed to
// their callbacks include its headers themselves.
class UdpListeningReceiveSocket;
namespace osc
{
class ReceivedMessage;
class ReceivedBundle;
} // namespace osc

// A UDP listener for OSC packets. Each packet is checked whole before any callback sees it; a
// malformed one (bad sizes, bad bundle or message layout, bundles nested deeper than
// kMaxBundleDepth) is dropped with a message on the debug stream, and receiving goes on. A valid
// bundle calls the bundle-start callback, then its elements in order (nested bundles with their
// own start and end calls), then the bundle-end callback; a message calls the message callback.
// Callbacks run on the listener thread: what they pass to the audio thread must go through a
// single-writer single-reader queue.
class KAOSCReceiver
{
public:
    static constexpr int kMaxBundleDepth = 8;

    using BundleStartCallback = std::function<void()>;
    using MessageCallback = std::function<void(const osc::ReceivedMessage&)>;
    using BundleEndCallback = std::function<void(const osc::ReceivedBundle&)>;

    KAOSCReceiver();
    // Closes the receiver, then releases the callbacks.
    ~KAOSCReceiver();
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

private:
    // The socket's packet listener, which checks and dispatches each packet (OSCReceiver.cpp).
    class Listener;

    // Runs the socket's receive loop until close() breaks it.
    void listenerThread();

    std::unique_ptr<Listener> listener_;
    std::unique_ptr<UdpListeningReceiveSocket> socket_;
    std::thread thread_;
    // Set by the listener thread as it ends.
    std::promise<void> finished_;
    std::future<void> finishedFuture_;
    BundleStartCallback bundleStart_;
    MessageCallback message_;
    BundleEndCallback bundleEnd_;
};
