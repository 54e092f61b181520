// A WS-Discovery responder for the tests: answers Probes on 239.255.255.250:3702 like a camera.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessivo::test {

// Joins the discovery group on the loopback interface (inside a network
// namespace the test made) and answers every Probe it hears with the given
// datagrams, in order, sent back to the prober, `gap` apart (a flood paced
// so that the prober's receive buffer keeps up).
class DiscoveryResponder {
public:
    explicit DiscoveryResponder(std::vector<std::string> answers, std::chrono::microseconds gap = {});
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;
    ~DiscoveryResponder();

    // The Probe texts heard so far.
    std::vector<std::string> probes() const;

private:
    void serve();

    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::vector<std::string> answers_;
    std::chrono::microseconds gap_;
    std::atomic<bool> stopping_ = false;
    mutable std::mutex lock_;
    std::vector<std::string> probes_;
    std::thread thread_;
};

// A ProbeMatch datagram in the shape one vendor family sends.
enum class AnswerShape { Soap12Prefixed, DefaultNamespace, MultiLine };
std::string probe_match(const std::string& xaddrs, const std::string& scopes,
    AnswerShape shape = AnswerShape::Soap12Prefixed);

// A Hello announcement (no ProbeMatch in it).
std::string hello(const std::string& xaddrs);

// Moves this process into a new network namespace whose loopback carries
// multicast. Returns an empty string on success, else why it could not.
// Call it first in main(), before any thread starts.
std::string enter_private_network();

// enter_private_network for a test program's main(): false, after printing
// why, when the tests must be reported skipped (exit status 77).
bool entered_private_network();

} // namespace tessivo::test
