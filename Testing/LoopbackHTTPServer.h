/*
 * Binds a listening socket to a port the system picks and runs an accept loop on one thread, which
 * gives each connection a thread that reads a request, records it, asks the handler for a Reply
 * and writes it out. One mutex guards the stop flag and the lists of descriptors, threads and
 * requests; one condition variable wakes both the accept loop and paused replies. The handler runs
 * outside that mutex, possibly on several threads at once, so it must guard its own state. Stop,
 * which the destructor also calls, unblocks the threads and joins them.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks: an ephemeral port, one thread per
// connection, one request per connection, answers chosen by a handler. It never listens beyond the
// loopback address, holds at most kMaxConnections connections open at once (a benchmark's thousands come and
// go), and stopping it ends every pending pause.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_http
{
struct Request
{
    std::string method, path, head, body;
    // The value of a header (first match, ignoring case), or empty.
    std::string Header(const std::string& name) const
    {
        size_t at = 0;
        // Matching starts after a line break, so the request line is not taken for a header. The
        // colon check keeps "Content" from matching "Content-Length".
        while ((at = head.find("\r\n", at)) != std::string::npos)
        {
            at += 2;
            if (strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 && head.compare(at + name.size(), 1, ":") == 0)
            {
                size_t start = head.find_first_not_of(' ', at + name.size() + 1);
                return head.substr(start, head.find("\r\n", start) - start);
            }
        }
        return std::string();
    }
    bool HasHeader(const std::string& name) const
    {
        size_t at = 0;
        while ((at = head.find("\r\n", at)) != std::string::npos)
        {
            at += 2;
            if (strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 && head.compare(at + name.size(), 1, ":") == 0)
                return true;
        }
        return false;
    }
};

struct Reply
{
    std::string status = "200 OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool contentLength = true;        // false: the body ends with the connection
    std::vector<std::string> chunks;  // sent after body, each after pauseBetweenChunks
    std::chrono::milliseconds pauseBeforeBody{0};
    std::chrono::milliseconds pauseBetweenChunks{0};
    bool silent = false;              // accept and read the request, then never answer
};

class Server
{
public:
    enum { kMaxConnections = 2000 };
    using Handler = std::function<Reply(const Request&)>;

    explicit Server(Handler handler) : m_Handler(std::move(handler))
    {
        m_Listen = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_Listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // The zeroed address leaves the port at 0, which asks the system for a free one;
        // getsockname reads back its choice.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_Listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        getsockname(m_Listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_Port = ntohs(addr.sin_port);
        listen(m_Listen, 64);
        // Started in the body, not the initializer list: the loop uses members declared after
        // m_Accept, such as m_Lock, which are constructed by now.
        m_Accept = std::thread([this] { Accept(); });
    }
    ~Server() { Stop(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            // The destructor calls Stop again after an explicit call; joining or closing twice
            // must not happen.
            if (m_Stopped)
                return;
            m_Stopped = true;
            // Shut down rather than closed, because each connection's thread still uses its
            // descriptor and closes it itself. A blocked recv returns, so the joins below can
            // finish.
            for (int fd : m_Open)
                shutdown(fd, SHUT_RDWR);
        }
        m_Wake.notify_all();
        shutdown(m_Listen, SHUT_RDWR);
        close(m_Listen);
        // The accept loop goes first, since it alone adds and removes threads while running. After
        // that m_Threads can be walked without m_Lock, which ending connections still need to
        // take.
        m_Accept.join();
        for (std::thread& t : m_Threads)
            t.join();
    }

    int Port() const { return m_Port; }
    std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_Port) + path; }
    int RequestCount() const { return m_Requests.load(); }
    std::vector<Request> Requests() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Seen;
    }

private:
    void Accept()
    {
        for (;;)
        {
            {
                // Finished connections' threads are joined as the next ones come, so a long run keeps
                // only the open ones.
                std::unique_lock<std::mutex> lock(m_Lock);
                m_Wake.wait(lock, [this] { return m_Stopped || m_Open.size() < static_cast<size_t>(kMaxConnections); });
                JoinEnded();
                if (m_Stopped)
                    return;
            }
            const int fd = accept(m_Listen, nullptr, nullptr);
            if (fd < 0)
            {
                // A signal (the collector stops threads with them) or a client gone before it was taken
                // must not end the server.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            std::lock_guard<std::mutex> lock(m_Lock);
            // Stop may have run while accept was blocked, and its pass over m_Open would then have
            // missed this descriptor.
            if (m_Stopped)
            {
                close(fd);
                return;
            }
            m_Open.push_back(fd);
            // m_Lock is still held, so the new thread cannot report its end before its entry is in
            // m_Threads.
            m_Threads.emplace_back([this, fd] {
                Handle(fd);
                {
                    std::lock_guard<std::mutex> l(m_Lock);
                    for (size_t i = 0; i < m_Open.size(); ++i)
                        if (m_Open[i] == fd)
                        {
                            m_Open.erase(m_Open.begin() + static_cast<long>(i));
                            break;
                        }
                    // Closed under the same lock that removed it from m_Open: the system may reuse
                    // the number at once, and Stop must not shut down a stranger's descriptor.
                    close(fd);
                    m_Ended.push_back(std::this_thread::get_id());
                }
                m_Wake.notify_all();
            });
        }
    }

    // Caller holds m_Lock.
    void JoinEnded()
    {
        for (const std::thread::id id : m_Ended)
            for (size_t i = 0; i < m_Threads.size(); ++i)
                if (m_Threads[i].get_id() == id)
                {
                    // Joining with m_Lock held cannot deadlock: a thread lists its id in its last
                    // locked step and does not take the lock again.
                    m_Threads[i].join();
                    m_Threads[i] = std::move(m_Threads.back());
                    m_Threads.pop_back();
                    break;
                }
        m_Ended.clear();
    }

    // False when the server stopped during the pause.
    bool Pause(std::chrono::milliseconds pause)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        if (pause.count() == 0)
            return !m_Stopped;
        // Ending connections notify m_Wake too; the predicate sends such a wake-up back to wait
        // out the rest of the pause.
        m_Wake.wait_for(lock, pause, [this] { return m_Stopped; });
        return !m_Stopped;
    }

    // MSG_NOSIGNAL turns a departed client into a failed send instead of a SIGPIPE, which by
    // default ends the process. A partial send counts as failure.
    bool Send(int fd, const std::string& data) { return send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size()); }

    void Handle(int fd)
    {
        std::string in;
        char buf[16384];
        size_t headerEnd;
        while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos)
        {
            const ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0 || in.size() > (1u << 20))
                return;
            in.append(buf, static_cast<size_t>(n));
        }
        Request r;
        r.head = in.substr(0, headerEnd);
        const std::string length = r.Header("Content-Length");
        const size_t bodyLength = length.empty() ? 0 : strtoul(length.c_str(), nullptr, 10);
        // The 4 is the blank line's "\r\n\r\n": with headerEnd at 100 and a Content-Length of 20,
        // reading goes on until 124 bytes are in. Some of the body may have arrived with the
        // headers.
        while (in.size() < headerEnd + 4 + bodyLength)
        {
            const ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0)
                return;
            in.append(buf, static_cast<size_t>(n));
        }
        r.body = in.substr(headerEnd + 4, bodyLength);
        r.method = r.head.substr(0, r.head.find(' '));
        // For "GET /a HTTP/1.1" the first space is at 3, so the path starts at 4 and runs to the
        // space at 6.
        const size_t pathStart = r.head.find(' ') + 1;
        r.path = r.head.substr(pathStart, r.head.find(' ', pathStart) - pathStart);
        {
            // Recorded before the handler runs, so a client that has its answer finds its request
            // in Requests().
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Seen.push_back(r);
        }
        ++m_Requests;
        const Reply reply = m_Handler(r);
        if (reply.silent)
        {
            Pause(std::chrono::hours(1));
            return;
        }
        std::string out = "HTTP/1.1 " + reply.status + "\r\n";
        // The declared length covers body and chunks together: a body of 10 bytes and two chunks
        // of 5 give 20. Chunks go out as plain bytes, without chunked transfer framing.
        size_t total = reply.body.size();
        for (const std::string& c : reply.chunks)
            total += c.size();
        if (reply.contentLength)
            out += "Content-Length: " + std::to_string(total) + "\r\n";
        for (const auto& h : reply.headers)
            out += h.first + ": " + h.second + "\r\n";
        out += "Connection: close\r\n\r\n";
        if (!Send(fd, out) || !Pause(reply.pauseBeforeBody) || !Send(fd, reply.body))
            return;
        for (const std::string& c : reply.chunks)
            if (!Pause(reply.pauseBetweenChunks) || !Send(fd, c))
                return;
        // Ends the sending side, which tells the client that a body without Content-Length is
        // complete.
        shutdown(fd, SHUT_WR);
        // Let the client close first so it sees the whole body.
        while (recv(fd, buf, sizeof(buf), 0) > 0)
        {
        }
    }

    Handler m_Handler;
    int m_Listen = -1;
    int m_Port = 0;
    std::thread m_Accept;
    mutable std::mutex m_Lock;
    std::condition_variable m_Wake;
    bool m_Stopped = false;
    std::vector<int> m_Open;
    std::vector<std::thread> m_Threads;
    std::vector<std::thread::id> m_Ended;
    std::vector<Request> m_Seen;
    std::atomic<int> m_Requests{0};
};
} // namespace testing_http
