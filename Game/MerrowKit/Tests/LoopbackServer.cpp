/*
 * Runs a small HTTP responder on the loopback interface: callers register answers by path, and a
 * background thread takes one connection at a time, logs the raw request and sends the matching
 * answer. The answer table and request log are shared between that thread and the callers, so both
 * are accessed under m_Mutex. Answers can be added or replaced while the loop runs.
 */
#include "Game/MerrowKit/Tests/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KitTests
{
LoopbackServer::LoopbackServer()
{
    m_Listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then writes the chosen one back into
    // address.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (m_Listen < 0 || ::bind(m_Listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_Listen, 16) != 0 ||
        ::getsockname(m_Listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_Port = ntohs(address.sin_port);
    m_Thread = std::thread([this] { Loop(); });
}

LoopbackServer::~LoopbackServer()
{
    // The loop still polls m_Listen until it sees the flag, so the join must come before the
    // close.
    m_Stop = true;
    if (m_Thread.joinable())
        m_Thread.join();
    if (m_Listen >= 0)
        ::close(m_Listen);
}

void LoopbackServer::Serve(const std::string& path, Answer answer)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Answers[path] = std::move(answer);
}

std::vector<std::string> LoopbackServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
}

bool LoopbackServer::Requested(const std::string& pathPart) const
{
    // Requests() returns a copy, so the scan holds no lock. Only the request line is searched; a
    // match in a header doesn't count.
    for (const std::string& r : Requests())
        if (r.substr(0, r.find('\n')).find(pathPart) != std::string::npos)
            return true;
    return false;
}

void LoopbackServer::Loop()
{
    while (!m_Stop)
    {
        pollfd p{m_Listen, POLLIN, 0};
        // The short timeout lets an idle loop recheck m_Stop about every 20 ms.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int client = ::accept(m_Listen, nullptr, nullptr);
        if (client < 0)
            continue;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos)
        {
            pollfd c{client, POLLIN, 0};
            if (::poll(&c, 1, 2000) <= 0)
                break;
            const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
        }
        const size_t space = request.find(' ');
        const size_t end = space == std::string::npos ? std::string::npos : request.find(' ', space + 1);
        std::string target = end == std::string::npos ? std::string() : request.substr(space + 1, end - space - 1);
        // "GET /a?x=1 HTTP/1.1" gives target "/a?x=1" and path "/a"; without a '?', find yields
        // npos and substr keeps everything.
        const std::string path = target.substr(0, target.find('?'));
        Answer answer{404, "not here"};
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Requests.push_back(request);
            auto it = m_Answers.find(path);
            if (it != m_Answers.end())
                answer = it->second;
        }
        const std::string head = "HTTP/1.1 " + std::to_string(answer.status) + (answer.status == 200 ? " OK" : " Not Found") +
                                 "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
        const std::string reply = head + answer.body;
        for (size_t sent = 0; sent < reply.size();)
        {
            // MSG_NOSIGNAL turns a client's early hang-up into an error return instead of a
            // process-killing SIGPIPE.
            const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        ::close(client);
    }
}
} // namespace KitTests
