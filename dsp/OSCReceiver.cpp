// The OSC receiver: socket and listener thread, packet checks and dispatch to the callbacks.
#include "dsp/OSCReceiver.h"

#include "core/TextStream.h"

#include <ip/UdpSocket.h>
#include <osc/OscException.h>
#include <osc/OscPacketListener.h>

#include <chrono>
#include <exception>
#include <ostream>

namespace
{

// Constructing every element checks its layout (the library throws for a malformed one); false
// when bundles nest deeper than the limit.
bool checkBundle(const osc::ReceivedBundle& bundle, int depth)
{
    // ProcessPacket starts the top bundle at depth 1, so a bundle fails once it sits more than
    // kMaxBundleDepth levels deep; ProcessBundle's recursion therefore never goes past that depth.
    if (depth > KAOSCReceiver::kMaxBundleDepth) return false;
    for (auto i = bundle.ElementsBegin(); i != bundle.ElementsEnd(); ++i)
    {
        if (i->IsBundle())
        {
            if (!checkBundle(osc::ReceivedBundle(*i), depth + 1)) return false;
        }
        else
        {
            // The message is built only to make its constructor check the layout; an exception
            // goes up to ProcessPacket's catch.
            const osc::ReceivedMessage message(*i);
            (void)message;
        }
    }
    return true;
}

const char* textOf(const std::exception& e)
{
    const char* text = e.what();
    // Gives the log a readable text when what() is null or empty.
    return text != nullptr && text[0] != '\0' ? text : "Unknown exception";
}

} // namespace

class KAOSCReceiver::Listener : public osc::OscPacketListener
{
public:
    // The receiver's callbacks are read at each dispatch, so a callback set after open is used for
    // later packets.
    explicit Listener(KAOSCReceiver& receiver) : receiver_(receiver) {}

    // Checks the packet, then dispatches it; catches the OSC library's exceptions (and any other
    // standard exception a callback lets out) for this packet alone and logs them.
    void ProcessPacket(const char* data, int size, const IpEndpointName& remoteEndpoint) override;

protected:
    void ProcessBundle(const osc::ReceivedBundle& bundle,
                       const IpEndpointName& remoteEndpoint) override;
    void ProcessMessage(const osc::ReceivedMessage& message,
                        const IpEndpointName& remoteEndpoint) override;

private:
    KAOSCReceiver& receiver_;
};

// One listener serves every socket this receiver opens.
KAOSCReceiver::KAOSCReceiver() : listener_(std::make_unique<Listener>(*this)) {}

KAOSCReceiver::~KAOSCReceiver()
{
    // The listener thread is stopped and joined before the callbacks are dropped, so no callback
    // runs while they are being cleared.
    close();
    bundleStart_ = nullptr;
    message_ = nullptr;
    bundleEnd_ = nullptr;
}

void KAOSCReceiver::setBundleStartCallback(BundleStartCallback callback)
{
    // An empty callback means events of that kind are skipped; see ProcessBundle and
    // ProcessMessage.
    bundleStart_ = std::move(callback);
}

void KAOSCReceiver::setMessageCallback(MessageCallback callback)
{
    message_ = std::move(callback);
}

void KAOSCReceiver::setBundleEndCallback(BundleEndCallback callback)
{
    bundleEnd_ = std::move(callback);
}

int KAOSCReceiver::open(int port, bool loopbackOnly)
{
    close();
    // Any earlier socket has already been closed here, so a rejected port leaves the receiver
    // closed.
    if (port < 0 || port > 65535)
    {
        debug() << "KAOSCReceiver::open: couldn't bind to port " << port << std::endl;
        return 1;
    }
    const IpEndpointName endpoint =
        loopbackOnly ? IpEndpointName(127, 0, 0, 1, port) : IpEndpointName(port);
    // The socket library reports failures by exceptions; they end here.
    try
    {
        socket_ = std::make_unique<UdpListeningReceiveSocket>(endpoint, listener_.get());
        // A promise can be given a value only once, and the previous thread already set its value,
        // so each open needs a fresh promise and future.
        finished_ = std::promise<void>();
        finishedFuture_ = finished_.get_future();
        // The thread starts last, once the socket and the future it signals both exist.
        thread_ = std::thread(&KAOSCReceiver::listenerThread, this);
    }
    catch (const std::exception&)
    {
        // Resetting the socket makes close() return at once, since no thread was started.
        socket_.reset();
        debug() << "KAOSCReceiver::open: couldn't bind to port " << port << std::endl;
        return 1;
    }
    return 0;
}

void KAOSCReceiver::close()
{
    if (socket_ == nullptr) return;
    if (thread_.joinable())
    {
        // A break that lands before the loop has started is forgotten by it, so repeat the request
        // until the thread says it has ended.
        do {
            // The break is sent again every 20 ms until listenerThread signals that it has
            // finished.
            socket_->AsynchronousBreak();
        } while (finishedFuture_.wait_for(std::chrono::milliseconds(20)) !=
                 std::future_status::ready);
        thread_.join();
    }
    // The socket is released only after the join, so the thread never runs on a destroyed socket.
    socket_.reset();
}

void KAOSCReceiver::listenerThread()
{
    try
    {
        // Run blocks, feeding each packet to the listener, until a break arrives or an exception
        // escapes.
        socket_->Run();
    }
    catch (const osc::Exception& e)
    {
        debug() << "KAOSCReceiver caught osc exception: " << textOf(e) << std::endl;
    }
    catch (const std::exception& e)
    {
        debug() << "KAOSCReceiver caught runtime_error exception: " << textOf(e) << std::endl;
    }
    // The value is set after both catches, so close() is released whether Run returned or threw.
    finished_.set_value();
}

void KAOSCReceiver::Listener::ProcessPacket(const char* data, int size,
                                            const IpEndpointName& remoteEndpoint)
{
    try
    {
        // Parsing a malformed packet throws, which is caught below and drops only this packet.
        const osc::ReceivedPacket packet(data, size);
        if (packet.IsBundle())
        {
            const osc::ReceivedBundle bundle(packet);
            // The whole bundle is checked before any callback fires, so a bad element deep inside
            // never leaves a start callback without its end.
            if (!checkBundle(bundle, 1))
            {
                debug() << "KAOSCReceiver: bundles nested more than " << kMaxBundleDepth
                        << " deep, packet ignored" << std::endl;
                return;
            }
            ProcessBundle(bundle, remoteEndpoint);
        }
        else
        {
            // A lone message gets the message callback only, with no bundle start or end around
            // it.
            ProcessMessage(osc::ReceivedMessage(packet), remoteEndpoint);
        }
    }
    catch (const osc::Exception& e)
    {
        debug() << "KAOSCReceiver caught osc exception: " << textOf(e) << std::endl;
    }
    catch (const std::exception& e)
    {
        debug() << "KAOSCReceiver caught runtime_error exception: " << textOf(e) << std::endl;
    }
}

void KAOSCReceiver::Listener::ProcessBundle(const osc::ReceivedBundle& bundle,
                                            const IpEndpointName& remoteEndpoint)
{
    // Nested bundles produce nested pairs of start and end calls around their messages, in element
    // order.
    if (receiver_.bundleStart_) receiver_.bundleStart_();
    for (auto i = bundle.ElementsBegin(); i != bundle.ElementsEnd(); ++i)
    {
        if (i->IsBundle())
            ProcessBundle(osc::ReceivedBundle(*i), remoteEndpoint);
        else
            ProcessMessage(osc::ReceivedMessage(*i), remoteEndpoint);
    }
    if (receiver_.bundleEnd_) receiver_.bundleEnd_(bundle);
}

void KAOSCReceiver::Listener::ProcessMessage(const osc::ReceivedMessage& message,
                                             const IpEndpointName& /*remoteEndpoint*/)
{
    if (receiver_.message_) receiver_.message_(message);
}
