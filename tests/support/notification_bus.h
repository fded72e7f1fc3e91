#pragma once
// A private session bus with no service folders (so nothing is activated on
// it) and the stand-in notification server on it, both started and stopped
// by the test.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace corvane::test {

class NotificationBus {
public:
    // Starts the bus; `address` is empty when it did not start (`failure` says why).
    NotificationBus();
    ~NotificationBus();
    NotificationBus(const NotificationBus&) = delete;
    NotificationBus& operator=(const NotificationBus&) = delete;

    // Starts the stand-in server with `flags` and waits until it owns its
    // name; false when it did not.
    bool start_service(const std::vector<std::string>& flags = {});
    void stop_service();

    // The stand-in's record, one JSON value per call it recorded.
    [[nodiscard]] std::vector<Json> recorded() const;

    TempDir dir;
    std::filesystem::path record = dir.path / "notifications.jsonl";
    std::string address;
    std::string failure;

private:
    std::optional<platform::Child> bus_;
    std::optional<platform::Child> service_;
};

}  // namespace corvane::test
