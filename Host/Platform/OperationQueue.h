#pragma once
// A queue of operations run on worker threads, at most a given number at once, in the order added.
#include <functional>
#include <memory>
#include <string>

namespace host
{
class OperationQueue
{
public:
    OperationQueue(std::string name, int maxConcurrentOperations);
    ~OperationQueue(); // waits for the operations already added
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    const std::string& Name() const;
    int MaxConcurrentOperationCount() const;
    void AddOperation(std::function<void()> operation);
    void WaitUntilAllOperationsAreFinished();
    // True on a thread while it runs one of this queue's operations.
    bool IsCurrent() const;

private:
    struct State;
    std::unique_ptr<State> m_State;
};
} // namespace host
