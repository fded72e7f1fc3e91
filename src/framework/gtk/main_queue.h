#pragma once
// Tasks for the GTK main thread, posted from any thread: a queue that one
// GLib idle source empties in order on the default main context.
#include <deque>
#include <memory>
#include <mutex>

#include "framework/backend.h"

namespace corvane::fw::gtk {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
public:
    // Queues the task; false, with the task dropped, once the queue is closed.
    bool post(Task task);
    // Main thread: stops taking tasks and drops those still queued.
    void close();
    [[nodiscard]] bool closed() const;

private:
    static int dispatch(void* self);
    void run_batch();

    mutable std::mutex mutex_;
    std::deque<Task> tasks_;  // guarded by mutex_, with what follows
    bool scheduled_ = false;
    bool closed_ = false;
};

}  // namespace corvane::fw::gtk
