#include "framework/gtk/main_queue.h"

#include <glib.h>

namespace corvane::fw::gtk {

namespace {

// The idle source holds the queue alive until it is removed.
void release(void* data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); }

}  // namespace

bool MainQueue::post(Task task) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
    if (!scheduled_) {
        scheduled_ = true;
        // Default priority: queued work goes before redraws and idle work.
        g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::dispatch,
                        new std::shared_ptr<MainQueue>(shared_from_this()), release);
    }
    return true;
}

void MainQueue::close() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }
    // Dropped outside the lock: a task's captures may post on their way out.
    dropped.clear();
}

bool MainQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

int MainQueue::dispatch(void* self) {
    (*static_cast<std::shared_ptr<MainQueue>*>(self))->run_batch();
    return G_SOURCE_REMOVE;
}

// Runs the tasks queued so far, one at a time; a task queued meanwhile waits
// for the next round, so that the loop stays responsive. A task that closes
// the queue ends the batch.
void MainQueue::run_batch() {
    std::size_t batch = 0;
    {
        std::lock_guard lock(mutex_);
        batch = tasks_.size();
    }
    for (; batch > 0; --batch) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || tasks_.empty()) break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    if (!closed_ && !tasks_.empty()) {
        scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::dispatch,
                        new std::shared_ptr<MainQueue>(shared_from_this()), release);
    }
}

}  // namespace corvane::fw::gtk
