// A WS-Discovery responder for the tests, and the network namespace it runs in.
#include "responder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tessivo::test {

// Plays the device side of WS-Discovery with canned answers. The constructor binds the discovery
// port, joins the multicast group on loopback and starts a thread; serve then records each probe
// and sends every answer back to its sender. probe_match and hello build texts to use as answers.
// To keep the traffic off the host's network, enter_private_network has to succeed before a
// responder is made, since a socket stays in the namespace it was created in.
DiscoveryResponder::DiscoveryResponder(std::vector<std::string> answers, std::chrono::microseconds gap)
    : answers_(std::move(answers))
    , gap_(gap)
{
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Both options must be set before bind; they let other sockets that set them share the port.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3702);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
        throw std::runtime_error(std::string("responder bind: ") + std::strerror(errno));
    ip_mreq membership{};
    inet_pton(AF_INET, "239.255.255.250", &membership.imr_multiaddr);
    inet_pton(AF_INET, "127.0.0.1", &membership.imr_interface);
    // Membership is per interface: joined on loopback, the socket hears only probes that are sent
    // there.
    if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) < 0)
        throw std::runtime_error(std::string("responder join: ") + std::strerror(errno));
    if (pipe2(wake_, O_CLOEXEC) < 0)
        throw std::runtime_error("responder pipe");
    // Started last, because serve uses both descriptors without a lock and they must be ready.
    thread_ = std::thread([this] { serve(); });
}

DiscoveryResponder::~DiscoveryResponder()
{
    // The flag ends a running round of answers at the next one, and the byte written below wakes a
    // poll that would otherwise wait forever.
    stopping_ = true;
    char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    // The descriptors may be closed only after the join, as the thread still polls them until
    // then.
    thread_.join();
    close(fd_);
    close(wake_[0]);
    close(wake_[1]);
}

// Returns a copy made under the lock, so a test may call it while the thread is recording.
std::vector<std::string> DiscoveryResponder::probes() const
{
    std::lock_guard guard(lock_);
    return probes_;
}

void DiscoveryResponder::serve()
{
    // Larger than any UDP payload, so no probe is cut short.
    std::vector<char> buffer(65536);
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // After an interrupted poll both revents are still zero, so the pass falls through the
        // checks below and polls again.
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // Checked before the socket, so waiting probes cannot delay the shutdown.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        ssize_t got = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
        if (got < 0)
            continue;
        std::string text(buffer.data(), static_cast<size_t>(got));
        // "ProbeMatch" contains "Probe", so the second search is needed to drop answers. Matching
        // plain text makes the namespace prefix irrelevant.
        if (text.find("Probe") == std::string::npos || text.find("ProbeMatch") != std::string::npos)
            continue;
        {
            // Recorded before the first answer goes out, so a test that has received one finds the
            // probe in probes(). The lock is not held while sending or sleeping.
            std::lock_guard guard(lock_);
            probes_.push_back(text);
        }
        for (const auto& answer : answers_) {
            if (stopping_)
                return;
            sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
            // The gap follows the last answer too: three answers with a gap of 1000 µs keep the
            // thread at least 3 ms before it reads the next probe.
            if (gap_.count() > 0)
                std::this_thread::sleep_for(gap_);
        }
    }
}

// Both texts go in unescaped, so the caller supplies them ready for XML. The shapes carry the same
// data and differ in prefixes, optional elements and white space.
std::string probe_match(const std::string& xaddrs, const std::string& scopes, AnswerShape shape)
{
    switch (shape) {
    case AnswerShape::Soap12Prefixed:
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
               "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
               "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\"><SOAP-ENV:Header><wsa:MessageID>urn:uuid:1f2e3d4c-0000-4000-8000-000000000001</wsa:MessageID>"
               "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action></SOAP-ENV:Header><SOAP-ENV:Body>"
               "<d:ProbeMatches><d:ProbeMatch><wsa:EndpointReference><wsa:Address>urn:uuid:5a6b7c8d-0000-4000-8000-00000000000a</wsa:Address>"
               "</wsa:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types><d:Scopes>"
            + scopes + "</d:Scopes><d:XAddrs>" + xaddrs
            + "</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    case AnswerShape::DefaultNamespace:
        return "<Envelope xmlns=\"http://www.w3.org/2003/05/soap-envelope\"><Header/><Body><ProbeMatches "
               "xmlns=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><ProbeMatch><Types>NetworkVideoTransmitter</Types><Scopes>"
            + scopes + "</Scopes><XAddrs>" + xaddrs + "</XAddrs></ProbeMatch></ProbeMatches></Body></Envelope>";
    // Here the values are surrounded by line breaks and indentation, which a parser has to trim.
    case AnswerShape::MultiLine:
        return "<?xml version=\"1.0\"?>\n<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"\n"
               "    xmlns:wsdd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">\n  <env:Body>\n    <wsdd:ProbeMatches>\n"
               "      <wsdd:ProbeMatch>\n        <wsdd:Scopes>\n          "
            + scopes + "\n        </wsdd:Scopes>\n        <wsdd:XAddrs>\n          " + xaddrs
            + "\n        </wsdd:XAddrs>\n      </wsdd:ProbeMatch>\n    </wsdd:ProbeMatches>\n  </env:Body>\n</env:Envelope>\n";
    }
    return {};
}

// An announcement with addresses but no ProbeMatch, for checking what a client does with a message
// that is not an answer.
std::string hello(const std::string& xaddrs)
{
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
           "<s:Body><d:Hello><d:Types>dn:NetworkVideoTransmitter</d:Types><d:XAddrs>"
        + xaddrs + "</d:XAddrs></d:Hello></s:Body></s:Envelope>";
}

namespace {

bool write_file(const char* path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    // Flushing here brings a refused write into the result; left to the destructor, the error
    // would be lost.
    return static_cast<bool>(out.flush());
}

} // namespace

std::string enter_private_network()
{
    if (unshare(CLONE_NEWNET) != 0) {
        // Not privileged: a user namespace of our own may still allow it.
        uid_t uid = getuid();
        // Both ids are read before unshare, because in a new user namespace without a mapping they
        // no longer show the real ones.
        gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return std::string("cannot make a network namespace: ") + std::strerror(errno);
        // The kernel lets an unprivileged process write gid_map only after setgroups is denied, so
        // this comes first. Its result is not needed: a refusal shows when gid_map is written.
        write_file("/proc/self/setgroups", "deny");
        // For user 1000 the line is "0 1000 1": one id, root inside and 1000 outside. Being root
        // inside lets the ip commands below keep their privileges when executed.
        if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
            || !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "cannot map the user namespace";
    }
    // A new namespace starts with loopback down and no routes. The link has to be up before the
    // multicast route can use it.
    for (const char* command : {"ip link set lo up", "ip link set lo multicast on", "ip route add 224.0.0.0/4 dev lo"}) {
        std::string quiet = std::string(command) + " 2>&1";
        if (std::system(quiet.c_str()) != 0)
            return std::string("cannot configure the namespace's loopback: ") + command;
    }
    return {};
}

// An empty reason means success; otherwise the reason is printed and the caller gets false.
bool entered_private_network()
{
    auto why = enter_private_network();
    if (!why.empty())
        std::printf("skipped: %s\n", why.c_str());
    return why.empty();
}

} // namespace tessivo::test
