#pragma once
// A tiny HTTP/1.1 server on a loopback port for the kit's tests: fixed answers by path (404 otherwise),
// one request per connection, and a record of the request lines and headers it saw.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KitTests
{
class LoopbackServer
{
public:
    struct Answer
    {
        int status = 200;
        std::string body;
    };
    LoopbackServer();
    ~LoopbackServer();
    int Port() const { return m_Port; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_Port); }
    void Serve(const std::string& path, Answer answer);
    // Request lines and their header blocks, in arrival order.
    std::vector<std::string> Requests() const;
    bool Requested(const std::string& pathPart) const;

private:
    void Loop();
    int m_Listen = -1;
    int m_Port = 0;
    std::atomic<bool> m_Stop{false};
    mutable std::mutex m_Mutex;
    std::map<std::string, Answer> m_Answers;
    std::vector<std::string> m_Requests;
    std::thread m_Thread;
};
} // namespace KitTests
