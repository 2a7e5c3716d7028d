// KAMultProxy: the template and numbered copies that a multi-copy wrapper holds.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

class KAProc;
class KAProcContainer;

// The part shared by the two wrappers a "multiple" makes of each child: the template (the child
// as the description wrote it, copy index 0) and its copies 1 ... n, of which the first
// enabledCopies run. The wrapper owns the template and the copies.
class KAMultProxy
{
public:
    // The most copies of one child; copy numbers in paths are 8-bit.
    static constexpr int kMaxCopies = 64;

    KAMultProxy();
    virtual ~KAMultProxy();
    KAMultProxy(const KAMultProxy&) = delete;
    KAMultProxy& operator=(const KAMultProxy&) = delete;

    // Takes the template (owned from now on); its copy index becomes 0, enabledCopies 0.
    void setTemplate(KAProc* proc);
    // Makes n copies of the template's class with the template's name through the container
    // that owns the template's context, numbered 1 ... n and cleared, replacing earlier ones.
    // n < 1 or the current number does nothing; more than kMaxCopies are limited with a message.
    void setCopies(int n);
    // The first min(n, copies) copies run. A copy that starts or stops running is cleared (its
    // outputs zeroed, then its clear); a container copy is enabled or disabled. Audio thread.
    void setEnabledCopies(int n);

    // Copy i (0-based); null outside 0 ... copies - 1.
    KAProc* getCopy(int i) const;
    // Copy i as a container; null (with a message for a copy that is not one) otherwise.
    KAProcContainer* getCopyAsContainer(int i) const;
    int getNumCopies() const { return static_cast<int>(copies_.size()); }
    int getEnabledCopies() const { return enabledCopies_.load(std::memory_order_acquire); }
    KAProc* getTemplate() const { return template_.get(); }

private:
    std::unique_ptr<KAProc> template_;
    std::vector<std::unique_ptr<KAProc>> copies_;
    // Whether each plain-proc copy runs (containers keep this in their own context).
    std::vector<char> running_;
    std::atomic<int> enabledCopies_{0};
};
