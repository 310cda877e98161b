// The synchronous load, and the asynchronous one made of it on an operation queue.
#include <condition_variable>
#include <mutex>

#include "Host/Platform/OperationQueue.h"
#include "Host/Platform/URLConnection.h"

namespace host
{
// Blocks the calling thread until the delegate reports an end or a failure, then hands back what
// the callbacks gathered. After a failure the bytes received so far are still returned, so a
// caller has to look at error and not at an empty body.
std::vector<uint8_t> URLConnection::SendSynchronousRequest(const URLRequest& request, URLResponse& response, URLError& error)
{
    struct Load
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        URLResponse response;
        URLError error{0, std::string()};
        std::vector<uint8_t> body;
    };
    // The callbacks hold copies of this pointer, so the gathered state lives as long as the last
    // of them.
    auto load = std::make_shared<Load>();
    auto delegate = std::make_shared<URLConnectionDelegate>();
    delegate->didReceiveResponse = [load](URLConnection&, const URLResponse& r) { load->response = r; };
    delegate->didReceiveData = [load](URLConnection&, const uint8_t* data, size_t length) { load->body.insert(load->body.end(), data, data + length); };
    auto finish = [load](const URLError* failure) {
        std::lock_guard<std::mutex> lock(load->mutex);
        if (failure)
            load->error = *failure;
        load->finished = true;
        load->done.notify_all();
    };
    delegate->didFinishLoading = [finish](URLConnection&) { finish(nullptr); };
    delegate->didFailWithError = [finish](URLConnection&, const URLError& e) { finish(&e); };
    // Its own queue, so the caller may be the main thread or a worker alike.
    OperationQueue queue("URLConnection.synchronous", 1);
    std::shared_ptr<URLConnection> connection = Create(request, delegate, false);
    connection->SetDelegateQueue(&queue);
    connection->Start();
    {
        std::unique_lock<std::mutex> lock(load->mutex);
        // The predicate covers a finish that came before the wait began, and spurious wakeups.
        load->done.wait(lock, [&] { return load->finished; });
    }
    // finish wakes this thread from inside a queue operation that may still be running; the local
    // queue must be idle before it is destroyed.
    queue.WaitUntilAllOperationsAreFinished();
    response = load->response;
    error = load->error;
    return load->body;
}

void URLConnection::CustomSendAsynchronousRequest(const URLRequest& request, OperationQueue& queue,
    std::function<void(const URLResponse&, const std::vector<uint8_t>&, const URLError*)> handler)
{
    // Captured by value, since the operation may run after the caller has returned. The load and
    // the handler both run inside this one operation, and the references and error pointer given
    // to the handler are valid just until it returns.
    queue.AddOperation([request, handler] {
        URLResponse response;
        URLError error;
        const std::vector<uint8_t> data = SendSynchronousRequest(request, response, error);
        handler(response, data, error.code == 0 ? nullptr : &error);
    });
}
} // namespace host
